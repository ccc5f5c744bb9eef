#pragma once

// What group and instance normalisation share: the refusals they run on their
// tensors and the (sample, channel, position) view of an NCS, NSC or NCScB
// tensor. Scale and bias are plain vectors over the real channels in every
// layout, the blocked one included.

#include <cstdint>

#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// Layout families of the channel normalisations.
enum EChannelNormLayout : int {
    ChannelNormNCS = 1,   // batch, channels, spatial axes
    ChannelNormNSC = 2,   // batch, spatial axes, channels
    ChannelNormNCScB = 7, // batch, channel blocks, spatial axes, lanes
};

struct ChannelNormView {
    int64_t batch = 0;    // N
    int64_t channels = 0; // C, the real channel count
    int64_t spatial = 0;  // S, the product of the spatial sizes (1 when there are none)
    int64_t blocks = 0;   // NCScB: ceil(C / B)
    int64_t lanes = 0;    // NCScB: B
    bool affine = false;  // both scale and bias are created and were accepted
};

// The refusals, in order: input then output not created (a tensor without
// elements passes: there is nothing to read or write); rank below 3 (NCScB 4)
// or above 8, output of another shape (it is written at the input's offsets);
// a data kind other than `kind`; not fully packed; NCScB whose block count is
// not ceil(C / B) for the input's packed channel count C (0 when B is 0);
// with scale and bias both created, either not fully packed, not of `kind`,
// or not of exactly C elements. False on any of them; otherwise fills v.
bool MakeChannelNormView(int layout, const CPUTensor& out, const CPUTensor& in, const CPUTensor& scale,
                         const CPUTensor& bias, EStorageDataKind kind, ChannelNormView& v);

// The scale and bias an algorithm object owns, held with element type T
// (float or KvFloat::Float16) whatever they were handed over as.
template<typename T>
class ChannelNormWeights {
public:
    // Drops what is held; with `affine` loads the scale and then the bias
    // (shared when already of T and forceCopy is off, else copied). False as
    // soon as a load fails; without `affine` the tensors stay empty.
    bool Load(bool affine, const CPUTensor& scale, const CPUTensor& bias, bool forceCopy);
    void Destroy() {
        mScale.Destroy();
        mBias.Destroy();
    }
    const CPUTensor& Scale() const { return mScale; }
    const CPUTensor& Bias() const { return mBias; }

private:
    CPUTensor mScale;
    CPUTensor mBias;
};

} // namespace uref
} // namespace kova

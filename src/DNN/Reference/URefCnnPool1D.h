#pragma once

// Reference 1-D average and max pooling along the one spatial axis of
// channel-first (NCS: N, C, W), channel-last (NSC: N, W, C) or channel-blocked
// (NCScB: N, Cb, W, B) tensors, fp32 or fp16. The pads come with every run;
// the output's length is the number of windows. Channel-blocked padding lanes
// are written 0. fp16 averages are summed in fp32 and rounded once.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type. False, output untouched, when the
// tensors do not fit, the geometry is out of range (size, stride or dilation
// below 1, negative pads), counted pads meet a dilation, or the pooling kind
// is neither average nor max.
template<typename E>
bool Pool1DImplNCS(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize, int stride,
                   int dilation, int poolingKind, bool countIncludePad);
template<typename E>
bool Pool1DImplNSC(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize, int stride,
                   int dilation, int poolingKind, bool countIncludePad);
// The real channel count is the input's packing channel count.
template<typename E>
bool Pool1DImplNCScB(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize, int stride,
                     int dilation, int poolingKind, bool countIncludePad);

// L: 1 NCS, 2 NSC, 7 NCScB. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnPool1D {
    static_assert(L == 1 || L == 2 || L == 7, "1-D pooling is channel-first (1), channel-last (2) or blocked (7)");

public:
    struct Params {
        int kernelSize = 0;
        int stride = 0;
        int dilation = 0;
        int poolingKind = 0; // dnn::EPoolingKind
        // Average divides by the part of the window inside the padded input
        // rather than by the number of taps read.
        bool countIncludePad = false;
        Params() = default;
        explicit Params(const dnn::DnnOpPooling1DParams& p)
            : kernelSize(p.filter1DParams.kernelSize), stride(p.filter1DParams.stride),
              dilation(p.filter1DParams.dilation), poolingKind(p.poolingKind), countIncludePad(p.countIncludePad != 0) {
        }
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    bool Execute(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova

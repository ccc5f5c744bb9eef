#pragma once

// The fp32 channel-blocked activation block kernels (blocks of 4 channels)
// and the packing of per-channel activation weights into that layout. The
// channel-blocked convolution, pooling and activation primitives share them.

#include "Foundation/KvMemory.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Applies the kind's fp32 vector form to `rows` channel blocks of `cols`
// vectors of 4 floats each, block r at vector index r * rowStride; `dst` may
// be `src`. Kind 0 copies; kind 9 (PReLU) takes the 4 slopes at
// weights + r * weightStride, or weights[0] in every lane when weightStride
// is 0. Instantiated for kinds 0 to 20, 44, 45, 46, 48, 49 and 52.
template<int Kind>
struct ImplArmCNNActivationKernel_Block_NCScB {
    static void Invoke(int rowStride, int rows, int cols, float alpha, float beta, const float* weights,
                       int weightStride, float* dst, const float* src);
};

using ActivationBlockFunction_NCScB = void (*)(int rowStride, int rows, int cols, float alpha, float beta,
                                               const float* weights, int weightStride, float* dst, const float* src);

// The block kernel of `actKind` (after the remap); any other kind is a fatal
// check.
ActivationBlockFunction_NCScB SelectActivationBlockFunction_NCScB(int actKind);

// The same kinds over a window of each block's plane: `blockCount` channel
// blocks of planeH rows of planeW vectors each, and in every block the
// `rowCount` rows of `colCount` vectors that start at `src` and `dst`
// (vector (b, r, c) at b * planeH * planeW + r * planeW + c); `dst` may be
// `src`. Kind 9 takes block b's slopes at actWeights + b * actWeightStride, or
// actWeights[0] in every lane when the stride is 0. Nothing outside the window
// is touched, and nothing at all when blockCount or rowCount is below 1.
template<int Kind>
struct ImplArmCNNActivation2DKernel_Block_NCScB {
    static void Invoke(int planeH, int planeW, int blockCount, int rowCount, int colCount, float alpha, float beta,
                       const float* actWeights, int actWeightStride, float* dst, const float* src);
};

using Activation2DBlockFunction_NCScB = void (*)(int planeH, int planeW, int blockCount, int rowCount, int colCount,
                                                 float alpha, float beta, const float* actWeights,
                                                 int actWeightStride, float* dst, const float* src);

// The member of `kind` (after the remap) for the convolutions and pooling:
// kinds 1 to 20, 44, 45, 46, 48, 49 and 52, and for kind 0 no function (the caller then runs no activation stage). Any other
// kind is a fatal check.
ActivationBlockFunction_NCScB SelectActivationKernel_Block_NCScB(int kind);
Activation2DBlockFunction_NCScB SelectActivation2DKernel_Block_NCScB(int kind);

// Lays `count` activation weights out for `groups` groups of
// `channelsPerGroup` channels in blocks of 4: a count of 1 fills
// groups * ceil(channelsPerGroup / 4) * 4 copies of weights[0]; a count
// below 1 empties `packed`; any other count must be groups * channelsPerGroup
// (fatal check) and each group's weights are followed by zeros up to its
// whole blocks.
void PackActWeight_NCScB(KvMemory::AlignedVector<float, AlignmentKind64>& packed, int groups, int channelsPerGroup,
                         int count, const float* weights);

} // namespace fp32
} // namespace uarm
} // namespace kova

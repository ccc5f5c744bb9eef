#pragma once

// The fp16 channel-blocked activation block kernels (blocks of 8 channels)
// and the packing of per-channel activation weights into that layout. The
// kernels are half-precision arithmetic, built
// for the FP16 extension (ActivationKernel_fp16.cpp): call them only after
// CPUFeatureFP16; the packing is plain copying and runs anywhere.

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Applies the kind's fp16 vector form to `rows` channel blocks of `cols`
// vectors of 8 halves each, block r at vector index r * rowStride; `dst` may
// be `src`. Kind 0 copies; kind 9 (PReLU) computes x >= 0 ? x : x * slope
// with the 8 slopes at weights + r * weightStride, or weights[0] in every
// lane when weightStride is 0. Instantiated for kinds 0 to 20, 44, 45, 46,
// 48, 49 and 52.
template<int Kind>
struct ImplArmCNNActivationKernel_Block_NCScB {
    static void Invoke(int rowStride, int rows, int cols, KvFloat::Float16 alpha, KvFloat::Float16 beta,
                       const KvFloat::Float16* weights, int weightStride, KvFloat::Float16* dst,
                       const KvFloat::Float16* src);
};

using ActivationBlockFunction_NCScB = void (*)(int rowStride, int rows, int cols, KvFloat::Float16 alpha,
                                               KvFloat::Float16 beta, const KvFloat::Float16* weights, int weightStride,
                                               KvFloat::Float16* dst, const KvFloat::Float16* src);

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
    static void Invoke(int planeH, int planeW, int blockCount, int rowCount, int colCount, KvFloat::Float16 alpha, KvFloat::Float16 beta,
                       const KvFloat::Float16* actWeights, int actWeightStride, KvFloat::Float16* dst, const KvFloat::Float16* src);
};

using Activation2DBlockFunction_NCScB = void (*)(int planeH, int planeW, int blockCount, int rowCount, int colCount,
                                                 KvFloat::Float16 alpha, KvFloat::Float16 beta, const KvFloat::Float16* actWeights,
                                                 int actWeightStride, KvFloat::Float16* dst, const KvFloat::Float16* src);

// The member of `kind` (after the remap) for the convolutions and pooling:
// kinds 1 to 20, 44, 45, 46, 48, 49 and 52, and for kind 0 the copy member. Any other
// kind is a fatal check.
ActivationBlockFunction_NCScB SelectActivationKernel_Block_NCScB(int kind);
Activation2DBlockFunction_NCScB SelectActivation2DKernel_Block_NCScB(int kind);

// As fp32::PackActWeight_NCScB with blocks of 8 halves.
void PackActWeight_NCScB(KvMemory::AlignedVector<KvFloat::Float16, AlignmentKind64>& packed, int groups,
                         int channelsPerGroup, int count, const KvFloat::Float16* weights);

} // namespace fp16
} // namespace uarm
} // namespace kova

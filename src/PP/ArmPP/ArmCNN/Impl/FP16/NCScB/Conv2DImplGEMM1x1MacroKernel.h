#pragma once

// The compute core of the fp16 channel-blocked 1x1 implicit GEMM (blocks of
// 8 halves): as the fp32 one (FP32/NCScB/Conv2DImplGEMM1x1MacroKernel.h),
// with every multiply-add, start value, partial sum between chunks and the
// ReLU maximum in half precision, no widening. The 8- and 4-pixel single
// blocks are inline in the macro kernel; only the single-pixel tiles are
// micro kernels.
//
// The kernels and the dispatchers are half-precision arithmetic, built for
// the FP16 extension (Conv2DImplGEMM1x1MacroKernel_fp16.cpp): call them only
// after CPUFeatureFP16. Setup is plain code.

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

// The one micro-architecture tag the fp16 macro kernel exists for.
constexpr int kConv1x1MacroKernelTag = 3146614;

// A register tile of W pixels (1) by P output blocks over `blockCount` input
// blocks, at the tile's origin.
template<int Act, int W, int P, bool Full>
struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General {
    static void Invoke(int blockCount, int spatialSize, int validPixels, const KvFloat::Float16* src,
                       KvFloat::Float16* dst, const KvFloat::Float16* weights, const KvFloat::Float16* bias);
};

class ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB {
public:
    using Half = KvFloat::Float16;
    using Invoker = void (ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::*)(
        ECPUMicroArch arch, int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd, int ibBegin, int ibEnd,
        const Half* bias, const Half* weights, const Half* src, Half* dst) const;

    // No one-channel reduction as the fp32 object has: no structured load
    // puts one lane of eight pixels' 8-lane blocks into a vector, so a group
    // of one output channel runs through the tiles.
    static constexpr bool kOneChannelReduction = false;

    // Checks the block sizes (both 8) and chooses by the activation kind, as
    // the fp32 object does.
    void Setup(int ib, int ob, int actKind, Half alpha, Half beta);

    template<int Act>
    void InvokeImpl(ECPUMicroArch arch, int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd, int ibBegin,
                    int ibEnd, const Half* bias, const Half* weights, const Half* src, Half* dst) const;
    template<int Tag, int Act>
    static void InvokeImpl(int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd, int ibBegin, int ibEnd,
                           const Half* bias, const Half* weights, const Half* src, Half* dst);

    Half mAlpha;
    Half mBeta;
    Invoker mFinalChunkInvoker = nullptr;
    Invoker mOtherChunkInvoker = nullptr;
    ActivationBlockFunction_NCScB mBlockActivation = nullptr;
};

} // namespace fp16
} // namespace uarm
} // namespace kova

#pragma once

// The compute core of the fp16 channel-blocked KxK explicit GEMM (blocks of
// 8 halves): as the fp32 one (FP32/NCScB/Conv2DExplGEMMKxKMacroKernel.h),
// with every multiply-add, start value, partial sum between chunks and the
// ReLU maximum in half precision, no widening.
//
// The macro and micro kernels and the dispatchers are half-precision
// arithmetic, built for the FP16 extension
// (Conv2DExplGEMMKxKMacroKernel_fp16.cpp): call them only after
// CPUFeatureFP16. Set-up and the packing forms move bits only and are plain
// code.

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

// The one micro-architecture tag the fp16 macro kernel exists for.
constexpr int kConvExplGEMMMacroKernelTag = 3146614;

// A register tile of W pixels (12, 4 or 1) by NB output blocks (1 or 2)
// over nBlockTaps groups of 8 reduction rows, as the fp32 one.
template<int Act, int W, int NB>
struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General {
    static void Invoke(int nBlockTaps, int outPlane, const KvFloat::Float16* panel, KvFloat::Float16* dst,
                       const KvFloat::Float16* weights, const KvFloat::Float16* bias);
};

class ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB {
public:
    using Half = KvFloat::Float16;
    using Element = Half;
    static constexpr int kBlock = 8;
    using Invoker = void (ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::*)(
        ECPUMicroArch arch, int outPlane, int pix0, int pix1, int ocb0, int ocb1, int icb0, int icb1,
        const Half* bias, const Half* weights, const Half* packedInput, Half* dst) const;

    // Stores the constants and kernel size, checks both block widths (8)
    // and chooses by the activation kind, as the fp32 object does.
    void Setup(int ib, int ob, int kind, Half alpha, Half beta, int kh, int kw);

    void PackInputImpl(PackInputTag<12>, Half* packedInput, const Half* src, int sh, int sw, int dh, int dw, int padT,
                       int padL, int ow, int ih, int iw, int nIcBlocks, int pix0, int pix1) const;
    void PackInputImpl(PackInputTag<4>, Half* packedInput, const Half* src, int sh, int sw, int dh, int dw, int padT,
                       int padL, int ow, int ih, int iw, int nIcBlocks, int pix0, int pix1) const;
    void PackInputImpl(PackInputTag<1>, Half* packedInput, const Half* src, int sh, int sw, int dh, int dw, int padT,
                       int padL, int ow, int ih, int iw, int nIcBlocks, int pix0, int pix1) const;

    template<int Act>
    void InvokeImpl(ECPUMicroArch arch, int outPlane, int pix0, int pix1, int ocb0, int ocb1, int icb0, int icb1,
                    const Half* bias, const Half* weights, const Half* packedInput, Half* dst) const;
    template<int Tag, int Act>
    void InvokeImpl(int outPlane, int pix0, int pix1, int ocb0, int ocb1, int icb0, int icb1, const Half* bias,
                    const Half* weights, const Half* packedInput, Half* dst) const;

    Half mAlpha;
    Half mBeta;
    int mKh = 0;
    int mKw = 0;
    Invoker mpInvokeLastChunk = nullptr;
    Invoker mpInvokeOtherChunk = nullptr;
    ActivationBlockFunction_NCScB mpActivationBlockKernel = nullptr;
};

} // namespace fp16
} // namespace uarm
} // namespace kova

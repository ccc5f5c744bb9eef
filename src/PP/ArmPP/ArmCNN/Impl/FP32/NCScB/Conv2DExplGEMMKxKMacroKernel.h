#pragma once

// The compute core of the fp32 channel-blocked KxK explicit GEMM (blocks of
// 4): the macro-kernel object that stores the kernel size and activation
// constants and chooses the fused activation once, the image-to-column
// packing forms, the dispatchers and the micro kernels of the leftover tiles.
//
// One macro-kernel call multiplies the panels of one pixel block [pix0,
// pix1) and reduction chunk [icb0, icb1) with the packed weights of output
// blocks [ocb0, ocb1) (ocb0 even): `weights` at block ocb0's pair in the
// chunk, `bias` at block ocb0's packed biases on the first chunk and null on
// the others (the sums then continue from dst), `dst` at pixel pix0 of block
// ocb0, output block planes outPlane pixels apart. Nothing outside those
// pixels and blocks is read from dst or written.

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The one micro-architecture tag the fp32 macro kernel exists for.
constexpr int kConvExplGEMMMacroKernelTag = 3146583;

// A register tile of W pixels (12, 4 or 1) by NB output blocks (1 or 2)
// over nBlockTaps groups of 4 reduction rows: `panel` at the tile's panel,
// `dst` at its first pixel of its first block (the second block at
// dst + outPlane * 4), `weights` at the block's or pair's panel, `bias` at
// the first block's 4 values or null.
template<int Act, int W, int NB>
struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General {
    static void Invoke(int nBlockTaps, int outPlane, const float* panel, float* dst, const float* weights,
                       const float* bias);
};

class ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB {
public:
    using Element = float;
    static constexpr int kBlock = 4;
    using Invoker = void (ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::*)(
        ECPUMicroArch arch, int outPlane, int pix0, int pix1, int ocb0, int ocb1, int icb0, int icb1,
        const float* bias, const float* weights, const float* packedInput, float* dst) const;

    // Stores the constants and kernel size, checks both block widths (4)
    // and chooses: ReLU (kind 10) fused into the last chunk's store, the
    // block kernel of any other kind but 0 (a fatal check for kinds without
    // one).
    void Setup(int ib, int ob, int kind, float alpha, float beta, int kh, int kw);

    // The packing forms (Conv2DExplGEMMKxKPanels.h): the output pixels
    // [pix0, pix1) over nIcBlocks input blocks from src into packedInput.
    void PackInputImpl(PackInputTag<12>, float* packedInput, const float* src, int sh, int sw, int dh, int dw,
                       int padT, int padL, int ow, int ih, int iw, int nIcBlocks, int pix0, int pix1) const;
    void PackInputImpl(PackInputTag<4>, float* packedInput, const float* src, int sh, int sw, int dh, int dw,
                       int padT, int padL, int ow, int ih, int iw, int nIcBlocks, int pix0, int pix1) const;
    void PackInputImpl(PackInputTag<1>, float* packedInput, const float* src, int sh, int sw, int dh, int dw,
                       int padT, int padL, int ow, int ih, int iw, int nIcBlocks, int pix0, int pix1) const;

    // The dispatchers the invokers point to: forward to the tagged macro
    // kernel whatever the micro-architecture.
    template<int Act>
    void InvokeImpl(ECPUMicroArch arch, int outPlane, int pix0, int pix1, int ocb0, int ocb1, int icb0, int icb1,
                    const float* bias, const float* weights, const float* packedInput, float* dst) const;
    template<int Tag, int Act>
    void InvokeImpl(int outPlane, int pix0, int pix1, int ocb0, int ocb1, int icb0, int icb1, const float* bias,
                    const float* weights, const float* packedInput, float* dst) const;

    float mAlpha = 0.f;
    float mBeta = 0.f;
    int mKh = 0;
    int mKw = 0;
    Invoker mpInvokeLastChunk = nullptr;
    Invoker mpInvokeOtherChunk = nullptr;
    ActivationBlockFunction_NCScB mpActivationBlockKernel = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

// The fp16 KxK implicit-GEMM macro kernel object's set-up and call (no half
// arithmetic: built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace fp16 {

bool ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::Initialize(int kind, Half alpha, Half beta, int kh, int kw,
                                                                 int sh, int sw, int dh, int dw, int groups,
                                                                 int icBlocks, int ocBlocks, int ib, int ob) {
    mAlpha = alpha;
    mBeta = beta;
    mKh = kh;
    mKw = kw;
    mSh = sh;
    mSw = sw;
    mDh = dh;
    mDw = dw;
    mGroups = groups;
    mIcBlocks = icBlocks;
    mOcBlocks = ocBlocks;
    mIb = ib;
    constexpr int ob_ = 8;
    KV_CHECK(ob == ob_);
    // Kind 0 runs no stage (the fp16 table's kind-0 member is a copy) and
    // kind 10 is fused; a fatal check for kinds without a block kernel.
    mpActivationBlockKernel = kind == 0 || kind == 10 ? nullptr : SelectActivation2DKernel_Block_NCScB(kind);
    using Self = ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB;
    const bool relu = kind == 10;
    if (ib == 8) {
        mpInvokeOtherChunk = &Self::InvokeImpl<0, true, false>;
        mpInvokeLastChunk = relu ? &Self::InvokeImpl<10, true, false> : mpInvokeOtherChunk;
    } else if (dw == 1) {
        mpInvokeOtherChunk = &Self::InvokeImpl<0, false, true>;
        mpInvokeLastChunk = relu ? &Self::InvokeImpl<10, false, true> : mpInvokeOtherChunk;
    } else {
        mpInvokeOtherChunk = &Self::InvokeImpl<0, false, false>;
        mpInvokeLastChunk = relu ? &Self::InvokeImpl<10, false, false> : mpInvokeOtherChunk;
    }
    return true;
}

void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::Invoke(ECPUMicroArch arch, bool isLastChunk, int padT, int padL,
                                                            int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0,
                                                            int ow1, int ocb0, int ocb1, int icb0, int icb1,
                                                            const int* tapOffsets, const Half* bias,
                                                            const Half* actWeights, int actWeightStride,
                                                            const Half* weights, const Half* src, Half* dst) const {
    const Invoker invoker = isLastChunk ? mpInvokeLastChunk : mpInvokeOtherChunk;
    (this->*invoker)(arch, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0, icb1, tapOffsets, bias,
                     weights, src, dst);
    if (isLastChunk && mpActivationBlockKernel != nullptr)
        mpActivationBlockKernel(oh, ow, ocb1 - ocb0, oh1 - oh0, ow1 - ow0, mAlpha, mBeta, actWeights, actWeightStride,
                                dst, dst);
}

} // namespace fp16
} // namespace uarm
} // namespace kova

// The fp16 KxK implicit-GEMM macro kernel object's set-up and call (no half
// arithmetic: built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Set-up is the shared convkxk::InitializeKernels instantiated for output blocks of 8. It is given
// the fp16 2-D block-activation selector, so the activation it picks for kinds other than 0 and 10
// is a half kernel. Nothing it does changes the returned true.
bool ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::Initialize(int kind, Half alpha, Half beta, int kh, int kw,
                                                                 int sh, int sw, int dh, int dw, int groups,
                                                                 int icBlocks, int ocBlocks, int ib, int ob) {
    convkxk::InitializeKernels<8>(*this, kind, alpha, beta, kh, kw, sh, sw, dh, dw, groups, icBlocks, ocBlocks, ib, ob,
                                  SelectActivation2DKernel_Block_NCScB);
    return true;
}

void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::Invoke(ECPUMicroArch arch, bool isLastChunk, int padT, int padL,
                                                            int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0,
                                                            int ow1, int ocb0, int ocb1, int icb0, int icb1,
                                                            const int* tapOffsets, const Half* bias,
                                                            const Half* actWeights, int actWeightStride,
                                                            const Half* weights, const Half* src, Half* dst) const {
    // Every argument passes through unchanged together with *this, so the chunk runs on the
    // invokers and block activation stored by Initialize. Called before Initialize, those members
    // are still null.
    convkxk::InvokeChunk(*this, arch, isLastChunk, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0,
                         icb1, tapOffsets, bias, actWeights, actWeightStride, weights, src, dst);
}

} // namespace fp16
} // namespace uarm
} // namespace kova

// The fp16 1x1 implicit-GEMM macro kernel object's set-up (no half
// arithmetic: built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1MacroKernel.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace fp16 {

void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::Setup(int ib, int ob, int actKind, Half alpha, Half beta) {
    constexpr int ib_ = 8, ob_ = 8;
    KV_CHECK(ib == ib_ && ob == ob_);
    mAlpha = alpha;
    mBeta = beta;
    mOtherChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<0>;
    if (actKind == 10) {
        mFinalChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<10>;
        mBlockActivation = nullptr;
    } else {
        mFinalChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<0>;
        // Kind 0 runs no activation stage; kinds without a block kernel are a
        // fatal check in the selection.
        mBlockActivation = actKind == 0 ? nullptr : SelectActivationKernel_Block_NCScB(actKind);
    }
}

} // namespace fp16
} // namespace uarm
} // namespace kova

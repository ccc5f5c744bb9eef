// The fp32 channel-blocked activation: implementation (the kernels it calls
// are in ActivationKernel).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Activation.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Activation.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Null by default, so Execute hands the shared runner no observer unless a test assigns one.
ActivationPieceObserver_NCScB gActivationPieceObserver_NCScB = nullptr;

// Delegates all setup to the shared InitializeNCScBActivation, passing this object.
bool ImplArmCNNActivation_NCScB::Initialize(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind,
                                            float alpha, float beta, int actWeightCount, const float* actWeights) {
    return InitializeNCScBActivation(*this, ctx, N, HW, C, typicalB, actKind, alpha, beta, actWeightCount, actWeights);
}

// Packs the slopes as one group of C channels padded to whole blocks of 4. It reads mWeights, so
// it must run while the caller's weights are still valid.
void ImplArmCNNActivation_NCScB::PackWeights(int C) {
    PackActWeight_NCScB(mPackedWeights, 1, C, mWeightCount, mWeights);
}

// The kernel depends only on mKind, so it is chosen once and reused by every Execute.
void ImplArmCNNActivation_NCScB::SelectKernel() {
    mKernel = SelectActivationBlockFunction_NCScB(mKind);
}

void ImplArmCNNActivation_NCScB::Execute(int N, int HW, int C, int b, const float* src, float* dst) const {
    // The global observer is read at each call.
    ExecuteNCScBActivation(*this, gActivationPieceObserver_NCScB, N, HW, C, b, src, dst);
}

} // namespace fp32
} // namespace uarm
} // namespace kova

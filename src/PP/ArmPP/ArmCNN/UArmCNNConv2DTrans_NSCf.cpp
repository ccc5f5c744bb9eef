// The fp32 channel-last 2-D transposed convolution: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace uarm {

using Trans_NSCf = ArmCNNConv2DTrans<float, 1>;

Trans_NSCf::ArmCNNConv2DTrans() = default;
Trans_NSCf::~ArmCNNConv2DTrans() = default;

// Created exactly while an implementation is held. Any refusal in Create leaves none.
bool Trans_NSCf::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

void Trans_NSCf::Destroy() {
    mpImpl.Reset();
}

bool Trans_NSCf::Create(CreationContext& ctx, int N, int ih, int iw, int inputC, int oh, int ow, int outputC, int kh,
                        int kw, int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                        const float* weights, bool hasBias, const float* bias, int kind, float alpha, float beta,
                        int actWeightCount, const float* actWeights, int exact) {
    // Dropped first, so a failed Create leaves the front end uncreated even when an earlier Create
    // had succeeded.
    Destroy();
    // Remapped before the checks, so the PReLU test below sees the same kind that the
    // implementation will receive.
    const int actKind = RemapActivationKind(kind, exact);
    // Refusals the caller can handle, before anything is built.
    if (groups < 1 || inputC % groups != 0 || outputC % groups != 0) return false;
    if (actKind == ArmCNNActivationKindPReLU && (actWeightCount < 1 || actWeights == nullptr)) return false;
    // For outputC 16, the counts 0, 1 and 16 pass and 8 is refused.
    if (actWeightCount >= 2 && actWeightCount != outputC) return false;

    // Depthwise only when each group has one input and one output channel, for example inputC =
    // outputC = groups = 32. Groups 32 with inputC 32 and outputC 64 goes to the explicit GEMM.
    if (groups == inputC && groups == outputC)
        mpImpl.Reset(new fp32::ImplArmCNNConv2DTrans_Dw_NSC());
    else
        mpImpl.Reset(new fp32::ImplArmCNNConv2DTrans_ExplGEMM_NSC());
    // Every field must be set before Initialize, which builds everything from them.
    fp32::ImplArmCNNConv2DTrans_NSC& impl = *mpImpl;
    impl.mIcpg = inputC / groups;
    impl.mOcpg = outputC / groups;
    impl.mKh = kh;
    impl.mKw = kw;
    impl.mSh = sh;
    impl.mSw = sw;
    impl.mDh = dh;
    impl.mDw = dw;
    impl.mGroups = groups;
    impl.mpWeights = weights;
    impl.mHasBias = hasBias;
    impl.mpBias = bias;
    impl.mActivationKind = actKind;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeights = actWeights;
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    // The caller's arrays are not kept past Create.
    impl.mpWeights = nullptr;
    impl.mpBias = nullptr;
    impl.mpActWeights = nullptr;
    // A half-built implementation is not kept.
    if (!ok) Destroy();
    return ok;
}

bool Trans_NSCf::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                         int padR, const float* src, float* dst) const {
    // Callable only after Create returned true, since only then is there an implementation to
    // forward to.
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova

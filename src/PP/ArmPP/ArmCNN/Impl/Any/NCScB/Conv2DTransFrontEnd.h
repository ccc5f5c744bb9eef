/*
 * Builds and runs the channel-blocked transposed convolution by choosing one of two
 * implementations and handing it the layer's shape, weights, bias and activation. Create fills the
 * implementation's parameter fields and lets Initialize build everything it needs from them. It
 * then clears the three caller pointers, so the caller's arrays need only live through Create.
 * Execute forwards to the implementation built by the last successful Create.
 */
#pragma once

// The member definitions of the channel-blocked ArmCNNConv2DTrans<T, 4> front
// end, included only by the two sources that instantiate it.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace uarm {

template<typename T>
ArmCNNConv2DTrans<T, 4>::ArmCNNConv2DTrans() = default;
template<typename T>
ArmCNNConv2DTrans<T, 4>::~ArmCNNConv2DTrans() = default;

template<typename T>
bool ArmCNNConv2DTrans<T, 4>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

template<typename T>
void ArmCNNConv2DTrans<T, 4>::Destroy() {
    mpImpl.Reset();
}

template<typename T>
bool ArmCNNConv2DTrans<T, 4>::Create(CreationContext& ctx, int N, int ih, int iw, int inputC, int ib, int oh, int ow,
                                     int outputC, int ob, int kh, int kw, int padT, int padB, int padL, int padR,
                                     int sh, int sw, int dh, int dw, int groups, const T* weights, bool hasBias,
                                     const T* bias, int kind, T alpha, T beta, int actWeightCount,
                                     const T* actWeights, int exact) {
    // Any implementation from an earlier Create is dropped first, so a refused or failed Create
    // leaves the object not created.
    Destroy();
    const int actKind = RemapActivationKind(kind, exact);
    if (!AdmitsTransposedConv_NCScB(inputC, outputC, groups, kBlock, actKind, actWeightCount, actWeights))
        return false;
    // The depthwise case (groups equal to both channel counts) goes to the dedicated
    // implementation; every other grouping goes through explicit GEMM.
    if (groups == inputC && groups == outputC)
        mpImpl.Reset(new ImplArmCNNConv2DTrans_Dw_NCScB<T, kBlock>());
    else
        mpImpl.Reset(new ImplArmCNNConv2DTrans_ExplGEMM_NCScB<T, kBlock>());
    Impl& impl = *mpImpl;
    impl.mIcpg = inputC / groups;
    impl.mIb = ib;
    impl.mOcpg = outputC / groups;
    impl.mOb = ob;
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
    impl.mActKind = actKind;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeights = actWeights;
    // Everything Initialize needs from the weights, bias and activation weights must be taken
    // during this call, before the pointers below are cleared.
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    // The caller's arrays are not kept past Create.
    impl.mpWeights = nullptr;
    impl.mpBias = nullptr;
    impl.mpActWeights = nullptr;
    // A half-built implementation is not kept.
    if (!ok) Destroy();
    return ok;
}

template<typename T>
bool ArmCNNConv2DTrans<T, 4>::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB,
                                      int padL, int padR, const T* src, T* dst) const {
    // Requires a Create that returned true; without one there is no implementation to call.
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova

/*
 * Wraps a heap-allocated Impl held in mpImpl. Create throws away any previous Impl, copies the
 * geometry, bias and activation settings into a new one, and lets Impl::Initialize finish the
 * set-up. Execute and ExecuteRows pass their calls straight to that Impl. A failed Initialize
 * destroys the Impl again, so IsCreated is false after a failed Create, just as after Destroy.
 * Both execute paths dereference mpImpl, so they need a successful Create first.
 */
#pragma once

// The member definitions of the channel-blocked ArmCNNCol2Im2D<T, 4> front
// end, included only by the two sources that instantiate it.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"

namespace kova {
namespace uarm {

template<typename T>
ArmCNNCol2Im2D<T, 4>::ArmCNNCol2Im2D() = default;
template<typename T>
ArmCNNCol2Im2D<T, 4>::~ArmCNNCol2Im2D() = default;
template<typename T>
ArmCNNCol2Im2D<T, 4>::ArmCNNCol2Im2D(ArmCNNCol2Im2D&& other) noexcept = default;
template<typename T>
ArmCNNCol2Im2D<T, 4>& ArmCNNCol2Im2D<T, 4>::operator=(ArmCNNCol2Im2D&& other) noexcept = default;

template<typename T>
bool ArmCNNCol2Im2D<T, 4>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

template<typename T>
void ArmCNNCol2Im2D<T, 4>::Destroy() {
    mpImpl.Reset();
}

template<typename T>
bool ArmCNNCol2Im2D<T, 4>::Create(CreationContext& ctx, int N, int ih, int iw, int oc, int b, int oh, int ow, int kh,
                                  int kw, int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw,
                                  int groups, bool hasBias, const T* bias, int kind, T alpha, T beta,
                                  int actWeightCount, const T* actWeights, int exact) {
    Destroy();
    // The kind is remapped once here, so the Impl stores only the remapped kind.
    const int actKind = RemapActivationKind(kind, exact);
    mpImpl.Reset(new Impl());
    Impl& impl = *mpImpl;
    impl.mGroups = groups;
    // Output channels per group. A group count of zero or less gives 0 instead of dividing by
    // zero; for example, oc 16 with groups 4 gives 4.
    impl.mOcpg = groups > 0 ? oc / groups : 0;
    impl.mB = b;
    impl.mKh = kh;
    impl.mKw = kw;
    impl.mSh = sh;
    impl.mSw = sw;
    impl.mDh = dh;
    impl.mDw = dw;
    impl.mHasBias = hasBias;
    impl.mpBias = bias;
    impl.mActivationKind = actKind;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeights = actWeights;
    // Input size, output size and paddings reach only Initialize. Execute and ExecuteRows are
    // given them again on each call.
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    // The caller's arrays are not kept past Create.
    impl.mpBias = nullptr;
    impl.mpActWeights = nullptr;
    if (!ok) Destroy();
    return ok;
}

template<typename T>
bool ArmCNNCol2Im2D<T, 4>::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB,
                                   int padL, int padR, const T* cols, T* out) const {
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, cols, out);
}

template<typename T>
bool ArmCNNCol2Im2D<T, 4>::ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL,
                                       int y0, int rows, const T* cols, T* out) const {
    return mpImpl->ExecuteRows(ctx, ih, iw, oh, ow, padT, padL, y0, rows, cols, out);
}

} // namespace uarm
} // namespace kova

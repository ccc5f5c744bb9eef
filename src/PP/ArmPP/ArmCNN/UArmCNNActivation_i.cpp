// The int8 plain-layout activation: front end.

#include "PP/ArmPP/ArmCNN/Impl/S8/Activation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

using FrontS8 = ArmCNNActivation<signed char, 0>;

FrontS8::ArmCNNActivation() = default;
FrontS8::~ArmCNNActivation() = default;
FrontS8::ArmCNNActivation(ArmCNNActivation&& other) noexcept = default;

// A self-move is skipped so the held implementation is not moved onto itself; any other move takes
// over the implementation of other.
FrontS8& FrontS8::operator=(ArmCNNActivation&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

void FrontS8::Destroy() {
    mpImpl.Reset();
}

bool FrontS8::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool FrontS8::Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                     const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                     const ArmPPQuantRange& outputRange, const ArmPPAsymmQuantParam& outputParam, int actKind,
                     float alpha, float beta, int actWeightCount, const float* actWeights, int exact) {
    // Any earlier implementation is dropped first, so a Create that fails leaves the object not
    // created instead of keeping the old state.
    Destroy();
    mpImpl.Reset(new s8::ImplArmCNNActivation_None());
    s8::ImplArmCNNActivation_None& impl = *mpImpl;
    // The kind is remapped with the exact flag; GetActivationKind reports this remapped value, not
    // actKind.
    impl.mKind = RemapActivationKind(actKind, exact);
    impl.mInputRange = inputRange;
    impl.mInputParam = inputParam;
    impl.mOutputRange = outputRange;
    impl.mOutputParam = outputParam;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mWeightCount = actWeightCount;
    impl.mActWeights = actWeights;
    const bool ok = impl.Initialize(ctx, typicalOuterSize, typicalInnerSize);
    // A failed Initialize leaves nothing behind, so IsCreated turns false and the caller must not
    // call Execute.
    if (!ok) Destroy();
    return ok;
}

// Requires a successful Create: mpImpl is dereferenced without a check.
bool FrontS8::Execute(ExecutionContext& ctx, int outerSize, int innerSize, int rowStride, const signed char* src,
                      signed char* dst) const {
    return mpImpl->Execute(ctx, outerSize, innerSize, rowStride, src, dst);
}

int FrontS8::GetActivationKind() const {
    return mpImpl->mKind;
}

} // namespace uarm
} // namespace kova

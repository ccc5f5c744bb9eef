// The fp16 plain-layout activation: front end. Float16 is stored as its 16
// bits, which the implementation works on.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/Activation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

// The reinterpret_casts below pass Float16 arrays as uint16_t arrays, which needs the two types to
// have the same size.
static_assert(sizeof(KvFloat::Float16) == sizeof(uint16_t), "halves are read as their bits");

ArmCNNActivation<KvFloat::Float16, 0>::ArmCNNActivation() = default;
ArmCNNActivation<KvFloat::Float16, 0>::~ArmCNNActivation() = default;
ArmCNNActivation<KvFloat::Float16, 0>::ArmCNNActivation(ArmCNNActivation&& other) noexcept = default;

ArmCNNActivation<KvFloat::Float16, 0>&
ArmCNNActivation<KvFloat::Float16, 0>::operator=(ArmCNNActivation&& other) noexcept {
    // The self-move test keeps an assignment to itself from touching the implementation.
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

void ArmCNNActivation<KvFloat::Float16, 0>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNActivation<KvFloat::Float16, 0>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool ArmCNNActivation<KvFloat::Float16, 0>::Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                                                   int actKind, KvFloat::Float16 alpha, KvFloat::Float16 beta,
                                                   int actWeightCount, const KvFloat::Float16* actWeights, int exact) {
    // The implementation is half-precision arithmetic: never reached on a
    // processor without it.
    KV_CHECK((ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0);
    // Any previous implementation is released only after the feature check has passed.
    Destroy();
    // The remap is shared with fp32: Swish 16 with exact 0 becomes 48, and any kind with exact 1
    // is unchanged.
    const int kind = RemapActivationKind(actKind, exact);
    mpImpl.Reset(new fp16::ImplArmCNNActivation_None());
    // Alpha, beta and the weights reach the implementation as raw 16-bit patterns, not as
    // converted floats.
    const bool ok = mpImpl->Initialize(ctx, typicalOuterSize, typicalInnerSize, kind, alpha.Bits(), beta.Bits(),
                                       actWeightCount, reinterpret_cast<const uint16_t*>(actWeights));
    // Failure leaves no implementation, so IsCreated is false.
    if (!ok) Destroy();
    return ok;
}

bool ArmCNNActivation<KvFloat::Float16, 0>::Execute(ExecutionContext& /*ctx*/, int outerSize, int innerSize,
                                                    int rowStride, const KvFloat::Float16* src,
                                                    KvFloat::Float16* dst) const {
    // src and dst are passed as bit arrays of the same length, so dst may still be src.
    mpImpl->Execute(outerSize, innerSize, rowStride, reinterpret_cast<const uint16_t*>(src),
                    reinterpret_cast<uint16_t*>(dst));
    return true;
}

// Valid only after a successful Create; returns the kind after the remap.
int ArmCNNActivation<KvFloat::Float16, 0>::GetActivationKind() const {
    return mpImpl->mKind;
}

} // namespace uarm
} // namespace kova

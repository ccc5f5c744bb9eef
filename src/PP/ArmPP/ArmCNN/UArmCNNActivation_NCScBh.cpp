// The fp16 channel-blocked activation: front end.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Activation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

using Front_FP16 = ArmCNNActivation<KvFloat::Float16, 4>;

Front_FP16::ArmCNNActivation() = default;
Front_FP16::~ArmCNNActivation() = default;
// Moving hands over the implementation pointer; the moved-from object is left without one.
Front_FP16::ArmCNNActivation(ArmCNNActivation&& other) noexcept = default;

// Skipping self-move keeps the implementation from being moved onto itself.
Front_FP16& Front_FP16::operator=(ArmCNNActivation&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

void Front_FP16::Destroy() {
    mpImpl.Reset();
}

bool Front_FP16::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool Front_FP16::Create(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, KvFloat::Float16 alpha,
                        KvFloat::Float16 beta, int actWeightCount, const KvFloat::Float16* actWeights, int exact) {
    // The kernels are half-precision arithmetic: never reached on a processor
    // without it.
    KV_CHECK((ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0);
    // The feature check runs before this, so a Create on a processor without half-precision
    // arithmetic stops at the check instead of destroying the current implementation.
    Destroy();
    // Kinds go through the same remap as fp32: SELU 12 with exact 0 becomes 44, and with exact 1
    // it stays 12.
    const int kind = RemapActivationKind(actKind, exact);
    mpImpl.Reset(new fp16::ImplArmCNNActivation_NCScB());
    const bool ok = mpImpl->Initialize(ctx, N, HW, C, typicalB, kind, alpha, beta, actWeightCount, actWeights);
    // On failure the new implementation is dropped too, so IsCreated is false and no earlier one
    // survives.
    if (!ok) Destroy();
    return ok;
}

// Unlike the plain fp16 instance, the halves are handed over with their own type; mpImpl must
// exist.
bool Front_FP16::Execute(ExecutionContext& /*ctx*/, int N, int HW, int C, int b, const KvFloat::Float16* src,
                         KvFloat::Float16* dst) const {
    mpImpl->Execute(N, HW, C, b, src, dst);
    return true;
}

// Reads the remapped kind stored by Initialize.
int Front_FP16::GetActivationKind() const {
    return mpImpl->mKind;
}

} // namespace uarm
} // namespace kova

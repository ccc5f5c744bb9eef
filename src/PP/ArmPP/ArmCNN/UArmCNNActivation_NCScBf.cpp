// The fp32 channel-blocked activation: front end.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Activation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

using Front_FP32 = ArmCNNActivation<float, 4>;

// Defaulted special members: the object holds only mpImpl, so moving it moves the implementation
// and destroying it destroys the implementation.
Front_FP32::ArmCNNActivation() = default;
Front_FP32::~ArmCNNActivation() = default;
Front_FP32::ArmCNNActivation(ArmCNNActivation&& other) noexcept = default;

// A self-move is skipped; otherwise this object takes over other's implementation.
Front_FP32& Front_FP32::operator=(ArmCNNActivation&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

void Front_FP32::Destroy() {
    mpImpl.Reset();
}

bool Front_FP32::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool Front_FP32::Create(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, float alpha, float beta,
                        int actWeightCount, const float* actWeights, int exact) {
    // Any earlier implementation goes first, so a failed Create leaves the object not created
    // rather than holding the old one.
    Destroy();
    // Remapped before Initialize, so the kernels and GetActivationKind see the approximate kind:
    // Tanh 17 with exact 0 becomes 49.
    const int kind = RemapActivationKind(actKind, exact);
    mpImpl.Reset(new fp32::ImplArmCNNActivation_NCScB());
    const bool ok = mpImpl->Initialize(ctx, N, HW, C, typicalB, kind, alpha, beta, actWeightCount, actWeights);
    if (!ok) Destroy();
    return ok;
}

// Execute and GetActivationKind use mpImpl unchecked: call them only after a Create that returned
// true.
bool Front_FP32::Execute(ExecutionContext& /*ctx*/, int N, int HW, int C, int b, const float* src, float* dst) const {
    mpImpl->Execute(N, HW, C, b, src, dst);
    return true;
}

int Front_FP32::GetActivationKind() const {
    return mpImpl->mKind;
}

} // namespace uarm
} // namespace kova

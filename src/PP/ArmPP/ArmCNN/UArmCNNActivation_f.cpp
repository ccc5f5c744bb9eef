// The fp32 plain-layout activation: front end and implementation.

#include "PP/ArmPP/ArmCNN/Impl/Any/PlainActivation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

namespace fp32 {

// Shared by every fp32 plain-layout instance: it starts null and is passed to
// ExecutePlainActivation on each Execute.
ActivationBlockObserver gActivationBlockObserver = nullptr;

namespace {
// The fp32 register: four floats.
struct Lanes {
    using Element = float;
    using Vector = float32x4_t;
    // The trait the shared plain-activation templates are written against: element and vector
    // type, a width of 4 lanes per step, and broadcast, load, store and PReLU on one register or
    // one element.
    static constexpr int kCount = 4;
    static Vector Dup(Element x) { return vdupq_n_f32(x); }
    static Vector Load(const Element* p) { return vld1q_f32(p); }
    static void Store(Element* p, Vector v) { vst1q_f32(p, v); }
    // PReLU is routed to the fp32 helpers so that the row loops need no kind-specific code.
    static Vector PReLUVector(Vector x, Vector slope) { return fp32::PReLUVector(x, slope); }
    static Element PReLUScalar(Element x, Element slope) { return fp32::PReLUScalar(x, slope); }
};
} // namespace

// The fields come from the shared InitializePlainActivation, which receives the already remapped
// kind from Create.
bool ImplArmCNNActivation_None::Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                                           int actKind_, float alpha, float beta, int actWeightCount,
                                           const float* actWeights) {
    return InitializePlainActivation(*this, ctx, typicalOuterSize, typicalInnerSize, actKind_, alpha, beta,
                                     actWeightCount, actWeights);
}

// The row kernel is chosen from mKind, so this only makes sense once mKind holds the remapped
// kind; the choice is stored in invokeMacroKernelImpl.
void ImplArmCNNActivation_None::SelectMacroKernelImpl() {
    invokeMacroKernelImpl = SelectPlainActivationMacroKernel<ImplArmCNNActivation_None>(mKind);
}

// Hands this object and the global observer to the shared driver, which runs the rows through the
// selected kernel.
void ImplArmCNNActivation_None::Execute(int outerSize, int innerSize, int rowStride, const float* src,
                                        float* dst) const {
    ExecutePlainActivation(*this, gActivationBlockObserver, outerSize, innerSize, rowStride, src, dst);
}

// One instantiation per kind: the activation form is fixed at compile time, and only alpha and
// beta come from the object.
template<int Kind>
void ImplArmCNNActivation_None::InvokeMacroKernelImpl(int innerSize, int rowStride, const float* src, float* dst,
                                                      int rowBegin, int rowEnd) const {
    RunPlainActivationRows<Lanes, ActivationForm<Kind>>(innerSize, rowStride, src, dst, rowBegin, rowEnd, mAlpha,
                                                        mBeta);
}

// PReLU takes its slopes from mWeights, copied at creation, instead of alpha and beta.
void ImplArmCNNActivation_None::InvokePReLUMacroKernelImpl(int innerSize, int rowStride, const float* src, float* dst,
                                                           int rowBegin, int rowEnd) const {
    RunPlainPReLURows<Lanes>(mWeights, innerSize, rowStride, src, dst, rowBegin, rowEnd);
}

} // namespace fp32

ArmCNNActivation<float, 0>::ArmCNNActivation() = default;
ArmCNNActivation<float, 0>::~ArmCNNActivation() = default;
ArmCNNActivation<float, 0>::ArmCNNActivation(ArmCNNActivation&& other) noexcept = default;

ArmCNNActivation<float, 0>& ArmCNNActivation<float, 0>::operator=(ArmCNNActivation&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

void ArmCNNActivation<float, 0>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNActivation<float, 0>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool ArmCNNActivation<float, 0>::Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, int actKind,
                                        float alpha, float beta, int actWeightCount, const float* actWeights,
                                        int exact) {
    // The old implementation is released before the new one is built, so a failure never leaves
    // the previous state behind.
    Destroy();
    // With exact 0 the transcendental kinds switch to their approximate forms: Sigmoid 13 becomes
    // 45; kinds such as PReLU 9 stay.
    const int kind = RemapActivationKind(actKind, exact);
    mpImpl.Reset(new fp32::ImplArmCNNActivation_None());
    const bool ok =
        mpImpl->Initialize(ctx, typicalOuterSize, typicalInnerSize, kind, alpha, beta, actWeightCount, actWeights);
    // A failed Initialize drops the implementation so that IsCreated reports false.
    if (!ok) Destroy();
    return ok;
}

// ctx is ignored; mpImpl must exist, so call this only after a Create that returned true.
bool ArmCNNActivation<float, 0>::Execute(ExecutionContext& /*ctx*/, int outerSize, int innerSize, int rowStride,
                                         const float* src, float* dst) const {
    mpImpl->Execute(outerSize, innerSize, rowStride, src, dst);
    return true;
}

int ArmCNNActivation<float, 0>::GetActivationKind() const {
    return mpImpl->mKind;
}

} // namespace uarm
} // namespace kova

#pragma once

// The stand-alone activation primitive of plain layouts, and the activation
// conventions every float ARM primitive shares: the kind numbering (the
// graph's activation kinds 0 to 20, plus approximate kinds at exact + 32) and
// the remap from exact to approximate kinds.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

constexpr int ArmCNNActivationKindNone = 0;
constexpr int ArmCNNActivationKindPReLU = 9;

// With exact 0, SELU, Sigmoid, SoftPlus, Swish, Tanh and GELU (12, 13, 14,
// 16, 17, 20) become their approximate kinds (44, 45, 46, 48, 49, 52); every
// other kind, and every kind when exact is not 0, is returned unchanged.
int RemapActivationKind(int actKind, int exact);

namespace fp32 {
struct ImplArmCNNActivation_None;
} // namespace fp32
namespace fp16 {
struct ImplArmCNNActivation_None;
} // namespace fp16

// T is the element type; Layout 0 is the plain layout family.
template<typename T, int Layout>
class ArmCNNActivation;

// Applies one activation kind element by element to `outerSize` rows of
// `innerSize` consecutive elements, rows `rowStride` elements apart; `dst` may
// be `src`. Whether threading pays is decided once, at creation, from the
// typical sizes.
template<>
class ArmCNNActivation<float, 0> {
public:
    ArmCNNActivation();
    ~ArmCNNActivation();
    ArmCNNActivation(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation& operator=(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation(const ArmCNNActivation&) = delete;
    ArmCNNActivation& operator=(const ArmCNNActivation&) = delete;

    void Destroy();
    bool IsCreated() const;

    // The activation argument group (kind, alpha, beta, weight count, weights,
    // exact) as every float primitive takes it. Weights are copied (PReLU
    // slopes: 1, or one per inner position). Never false: a bad argument is a
    // fatal check.
    bool Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, int actKind, float alpha, float beta,
                int actWeightCount, const float* actWeights, int exact);

    // `ctx` is not consulted. Always true.
    bool Execute(ExecutionContext& ctx, int outerSize, int innerSize, int rowStride, const float* src,
                 float* dst) const;

    // The kind after the remap.
    int GetActivationKind() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNActivation_None> mpImpl;
};

// The fp16 instance: eight lanes per vector, half-precision arithmetic (the
// transcendental kinds through fp32 cores). Needs CPUFeatureFP16 in the
// creation context's device configuration.
template<>
class ArmCNNActivation<KvFloat::Float16, 0> {
public:
    ArmCNNActivation();
    ~ArmCNNActivation();
    ArmCNNActivation(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation& operator=(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation(const ArmCNNActivation&) = delete;
    ArmCNNActivation& operator=(const ArmCNNActivation&) = delete;

    void Destroy();
    bool IsCreated() const;

    // The activation argument group (kind, alpha, beta, weight count, weights,
    // exact) as every float primitive takes it. Weights are copied (PReLU
    // slopes: 1, or one per inner position). Never false: a bad argument is a
    // fatal check.
    bool Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, int actKind, KvFloat::Float16 alpha,
                KvFloat::Float16 beta, int actWeightCount, const KvFloat::Float16* actWeights, int exact);

    // `ctx` is not consulted. Always true.
    bool Execute(ExecutionContext& ctx, int outerSize, int innerSize, int rowStride, const KvFloat::Float16* src,
                 KvFloat::Float16* dst) const;

    // The kind after the remap.
    int GetActivationKind() const;

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNActivation_None> mpImpl;
};

} // namespace uarm
} // namespace kova

#pragma once

// The stand-alone activation primitive of plain layouts, and the activation
// conventions every float ARM primitive shares: the kind numbering (the
// graph's activation kinds 0 to 20, plus approximate kinds at exact + 32) and
// the remap from exact to approximate kinds.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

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
namespace s8 {
struct ImplArmCNNActivation_None;
} // namespace s8
namespace fp32 {
struct ImplArmCNNActivation_NCScB;
} // namespace fp32
namespace fp16 {
struct ImplArmCNNActivation_NCScB;
} // namespace fp16

// T is the element type; Layout 0 is the plain layout family, 4 the
// channel-blocked one (NCScB).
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

// The int8 instance: each element is dequantised with the input's
// parameter, activated in fp32 and requantised with the output's parameter
// to the bit depth input and output share (8 or 7). Full groups of 8
// elements take the vector path, which multiplies by a reciprocal of the
// output scale and rounds ties to even; the elements left over take the
// scalar path, which divides. The two can differ by one code on a rounding
// tie. The result lies in the output range (a narrow range stops at -127, or
// -63 with 7 bits).
template<>
class ArmCNNActivation<signed char, 0> {
public:
    ArmCNNActivation();
    ~ArmCNNActivation();
    ArmCNNActivation(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation& operator=(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation(const ArmCNNActivation&) = delete;
    ArmCNNActivation& operator=(const ArmCNNActivation&) = delete;

    void Destroy();
    bool IsCreated() const;

    // The activation argument group in its fp32 form. False (and not
    // created) when input and output do not share a bit depth of 8 or 7, or
    // for PReLU without slopes; a kind outside the int8 kinds, or a slope
    // count other than 0, 1 or typicalInnerSize, is a fatal check.
    bool Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, const ArmPPQuantRange& inputRange,
                const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& outputRange,
                const ArmPPAsymmQuantParam& outputParam, int actKind, float alpha, float beta, int actWeightCount,
                const float* actWeights, int exact);

    // `ctx` is not consulted. Always true; an empty view is left untouched.
    bool Execute(ExecutionContext& ctx, int outerSize, int innerSize, int rowStride, const signed char* src,
                 signed char* dst) const;

    // The kind after the remap.
    int GetActivationKind() const;

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNActivation_None> mpImpl;
};

// The channel-blocked instances: N images of C channels in blocks of B (4
// floats or 8 halves, one register) over HW positions; element (n, c, s) at
// ((n * ceil(C / B) + c / B) * HW + s) * B + c % B. The padding channels of
// the last block are processed like real ones. PReLU takes 1 slope or C
// slopes (the padding lanes get slope 0).
template<>
class ArmCNNActivation<float, 4> {
public:
    ArmCNNActivation();
    ~ArmCNNActivation();
    ArmCNNActivation(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation& operator=(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation(const ArmCNNActivation&) = delete;
    ArmCNNActivation& operator=(const ArmCNNActivation&) = delete;

    void Destroy();
    bool IsCreated() const;

    // N, HW and C are the typical sizes (threading; C also fixes the slope
    // count), typicalB must be 4. False (not created) for PReLU without
    // slopes; other bad arguments are fatal checks.
    bool Create(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, float alpha, float beta,
                int actWeightCount, const float* actWeights, int exact);

    // `b` must be 4; `dst` may be `src`. Always true.
    bool Execute(ExecutionContext& ctx, int N, int HW, int C, int b, const float* src, float* dst) const;

    // The kind after the remap.
    int GetActivationKind() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNActivation_NCScB> mpImpl;
};

// Blocks of 8 halves, half-precision arithmetic: needs CPUFeatureFP16 in the
// creation context's device configuration.
template<>
class ArmCNNActivation<KvFloat::Float16, 4> {
public:
    ArmCNNActivation();
    ~ArmCNNActivation();
    ArmCNNActivation(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation& operator=(ArmCNNActivation&& other) noexcept;
    ArmCNNActivation(const ArmCNNActivation&) = delete;
    ArmCNNActivation& operator=(const ArmCNNActivation&) = delete;

    void Destroy();
    bool IsCreated() const;

    // As the fp32 instance, with typicalB 8.
    bool Create(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, KvFloat::Float16 alpha,
                KvFloat::Float16 beta, int actWeightCount, const KvFloat::Float16* actWeights, int exact);

    // `b` must be 8; `dst` may be `src`. Always true.
    bool Execute(ExecutionContext& ctx, int N, int HW, int C, int b, const KvFloat::Float16* src,
                 KvFloat::Float16* dst) const;

    // The kind after the remap.
    int GetActivationKind() const;

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNActivation_NCScB> mpImpl;
};

} // namespace uarm
} // namespace kova

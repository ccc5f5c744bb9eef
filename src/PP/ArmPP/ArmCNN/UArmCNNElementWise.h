#pragma once

// N-ary element-wise Max (kind 0), Prod (kind 1) and Sum (kind 2, with
// optional per-input coefficients) of dense arrays of one element count,
// created once and executed many times. The arrays are flat: the primitive
// knows nothing of shapes or layouts.
//
// Float members: an activation may follow. PReLU, ReLU and ReLUN are fused
// into the combining loop; any other kind runs afterwards, in place, through
// the plain activation primitive. Sums of two and four inputs and Max and
// Prod of two read every input once; everything else (more inputs, Sum with
// coefficients) runs pass by pass over blocks that stay in cache, the output
// holding the running result, so the output may alias the first or second
// input only. Results are fixed bit for bit: Sum of 4 is (x0 + x1) + (x2 + x3),
// other counts chain left to right, coefficients give
// fma(c(n-1), x(n-1), ... fma(c1, x1, c0 x0)); in the last 0-3 (fp32) or 0-7
// (fp16) elements of a kernel call Max prefers numbers over NaN and ReLU maps
// NaN to 0, where the vector part gives NaN.
//
// int8 member: every input and the output carry their own scale and zero
// point. Sum and Prod requantise in one fused fp32 step per element and
// saturate to the output's 8 or 7 bits; Max compares the stored codes when all
// parameters agree, otherwise the requantised values. Every kernel reads all
// inputs of an element before writing it, so the output may alias any input.
//
// Create answers false, leaving nothing created, for fewer than two inputs;
// for a fused PReLU without a slope or over a count that is not a multiple of
// the slope count; for fp16 on a processor without half-precision arithmetic;
// and for more than 16 int8 inputs.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

namespace fp32 {
struct ImplArmCNNElementWise;
} // namespace fp32
namespace fp16 {
struct ImplArmCNNElementWise;
} // namespace fp16
namespace s8 {
struct ImplArmCNNElementWise;
} // namespace s8

constexpr int ArmCNNElementWiseMax = 0;
constexpr int ArmCNNElementWiseProd = 1;
constexpr int ArmCNNElementWiseSum = 2;

template<typename T>
class ArmCNNElementWise;

template<>
class ArmCNNElementWise<float> {
public:
    ArmCNNElementWise();
    ~ArmCNNElementWise();
    ArmCNNElementWise(const ArmCNNElementWise&) = delete;
    ArmCNNElementWise& operator=(const ArmCNNElementWise&) = delete;

    // Coefficients (inputCount values, read when hasCoeffs) matter for Sum
    // only; weights (weightCount values) are PReLU slopes, one shared or one
    // per element of a period of weightCount. exact 0 lets the approximate
    // activation kinds replace SELU, Sigmoid, SoftPlus, Swish, Tanh and GELU.
    bool Create(CreationContext& ctx, int elementWiseKind, int count, int inputCount, bool hasCoeffs,
                const float* coeffs, int actKind, float alpha, float beta, int weightCount, const float* weights,
                int exact);
    bool Execute(ExecutionContext& ctx, int count, const float** inputs, float* output) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNElementWise> mpImpl;
    ArmCNNActivation<float, 0> mActivation;
};

// Half-precision arithmetic throughout (one rounding per operation), except
// the scalar tail of a Sum with coefficients, which fuses in fp32.
template<>
class ArmCNNElementWise<KvFloat::Float16> {
public:
    ArmCNNElementWise();
    ~ArmCNNElementWise();
    ArmCNNElementWise(const ArmCNNElementWise&) = delete;
    ArmCNNElementWise& operator=(const ArmCNNElementWise&) = delete;

    bool Create(CreationContext& ctx, int elementWiseKind, int count, int inputCount, bool hasCoeffs,
                const KvFloat::Float16* coeffs, int actKind, KvFloat::Float16 alpha, KvFloat::Float16 beta,
                int weightCount, const KvFloat::Float16* weights, int exact);
    bool Execute(ExecutionContext& ctx, int count, const KvFloat::Float16** inputs, KvFloat::Float16* output) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNElementWise> mpImpl;
    ArmCNNActivation<KvFloat::Float16, 0> mActivation;
};

template<>
class ArmCNNElementWise<signed char> {
public:
    ArmCNNElementWise();
    ~ArmCNNElementWise();
    ArmCNNElementWise(const ArmCNNElementWise&) = delete;
    ArmCNNElementWise& operator=(const ArmCNNElementWise&) = delete;

    // inputRanges is not read; the output range's bit depth (7 or 8) sets the
    // saturation bounds (any other depth is a broken precondition).
    // Coefficients (read for Sum with hasCoeffs) scale the inputs' scales.
    bool Create(CreationContext& ctx, int elementWiseKind, int count, int inputCount, bool hasCoeffs,
                const float* coeffs, const ArmPPQuantRange* inputRanges, const ArmPPAsymmQuantParam* inputParams,
                const ArmPPQuantRange& outputRange, const ArmPPAsymmQuantParam& outputParam);
    bool Execute(ExecutionContext& ctx, int count, const signed char** inputs, signed char* output) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNElementWise> mpImpl;
};

} // namespace uarm
} // namespace kova

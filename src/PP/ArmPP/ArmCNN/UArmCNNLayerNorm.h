#pragma once

// Layer normalisation of a dense tensor seen as outer x N x inner elements
// (element (r, j, k) at (r * N + j) * inner + k): the N values of every
// (r, k) are reduced to their mean and variance in one pass (sum and sum of
// squares), then y = (x - mean) / sqrt(variance + eps), optionally
// times scale[j] plus bias[j]. The variance (mean of squares minus squared
// mean) is clamped at 0 before eps is added: rounding can make it slightly
// negative for a constant row, which would otherwise give NaN outputs.
//
// fp32 and fp16 data; the arithmetic is fp32 for both (sums, mean, variance
// and 1 / standard deviation: a half sum of squares overflows at 65504 and a
// half running sum stalls at 2048), fp16 results rounded once at the store.
// Rows are spread over the creation context's threads when the bytes passed
// to Create pass the memory-bound test. Strided normalisations (inner > 1)
// keep 2 x inner running sums per thread: on the stack up to 256 values in
// all, else from the execution context's first allocator.
//
//   uarm::ArmCNNLayerNorm<float> norm;
//   norm.Create(creationContext, 1e-5f, count, count);
//   norm.Execute(executionContext, rows, 768, 1, gamma, beta, src, dst);

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNLayerNorm;
} // namespace fp32
namespace fp16 {
class ImplArmCNNLayerNorm;
} // namespace fp16

template<typename T>
class ArmCNNLayerNorm;

template<typename T, typename Impl>
class ArmCNNLayerNormFront {
public:
    ArmCNNLayerNormFront();
    ~ArmCNNLayerNormFront();
    ArmCNNLayerNormFront(ArmCNNLayerNormFront&&) noexcept; // the moved-from primitive is left empty
    ArmCNNLayerNormFront& operator=(ArmCNNLayerNormFront&&) noexcept;
    ArmCNNLayerNormFront(const ArmCNNLayerNormFront&) = delete;
    ArmCNNLayerNormFront& operator=(const ArmCNNLayerNormFront&) = delete;

    // Replaces any previous implementation; always true. The element counts
    // serve only the thread decision.
    bool Create(const CreationContext& ctx, float eps, int inputCount, int outputCount);
    // scale and bias: N values each, both or neither (exactly one of them
    // null: false, dst untouched). N or inner 0: nothing written, true.
    // src and dst must not overlap. Fatal on an empty primitive and on a
    // context without allocators.
    bool Execute(ExecutionContext& ctx, int outer, int N, int inner, const T* scale, const T* bias, const T* src,
                 T* dst) const;
    bool IsCreated() const { return mpImpl != nullptr; }
    void Destroy() { mpImpl.Reset(); }

private:
    KvSmartPointer::UniquePtr<Impl> mpImpl;
};

template<>
class ArmCNNLayerNorm<float> : public ArmCNNLayerNormFront<float, fp32::ImplArmCNNLayerNorm> {};

template<>
class ArmCNNLayerNorm<KvFloat::Float16> : public ArmCNNLayerNormFront<KvFloat::Float16, fp16::ImplArmCNNLayerNorm> {};

} // namespace uarm
} // namespace kova

#pragma once

// Softmax and log-softmax along one axis of a dense tensor seen as
// outer x axis x inner elements (element (o, a, n) at (o * axis + a) * inner
// + n); a row is the axis-length elements of one (o, n). Created once with
// beta, the log flag and the exponential (precise: the unary Exp's
// NeonExpF32; fast: NeonFastExpF32, about 0.2 % off), executed many times.
//
// Every row is shifted by the maximum of beta * x (the maximum of x, or its
// minimum for a negative beta), so no exponent is positive. The log form is
// (x - shift) * beta - ln S, finite wherever the result is: the logarithm
// of the normalised value would give -inf as soon as an exponential
// underflows (log-softmax of [0, -200]).
//
// Kernels: contiguous rows of 2, 3 or 4 values run several rows per vector
// step (fp32 and fp16 4, int8 16 rows of 4 with 7- or 8-bit output) and leave the
// last rows of a block to the scalar code (expf); other contiguous rows run
// one at a time with vectors along the row and expf for its last
// (length mod vector width) values; strided rows (inner > 1) are scalar with
// expf whatever the exponential chosen.
//
// Rows are spread over the creation context's threads only when the bytes
// moved pass the memory-bound test; the results do not depend on the thread
// count. Input and output must be different arrays ("input != output").
//
//   uarm::ArmCNNSoftmax<float> softmax;
//   softmax.Create(creationContext, outer, axis, inner, 1.0f, false, 1);
//   softmax.Execute(executionContext, outer, axis, inner, src, dst);

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNSoftmax;
} // namespace fp32
namespace fp16 {
class ImplArmCNNSoftmax;
} // namespace fp16
namespace s8 {
class ImplArmCNNSoftmax;
} // namespace s8

// Rows per block of a multi-threaded run: a multiple of `multiple` rows,
// about 1 / sharesPerThread of an even share per thread, so only the last
// block of a run leaves rows to the scalar code. fp32 cuts in 16 x 4,
// fp16 in 32 x 4, int8 in 64 x 1.
inline int ArmCNNSoftmaxBlockRows(int outer, int threads, int multiple, int sharesPerThread) {
    const long long unit = static_cast<long long>(multiple) * sharesPerThread * threads;
    return static_cast<int>(multiple * ((outer + unit - 1) / unit));
}

template<typename T>
class ArmCNNSoftmax;

template<>
class ArmCNNSoftmax<float> {
public:
    ArmCNNSoftmax();
    ~ArmCNNSoftmax();
    ArmCNNSoftmax(const ArmCNNSoftmax&) = delete;
    ArmCNNSoftmax& operator=(const ArmCNNSoftmax&) = delete;

    // The sizes serve only the thread decision; always true.
    bool Create(const CreationContext& ctx, int outer, int axis, int inner, float beta, bool log, int precise);
    // Sizes may differ from Create's; always true. Fatal on an empty primitive.
    bool Execute(ExecutionContext& ctx, int outer, int axis, int inner, const float* input, float* output) const;
    bool IsCreated() const { return mpImpl != nullptr; }
    void Destroy();

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNSoftmax> mpImpl;
};

// Half data, fp32 arithmetic: each row is widened exactly, computed as the
// fp32 primitive computes it (the sum S and 1/S included: a half sum stops
// growing at 2048, so 32768 equal logits would come out 1/2048) and every
// result is rounded to half once, at its store. Baseline instructions only:
// Create needs no half-precision feature bit and always answers true.
template<>
class ArmCNNSoftmax<KvFloat::Float16> {
public:
    ArmCNNSoftmax();
    ~ArmCNNSoftmax();
    ArmCNNSoftmax(const ArmCNNSoftmax&) = delete;
    ArmCNNSoftmax& operator=(const ArmCNNSoftmax&) = delete;

    bool Create(const CreationContext& ctx, int outer, int axis, int inner, KvFloat::Float16 beta, bool log,
                int precise);
    bool Execute(ExecutionContext& ctx, int outer, int axis, int inner, const KvFloat::Float16* input,
                 KvFloat::Float16* output) const;
    bool IsCreated() const { return mpImpl != nullptr; }
    void Destroy();

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNSoftmax> mpImpl;
};

// int8 rows dequantised to fp32, computed as the fp32 primitive does and
// quantised with the output's parameters (rounding to even, clamped to the
// output bit depth's full range; the narrow flag is not consulted). Create
// answers false for an output bit depth outside 1 ... 8. The scalar rows use
// one fp32 row of scratch per thread: in the call's own frame up to 2048
// floats in all, else from the execution context's first allocator.
template<>
class ArmCNNSoftmax<signed char> {
public:
    ArmCNNSoftmax();
    ~ArmCNNSoftmax();
    ArmCNNSoftmax(const ArmCNNSoftmax&) = delete;
    ArmCNNSoftmax& operator=(const ArmCNNSoftmax&) = delete;

    bool Create(const CreationContext& ctx, int outer, int axis, int inner, float beta, bool log,
                const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                const ArmPPQuantRange& outputRange, const ArmPPAsymmQuantParam& outputParam, int precise);
    bool Execute(ExecutionContext& ctx, int outer, int axis, int inner, const signed char* input,
                 signed char* output) const;
    bool IsCreated() const { return mpImpl != nullptr; }
    void Destroy();

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNSoftmax> mpImpl;
};

} // namespace uarm
} // namespace kova

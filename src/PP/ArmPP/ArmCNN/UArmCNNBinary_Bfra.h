#pragma once

// The plain-layout broadcast binary family: operator tags, the three kernel
// shapes every element type shares, their threading, and the per-type
// dispatchers that the plain front end (UArmCNNBinary.h) calls.
//
// A kernel instance is (operator tag, input element type T, output type Out).
// The shapes are written once here:
//   ImplBinaryRhsScalar  b is one value:               out[i] = a[i] op b[0]
//   ImplBinaryRhsBlock   b is one block of L values:   out[r*L + j] = a[r*L + j] op b[j]
//   ImplBinary5D         any broadcast over <= 5 dimensions, by element strides
//                        (0 marks a broadcast dimension); the last is the row.
// What an element type changes is in two places: BinaryShapeTraits (bytes
// moved per element and step granularity, which decide the threading) and
// BinaryLanes (the three row loops that do the arithmetic). Each element type
// family defines its BinaryLanes where it is compiled: fp32 arithmetic below;
// fp32 power and comparisons in UArmCNNBinary_Bfra.cpp, where their
// dispatchers are; the int8/int32/int64 arithmetic, the int64 comparisons and
// the u8/u32/u64 bitwise and shift rows in Impl/Any/BinaryIntegerLanes.h,
// which the channel-blocked generic loop shares; the half-precision rows in
// their own file built with the fp16 arithmetic flags.

#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kova {
namespace uarm {
namespace any {

// ---- operator tags -----------------------------------------------------------

// Arithmetic kinds 0 Add, 1 Sub, 2 Mul, 3 Div, 4 Pow, 5 Max, 6 Min, 7 Mean.
template<int K>
struct ApplyBinaryCompute {
    static constexpr int kKind = K;
};
// Comparisons 13 Equal … 18 LessEqual; the output is one u8 flag (0 or 1).
template<int K>
struct ApplyBinaryCompare {
    static constexpr int kKind = K;
};
// Bitwise and shifts 8 And, 9 Or, 10 Xor, 11 BitShiftLeft, 12 BitShiftRight.
template<int K>
struct ApplyBinaryBitwise {
    static constexpr int kKind = K;
};

// ---- threading traits ----------------------------------------------------------

// Bytes an entry counts for the memory-bound test, and the granularity of its
// steps. Every entry cuts its range into about four steps per thread:
//   RhsScalar step = ceil(count / (4 * kScalarGroup * t)) * kScalarGroup elements
//   RhsBlock  step = ceil(rows  / (4 * kBlockRowGroup * t)) * kBlockRowGroup rows
//   5-D       step = ceil(outer / (4 * t)) outer rows
// The floating-point one-value shape does not count the single b; the integer
// groups count b as a full array. RhsBlock counts a, b and out per element;
// 5-D counts out per element and a or b per element or per row.
template<typename T, typename Out>
struct BinaryShapeTraits {
    static constexpr bool kFloat = std::is_same<T, float>::value || std::is_same<T, KvFloat::Float16>::value;
    static constexpr int64_t kScalarBytesPerElement = kFloat ? sizeof(T) + sizeof(Out) : 2 * sizeof(T) + sizeof(Out);
    static constexpr int64_t kBlockBytesPerElement = 2 * sizeof(T) + sizeof(Out);
    static constexpr int kScalarGroup = std::is_same<T, float>::value ? 4 : 8;
    static constexpr int kBlockRowGroup = std::is_same<T, KvFloat::Float16>::value ? 8 : 1;

    static int64_t FiveDBytes(int64_t outer, int64_t rowLength, int64_t aRow, int64_t bRow) {
        return outer *
               (rowLength * static_cast<int64_t>(sizeof(Out)) + (aRow + bRow) * static_cast<int64_t>(sizeof(T)));
    }
};

// The thread count a kernel uses for `bytes` of traffic: the caller's when the
// memory-bound test says threads pay (more than 72,000 bytes), else 1.
inline int BinaryThreadCount(int64_t bytes, int threads) {
    return WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(static_cast<double>(bytes)) ? threads : 1;
}

// About four steps per thread, rounded up to whole groups.
inline int BinaryStep(int range, int threads, int group) {
    const int per = 4 * group * threads;
    return (range + per - 1) / per * group;
}

// ---- element rows ----------------------------------------------------------------

// The arithmetic of one instance group over contiguous runs:
//   RowRhsScalar(n, a, b, out): out[i] = a[i] op b     (b one value)
//   RowLhsScalar(n, a, b, out): out[i] = a op b[i]     (a one value, still the left operand)
//   Row(n, a, b, out):          out[i] = a[i] op b[i]
// Defined per element type family; see the fp32 family below.
template<typename Op, typename T, typename Out>
struct BinaryLanes;

// ---- kernel shapes -----------------------------------------------------------------

template<typename Op, typename T, typename Out>
class ImplBinaryRhsScalar {
public:
    using Traits = BinaryShapeTraits<T, Out>;

    static bool Invoke(int count, const T* a, const T* b, Out* out, int threads) {
        if (count <= 0) return true; // b may not even exist for an empty output
        const T value = b[0];
        const int t = BinaryThreadCount(Traits::kScalarBytesPerElement * count, threads);
        if (t < 2) {
            Body(0, count, a, value, out);
            return true;
        }
        const int step = BinaryStep(count, t, Traits::kScalarGroup);
        KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, count, step,
                                [&](int i) { Body(i, i + step < count ? i + step : count, a, value, out); });
        return true;
    }

    static void Body(int first, int end, const T* a, T b, Out* out) {
        BinaryLanes<Op, T, Out>::RowRhsScalar(end - first, a + first, b, out + first);
    }
};

template<typename Op, typename T, typename Out>
class ImplBinaryRhsBlock {
public:
    using Traits = BinaryShapeTraits<T, Out>;

    static bool Invoke(int count, int block, const T* a, const T* b, Out* out, int threads) {
        const int rows = block > 0 ? count / block : 0;
        if (rows <= 0) return true;
        const int t = BinaryThreadCount(Traits::kBlockBytesPerElement * count, threads);
        if (t < 2) {
            Body(0, rows, block, a, b, out);
            return true;
        }
        const int step = BinaryStep(rows, t, Traits::kBlockRowGroup);
        KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, rows, step,
                                [&](int r) { Body(r, r + step < rows ? r + step : rows, block, a, b, out); });
        return true;
    }

    static void Body(int firstRow, int endRow, int block, const T* a, const T* b, Out* out) {
        for (int r = firstRow; r < endRow; ++r) {
            const int64_t at = static_cast<int64_t>(r) * block;
            BinaryLanes<Op, T, Out>::Row(block, a + at, b, out + at);
        }
    }
};

template<typename Op, typename T, typename Out>
class ImplBinary5DBody {
public:
    // Outer rows [first, end) of the five-slot form; the last slot is the row.
    static void Invoke(int first, int end, const int* shape, const int* outStrides, const int* stridesA,
                       const int* stridesB, const T* a, const T* b, Out* out) {
        if (first >= end) return;
        const int n = shape[4];
        // The index of the first row is split once; later rows step the
        // innermost index and carry, so a chunk of short rows costs no
        // division per row.
        const int s23 = shape[2] * shape[3];
        const int s123 = shape[1] * s23;
        int idx[4];
        idx[0] = first / s123;
        int r = first % s123;
        idx[1] = r / s23;
        r %= s23;
        idx[2] = r / shape[3];
        idx[3] = r % shape[3];
        int64_t at = 0, bt = 0, ot = 0;
        for (int d = 0; d < 4; ++d) {
            at += static_cast<int64_t>(idx[d]) * stridesA[d];
            bt += static_cast<int64_t>(idx[d]) * stridesB[d];
            ot += static_cast<int64_t>(idx[d]) * outStrides[d];
        }
        for (int o = first; o < end; ++o) {
            if (stridesB[4] == 0) {
                BinaryLanes<Op, T, Out>::RowRhsScalar(n, a + at, b[bt], out + ot);
            } else if (stridesA[4] == 0) {
                BinaryLanes<Op, T, Out>::RowLhsScalar(n, a[at], b + bt, out + ot);
            } else {
                BinaryLanes<Op, T, Out>::Row(n, a + at, b + bt, out + ot);
            }
            // Next row: step slot 3, carrying into the slots before it.
            for (int d = 3; d >= 0; --d) {
                at += stridesA[d];
                bt += stridesB[d];
                ot += outStrides[d];
                if (++idx[d] < shape[d] || d == 0) break;
                at -= static_cast<int64_t>(shape[d]) * stridesA[d];
                bt -= static_cast<int64_t>(shape[d]) * stridesB[d];
                ot -= static_cast<int64_t>(shape[d]) * outStrides[d];
                idx[d] = 0;
            }
        }
    }
};

// Any broadcast of rank 1 … 5: the dimensions go right-aligned into five
// slots (leading slots extent 1), the output is dense. False, nothing
// written, for a rank outside 1 … 5 (which the dispatchers never pass): rank 0
// would read its padding strides from past the five slots.
template<typename Op, typename T, typename Out>
bool ImplBinary5D(int rank, const int* outExtents, const int* stridesA, const int* stridesB, const T* a, const T* b,
                  Out* out, int threads) {
    if (rank < 1 || rank > 5) return false;
    int shape[5];
    int sa[5];
    int sb[5];
    const int pad = 5 - rank;
    for (int j = 0; j < rank; ++j) {
        shape[pad + j] = outExtents[j];
        sa[pad + j] = stridesA[j];
        sb[pad + j] = stridesB[j];
    }
    for (int j = 0; j < pad; ++j) {
        // Padded slots have extent 1, so their index is always 0.
        shape[j] = 1;
        sa[j] = sa[pad];
        sb[j] = sb[pad];
    }
    const int os[5] = {shape[1] * shape[2] * shape[3] * shape[4], shape[2] * shape[3] * shape[4], shape[3] * shape[4],
                       shape[4], 1};
    const int outer = shape[0] * shape[1] * shape[2] * shape[3];
    if (outer <= 0 || shape[4] <= 0) return true;
    const int64_t aRow = sa[4] != 0 ? shape[4] : 1;
    const int64_t bRow = sb[4] != 0 ? shape[4] : 1;
    const int t = BinaryThreadCount(BinaryShapeTraits<T, Out>::FiveDBytes(outer, shape[4], aRow, bRow), threads);
    if (t < 2) {
        ImplBinary5DBody<Op, T, Out>::Invoke(0, outer, shape, os, sa, sb, a, b, out);
        return true;
    }
    const int step = BinaryStep(outer, t, 1);
    KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, outer, step, [&](int o) {
        ImplBinary5DBody<Op, T, Out>::Invoke(o, o + step < outer ? o + step : outer, shape, os, sa, sb, a, b, out);
    });
    return true;
}

// ---- fp32 arithmetic rows ------------------------------------------------------------

// One element operation in two forms: the 4-lane step of the vector groups and
// the one-element form of the tails. Both give the same result for every
// input, so an element's value never depends on where a row, chunk or thread
// boundary puts it. No form fuses a multiply with an add.
template<int K>
struct F32BinaryOp;

template<>
struct F32BinaryOp<0> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
    static float One(float a, float b) { return a + b; }
};
template<>
struct F32BinaryOp<1> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }
    static float One(float a, float b) { return a - b; }
};
template<>
struct F32BinaryOp<2> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
    static float One(float a, float b) { return a * b; }
};
template<>
struct F32BinaryOp<3> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vdivq_f32(a, b); }
    static float One(float a, float b) { return a / b; }
};
// Max and Min are IEEE maxNum / minNum (FMAXNM / FMINNM) in the groups and in
// the tails alike: a quiet NaN against a number gives the number, and -0
// orders below +0. The tail runs the same instruction on one lane.
template<>
struct F32BinaryOp<5> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vmaxnmq_f32(a, b); }
    static float One(float a, float b) { return vgetq_lane_f32(vmaxnmq_f32(vdupq_n_f32(a), vdupq_n_f32(b)), 0); }
};
template<>
struct F32BinaryOp<6> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vminnmq_f32(a, b); }
    static float One(float a, float b) { return vgetq_lane_f32(vminnmq_f32(vdupq_n_f32(a), vdupq_n_f32(b)), 0); }
};
// The sum is rounded first, then halved: Mean(FLT_MAX, FLT_MAX) is +inf.
template<>
struct F32BinaryOp<7> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vmulq_f32(vaddq_f32(a, b), vdupq_n_f32(0.5f)); }
    static float One(float a, float b) { return (a + b) * 0.5f; }
};

// The divisor's reciprocal stands in for a division only where it is a
// finite normal number: then a * (1 / b) is a within a rounding of a / b.
// A subnormal or infinite reciprocal (|b| above 2^126 or below 2^-128) would
// turn 3e38 / 3e38 into 0.99999994 and 1e-39 / 1e-39 into infinity, so those
// divisors, and zeros, infinities and NaNs, are divided element by element.
inline bool ReciprocalStandsInForDivision(float reciprocal) {
    return std::isnormal(reciprocal);
}

// Groups of 8 (two 4-lane vectors), the compiler unrolling four groups per
// iteration; then the last n mod 8 elements one at a time.
template<typename Op>
void F32RowRhsScalar(int n, const float* a, float b, float* out) {
    const float32x4_t bv = vdupq_n_f32(b);
    int i = 0;
#pragma GCC unroll 4
    for (; i + 8 <= n; i += 8) {
        vst1q_f32(out + i, Op::Vec(vld1q_f32(a + i), bv));
        vst1q_f32(out + i + 4, Op::Vec(vld1q_f32(a + i + 4), bv));
    }
    for (; i < n; ++i) out[i] = Op::One(a[i], b);
}

template<typename Op>
void F32RowLhsScalar(int n, float a, const float* b, float* out) {
    const float32x4_t av = vdupq_n_f32(a);
    int i = 0;
#pragma GCC unroll 4
    for (; i + 8 <= n; i += 8) {
        vst1q_f32(out + i, Op::Vec(av, vld1q_f32(b + i)));
        vst1q_f32(out + i + 4, Op::Vec(av, vld1q_f32(b + i + 4)));
    }
    for (; i < n; ++i) out[i] = Op::One(a, b[i]);
}

template<typename Op>
void F32Row(int n, const float* a, const float* b, float* out) {
    int i = 0;
#pragma GCC unroll 4
    for (; i + 8 <= n; i += 8) {
        vst1q_f32(out + i, Op::Vec(vld1q_f32(a + i), vld1q_f32(b + i)));
        vst1q_f32(out + i + 4, Op::Vec(vld1q_f32(a + i + 4), vld1q_f32(b + i + 4)));
    }
    for (; i < n; ++i) out[i] = Op::One(a[i], b[i]);
}

template<int K>
struct BinaryLanes<ApplyBinaryCompute<K>, float, float> {
    static void RowRhsScalar(int n, const float* a, float b, float* out) {
        if constexpr (K == 3) {
            // Division by one value: multiply by its reciprocal, formed once
            // per call or per row.
            const float r = 1.0f / b;
            if (ReciprocalStandsInForDivision(r)) {
                F32RowRhsScalar<F32BinaryOp<2>>(n, a, r, out);
                return;
            }
        }
        F32RowRhsScalar<F32BinaryOp<K>>(n, a, b, out);
    }
    static void RowLhsScalar(int n, float a, const float* b, float* out) {
        F32RowLhsScalar<F32BinaryOp<K>>(n, a, b, out);
    }
    static void Row(int n, const float* a, const float* b, float* out) { F32Row<F32BinaryOp<K>>(n, a, b, out); }
};

// ---- fp32 power by one value 2, 3 or 0.5 ----------------------------------------------

// Element policies: Apply(begin, end, a, out) computes out[i] for i in
// [begin, end), four lanes at a time and the last 0 … 3 one at a time with
// the same single-precision operations.
struct ImplArmCNNBinaryBfrRhsScalarSqr {
    static float32x4_t Vec(float32x4_t x) { return vmulq_f32(x, x); }
    static float One(float x) { return x * x; }
    static void Apply(int begin, int end, const float* a, float* out);
    static void Apply(int begin, int end, const KvFloat::Float16* a, KvFloat::Float16* out); // FP16 only
};
struct ImplArmCNNBinaryBfrRhsScalarCube {
    static float32x4_t Vec(float32x4_t x) { return vmulq_f32(vmulq_f32(x, x), x); }
    static float One(float x) { return (x * x) * x; }
    static void Apply(int begin, int end, const float* a, float* out);
    static void Apply(int begin, int end, const KvFloat::Float16* a, KvFloat::Float16* out); // FP16 only
};
// powf(x, 0.5) is the square root but at the signed zero and infinity:
// (-0)^0.5 is +0 (adding +0 clears the sign a square root keeps) and
// (-inf)^0.5 is +inf.
struct ImplArmCNNBinaryBfrRhsScalarSqrt {
    static float32x4_t Vec(float32x4_t x) {
        const float32x4_t inf = vdupq_n_f32(std::numeric_limits<float>::infinity());
        const float32x4_t root = vaddq_f32(vsqrtq_f32(x), vdupq_n_f32(0.0f));
        return vbslq_f32(vceqq_f32(x, vnegq_f32(inf)), inf, root);
    }
    static float One(float x) {
        if (x == -std::numeric_limits<float>::infinity()) return std::numeric_limits<float>::infinity();
        return std::sqrt(x) + 0.0f;
    }
    static void Apply(int begin, int end, const float* a, float* out);
    static void Apply(int begin, int end, const KvFloat::Float16* a, KvFloat::Float16* out); // FP16 only
};

template<typename Policy>
void ApplyUnaryPolicy(int begin, int end, const float* a, float* out) {
    int i = begin;
#pragma GCC unroll 4
    for (; i + 4 <= end; i += 4) vst1q_f32(out + i, Policy::Vec(vld1q_f32(a + i)));
    for (; i < end; ++i) out[i] = Policy::One(a[i]);
}
inline void ImplArmCNNBinaryBfrRhsScalarSqr::Apply(int begin, int end, const float* a, float* out) {
    ApplyUnaryPolicy<ImplArmCNNBinaryBfrRhsScalarSqr>(begin, end, a, out);
}
inline void ImplArmCNNBinaryBfrRhsScalarCube::Apply(int begin, int end, const float* a, float* out) {
    ApplyUnaryPolicy<ImplArmCNNBinaryBfrRhsScalarCube>(begin, end, a, out);
}
inline void ImplArmCNNBinaryBfrRhsScalarSqrt::Apply(int begin, int end, const float* a, float* out) {
    ApplyUnaryPolicy<ImplArmCNNBinaryBfrRhsScalarSqrt>(begin, end, a, out);
}

template<typename Policy>
class ImplArmCNNBinaryBfrRhsScalar {
public:
    static bool Invoke(int count, const float* a, float* out, int threads) {
        if (count <= 0) return true;
        const int t = BinaryThreadCount(int64_t{8} * count, threads);
        if (t < 2) {
            Policy::Apply(0, count, a, out);
            return true;
        }
        const int step = BinaryStep(count, t, 4);
        KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, count, step,
                                [&](int i) { Policy::Apply(i, i + step < count ? i + step : count, a, out); });
        return true;
    }
    // Half data, in UArmCNNBinary_Bfrh_fp16.cpp (FP16 only): 4 bytes per
    // element, steps of whole groups of 8.
    static bool Invoke(int count, const KvFloat::Float16* a, KvFloat::Float16* out, int threads);
};

// ---- shape choice and dispatchers ------------------------------------------------------

enum EBinaryKernelShape : int {
    BinaryKernelShapeRhsScalar = 0, // b one value
    BinaryKernelShapeRhsBlock = 1,  // b one block repeated over the rows of a
    BinaryKernelShape5D = 2,        // general broadcast, normalised rank <= 5
    BinaryKernelShapeNone = 3,      // general broadcast above rank 5: not handled
};

// The kernel shape for a normalised form (UArmCNNBinary.h): the trailing
// dimensions where a and b have equal extents form `block`; when b is 1 in
// every dimension before them, b is one value (block 1) or one block.
EBinaryKernelShape ChooseBinaryKernelShape(int rank, const int* extentsA, const int* extentsB, int& block);

// Runs the shape ChooseBinaryKernelShape picks for the instance (Op, T, Out).
template<typename Op, typename T, typename Out>
bool RunBinaryKernelShape(int total, int rank, const int* outExtents, const int* extentsA, const int* stridesA,
                          const int* extentsB, const int* stridesB, const T* a, const T* b, Out* out, int threads) {
    int block = 1;
    switch (ChooseBinaryKernelShape(rank, extentsA, extentsB, block)) {
    case BinaryKernelShapeRhsScalar: return ImplBinaryRhsScalar<Op, T, Out>::Invoke(total, a, b, out, threads);
    case BinaryKernelShapeRhsBlock: return ImplBinaryRhsBlock<Op, T, Out>::Invoke(total, block, a, b, out, threads);
    case BinaryKernelShape5D: return ImplBinary5D<Op, T, Out>(rank, outExtents, stridesA, stridesB, a, b, out, threads);
    default: return false;
    }
}

// Per-type dispatchers of the normalised plain-layout form. True when the
// operation was computed, false (output untouched) for an operator kind
// outside the dispatcher's group, a general broadcast above rank 5, or a
// type whose kernels this library does not have yet.
template<typename T, typename Out>
bool ArmCNNBinaryBfrDispatchCompute(int kind, int total, int rank, const int* outExtents, const int* extentsA,
                                    const int* stridesA, const int* extentsB, const int* stridesB, const T* a,
                                    const T* b, Out* out, int threads);
template<typename T>
bool ArmCNNBinaryBfrDispatchCompare(int kind, int total, int rank, const int* outExtents, const int* extentsA,
                                    const int* stridesA, const int* extentsB, const int* stridesB, const T* a,
                                    const T* b, unsigned char* out, int threads);
template<typename T, typename Out>
bool ArmCNNBinaryBfrDispatchBitwise(int kind, int total, int rank, const int* outExtents, const int* extentsA,
                                    const int* stridesA, const int* extentsB, const int* stridesB, const T* a,
                                    const T* b, Out* out, int threads);

// The instances that exist, one per (operator group, element type).
#define KOVA_ARM_BINARY_DISPATCHER(Dispatcher, T, Out)                                                                 \
    template<>                                                                                                         \
    bool Dispatcher(int, int, int, const int*, const int*, const int*, const int*, const int*, const T*, const T*,     \
                    Out*, int);
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompute, float, float)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompute, signed char, signed char)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompute, int, int)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompute, long long, long long)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompute, KvFloat::Float16, KvFloat::Float16)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompare, long long, unsigned char)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompare, float, unsigned char)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchCompare, KvFloat::Float16, unsigned char)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchBitwise, unsigned char, unsigned char)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchBitwise, unsigned int, unsigned int)
KOVA_ARM_BINARY_DISPATCHER(ArmCNNBinaryBfrDispatchBitwise, unsigned long long, unsigned long long)
#undef KOVA_ARM_BINARY_DISPATCHER

} // namespace any
} // namespace uarm
} // namespace kova

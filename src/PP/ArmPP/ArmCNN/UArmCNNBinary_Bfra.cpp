/*
 * Supplies the fp32 and integer dispatchers behind the plain binary front end. Each dispatcher
 * turns the runtime operator kind into a compile-time tag through a switch helper and calls
 * RunBinaryKernelShape with the merged broadcast form. ChooseBinaryKernelShape classifies that
 * form by its shared innermost extents. BinaryLanes specialisations here give fp32 comparisons
 * eight-lane groups and fp32 pow vector rows, and fp32 pow by a single exponent of 2, 3 or 0.5
 * first tries a dedicated kernel.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryIntegerLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryPowLanesF32.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

// Walks from the innermost dimension while the extents agree, multiplying them into block. If
// every outer dimension of b is 1, b repeats per block: RhsScalar when block is 1, RhsBlock
// otherwise. E.g. a [2,12] with b [1,12] gives block 12 and RhsBlock; a [6] with b [1] gives block
// 1 and RhsScalar; a [1,5] with b [5,1] gives the 5-D shape.
EBinaryKernelShape ChooseBinaryKernelShape(int rank, const int* extentsA, const int* extentsB, int& block) {
    block = 1;
    int k = rank - 1;
    while (k >= 0 && extentsA[k] == extentsB[k]) {
        block *= extentsA[k];
        --k;
    }
    bool bRepeats = true;
    for (int j = 0; j <= k; ++j) bRepeats = bRepeats && extentsB[j] == 1;
    if (bRepeats) return block == 1 ? BinaryKernelShapeRhsScalar : BinaryKernelShapeRhsBlock;
    // When b varies in an outer dimension, only ranks up to 5 get the general shape; above rank 5
    // the result is BinaryKernelShapeNone.
    return rank <= 5 ? BinaryKernelShape5D : BinaryKernelShapeNone;
}

// ---- fp32 comparisons ------------------------------------------------------------------

// fp32: two 4-lane halves. The relations are the ordered ones in both
// halves (Less is FCMGT with the operands exchanged, LessEqual FCMGE), so a
// NaN operand gives 0 for every kind but NotEqual, in groups as in tails.
template<int K>
struct F32CompareGroup {
    // One group is eight floats held as two 4-lane vectors, lo then hi.
    static constexpr int kGroup = 8;
    struct Vec {
        float32x4_t lo, hi;
    };
    static Vec Load(const float* p) { return {vld1q_f32(p), vld1q_f32(p + 4)}; }
    static Vec Dup(float v) { return {vdupq_n_f32(v), vdupq_n_f32(v)}; }
    static uint32x4_t Mask(float32x4_t a, float32x4_t b) {
        // Kinds 13 and 14 share the equality mask; what separates them is left to
        // StoreCompareFlags.
        if constexpr (K == 13 || K == 14)
            return vceqq_f32(a, b);
        else if constexpr (K == 15)
            return vcgtq_f32(a, b);
        else if constexpr (K == 16)
            return vcgeq_f32(a, b);
        else if constexpr (K == 17)
            return vcgtq_f32(b, a);
        else
            return vcgeq_f32(b, a);
    }
    static void Group(const Vec& a, const Vec& b, unsigned char* out) {
        StoreCompareFlags<K>(NarrowMasks(Mask(a.lo, b.lo), Mask(a.hi, b.hi)), out);
    }
    static unsigned char One(float a, float b) { return CompareOne<K>(a, b); }
};

template<int K>
struct BinaryLanes<ApplyBinaryCompare<K>, float, unsigned char>
    : GroupedBinaryLanes<F32CompareGroup<K>, float, unsigned char> {};

// ---- fp32 power ---------------------------------------------------------------------------

// The lanes are F32PowLanes (Impl/Any/BinaryPowLanesF32.h).
template<>
struct BinaryLanes<ApplyBinaryCompute<4>, float, float> {
    using P = F32PowLanes;
    static void RowRhsScalar(int n, const float* a, float b, float* out) {
        const float32x4_t bv = vdupq_n_f32(b);
        // b is the same for the whole row, so its special-exponent mask is formed only once.
        const uint32x4_t bSpecial = P::SpecialExponent(bv);
        int i = 0;
#pragma GCC unroll 4
        // Eight elements per step as two vectors; the remaining n mod 8 elements use std::pow.
        // E.g. n 21 gives two groups and five scalar calls.
        for (; i + 8 <= n; i += 8)
            P::Group(vld1q_f32(a + i), vld1q_f32(a + i + 4), bv, bv, bSpecial, bSpecial, out + i);
        for (; i < n; ++i) out[i] = std::pow(a[i], b);
    }
    // A broadcast base: its logarithm once for the row.
    static void RowLhsScalar(int n, float a, const float* b, float* out) {
        // logA is reused for every group; FromLog combines it with each group of exponents.
        const float32x4_t av = vdupq_n_f32(a);
        const float32x4_t logA = fp32::NeonLogF32(av);
        const uint32x4_t baseSpecial = P::SpecialBase(av);
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) {
            const float32x4_t bLo = vld1q_f32(b + i), bHi = vld1q_f32(b + i + 4);
            // A lane is special when either the base or its exponent is special; the masks go to
            // Store together with the inputs.
            uint32x4_t sLo = vorrq_u32(baseSpecial, P::SpecialExponent(bLo));
            uint32x4_t sHi = vorrq_u32(baseSpecial, P::SpecialExponent(bHi));
            const float32x4_t lo = P::FromLog(logA, bLo, sLo);
            const float32x4_t hi = P::FromLog(logA, bHi, sHi);
            P::Store(lo, hi, sLo, sHi, av, av, bLo, bHi, out + i);
        }
        for (; i < n; ++i) out[i] = std::pow(a, b[i]);
    }
    // Both operands vary, so the exponent mask is formed per group.
    static void Row(int n, const float* a, const float* b, float* out) {
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) {
            const float32x4_t bLo = vld1q_f32(b + i), bHi = vld1q_f32(b + i + 4);
            P::Group(vld1q_f32(a + i), vld1q_f32(a + i + 4), bLo, bHi, P::SpecialExponent(bLo), P::SpecialExponent(bHi),
                     out + i);
        }
        for (; i < n; ++i) out[i] = std::pow(a[i], b[i]);
    }
};

// ---- dispatchers ----------------------------------------------------------------------------

namespace {

// Calls fn(ApplyBinaryCompute<k>{}) for the arithmetic kind k (the fp32 and
// the integer kernels compute all eight); false for every kind outside 0 … 7.
template<typename F>
bool WithF32ComputeTag(int kind, const F& fn) {
    // Each case instantiates the generic lambda with its own tag type, so the kind becomes a
    // template argument of the kernel.
    switch (kind) {
    case 0: return fn(ApplyBinaryCompute<0>());
    case 1: return fn(ApplyBinaryCompute<1>());
    case 2: return fn(ApplyBinaryCompute<2>());
    case 3: return fn(ApplyBinaryCompute<3>());
    case 4: return fn(ApplyBinaryCompute<4>());
    case 5: return fn(ApplyBinaryCompute<5>());
    case 6: return fn(ApplyBinaryCompute<6>());
    case 7: return fn(ApplyBinaryCompute<7>());
    default: return false;
    }
}

template<typename F>
bool WithCompareTag(int kind, const F& fn) {
    // Comparison kinds 13 … 18; anything else returns false without calling fn.
    switch (kind) {
    case 13: return fn(ApplyBinaryCompare<13>());
    case 14: return fn(ApplyBinaryCompare<14>());
    case 15: return fn(ApplyBinaryCompare<15>());
    case 16: return fn(ApplyBinaryCompare<16>());
    case 17: return fn(ApplyBinaryCompare<17>());
    case 18: return fn(ApplyBinaryCompare<18>());
    default: return false;
    }
}

template<typename F>
bool WithBitwiseTag(int kind, const F& fn) {
    // Bitwise and shift kinds 8 … 12; anything else returns false.
    switch (kind) {
    case 8: return fn(ApplyBinaryBitwise<8>());
    case 9: return fn(ApplyBinaryBitwise<9>());
    case 10: return fn(ApplyBinaryBitwise<10>());
    case 11: return fn(ApplyBinaryBitwise<11>());
    case 12: return fn(ApplyBinaryBitwise<12>());
    default: return false;
    }
}

// Pow by one value 2, 3 or 0.5: a square, cube or square root of a. False
// when b is not one of those single values.
bool TryF32PowFastPath(int total, int rank, const int* extentsB, const float* a, const float* b, float* out,
                       int threads) {
    // Element count of b in the merged form; 1 means b is a single value broadcast to every output
    // element. E.g. extents [1,1] give 1, and b[0] is the exponent.
    int64_t bCount = 1;
    for (int j = 0; j < rank; ++j) bCount *= extentsB[j];
    if (bCount != 1) return false;
    const float v = b[0];
    // Exact float comparison: only exponents equal to 2.0f, 3.0f or 0.5f take these kernels. A
    // false from a kernel makes the caller run the general path.
    if (v == 2.0f) return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqr>::Invoke(total, a, out, threads);
    if (v == 3.0f) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarCube>::Invoke(total, a, out, threads);
    }
    if (v == 0.5f) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqrt>::Invoke(total, a, out, threads);
    }
    return false;
}

} // namespace

template<>
bool ArmCNNBinaryBfrDispatchCompute<float, float>(int kind, int total, int rank, const int* outExtents,
                                                  const int* extentsA, const int* stridesA, const int* extentsB,
                                                  const int* stridesB, const float* a, const float* b, float* out,
                                                  int threads) {
    // The unsigned cast rejects negative kinds and kinds above 7 in one comparison: -1 becomes
    // 4294967295.
    if (static_cast<unsigned>(kind) > 7u) return false;
    // Kind 4 is pow; total > 0 keeps the fast path from reading b[0] of an empty operand.
    if (kind == 4 && total > 0 && TryF32PowFastPath(total, rank, extentsB, a, b, out, threads)) return true;
    // All other kinds, and pow when the fast path declines, run the shape-selected kernel for the
    // tag.
    return WithF32ComputeTag(kind, [&](auto tag) {
        return RunBinaryKernelShape<decltype(tag), float, float>(total, rank, outExtents, extentsA, stridesA, extentsB,
                                                                 stridesB, a, b, out, threads);
    });
}

// Comparison dispatchers write unsigned char flags; this unit instantiates them for float and
// int64 below.
#define KOVA_ARM_BINARY_COMPARE(T)                                                                                     \
    template<>                                                                                                         \
    bool ArmCNNBinaryBfrDispatchCompare<T>(int kind, int total, int rank, const int* outExtents, const int* extentsA,  \
                                           const int* stridesA, const int* extentsB, const int* stridesB, const T* a,  \
                                           const T* b, unsigned char* out, int threads) {                              \
        return WithCompareTag(kind, [&](auto tag) {                                                                    \
            return RunBinaryKernelShape<decltype(tag), T, unsigned char>(total, rank, outExtents, extentsA, stridesA,  \
                                                                         extentsB, stridesB, a, b, out, threads);      \
        });                                                                                                            \
    }
KOVA_ARM_BINARY_COMPARE(float)
KOVA_ARM_BINARY_COMPARE(long long)
#undef KOVA_ARM_BINARY_COMPARE

#define KOVA_ARM_BINARY_BITWISE(T)                                                                                     \
    template<>                                                                                                         \
    bool ArmCNNBinaryBfrDispatchBitwise<T, T>(int kind, int total, int rank, const int* outExtents,                    \
                                              const int* extentsA, const int* stridesA, const int* extentsB,           \
                                              const int* stridesB, const T* a, const T* b, T* out, int threads) {      \
        return WithBitwiseTag(kind, [&](auto tag) {                                                                    \
            return RunBinaryKernelShape<decltype(tag), T, T>(total, rank, outExtents, extentsA, stridesA, extentsB,    \
                                                             stridesB, a, b, out, threads);                            \
        });                                                                                                            \
    }
KOVA_ARM_BINARY_BITWISE(unsigned char)
KOVA_ARM_BINARY_BITWISE(unsigned int)
KOVA_ARM_BINARY_BITWISE(unsigned long long)
#undef KOVA_ARM_BINARY_BITWISE

// int8, int32 and int64 arithmetic: every kind 0 ... 7 in every shape.
#define KOVA_ARM_BINARY_INT_COMPUTE(T)                                                                                 \
    template<>                                                                                                         \
    bool ArmCNNBinaryBfrDispatchCompute<T, T>(int kind, int total, int rank, const int* outExtents,                    \
                                              const int* extentsA, const int* stridesA, const int* extentsB,           \
                                              const int* stridesB, const T* a, const T* b, T* out, int threads) {      \
        return WithF32ComputeTag(kind, [&](auto tag) {                                                                 \
            return RunBinaryKernelShape<decltype(tag), T, T>(total, rank, outExtents, extentsA, stridesA, extentsB,    \
                                                             stridesB, a, b, out, threads);                            \
        });                                                                                                            \
    }
KOVA_ARM_BINARY_INT_COMPUTE(signed char)
KOVA_ARM_BINARY_INT_COMPUTE(int)
KOVA_ARM_BINARY_INT_COMPUTE(long long)
#undef KOVA_ARM_BINARY_INT_COMPUTE

} // namespace any
} // namespace uarm
} // namespace kova

#pragma once

// The generic channel-blocked binary loop: one element-wise operation over
// two operands in the six-slot form of ImplArmCNNBinaryNCScB (Impl/Any/NCScB/
// Binary.h: [N, Cb, D, H, W, B], element strides, 0 on a broadcast slot),
// for every data kind without a fixed-block kernel: the u8/u32/u64 bitwise
// and shift kinds and the int64 arithmetic and comparisons. The lane count B
// comes from the output shape at run time.
//
//   ImplBinaryNCScB<ApplyBinaryCompute<3>, long long, long long>(
//       channels, outShape, outStrides, stridesA, stridesB, a, b, out, threads);
//
// A row is one output position (n, cb, d, h, w) with its B lanes; the rows
// are numbered row-major over the first five slots. Output lanes are
// contiguous. An operand's lane stride is only tested for 0, which marks a
// single-channel operand whose lane 0 serves every lane (the left operand
// stays on the left). The lanes of the last channel block past the channel
// count (L = channels - (Cb - 1) * B real lanes) are computed, then written
// as zero, whatever the operands hold there. The element arithmetic is the
// plain-layout rows' (BinaryLanes): wrapping int64 arithmetic, truncating
// division with x / 0 = 0, signed comparisons into 0 / 1 bytes, shifts by
// the element width or more giving 0.

#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryIntegerLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryPowLanesF32.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/BinaryFixedB.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kova {
namespace uarm {
namespace any {

// Rows [first, end) of an output with Cb channel blocks, D x H x W positions
// and B lanes; strides hold six entries each (the output's sixth is never read).
template<typename Op, typename T, typename Out>
void ImplBinaryNCScBBody(int first, int end, int channels, int Cb, int D, int H, int W, int B, const int* outStrides,
                         const int* stridesA, const int* stridesB, const T* a, const T* b, Out* out) {
    if (first >= end) return;
    using Lanes = BinaryLanes<Op, T, Out>;
    const int realLanes = channels - (Cb - 1) * B;
    const size_t padBytes = realLanes < B ? static_cast<size_t>(B - realLanes) * sizeof(Out) : 0;
    const int hw = H * W;
    const int dhw = D * hw;
    const int cdhw = Cb * dhw;
    for (int i = first; i < end; ++i) {
        int r = i;
        const int n = r / cdhw;
        r %= cdhw;
        const int cb = r / dhw;
        r %= dhw;
        const int d = r / hw;
        r %= hw;
        const int index[5] = {n, cb, d, r / W, r % W};
        int64_t at = 0, bt = 0, ot = 0;
        for (int s = 0; s < 5; ++s) {
            at += static_cast<int64_t>(index[s]) * stridesA[s];
            bt += static_cast<int64_t>(index[s]) * stridesB[s];
            ot += static_cast<int64_t>(index[s]) * outStrides[s];
        }
        Out* po = out + ot;
        if (stridesB[5] != 0) {
            if (stridesA[5] != 0) {
                Lanes::Row(B, a + at, b + bt, po);
            } else {
                Lanes::RowLhsScalar(B, a[at], b + bt, po);
            }
        } else if (stridesA[5] != 0) {
            Lanes::RowRhsScalar(B, a + at, b[bt], po);
        } else {
            // Both single-channel: a's lane 0 from a buffer of eight copies.
            T copies[8];
            for (T& c : copies) c = a[at];
            for (int j = 0; j < B; j += 8) Lanes::RowRhsScalar(B - j < 8 ? B - j : 8, copies, b[bt], po + j);
        }
        if (padBytes != 0 && cb == Cb - 1) std::memset(po + realLanes, 0, padBytes);
    }
}

// The whole output on the calling thread, or in steps of about a quarter of
// the rows per thread where the memory-bound test counts more than 72,000
// bytes: rows x B x (8 + sizeof(Out)). Always true.
template<typename Op, typename T, typename Out>
bool ImplBinaryNCScB(int channels, const int* outShape, const int* outStrides, const int* stridesA, const int* stridesB,
                     const T* a, const T* b, Out* out, int threads) {
    const int rows = outShape[0] * outShape[1] * outShape[2] * outShape[3] * outShape[4];
    const int B = outShape[5];
    const int64_t bytes = static_cast<int64_t>(rows) * B * static_cast<int64_t>(8 + sizeof(Out));
    const int t = BinaryThreadCount(bytes, threads);
    const int Cb = outShape[1], D = outShape[2], H = outShape[3], W = outShape[4];
    if (t < 2) {
        ImplBinaryNCScBBody<Op, T, Out>(0, rows, channels, Cb, D, H, W, B, outStrides, stridesA, stridesB, a, b, out);
        return true;
    }
    const int step = (4 * t + rows - 1) / (4 * t);
    KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, rows, step, [&](int i) {
        ImplBinaryNCScBBody<Op, T, Out>(i, i + step < rows ? i + step : rows, channels, Cb, D, H, W, B, outStrides,
                                        stridesA, stridesB, a, b, out);
    });
    return true;
}

// The members compiled once, in UArmCNNBinary_NCScBa.cpp: the five bitwise
// kinds on u8, u32 and u64, the eight int64 arithmetic kinds and the six
// int64 comparisons.
#define KOVA_NCSCB_GENERIC_MEMBER(Prefix, Op, T, Out)                                                                  \
    Prefix template bool ImplBinaryNCScB<Op, T, Out>(int, const int*, const int*, const int*, const int*, const T*,    \
                                                     const T*, Out*, int);                                             \
    Prefix template void ImplBinaryNCScBBody<Op, T, Out>(int, int, int, int, int, int, int, int, const int*,           \
                                                         const int*, const int*, const T*, const T*, Out*);
#define KOVA_NCSCB_GENERIC_BITWISE(Prefix, T)                                                                          \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<8>, T, T)                                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<9>, T, T)                                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<10>, T, T)                                                    \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<11>, T, T)                                                    \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<12>, T, T)
#define KOVA_NCSCB_GENERIC_MEMBERS(Prefix)                                                                             \
    KOVA_NCSCB_GENERIC_BITWISE(Prefix, unsigned char)                                                                  \
    KOVA_NCSCB_GENERIC_BITWISE(Prefix, unsigned int)                                                                   \
    KOVA_NCSCB_GENERIC_BITWISE(Prefix, unsigned long long)                                                             \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<0>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<1>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<2>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<3>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<4>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<5>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<6>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<7>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<13>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<14>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<15>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<16>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<17>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<18>, long long, unsigned char)

KOVA_NCSCB_GENERIC_MEMBERS(extern)

// ---- fp32 in blocks of four lanes (BinaryFixedB.h) ---------------------------------------

// Element rules, the same in every form and loop:
// - Add, Sub, Mul: one single-precision operation; Mean is (a + b) * 0.5,
//   so Mean(3e38, 3e38) = +inf.
// - Div: a true division, except where the divisor is one value for the
//   block (a one-channel right operand) or for the whole call (one right
//   value): a multiplication by its reciprocal, when that reciprocal is a
//   normal float (10 / a lone 3 = 3.3333335); a zero, subnormal, infinite
//   or NaN reciprocal divides, as the plain kernels do.
// - Max, Min: IEEE maximum / minimum (FMAX, FMIN): a NaN on either side
//   gives NaN and -0 orders below +0. Unlike the plain kernels' maxNum,
//   which give the number.
// - Pow: exp(b * ln a) with the shared polynomial (F32PowLanes); lanes it
//   does not hold for (base not a positive normal number, exponent not
//   finite, a result past the exponential's range) are powf's, so
//   (-2)^3 = -8, 0^0 = 1 and 2^200 = +inf, as in the plain kernels.
// - Comparisons: IEEE relations; with a NaN every ordered relation and
//   Equal is 0 and NotEqual 1. One byte per lane, 0 or 1.
struct NCScBF32Lanes {
    using T = float;
    static constexpr int kB = 4;
    // Both operands of one channel: the left-broadcast form (a true quotient
    // for Div).
    static constexpr bool kLeftFirst = true;
    using Vec = float32x4_t;
    using LaneMask = uint32x4_t;
    static Vec Load(const float* p) { return vld1q_f32(p); }
    static LaneMask MakeMask(int valid) {
        const uint32_t lanes[4] = {~0u, valid > 1 ? ~0u : 0u, valid > 2 ? ~0u : 0u, valid > 3 ? ~0u : 0u};
        return vld1q_u32(lanes);
    }
};

// The lane operation of an fp32 arithmetic kind.
template<int K>
struct NCScBF32Op : F32BinaryOp<K> {};
template<>
struct NCScBF32Op<5> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); }
};
template<>
struct NCScBF32Op<6> {
    static float32x4_t Vec(float32x4_t a, float32x4_t b) { return vminq_f32(a, b); }
};

struct NCScBF32Results : NCScBF32Lanes {
    using Res = float32x4_t;
    static Res Masked(Res r, LaneMask mask) { return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(r), mask)); }
    static void Store(float* out, Res r) { vst1q_f32(out, r); }
};

template<int K>
struct ApplyBinaryNCScBFixedBComputeF32 : NCScBF32Results {
    static_assert(K >= 0 && K <= 7 && K != 3 && K != 4, "Div and Pow have their own tags");
    using Op = NCScBF32Op<K>;
    using Prepared = float32x4_t;
    static Res Two(Vec a, Vec b) { return Op::Vec(a, b); }
    static Res Left(float a0, Vec b) { return Op::Vec(vdupq_n_f32(a0), b); }
    static Res Right(Vec a, float b0) { return Op::Vec(a, vdupq_n_f32(b0)); }
    static Prepared Prepare(float b0) { return vdupq_n_f32(b0); }
    static Res Scalar(Vec a, Prepared p) { return Op::Vec(a, p); }
};

template<>
struct ApplyBinaryNCScBFixedBComputeF32<3> : NCScBF32Results {
    // The divisor, or its reciprocal where that is a normal float.
    struct Prepared {
        float32x4_t value;
        bool multiply;
    };
    static Prepared Prepare(float b0) {
        const float r = 1.0f / b0;
        return ReciprocalStandsInForDivision(r) ? Prepared{vdupq_n_f32(r), true} : Prepared{vdupq_n_f32(b0), false};
    }
    static Res Scalar(Vec a, const Prepared& p) { return p.multiply ? vmulq_f32(a, p.value) : vdivq_f32(a, p.value); }
    static Res Two(Vec a, Vec b) { return vdivq_f32(a, b); }
    static Res Left(float a0, Vec b) { return vdivq_f32(vdupq_n_f32(a0), b); }
    static Res Right(Vec a, float b0) { return Scalar(a, Prepare(b0)); }
};

template<>
struct ApplyBinaryNCScBFixedBComputeF32<4> : NCScBF32Results {
    using Prepared = float32x4_t;
    static Res Two(Vec a, Vec b) { return F32PowLanes::Block(a, b); }
    static Res Left(float a0, Vec b) { return F32PowLanes::Block(vdupq_n_f32(a0), b); }
    static Res Right(Vec a, float b0) { return F32PowLanes::Block(a, vdupq_n_f32(b0)); }
    static Prepared Prepare(float b0) { return vdupq_n_f32(b0); }
    static Res Scalar(Vec a, Prepared p) { return F32PowLanes::Block(a, p); }
};

// The lane masks of a comparison (all ones where it holds).
template<int K>
inline uint32x4_t NCScBF32CompareMask(float32x4_t a, float32x4_t b) {
    static_assert(K >= 13 && K <= 18, "comparison kinds are 13 ... 18");
    if constexpr (K == 13)
        return vceqq_f32(a, b);
    else if constexpr (K == 14)
        return vmvnq_u32(vceqq_f32(a, b));
    else if constexpr (K == 15)
        return vcgtq_f32(a, b);
    else if constexpr (K == 16)
        return vcgeq_f32(a, b);
    else if constexpr (K == 17)
        return vcgtq_f32(b, a);
    else
        return vcgeq_f32(b, a);
}

template<int K>
struct ApplyBinaryNCScBFixedBCompareF32 : NCScBF32Lanes {
    using Res = uint32x4_t;
    using Prepared = float32x4_t;
    static Res Two(Vec a, Vec b) { return NCScBF32CompareMask<K>(a, b); }
    static Res Left(float a0, Vec b) { return NCScBF32CompareMask<K>(vdupq_n_f32(a0), b); }
    static Res Right(Vec a, float b0) { return NCScBF32CompareMask<K>(a, vdupq_n_f32(b0)); }
    static Prepared Prepare(float b0) { return vdupq_n_f32(b0); }
    static Res Scalar(Vec a, Prepared p) { return NCScBF32CompareMask<K>(a, p); }
    static Res Masked(Res r, LaneMask mask) { return vandq_u32(r, mask); }
    // Four bytes, 0 or 1.
    static void Store(unsigned char* out, Res r) {
        const uint16x4_t half = vmovn_u32(r);
        const uint8x8_t bytes = vand_u8(vmovn_u16(vcombine_u16(half, half)), vdup_n_u8(1));
        const uint32_t word = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
        std::memcpy(out, &word, sizeof(word));
    }
};

// Pow by one value 2, 3 or 0.5 over `blocks` whole blocks of a dense
// operand (4 fp32 or 8 fp16 lanes each): the square, cube or square root of
// every lane, padding lanes included (the padding of a gives that of out).
// These are the plain kernels' passes over blocks x lanes elements, with the
// same threading: 32 bytes a block, steps of ceil(blocks / (4 t)) blocks.
using ImplArmCNNBinaryNCScBRhsScalarSqr = ImplArmCNNBinaryBfrRhsScalarSqr;
using ImplArmCNNBinaryNCScBRhsScalarCube = ImplArmCNNBinaryBfrRhsScalarCube;
using ImplArmCNNBinaryNCScBRhsScalarSqrt = ImplArmCNNBinaryBfrRhsScalarSqrt;

template<typename F>
struct ImplArmCNNBinaryNCScBRhsScalar {
    static void Invoke(int blocks, const float* a, float* out, int threads) {
        ImplArmCNNBinaryBfrRhsScalar<F>::Invoke(blocks * 4, a, out, threads);
    }
    // FP16 only (the half pass is built for the FP16 extension).
    static void Invoke(int blocks, const KvFloat::Float16* a, KvFloat::Float16* out, int threads) {
        ImplArmCNNBinaryBfrRhsScalar<F>::Invoke(blocks * 8, a, out, threads);
    }
};

// Whether b is one value: its channel count times its N, D, H, W extents is
// 1 (its channel-block and lane extents do not count).
KOVA_VMATH_INLINE bool NCScBRhsIsOneValue(int channelsB, const int* extentsB) {
    return static_cast<int64_t>(channelsB) * extentsB[0] * extentsB[2] * extentsB[3] * extentsB[4] == 1;
}

} // namespace any
} // namespace uarm
} // namespace kova

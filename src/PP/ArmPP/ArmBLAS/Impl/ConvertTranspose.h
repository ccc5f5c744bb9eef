#pragma once

// What the converting and quantising transposes share (inline file of
// UArmBLASTranspose_h.cpp and UArmBLASTranspose_i.cpp): the register 8 x 8
// transposes of 16-bit and 8-bit lanes, the conversion kernels of one 8 x 8
// block, and the tile body over the tile walk of the generic transpose. The
// conversion happens in registers in the same pass as the transposition,
// always on the narrower of the two formats.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/FloatLanes.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace convert_transpose {

using transpose::Transpose8x8;

// fp16 -> fp32: the 16-bit block is transposed first, then each row widens.
struct HalfToFloat {
    using Src = uint16_t;
    using Dst = float;
    static constexpr bool kPrefetch = true;
    void Block(const Src* s, int lda, Dst* d, int ldc) const {
        uint16x8_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = vld1q_u16(s + static_cast<ptrdiff_t>(i) * lda);
        Transpose8x8(r);
        for (int j = 0; j < 8; ++j) {
            float* row = d + static_cast<ptrdiff_t>(j) * ldc;
            vst1q_f32(row, vcvt_f32_f16(vreinterpret_f16_u16(vget_low_u16(r[j]))));
            vst1q_f32(row + 4, vcvt_f32_f16(vreinterpret_f16_u16(vget_high_u16(r[j]))));
        }
    }
    void Row(const Src* s, Dst (&out)[8]) const {
        vst1q_f32(out, any::FloatLanes<Src>::Load4(s));
        vst1q_f32(out + 4, any::FloatLanes<Src>::Load4(s + 4));
    }
    Dst Scalar(Src h) const { return KvFloat::HalfBitsToFloat(h); }
};

// fp32 -> fp16: each row narrows first, then the 16-bit block is transposed.
struct FloatToHalf {
    using Src = float;
    using Dst = uint16_t;
    static constexpr bool kPrefetch = true;
    void Block(const Src* s, int lda, Dst* d, int ldc) const {
        uint16x8_t r[8];
        for (int i = 0; i < 8; ++i) {
            const float* row = s + static_cast<ptrdiff_t>(i) * lda;
            r[i] = vcombine_u16(vreinterpret_u16_f16(vcvt_f16_f32(vld1q_f32(row))),
                                vreinterpret_u16_f16(vcvt_f16_f32(vld1q_f32(row + 4))));
        }
        Transpose8x8(r);
        for (int j = 0; j < 8; ++j) vst1q_u16(d + static_cast<ptrdiff_t>(j) * ldc, r[j]);
    }
    void Row(const Src* s, Dst (&out)[8]) const {
        any::FloatLanes<Dst>::Store4(out, vld1q_f32(s));
        any::FloatLanes<Dst>::Store4(out + 4, vld1q_f32(s + 4));
    }
    Dst Scalar(Src v) const { return KvFloat::FloatToHalfBits(v); }
};

// float (fp32 or fp16 bits) -> int8 codes of BitDepth bits: each row of
// eight is multiplied by the reciprocal, rounded to even with saturation
// (FCVTNS), narrowed with saturation, offset by the zero point with
// saturation and clamped in 16 bits, then narrowed to bytes; the byte block
// is transposed last. Element for element the codes equal
// ArmPPQuantizeValue.
template<typename S, int BitDepth>
struct Quantize {
    static_assert(BitDepth == 7 || BitDepth == 8, "int8 data of 7 or 8 bits");
    using Src = S;
    using Dst = signed char;
    static constexpr bool kPrefetch = true;

    float reciprocalScalar;
    int zeroPointScalar, lo, hi;
    float32x4_t reciprocal;
    int16x8_t zeroPoint, low, high;

    Quantize(const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param)
        : reciprocalScalar(1.0f / param.Scale), zeroPointScalar(param.ZeroPoint),
          lo(-(1 << (BitDepth - 1)) + (range.NarrowRange ? 1 : 0)), hi((1 << (BitDepth - 1)) - 1),
          reciprocal(vdupq_n_f32(reciprocalScalar)), zeroPoint(vdupq_n_s16(int16_t(zeroPointScalar))),
          low(vdupq_n_s16(int16_t(lo))), high(vdupq_n_s16(int16_t(hi))) {}

    int8x8_t Codes(const Src* p) const {
        const float32x4_t a = vmulq_f32(any::FloatLanes<Src>::Load4(p), reciprocal);
        const float32x4_t b = vmulq_f32(any::FloatLanes<Src>::Load4(p + 4), reciprocal);
        int16x8_t q = vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(a)), vqmovn_s32(vcvtnq_s32_f32(b)));
        q = vqaddq_s16(q, zeroPoint);
        q = vmaxq_s16(vminq_s16(q, high), low);
        return vmovn_s16(q);
    }
    void Block(const Src* s, int lda, Dst* d, int ldc) const {
        int8x8_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = Codes(s + static_cast<ptrdiff_t>(i) * lda);
        Transpose8x8(r);
        for (int j = 0; j < 8; ++j) vst1_s8(reinterpret_cast<int8_t*>(d + static_cast<ptrdiff_t>(j) * ldc), r[j]);
    }
    void Row(const Src* s, Dst (&out)[8]) const { vst1_s8(reinterpret_cast<int8_t*>(out), Codes(s)); }
    Dst Scalar(Src v) const {
        return static_cast<Dst>(
            ArmPPQuantizeValue(any::FloatLanes<Src>::ToFloat(v), reciprocalScalar, zeroPointScalar, lo, hi));
    }
};

// int8 codes -> float (fp32, or fp16 narrowed once): the byte block is
// transposed first; each row is widened to 16 bits minus the zero point
// (exact), made fp32 exactly through the 1.5 * 2^23 bias and multiplied by
// the scale.
template<typename D>
struct Dequantize {
    using Src = signed char;
    using Dst = D;
    static constexpr bool kPrefetch = false;

    int zeroPointScalar;
    float scaleScalar;
    int8x8_t zeroPoint;
    float32x4_t scale;

    explicit Dequantize(const ArmPPAsymmQuantParam& param)
        : zeroPointScalar(param.ZeroPoint), scaleScalar(param.Scale), zeroPoint(vdup_n_s8(param.ZeroPoint)),
          scale(vdupq_n_f32(param.Scale)) {}

    // 12582912.0 = 1.5 * 2^23: adding a small integer to its bit pattern and
    // subtracting it as a float is an exact conversion.
    static float32x4_t Exact(int16x4_t v) {
        const int32x4_t bias = vdupq_n_s32(0x4B400000);
        return vsubq_f32(vreinterpretq_f32_s32(vaddq_s32(vmovl_s16(v), bias)), vdupq_n_f32(12582912.0f));
    }
    void Block(const Src* s, int lda, Dst* d, int ldc) const {
        int8x8_t r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = vld1_s8(reinterpret_cast<const int8_t*>(s + static_cast<ptrdiff_t>(i) * lda));
        Transpose8x8(r);
        for (int j = 0; j < 8; ++j) {
            const int16x8_t q = vsubl_s8(r[j], zeroPoint);
            Dst* row = d + static_cast<ptrdiff_t>(j) * ldc;
            any::FloatLanes<Dst>::Store4(row, vmulq_f32(Exact(vget_low_s16(q)), scale));
            any::FloatLanes<Dst>::Store4(row + 4, vmulq_f32(Exact(vget_high_s16(q)), scale));
        }
    }
    void Row(const Src* s, Dst (&out)[8]) const {
        const int16x8_t q = vsubl_s8(vld1_s8(reinterpret_cast<const int8_t*>(s)), zeroPoint);
        any::FloatLanes<Dst>::Store4(out, vmulq_f32(Exact(vget_low_s16(q)), scale));
        any::FloatLanes<Dst>::Store4(out + 4, vmulq_f32(Exact(vget_high_s16(q)), scale));
    }
    Dst Scalar(Src q) const {
        return any::FloatLanes<Dst>::FromFloat(ArmPPDequantizeValue(q, zeroPointScalar, scaleScalar));
    }
};

// One tile of at most kT x kT elements: the 8 x 8 blocks of every complete
// band of eight rows, left to right, then the band's remaining columns
// element by element, then the remaining rows (eight values converted at
// once where a row has them, so a matrix of one to seven rows, such as the
// three planes of an image, is not converted one value at a time). Prefetching kernels touch the rows
// of the prefetch tile spread over the blocks: 64 / kT rows per block, every
// 64-byte line of each row.
template<int kT, typename K>
void TransposeTile(const K& k, int rows, int cols, const typename K::Src* src, int lda, typename K::Dst* dst, int ldc,
                   const typename K::Src* prefetch) {
    using Src = typename K::Src;
    constexpr int kRowsPerBlock = 64 / kT;
    constexpr int kLinesPerRow = (kT * static_cast<int>(sizeof(Src)) + 63) / 64;
    const int fullRows = rows / 8 * 8, fullCols = cols / 8 * 8;
    int prefetchRow = 0;
    for (int i = 0; i < fullRows; i += 8) {
        for (int j = 0; j < fullCols; j += 8) {
            if (K::kPrefetch) {
                for (int p = 0; p < kRowsPerBlock && prefetchRow < kT; ++p, ++prefetchRow) {
                    const char* line =
                        reinterpret_cast<const char*>(prefetch + static_cast<ptrdiff_t>(prefetchRow) * lda);
                    for (int l = 0; l < kLinesPerRow; ++l) __builtin_prefetch(line + 64 * l, 0, 3);
                }
            }
            k.Block(src + static_cast<ptrdiff_t>(i) * lda + j, lda, dst + static_cast<ptrdiff_t>(j) * ldc + i, ldc);
        }
        for (int j = fullCols; j < cols; ++j)
            for (int r = i; r < i + 8; ++r)
                dst[static_cast<ptrdiff_t>(j) * ldc + r] = k.Scalar(src[static_cast<ptrdiff_t>(r) * lda + j]);
    }
    // The remaining rows: eight values of a row converted at once (the same
    // values as one at a time), each stored into its destination row.
    for (int r = fullRows; r < rows; ++r) {
        const typename K::Src* row = src + static_cast<ptrdiff_t>(r) * lda;
        int j = 0;
        for (; j + 8 <= cols; j += 8) {
            typename K::Dst out[8];
            k.Row(row + j, out);
            for (int l = 0; l < 8; ++l) dst[static_cast<ptrdiff_t>(j + l) * ldc + r] = out[l];
        }
        for (; j < cols; ++j) dst[static_cast<ptrdiff_t>(j) * ldc + r] = k.Scalar(row[j]);
    }
}

// The tile body of a walk: tile (r, s) of A to the block (s, r) of C.
template<int kT, typename K>
auto TileBody(const K& k, const typename K::Src* a, int lda, typename K::Dst* c, int ldc) {
    return [&k, a, lda, c, ldc](int r, int s, int rows, int cols, const typename K::Src* prefetch) {
        TransposeTile<kT>(k, rows, cols, a + static_cast<ptrdiff_t>(r) * lda + s, lda,
                          c + static_cast<ptrdiff_t>(s) * ldc + r, ldc, prefetch);
    };
}

// The thread count for `bytesPerElement` bytes moved per element.
inline int ThreadsFor(int M, int N, int bytesPerElement, int threads) {
    if (threads >= 2 &&
        !WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(double(M) * double(N) * double(bytesPerElement)))
        return 1;
    return threads;
}

} // namespace convert_transpose
} // namespace uarm
} // namespace kova

#pragma once

// YUV 4:2:0 (BT.601, full range) to packed byte colour in 1/128 fixed point:
// with dU = U - 128 and dV = V - 128,
//   R = clamp((128 Y + 179 dV) >> 7)
//   G = clamp((128 Y - 44 dU - 91 dV) >> 7)
//   B = clamp((128 Y + 227 dU) >> 7)
// with >> rounding towards minus infinity (no rounding term) and clamp to
// 0..255. In 16-bit lanes every chroma term fits, the sums saturate only where
// the clamp gives 255 anyway, and the saturating narrowing shift clamps
// below, so the vector and the scalar paths give the same bytes.
//
// Rows go in pairs sharing one chroma row; within a pair 16 pixels of both
// rows at once (8 chroma samples, each turned into its three terms once for
// its four pixels), then two pixels at a time, then a last odd pixel.

#include <algorithm>
#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

namespace dip {

// The chroma terms of one sample, in 1/128: 179 dV for red, 44 dU + 91 dV
// subtracted for green, 227 dU for blue.
struct ChromaTerms {
    int32_t r, g, b;
};
inline ChromaTerms ChromaTermsOf(int u, int v) {
    const int32_t du = u - 128, dv = v - 128;
    return {179 * dv, 44 * du + 91 * dv, 227 * du};
}
inline uint8_t ClampShift7(int32_t sum) {
    return static_cast<uint8_t>(std::min(std::max(sum >> 7, 0), 255));
}

} // namespace dip

template<EArmDIPYUVMatrixKind Matrix, EArmDIPYUVPixelRangeKind Range, EArmDIPImageFormatKind Format, bool Planar,
         bool VFirst>
class ImplArmDIPYUV420ToRGBConversion {
    static_assert(Matrix == ArmDIPYUVMatrixKindBT601 && Range == ArmDIPYUVPixelRangeKindFull, "BT.601 full range only");
    static_assert(!(Planar && VFirst), "planar chroma has its own U and V planes");
    using Out = dip::ColourPositions<Format>;

public:
    // Arguments are trusted here: sizes of at least 1, strides that hold a
    // row of each plane. The second chroma plane is read only when planar.
    static void Invoke(uint8_t alpha, int width, int height, uint8_t* dst, int dstStride, const uint8_t* srcY,
                       int srcYStride, const uint8_t* srcC0, int srcC0Stride, const uint8_t* srcC1, int srcC1Stride,
                       int /*threadCount*/) {
        for (int r = 0; r < height; r += 2) {
            const bool pair = r + 1 < height;
            const uint8_t* y0 = dip::RowAt(srcY, srcYStride, r);
            const uint8_t* y1 = pair ? dip::RowAt(srcY, srcYStride, r + 1) : y0;
            uint8_t* d0 = dip::RowAt(dst, dstStride, r);
            uint8_t* d1 = pair ? dip::RowAt(dst, dstStride, r + 1) : nullptr;
            const uint8_t* c0 = dip::RowAt(srcC0, srcC0Stride, r / 2);
            const uint8_t* c1 = Planar ? dip::RowAt(srcC1, srcC1Stride, r / 2) : nullptr;
            ConvertRowPair(alpha, width, d0, d1, y0, y1, c0, c1);
        }
    }

private:
    // U and V of chroma sample k.
    static void SampleAt(const uint8_t* c0, const uint8_t* c1, int k, int& u, int& v) {
        if constexpr (Planar) {
            u = c0[k], v = c1[k];
        } else {
            u = c0[2 * k + (VFirst ? 1 : 0)], v = c0[2 * k + (VFirst ? 0 : 1)];
        }
    }

    // d1 null: the last row of an odd height, alone.
    static void ConvertRowPair(uint8_t alpha, int width, uint8_t* d0, uint8_t* d1, const uint8_t* y0, const uint8_t* y1,
                               const uint8_t* c0, const uint8_t* c1) {
        const uint8x16_t alphaV = vdupq_n_u8(alpha);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            int16x8_t termR, termG, termB;
            ChromaTerms8(c0, c1, x / 2, termR, termG, termB);
            // Each sample covers two neighbouring pixels: duplicate its terms.
            const int16x8x2_t r2 = vzipq_s16(termR, termR), g2 = vzipq_s16(termG, termG), b2 = vzipq_s16(termB, termB);
            Store16(d0 + x * Out::kChannels, vld1q_u8(y0 + x), r2, g2, b2, alphaV);
            if (d1 != nullptr) Store16(d1 + x * Out::kChannels, vld1q_u8(y1 + x), r2, g2, b2, alphaV);
        }
        for (; x < width; x += 2) {
            int u, v;
            SampleAt(c0, c1, x / 2, u, v);
            const dip::ChromaTerms t = dip::ChromaTermsOf(u, v);
            const int last = std::min(x + 2, width);
            for (int p = x; p < last; ++p) {
                StorePixel(d0 + p * Out::kChannels, y0[p], t, alpha);
                if (d1 != nullptr) StorePixel(d1 + p * Out::kChannels, y1[p], t, alpha);
            }
        }
    }

    static void ChromaTerms8(const uint8_t* c0, const uint8_t* c1, int k, int16x8_t& termR, int16x8_t& termG,
                             int16x8_t& termB) {
        uint8x8_t u, v;
        if constexpr (Planar) {
            u = vld1_u8(c0 + k), v = vld1_u8(c1 + k);
        } else {
            // The eight pairs as 16-bit lanes: the first byte is the low half
            // (XTN), the second the high half (SHRN). The host's NEON header
            // runs the 64-bit two-way load vld2_u8 as a byte loop.
            const uint16x8_t pairs = vreinterpretq_u16_u8(vld1q_u8(c0 + 2 * k));
            const uint8x8_t first = vmovn_u16(pairs), second = vshrn_n_u16(pairs, 8);
            u = VFirst ? second : first, v = VFirst ? first : second;
        }
        // U - 128 wraps in unsigned lanes to the right signed 16-bit value.
        const uint8x8_t bias = vdup_n_u8(128);
        const int16x8_t du = vreinterpretq_s16_u16(vsubl_u8(u, bias));
        const int16x8_t dv = vreinterpretq_s16_u16(vsubl_u8(v, bias));
        termR = vmulq_n_s16(dv, 179);
        termG = vmlaq_n_s16(vmulq_n_s16(du, 44), dv, 91);
        termB = vmulq_n_s16(du, 227);
    }

    static uint8x16_t Combine(int16x8_t y128Lo, int16x8_t y128Hi, int16x8x2_t term, bool subtract) {
        const int16x8_t lo = subtract ? vqsubq_s16(y128Lo, term.val[0]) : vqaddq_s16(y128Lo, term.val[0]);
        const int16x8_t hi = subtract ? vqsubq_s16(y128Hi, term.val[1]) : vqaddq_s16(y128Hi, term.val[1]);
        return vcombine_u8(vqshrun_n_s16(lo, 7), vqshrun_n_s16(hi, 7));
    }

    static void Store16(uint8_t* d, uint8x16_t y, int16x8x2_t termR, int16x8x2_t termG, int16x8x2_t termB,
                        uint8x16_t alpha) {
        // 128 Y is at most 32640: a signed 16-bit lane holds it.
        const int16x8_t yLo = vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(y), 7));
        const int16x8_t yHi = vreinterpretq_s16_u16(vshll_n_u8(vget_high_u8(y), 7));
        const uint8x16_t r = Combine(yLo, yHi, termR, false);
        const uint8x16_t g = Combine(yLo, yHi, termG, true);
        const uint8x16_t b = Combine(yLo, yHi, termB, false);
        dip::StoreColours16<Format>(d, r, g, b, alpha);
    }

    static void StorePixel(uint8_t* d, int y, const dip::ChromaTerms& t, uint8_t alpha) {
        const int32_t y128 = 128 * y;
        d[Out::kR] = dip::ClampShift7(y128 + t.r);
        d[Out::kG] = dip::ClampShift7(y128 - t.g);
        d[Out::kB] = dip::ClampShift7(y128 + t.b);
        if constexpr (Out::kChannels == 4) d[3] = alpha;
    }
};

} // namespace uarm
} // namespace kova

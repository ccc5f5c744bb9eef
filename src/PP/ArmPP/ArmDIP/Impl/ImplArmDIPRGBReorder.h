#pragma once

// Byte colour images from one pixel format to another: the three colours
// copied in order when both formats share the colour order (RGB and RGBA,
// BGR and BGRA) and reversed otherwise; a destination alpha taken from the
// source when it has one, else the given value; a source alpha dropped when
// the destination has none. Rows go in 16-pixel blocks through de-interleaving
// loads and interleaving stores (four blocks per step in rows of 64 pixels or
// more), and the rest of a row pixel by pixel with the same mapping.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPImageFormatKind DstKind, EArmDIPImageFormatKind SrcKind>
class ImplArmDIPRGBReorder {
    using Dst = dip::ColourPositions<DstKind>;
    using Src = dip::ColourPositions<SrcKind>;

public:
    // Arguments are trusted here: sizes of at least 1 and strides that hold a row.
    static void Invoke(uint8_t alpha, int width, int height, uint8_t* dst, int dstStride, const uint8_t* src,
                       int srcStride) {
        for (int row = 0; row < height; ++row) {
            ConvertRow(alpha, width, dip::RowAt(dst, dstStride, row), dip::RowAt(src, srcStride, row));
        }
    }

private:
    static void ConvertRow(uint8_t alpha, int width, uint8_t* d, const uint8_t* s) {
        const uint8x16_t alphaV = vdupq_n_u8(alpha);
        int x = 0;
        if (width >= 64) {
            for (; x + 64 <= width; x += 64) {
                for (int q = 0; q < 4; ++q)
                    ConvertBlock(alphaV, d + (x + 16 * q) * Dst::kChannels, s + (x + 16 * q) * Src::kChannels);
            }
        }
        for (; x + 16 <= width; x += 16) ConvertBlock(alphaV, d + x * Dst::kChannels, s + x * Src::kChannels);
        for (; x < width; ++x) ConvertPixel(alpha, d + x * Dst::kChannels, s + x * Src::kChannels);
    }

    static void ConvertBlock(uint8x16_t alpha, uint8_t* d, const uint8_t* s) {
        uint8x16_t r, g, b, a = alpha;
        if constexpr (Src::kChannels == 4) {
            const uint8x16x4_t v = vld4q_u8(s);
            r = v.val[Src::kR], g = v.val[Src::kG], b = v.val[Src::kB], a = v.val[3];
        } else {
            const uint8x16x3_t v = vld3q_u8(s);
            r = v.val[Src::kR], g = v.val[Src::kG], b = v.val[Src::kB];
        }
        if constexpr (Dst::kChannels == 4) {
            uint8x16x4_t v;
            v.val[Dst::kR] = r, v.val[Dst::kG] = g, v.val[Dst::kB] = b, v.val[3] = a;
            vst4q_u8(d, v);
        } else {
            uint8x16x3_t v;
            v.val[Dst::kR] = r, v.val[Dst::kG] = g, v.val[Dst::kB] = b;
            vst3q_u8(d, v);
        }
    }

    static void ConvertPixel(uint8_t alpha, uint8_t* d, const uint8_t* s) {
        const uint8_t r = s[Src::kR], g = s[Src::kG], b = s[Src::kB];
        d[Dst::kR] = r, d[Dst::kG] = g, d[Dst::kB] = b;
        if constexpr (Dst::kChannels == 4) d[3] = Src::kChannels == 4 ? s[3] : alpha;
    }
};

} // namespace uarm
} // namespace kova

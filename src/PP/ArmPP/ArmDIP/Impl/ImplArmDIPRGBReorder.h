#pragma once

// Byte colour images from one pixel format to another: the three colours
// copied in order when both formats share the colour order (RGB and RGBA,
// BGR and BGRA) and reversed otherwise; a destination alpha taken from the
// source when it has one, else the given value; a source alpha dropped when
// the destination has none. Rows go in 16-pixel blocks (four blocks per step
// in rows of 64 pixels or more), each destination vector one table lookup of
// the block's source bytes (dip::Gather), and the rest of a row pixel by
// pixel with the same mapping. A block is read whole before it is written.

#include <cstdint>
#include <utility>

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
        const uint8x16_t alphaV = vreinterpretq_u8_u32(vdupq_n_u32(uint32_t(alpha) << 24));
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

    // Destination byte 16k + j of a block from source byte Byte(k, j), or -1
    // for a destination alpha the source lacks.
    struct Map {
        static constexpr int Byte(int k, int j) {
            const int g = 16 * k + j, p = g / Dst::kChannels, slot = g % Dst::kChannels;
            if (slot == 3) return Src::kChannels == 4 ? 4 * p + 3 : -1;
            const int pos = slot == Dst::kR ? Src::kR : (slot == Dst::kG ? Src::kG : Src::kB);
            return p * Src::kChannels + pos;
        }
    };

    static void ConvertBlock(uint8x16_t alpha, uint8_t* d, const uint8_t* s) {
        ConvertBlock(alpha, d, s, std::make_integer_sequence<int, Dst::kChannels>());
    }
    template<int... k>
    static void ConvertBlock(uint8x16_t alpha, uint8_t* d, const uint8_t* s, std::integer_sequence<int, k...>) {
        const dip::PixelBytes16<Src::kChannels> block(s);
        const uint8x16_t out[] = {dip::Gather<Map, Src::kChannels, k>::From(block)...};
        for (int i = 0; i < Dst::kChannels; ++i) vst1q_u8(d + 16 * i, AddAlpha(alpha, out[i]));
    }

    // The given alpha in byte 3 of each pixel where the source has none (the
    // lookup left zero there); the alpha vector holds it in those bytes only.
    static uint8x16_t AddAlpha(uint8x16_t alpha, uint8x16_t v) {
        if constexpr (Dst::kChannels == 4 && Src::kChannels == 3) return vorrq_u8(v, alpha);
        return v;
    }

    static void ConvertPixel(uint8_t alpha, uint8_t* d, const uint8_t* s) {
        const uint8_t r = s[Src::kR], g = s[Src::kG], b = s[Src::kB];
        d[Dst::kR] = r, d[Dst::kG] = g, d[Dst::kB] = b;
        if constexpr (Dst::kChannels == 4) d[3] = Src::kChannels == 4 ? s[3] : alpha;
    }
};

} // namespace uarm
} // namespace kova

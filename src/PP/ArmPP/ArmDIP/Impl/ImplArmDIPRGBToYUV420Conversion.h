#pragma once

// Packed byte colour to YUV 4:2:0 (BT.601, full range) in 1/256 fixed point:
//   Y = (77 R + 150 G + 29 B) >> 8
//   U = ((-43 R - 85 G + 128 B) >> 8) + 128
//   V = ((128 R - 107 G - 21 B) >> 8) + 128
// with >> rounding towards minus infinity. The chroma sums lie within
// +-32640, so in unsigned 16-bit lanes with wrap-around the high byte of the
// sum with its top bit inverted is the chroma byte, and no clamp is needed.
//
// The chroma of a 2x2 block comes from its top-left pixel (nearest) or from
// the per-colour rounded mean of its pixels (bilinear): (a + b + c + d + 2)
// >> 2. Where a block lacks a column or a row (odd width or height), the
// pixels it has stand in for the missing ones, which gives (a + c + 1) >> 1,
// (a + b + 1) >> 1 and a itself.
//
// Rows go in pairs writing one chroma row; 32 pixels (16 chroma samples) a
// step as two blocks of 16, then one block of 16 when the row has an odd
// number of them, then two pixels at a time, then a last odd pixel.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

namespace dip {

inline uint8_t LumaOf(int r, int g, int b) {
    return static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
}
// The low byte of the shifted sum with its top bit inverted: the shifted sum plus 128.
inline uint8_t BlueDifferenceOf(int r, int g, int b) {
    return static_cast<uint8_t>(((-43 * r - 85 * g + 128 * b) >> 8) ^ 0x80);
}
inline uint8_t RedDifferenceOf(int r, int g, int b) {
    return static_cast<uint8_t>(((128 * r - 107 * g - 21 * b) >> 8) ^ 0x80);
}

inline uint8x8_t Luma8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
    const uint16x8_t sum = vmlal_u8(vmlal_u8(vmull_u8(r, vdup_n_u8(77)), g, vdup_n_u8(150)), b, vdup_n_u8(29));
    return vshrn_n_u16(sum, 8);
}
inline void Chroma8(uint8x8_t r, uint8x8_t g, uint8x8_t b, uint8x8_t& u, uint8x8_t& v) {
    const uint8x8_t top = vdup_n_u8(0x80);
    const uint16x8_t su = vmlsl_u8(vmlsl_u8(vmull_u8(b, vdup_n_u8(128)), r, vdup_n_u8(43)), g, vdup_n_u8(85));
    const uint16x8_t sv = vmlsl_u8(vmlsl_u8(vmull_u8(r, vdup_n_u8(128)), g, vdup_n_u8(107)), b, vdup_n_u8(21));
    u = veor_u8(vshrn_n_u16(su, 8), top);
    v = veor_u8(vshrn_n_u16(sv, 8), top);
}

} // namespace dip

// What the two chroma samplings share: reading pixels, writing luma rows and
// chroma samples.
template<EArmDIPImageFormatKind Format, bool Planar, bool VFirst>
struct ImplArmDIPRGBToYUV420Planes {
    static_assert(!(Planar && VFirst), "planar chroma has its own U and V planes");
    using In = dip::ColourPositions<Format>;

    static void Load16(const uint8_t* p, uint8x16_t& r, uint8x16_t& g, uint8x16_t& b) {
        dip::LoadColours16<Format>(p, r, g, b);
    }
    static void Luma16(uint8_t* y, uint8x16_t r, uint8x16_t g, uint8x16_t b) {
        vst1q_u8(y, vcombine_u8(dip::Luma8(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                                dip::Luma8(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b))));
    }
    static void LumaPixel(uint8_t* y, const uint8_t* p) { *y = dip::LumaOf(p[In::kR], p[In::kG], p[In::kB]); }

    // Samples k .. k + 15 (32 pixels).
    static void Store16(uint8_t* c0, uint8_t* c1, int k, uint8x16_t r, uint8x16_t g, uint8x16_t b) {
        uint8x8_t u0, v0, u1, v1;
        dip::Chroma8(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b), u0, v0);
        dip::Chroma8(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b), u1, v1);
        const uint8x16_t u = vcombine_u8(u0, u1), v = vcombine_u8(v0, v1);
        if constexpr (Planar) {
            vst1q_u8(c0 + k, u);
            vst1q_u8(c1 + k, v);
        } else {
            uint8x16x2_t uv;
            uv.val[VFirst ? 1 : 0] = u, uv.val[VFirst ? 0 : 1] = v;
            vst2q_u8(c0 + 2 * k, uv);
        }
    }
    // Samples k .. k + 7 (16 pixels). The pairs are zipped in a 128-bit
    // register: the 64-bit two-way store is a lane loop in the host's NEON
    // header (67 instructions where the zip and store take 7).
    static void Store8(uint8_t* c0, uint8_t* c1, int k, uint8x8_t r, uint8x8_t g, uint8x8_t b) {
        uint8x8_t u, v;
        dip::Chroma8(r, g, b, u, v);
        if constexpr (Planar) {
            vst1_u8(c0 + k, u);
            vst1_u8(c1 + k, v);
        } else {
            const uint8x8_t first = VFirst ? v : u, second = VFirst ? u : v;
            vst1q_u8(c0 + 2 * k, vzip1q_u8(vcombine_u8(first, first), vcombine_u8(second, second)));
        }
    }
    static void StoreSample(uint8_t* c0, uint8_t* c1, int k, int r, int g, int b) {
        const uint8_t u = dip::BlueDifferenceOf(r, g, b), v = dip::RedDifferenceOf(r, g, b);
        if constexpr (Planar) {
            c0[k] = u, c1[k] = v;
        } else {
            c0[2 * k + (VFirst ? 1 : 0)] = u, c0[2 * k + (VFirst ? 0 : 1)] = v;
        }
    }
};

template<EArmDIPYUVMatrixKind Matrix, EArmDIPYUVPixelRangeKind Range, EArmDIPImageFormatKind Format, bool Planar,
         bool VFirst>
class ImplArmDIPRGBToYUV420Conversion_UVSamplingNearest {
    static_assert(Matrix == ArmDIPYUVMatrixKindBT601 && Range == ArmDIPYUVPixelRangeKindFull, "BT.601 full range only");
    using Planes = ImplArmDIPRGBToYUV420Planes<Format, Planar, VFirst>;
    using In = typename Planes::In;

public:
    // Arguments are trusted here: sizes of at least 1, strides that hold a
    // row of each plane. The second chroma plane is written only when planar.
    static void Invoke(int width, int height, uint8_t* dstY, int dstYStride, uint8_t* dstC0, int dstC0Stride,
                       uint8_t* dstC1, int dstC1Stride, const uint8_t* src, int srcStride, int /*threadCount*/) {
        for (int r = 0; r < height; r += 2) {
            uint8_t* c0 = dip::RowAt(dstC0, dstC0Stride, r / 2);
            uint8_t* c1 = Planar ? dip::RowAt(dstC1, dstC1Stride, r / 2) : nullptr;
            ConvertRow(width, dip::RowAt(dstY, dstYStride, r), c0, c1, dip::RowAt(src, srcStride, r));
            if (r + 1 < height) {
                ConvertRow(width, dip::RowAt(dstY, dstYStride, r + 1), nullptr, nullptr,
                           dip::RowAt(src, srcStride, r + 1));
            }
        }
    }

private:
    // Luma of every pixel; with a chroma row, the chroma of the even pixels.
    static void ConvertRow(int width, uint8_t* y, uint8_t* c0, uint8_t* c1, const uint8_t* s) {
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            uint8x16_t r0, g0, b0, r1, g1, b1;
            Planes::Load16(s + x * In::kChannels, r0, g0, b0);
            Planes::Load16(s + (x + 16) * In::kChannels, r1, g1, b1);
            Planes::Luma16(y + x, r0, g0, b0);
            Planes::Luma16(y + x + 16, r1, g1, b1);
            if (c0 != nullptr)
                Planes::Store16(c0, c1, x / 2, EvenBytes(r0, r1), EvenBytes(g0, g1), EvenBytes(b0, b1));
        }
        if (x + 16 <= width) {
            uint8x16_t r, g, b;
            Planes::Load16(s + x * In::kChannels, r, g, b);
            Planes::Luma16(y + x, r, g, b);
            // The even pixels: the low byte of each 16-bit lane.
            if (c0 != nullptr) {
                Planes::Store8(c0, c1, x / 2, vmovn_u16(vreinterpretq_u16_u8(r)), vmovn_u16(vreinterpretq_u16_u8(g)),
                               vmovn_u16(vreinterpretq_u16_u8(b)));
            }
            x += 16;
        }
        for (; x < width; x += 2) {
            const uint8_t* p = s + x * In::kChannels;
            Planes::LumaPixel(y + x, p);
            if (x + 1 < width) Planes::LumaPixel(y + x + 1, p + In::kChannels);
            if (c0 != nullptr) Planes::StoreSample(c0, c1, x / 2, p[In::kR], p[In::kG], p[In::kB]);
        }
    }

    // The even bytes of two blocks of 16.
    static uint8x16_t EvenBytes(uint8x16_t low, uint8x16_t high) { return vuzp1q_u8(low, high); }
};

template<EArmDIPYUVMatrixKind Matrix, EArmDIPYUVPixelRangeKind Range, EArmDIPImageFormatKind Format, bool Planar,
         bool VFirst>
class ImplArmDIPRGBToYUV420Conversion_UVSamplingBilinear {
    static_assert(Matrix == ArmDIPYUVMatrixKindBT601 && Range == ArmDIPYUVPixelRangeKindFull, "BT.601 full range only");
    using Planes = ImplArmDIPRGBToYUV420Planes<Format, Planar, VFirst>;
    using In = typename Planes::In;

public:
    static void Invoke(int width, int height, uint8_t* dstY, int dstYStride, uint8_t* dstC0, int dstC0Stride,
                       uint8_t* dstC1, int dstC1Stride, const uint8_t* src, int srcStride, int /*threadCount*/) {
        for (int r = 0; r < height; r += 2) {
            const bool pair = r + 1 < height;
            const uint8_t* s0 = dip::RowAt(src, srcStride, r);
            // The last row of an odd height stands in for its missing partner.
            const uint8_t* s1 = pair ? dip::RowAt(src, srcStride, r + 1) : s0;
            uint8_t* y1 = pair ? dip::RowAt(dstY, dstYStride, r + 1) : nullptr;
            uint8_t* c1 = Planar ? dip::RowAt(dstC1, dstC1Stride, r / 2) : nullptr;
            ConvertRowPair(width, dip::RowAt(dstY, dstYStride, r), y1, dip::RowAt(dstC0, dstC0Stride, r / 2), c1, s0,
                           s1);
        }
    }

private:
    // y1 null: s1 is s0 and only row s0's luma is written.
    static void ConvertRowPair(int width, uint8_t* y0, uint8_t* y1, uint8_t* c0, uint8_t* c1, const uint8_t* s0,
                               const uint8_t* s1) {
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            uint8x16_t r0, g0, b0, r1, g1, b1, r2, g2, b2, r3, g3, b3;
            Planes::Load16(s0 + x * In::kChannels, r0, g0, b0);
            Planes::Load16(s0 + (x + 16) * In::kChannels, r1, g1, b1);
            Planes::Load16(s1 + x * In::kChannels, r2, g2, b2);
            Planes::Load16(s1 + (x + 16) * In::kChannels, r3, g3, b3);
            Planes::Luma16(y0 + x, r0, g0, b0);
            Planes::Luma16(y0 + x + 16, r1, g1, b1);
            if (y1 != nullptr) {
                Planes::Luma16(y1 + x, r2, g2, b2);
                Planes::Luma16(y1 + x + 16, r3, g3, b3);
            }
            Planes::Store16(c0, c1, x / 2, vcombine_u8(Mean8(r0, r2), Mean8(r1, r3)),
                            vcombine_u8(Mean8(g0, g2), Mean8(g1, g3)), vcombine_u8(Mean8(b0, b2), Mean8(b1, b3)));
        }
        if (x + 16 <= width) {
            uint8x16_t r0, g0, b0, r1, g1, b1;
            Planes::Load16(s0 + x * In::kChannels, r0, g0, b0);
            Planes::Load16(s1 + x * In::kChannels, r1, g1, b1);
            Planes::Luma16(y0 + x, r0, g0, b0);
            if (y1 != nullptr) Planes::Luma16(y1 + x, r1, g1, b1);
            Planes::Store8(c0, c1, x / 2, Mean8(r0, r1), Mean8(g0, g1), Mean8(b0, b1));
            x += 16;
        }
        for (; x < width; x += 2) {
            // A missing right-hand column is stood in for by the left one.
            const int right = x + 1 < width ? x + 1 : x;
            const uint8_t* a = s0 + x * In::kChannels;
            const uint8_t* b = s0 + right * In::kChannels;
            const uint8_t* c = s1 + x * In::kChannels;
            const uint8_t* d = s1 + right * In::kChannels;
            auto mean = [&](int k) { return (a[k] + b[k] + c[k] + d[k] + 2) >> 2; };
            Planes::LumaPixel(y0 + x, a);
            if (right != x) Planes::LumaPixel(y0 + right, b);
            if (y1 != nullptr) {
                Planes::LumaPixel(y1 + x, c);
                if (right != x) Planes::LumaPixel(y1 + right, d);
            }
            Planes::StoreSample(c0, c1, x / 2, mean(In::kR), mean(In::kG), mean(In::kB));
        }
    }

    // Rounded means of the 2x2 blocks of 16 pixels in two rows.
    static uint8x8_t Mean8(uint8x16_t upper, uint8x16_t lower) {
        return vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(upper), lower), 2);
    }
};

} // namespace uarm
} // namespace kova

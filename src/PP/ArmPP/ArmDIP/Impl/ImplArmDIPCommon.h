#pragma once

// What every image conversion row body shares: rows handed out in blocks of
// ceil(height / threads), row r of an image found r x stride bytes after its
// first element, colours read and written at their format's positions, and
// per-colour normalisation constants prepared once per call.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace dip {

template<typename T>
inline T* RowAt(T* image, int stride, int row) {
    using Byte = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(image) + int64_t{row} * stride);
}

// An image plane that can be addressed: present, and rows `stride` bytes
// apart that hold `rowBytes` each (in 64 bits, so no product wraps).
inline bool PlaneHoldsRows(const void* plane, int stride, int64_t rowBytes) {
    return plane != nullptr && int64_t{stride} >= rowBytes;
}

// Calls convertRow(r) for every row, in blocks of ceil(height / threadCount)
// consecutive rows, one block per claim for SchedulingKindGrain. Nothing runs
// for a height, width or thread count below 1: no block size would be valid
// (a division by zero, or a step below 1 that the parallel loop refuses) and
// there is nothing to convert.
template<typename F>
void ForEachRowBlock(int width, int height, int threadCount, KvParallel::ESchedulingKind kind, const F& convertRow) {
    if (width < 1 || height < 1 || threadCount < 1) return;
    const int rowsPerBlock = static_cast<int>((int64_t{height} + threadCount - 1) / threadCount);
    KvParallel::ParallelFor(threadCount, kind, 0, 0, height, rowsPerBlock, [&](int first) {
        const int end = static_cast<int>(std::min<int64_t>(int64_t{first} + rowsPerBlock, height));
        for (int r = first; r < end; ++r) convertRow(r);
    });
}

// Colour element positions of a pixel in a format kind (0 RGB, 1 RGBA, 2 BGR, 3 BGRA).
template<int FormatKind>
struct ColourPositions {
    static constexpr int kChannels = (FormatKind == 1 || FormatKind == 3) ? 4 : 3;
    static constexpr int kR = FormatKind >= 2 ? 2 : 0;
    static constexpr int kG = 1;
    static constexpr int kB = FormatKind >= 2 ? 0 : 2;
};

// 16 byte pixels split into their colour vectors (alpha dropped).
template<int Kind>
inline void LoadColours16(const uint8_t* p, uint8x16_t& r, uint8x16_t& g, uint8x16_t& b) {
    using P = ColourPositions<Kind>;
    if constexpr (P::kChannels == 4) {
        const uint8x16x4_t v = vld4q_u8(p);
        r = v.val[P::kR], g = v.val[P::kG], b = v.val[P::kB];
    } else {
        const uint8x16x3_t v = vld3q_u8(p);
        r = v.val[P::kR], g = v.val[P::kG], b = v.val[P::kB];
    }
}

// 4 float pixels split into their colour vectors (alpha dropped).
template<int Kind>
inline void LoadColours4(const float* p, float32x4_t& r, float32x4_t& g, float32x4_t& b) {
    using P = ColourPositions<Kind>;
    if constexpr (P::kChannels == 4) {
        const float32x4x4_t v = vld4q_f32(p);
        r = v.val[P::kR], g = v.val[P::kG], b = v.val[P::kB];
    } else {
        const float32x4x3_t v = vld3q_f32(p);
        r = v.val[P::kR], g = v.val[P::kG], b = v.val[P::kB];
    }
}

// 4 float pixels interleaved in the format's order; `alpha` fills the fourth
// element of the four-channel kinds.
template<int Kind>
inline void StoreColours4(float* p, float32x4_t r, float32x4_t g, float32x4_t b, float32x4_t alpha) {
    using P = ColourPositions<Kind>;
    if constexpr (P::kChannels == 4) {
        float32x4x4_t v;
        v.val[P::kR] = r, v.val[P::kG] = g, v.val[P::kB] = b, v.val[3] = alpha;
        vst4q_f32(p, v);
    } else {
        float32x4x3_t v;
        v.val[P::kR] = r, v.val[P::kG] = g, v.val[P::kB] = b;
        vst3q_f32(p, v);
    }
}

// One float pixel in the format's order, alpha 0.
template<int Kind>
inline void StoreColours1(float* p, float r, float g, float b) {
    using P = ColourPositions<Kind>;
    p[P::kR] = r, p[P::kG] = g, p[P::kB] = b;
    if constexpr (P::kChannels == 4) p[3] = 0.f;
}

// Four small unsigned values (below 2^31) as exact floats. The signed
// conversion gives the same values and is one instruction on x86 as well.
inline float32x4_t SmallToFloat(uint32x4_t v) { return vcvtq_f32_s32(vreinterpretq_s32_u32(v)); }

// 16 bytes as four vectors of four exact floats.
inline void WidenToFloat(uint8x16_t v, float32x4_t (&out)[4]) {
    const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
    out[0] = SmallToFloat(vmovl_u16(vget_low_u16(lo)));
    out[1] = SmallToFloat(vmovl_u16(vget_high_u16(lo)));
    out[2] = SmallToFloat(vmovl_u16(vget_low_u16(hi)));
    out[3] = SmallToFloat(vmovl_u16(vget_high_u16(hi)));
}

// x * scale - mean as one fused multiply-add with the negated mean, for each
// of the three colours: the vectors for the blocks and the scalars for the
// rest of a row, built once per call.
struct ColourNormalisation {
    float negMean[3];
    float scale[3];
    float32x4_t negMeanV[3];
    float32x4_t scaleV[3];

    ColourNormalisation(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB)
        : negMean{-meanR, -meanG, -meanB}, scale{scaleR, scaleG, scaleB} {
        for (int c = 0; c < 3; ++c) {
            negMeanV[c] = vdupq_n_f32(negMean[c]);
            scaleV[c] = vdupq_n_f32(scale[c]);
        }
    }
    float32x4_t Apply(int c, float32x4_t x) const { return vfmaq_f32(negMeanV[c], x, scaleV[c]); }
    float Apply(int c, float x) const { return std::fma(x, scale[c], negMean[c]); }
};

// The three colours of a colour image of kind Kind (alpha dropped), as a
// source for NormaliseColourRows.
template<int Kind>
struct ColourSource {
    static constexpr int kChannels = ColourPositions<Kind>::kChannels;

    static void Load16(const uint8_t* p, float32x4_t (&r)[4], float32x4_t (&g)[4], float32x4_t (&b)[4]) {
        uint8x16_t r8, g8, b8;
        LoadColours16<Kind>(p, r8, g8, b8);
        WidenToFloat(r8, r);
        WidenToFloat(g8, g);
        WidenToFloat(b8, b);
    }
    static void Load4(const float* p, float32x4_t& r, float32x4_t& g, float32x4_t& b) {
        LoadColours4<Kind>(p, r, g, b);
    }
    template<typename T>
    static void Load1(const T* p, float& r, float& g, float& b) {
        using P = ColourPositions<Kind>;
        r = static_cast<float>(p[P::kR]), g = static_cast<float>(p[P::kG]), b = static_cast<float>(p[P::kB]);
    }
};

// A gray image: its one value is each of the three colours.
struct GraySource {
    static constexpr int kChannels = 1;

    static void Load16(const uint8_t* p, float32x4_t (&r)[4], float32x4_t (&g)[4], float32x4_t (&b)[4]) {
        WidenToFloat(vld1q_u8(p), r);
        for (int q = 0; q < 4; ++q) g[q] = b[q] = r[q];
    }
    static void Load4(const float* p, float32x4_t& r, float32x4_t& g, float32x4_t& b) { r = g = b = vld1q_f32(p); }
    template<typename T>
    static void Load1(const T* p, float& r, float& g, float& b) {
        r = g = b = static_cast<float>(*p);
    }
};

// Writes every pixel of a packed float image of kind DstKind as the colours
// `Source` reads from a byte or float image, each normalised by `params`;
// alpha 0 for the four-channel kinds. Bytes go 16 pixels at a time, floats 4.
template<int DstKind, typename Source, typename T>
void NormaliseColourRows(const ColourNormalisation& params, int width, int height, float* dst, int dstStride,
                         const T* src, int srcStride, int threadCount) {
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, float>::value, "byte or float pixels");
    constexpr int kDstChannels = ColourPositions<DstKind>::kChannels;
    constexpr int kBlock = std::is_same<T, uint8_t>::value ? 16 : 4;
    const float32x4_t alpha = vdupq_n_f32(0.f);
    ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
        const ColourNormalisation n = params; // a local: kept in registers across the stores
        const T* s = RowAt(src, srcStride, row);
        float* d = RowAt(dst, dstStride, row);
        int x = 0;
        for (; x + kBlock <= width; x += kBlock) {
            float32x4_t r[kBlock / 4], g[kBlock / 4], b[kBlock / 4];
            if constexpr (kBlock == 16) {
                Source::Load16(s + x * Source::kChannels, r, g, b);
            } else {
                Source::Load4(s + x * Source::kChannels, r[0], g[0], b[0]);
            }
            for (int q = 0; q < kBlock / 4; ++q) {
                StoreColours4<DstKind>(d + (x + 4 * q) * kDstChannels, n.Apply(0, r[q]), n.Apply(1, g[q]),
                                       n.Apply(2, b[q]), alpha);
            }
        }
        for (; x < width; ++x) {
            float r, g, b;
            Source::Load1(s + x * Source::kChannels, r, g, b);
            StoreColours1<DstKind>(d + x * kDstChannels, n.Apply(0, r), n.Apply(1, g), n.Apply(2, b));
        }
    });
}

} // namespace dip
} // namespace uarm
} // namespace kova

#pragma once

// What every image conversion row body shares: rows handed out in blocks of
// ceil(height / threads), row r of an image found r x stride bytes after its
// first element, colours read and written at their format's positions, and
// per-colour normalisation constants prepared once per call.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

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

// The bytes of 16 packed byte pixels (kChannels bytes each) as kChannels
// vectors, and any 16 or 32 consecutive bytes of them as one or two table
// registers.
template<int kChannels>
struct PixelBytes16 {
    uint8x16_t v[kChannels];

    explicit PixelBytes16(const uint8_t* p) {
        for (int i = 0; i < kChannels; ++i) v[i] = vld1q_u8(p + 16 * i);
    }
    // Bytes kOffset .. kOffset + 15 (kOffset + 16 <= 16 * kChannels).
    template<int kOffset>
    uint8x16_t Window() const {
        static_assert(kOffset >= 0 && kOffset + 16 <= 16 * kChannels, "a window inside the block");
        if constexpr (kOffset % 16 == 0) {
            return v[kOffset / 16];
        } else {
            return vextq_u8(v[kOffset / 16], v[kOffset / 16 + 1], kOffset % 16);
        }
    }
};

// Output vector k of a block gathered from its source bytes in one table
// lookup: byte j of it is source byte Map::Byte(k, j) of the block, or zero
// where that is -1. The source bytes of one output vector span at most 32
// bytes; the lookup takes the aligned vector or two that hold them, or an
// extracted window where they straddle. On Arm a lookup is one TBL (two
// registers: TBL2), an extraction one EXT: the gathers replace the
// structured loads and stores LD3/LD4/ST3/ST4, which take several cycles
// each, and the widening steps of the colour planes. The host's NEON header
// runs those structured forms as byte loops (vld4q_u8: 64 iterations) and
// a lookup as one PSHUFB with its range mask.
template<typename Map, int kSrcChannels, int k>
struct Gather {
    static constexpr int Lo() {
        int lo = 1 << 30;
        for (int j = 0; j < 16; ++j)
            if (Map::Byte(k, j) >= 0 && Map::Byte(k, j) < lo) lo = Map::Byte(k, j);
        return lo;
    }
    static constexpr int Hi() {
        int hi = -1;
        for (int j = 0; j < 16; ++j)
            if (Map::Byte(k, j) > hi) hi = Map::Byte(k, j);
        return hi;
    }
    static constexpr int kBytes = 16 * kSrcChannels;
    static constexpr bool kPair = Hi() - Lo() >= 16;
    // The table's first byte: the aligned vector holding Lo when the table
    // reaches Hi from there inside the block, else Lo itself (no later than
    // the block allows).
    static constexpr int Offset() {
        const int aligned = Lo() / 16 * 16, span = kPair ? 32 : 16;
        if (aligned + span <= kBytes && Hi() < aligned + span) return aligned;
        return Lo() + span <= kBytes ? Lo() : kBytes - span;
    }
    static constexpr int kOffset = Offset();
    static_assert(Hi() < kOffset + (kPair ? 32 : 16) && Lo() >= kOffset, "the table holds every source byte");

    struct Indices {
        uint8_t index[16];
    };
    static constexpr Indices MakeIndices() {
        Indices t{};
        for (int j = 0; j < 16; ++j) t.index[j] = Map::Byte(k, j) < 0 ? 0xFF : uint8_t(Map::Byte(k, j) - kOffset);
        return t;
    }

    static uint8x16_t From(const PixelBytes16<kSrcChannels>& block) {
        static constexpr Indices kIndices = MakeIndices();
        const uint8x16_t index = vld1q_u8(kIndices.index);
        if constexpr (kPair) {
            uint8x16x2_t table;
            table.val[0] = block.template Window<kOffset>();
            table.val[1] = block.template Window<kOffset + 16>();
            return vqtbl2q_u8(table, index);
        } else {
            return vqtbl1q_u8(block.template Window<kOffset>(), index);
        }
    }
};

// 16 byte pixels split into their colour vectors (alpha dropped). Four-byte
// pixels go through two rounds of UZP on the four loaded vectors (even and
// odd bytes, then even and odd of those), three-byte pixels through LD3.
// On Arm the six UZPs cost what the four-register LD4 does; the host's NEON
// header runs vld4q_u8 as a 64-iteration byte loop and a UZP as one shuffle.
template<int Kind>
inline void LoadColours16(const uint8_t* p, uint8x16_t& r, uint8x16_t& g, uint8x16_t& b) {
    using P = ColourPositions<Kind>;
    if constexpr (P::kChannels == 4) {
        const uint8x16_t v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32), v3 = vld1q_u8(p + 48);
        // Bytes 0 and 2 of each pixel (pixels 0-7, then 8-15), bytes 1 and 3.
        const uint8x16_t even0 = vuzp1q_u8(v0, v1), even1 = vuzp1q_u8(v2, v3);
        const uint8x16_t odd0 = vuzp2q_u8(v0, v1), odd1 = vuzp2q_u8(v2, v3);
        const uint8x16_t byte[3] = {vuzp1q_u8(even0, even1), vuzp1q_u8(odd0, odd1), vuzp2q_u8(even0, even1)};
        r = byte[P::kR], g = byte[P::kG], b = byte[P::kB];
    } else {
        const uint8x16x3_t v = vld3q_u8(p);
        r = v.val[P::kR], g = v.val[P::kG], b = v.val[P::kB];
    }
}

// 16 byte pixels of kind Kind written from their colour vectors; `alpha`
// fills the fourth byte of the four-byte kinds. Four-byte pixels go through
// two rounds of ZIP (colour pairs, then the pairs' pairs) and four plain
// stores: on Arm the eight ZIPs cost what the four-register ST4 does, which
// the host's NEON header runs as a 64-iteration byte loop.
template<int Kind>
inline void StoreColours16(uint8_t* p, uint8x16_t r, uint8x16_t g, uint8x16_t b, uint8x16_t alpha) {
    using P = ColourPositions<Kind>;
    uint8x16_t byte[4];
    byte[P::kR] = r, byte[P::kG] = g, byte[P::kB] = b;
    if constexpr (P::kChannels == 4) {
        byte[3] = alpha;
        const uint16x8_t low01 = vreinterpretq_u16_u8(vzip1q_u8(byte[0], byte[1]));
        const uint16x8_t high01 = vreinterpretq_u16_u8(vzip2q_u8(byte[0], byte[1]));
        const uint16x8_t low23 = vreinterpretq_u16_u8(vzip1q_u8(byte[2], byte[3]));
        const uint16x8_t high23 = vreinterpretq_u16_u8(vzip2q_u8(byte[2], byte[3]));
        vst1q_u8(p, vreinterpretq_u8_u16(vzip1q_u16(low01, low23)));
        vst1q_u8(p + 16, vreinterpretq_u8_u16(vzip2q_u16(low01, low23)));
        vst1q_u8(p + 32, vreinterpretq_u8_u16(vzip1q_u16(high01, high23)));
        vst1q_u8(p + 48, vreinterpretq_u8_u16(vzip2q_u16(high01, high23)));
    } else {
        uint8x16x3_t v;
        v.val[0] = byte[0], v.val[1] = byte[1], v.val[2] = byte[2];
        vst3q_u8(p, v);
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
    static constexpr int kKind = Kind;
    static constexpr bool kColour = true;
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
    static constexpr bool kColour = false;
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

// The colour (0 red, 1 green, 2 blue) at element `slot` of a pixel.
template<int Kind>
constexpr int ColourAt(int slot) {
    using P = ColourPositions<Kind>;
    return slot == P::kR ? 0 : (slot == P::kG ? 1 : 2);
}
// The element of a pixel holding `colour`.
template<int Kind>
constexpr int SlotOf(int colour) {
    using P = ColourPositions<Kind>;
    return colour == 0 ? P::kR : (colour == 1 ? P::kG : P::kB);
}

// Byte colour pixels of kind SrcKind to three-float pixels of kind DstKind
// in pixel order: float f of a block of 16 pixels is element f % 3 of pixel
// f / 3, so the block's 48 floats are twelve vectors, vector q the low bytes
// of its four 32-bit lanes gathered from the source (dip::Gather), widened
// by the integer conversion, normalised with the constants of its lanes'
// colours (which repeat every three vectors).
template<int DstKind, int SrcKind>
struct ColourFloatsInPixelOrder {
    struct Map {
        static constexpr int Byte(int q, int j) {
            if (j % 4 != 0) return -1;
            const int f = 4 * q + j / 4;
            return f / 3 * ColourPositions<SrcKind>::kChannels + SlotOf<SrcKind>(ColourAt<DstKind>(f % 3));
        }
    };
    float32x4_t negMean[3], scale[3];

    explicit ColourFloatsInPixelOrder(const ColourNormalisation& n) {
        for (int q = 0; q < 3; ++q) {
            float m[4], a[4];
            for (int l = 0; l < 4; ++l) {
                const int colour = ColourAt<DstKind>((4 * q + l) % 3);
                m[l] = n.negMean[colour];
                a[l] = n.scale[colour];
            }
            negMean[q] = vld1q_f32(m);
            scale[q] = vld1q_f32(a);
        }
    }
    void Block16(const uint8_t* s, float* d) const { Block16(s, d, std::make_integer_sequence<int, 12>()); }
    template<int... q>
    void Block16(const uint8_t* s, float* d, std::integer_sequence<int, q...>) const {
        const PixelBytes16<ColourPositions<SrcKind>::kChannels> block(s);
        const uint8x16_t bytes[] = {Gather<Map, ColourPositions<SrcKind>::kChannels, q>::From(block)...};
        for (int i = 0; i < 12; ++i)
            vst1q_f32(d + 4 * i, vfmaq_f32(negMean[i % 3], SmallToFloat(vreinterpretq_u32_u8(bytes[i])), scale[i % 3]));
    }
};

// Writes every pixel of a packed float image of kind DstKind as the colours
// `Source` reads from a byte or float image, each normalised by `params`;
// alpha 0 for the four-channel kinds. Byte colour pixels into three-float
// pixels go 16 at a time in pixel order (ColourFloatsInPixelOrder); other
// byte sources go 16 pixels at a time as colour planes, floats 4.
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
        if constexpr (std::is_same<T, uint8_t>::value && Source::kColour && kDstChannels == 3) {
            const ColourFloatsInPixelOrder<DstKind, Source::kKind> pixelOrder(n);
            for (const int end = width - 16; x <= end; x += 16)
                pixelOrder.Block16(s + x * Source::kChannels, d + x * kDstChannels);
        }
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

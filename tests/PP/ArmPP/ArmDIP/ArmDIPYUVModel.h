#pragma once

// The byte colour conversions written out pixel by pixel from their tables
// and formulas: the channel-order table of every (source, destination)
// format pair, and the BT.601 full-range fixed-point formulas between packed
// colour and YUV 4:2:0 with explicit floor divisions and the block-mean cases
// spelled out. No NEON blocks, no row pairs: the independent model the NEON
// conversions must match byte for byte, and the scalar yardstick of their
// benchmark. Strides are in bytes; chroma planes hold ceil(h / 2) rows of
// ceil(w / 2) samples (planar: one byte each in two planes; semi-planar: a
// byte pair, U first unless vFirst).

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kova {
namespace test {

// Destination byte i of a pixel is source byte kChannelOrder[src][dst][i],
// or the alpha argument where the entry is -1; formats 0 RGB, 1 RGBA, 2 BGR,
// 3 BGRA. Written out as the table of the conversion, not computed.
constexpr int kChannelOrder[4][4][4] = {
    /* RGB  -> */ {{0, 1, 2, -9}, {0, 1, 2, -1}, {2, 1, 0, -9}, {2, 1, 0, -1}},
    /* RGBA -> */ {{0, 1, 2, -9}, {0, 1, 2, 3}, {2, 1, 0, -9}, {2, 1, 0, 3}},
    /* BGR  -> */ {{2, 1, 0, -9}, {2, 1, 0, -1}, {0, 1, 2, -9}, {0, 1, 2, -1}},
    /* BGRA -> */ {{2, 1, 0, -9}, {2, 1, 0, 3}, {0, 1, 2, -9}, {0, 1, 2, 3}},
};
inline int FormatBytes(int kind) {
    return (kind == 1 || kind == 3) ? 4 : 3;
}

inline void ModelChannelOrder(int dstKind, int srcKind, uint8_t alpha, int width, int height, uint8_t* dst,
                              int dstStride, const uint8_t* src, int srcStride) {
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = src + size_t(r) * srcStride + size_t(x) * FormatBytes(srcKind);
            uint8_t* d = dst + size_t(r) * dstStride + size_t(x) * FormatBytes(dstKind);
            for (int i = 0; i < FormatBytes(dstKind); ++i) {
                const int from = kChannelOrder[srcKind][dstKind][i];
                d[i] = from < 0 ? alpha : s[from];
            }
        }
    }
}

// Division rounding towards minus infinity.
inline int FloorDiv(int n, int d) {
    return n / d - ((n % d != 0) && ((n < 0) != (d < 0)) ? 1 : 0);
}
inline uint8_t Clamp255(int v) {
    return uint8_t(std::min(std::max(v, 0), 255));
}

struct ModelRGB {
    uint8_t r, g, b;
};
struct ModelYUV {
    uint8_t y, u, v;
};

inline ModelRGB ModelYUVToRGBPixel(int y, int u, int v) {
    const int du = u - 128, dv = v - 128;
    return {Clamp255(FloorDiv(128 * y + 179 * dv, 128)), Clamp255(FloorDiv(128 * y - 44 * du - 91 * dv, 128)),
            Clamp255(FloorDiv(128 * y + 227 * du, 128))};
}
inline uint8_t ModelLuma(int r, int g, int b) {
    return uint8_t(FloorDiv(77 * r + 150 * g + 29 * b, 256));
}
inline uint8_t ModelU(int r, int g, int b) {
    return uint8_t(FloorDiv(-43 * r - 85 * g + 128 * b, 256) + 128);
}
inline uint8_t ModelV(int r, int g, int b) {
    return uint8_t(FloorDiv(128 * r - 107 * g - 21 * b, 256) + 128);
}

// Where the U and V of chroma sample (j, k) live.
struct ModelChroma {
    bool planar, vFirst;
    uint8_t* c0;
    int c0Stride;
    uint8_t* c1;
    int c1Stride;
    uint8_t& U(int j, int k) const {
        if (planar) return c0[size_t(j) * c0Stride + k];
        return c0[size_t(j) * c0Stride + 2 * size_t(k) + (vFirst ? 1 : 0)];
    }
    uint8_t& V(int j, int k) const {
        if (planar) return c1[size_t(j) * c1Stride + k];
        return c0[size_t(j) * c0Stride + 2 * size_t(k) + (vFirst ? 0 : 1)];
    }
};

// Colour positions of a format: red, green, blue.
inline int ModelPosition(int kind, int colour) {
    static const int positions[4][3] = {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {2, 1, 0}};
    return positions[kind][colour];
}

inline void ModelYUV420ToRGB(const ModelChroma& chroma, int dstKind, uint8_t alpha, int width, int height, uint8_t* dst,
                             int dstStride, const uint8_t* srcY, int srcYStride) {
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < width; ++x) {
            const ModelRGB c =
                ModelYUVToRGBPixel(srcY[size_t(r) * srcYStride + x], chroma.U(r / 2, x / 2), chroma.V(r / 2, x / 2));
            uint8_t* d = dst + size_t(r) * dstStride + size_t(x) * FormatBytes(dstKind);
            d[ModelPosition(dstKind, 0)] = c.r;
            d[ModelPosition(dstKind, 1)] = c.g;
            d[ModelPosition(dstKind, 2)] = c.b;
            if (FormatBytes(dstKind) == 4) d[3] = alpha;
        }
    }
}

// Sample kind 0: the top-left pixel of each block; 1: the rounded mean.
inline void ModelRGBToYUV420(int sampleKind, const ModelChroma& chroma, int srcKind, int width, int height,
                             uint8_t* dstY, int dstYStride, const uint8_t* src, int srcStride) {
    auto colour = [&](int r, int x, int c) {
        return int(src[size_t(r) * srcStride + size_t(x) * FormatBytes(srcKind) + ModelPosition(srcKind, c)]);
    };
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            dstY[size_t(r) * dstYStride + x] = ModelLuma(colour(r, x, 0), colour(r, x, 1), colour(r, x, 2));
    for (int j = 0; j < (height + 1) / 2; ++j) {
        for (int k = 0; k < (width + 1) / 2; ++k) {
            int m[3];
            const bool right = 2 * k + 1 < width, below = 2 * j + 1 < height;
            for (int c = 0; c < 3; ++c) {
                const int a = colour(2 * j, 2 * k, c);
                if (sampleKind == 0) {
                    m[c] = a;
                } else if (right && below) {
                    m[c] = (a + colour(2 * j, 2 * k + 1, c) + colour(2 * j + 1, 2 * k, c) +
                            colour(2 * j + 1, 2 * k + 1, c) + 2) >>
                           2;
                } else if (below) { // last column of an odd width
                    m[c] = (a + colour(2 * j + 1, 2 * k, c) + 1) >> 1;
                } else if (right) { // last row of an odd height
                    m[c] = (a + colour(2 * j, 2 * k + 1, c) + 1) >> 1;
                } else { // the corner of both
                    m[c] = a;
                }
            }
            chroma.U(j, k) = ModelU(m[0], m[1], m[2]);
            chroma.V(j, k) = ModelV(m[0], m[1], m[2]);
        }
    }
}

} // namespace test
} // namespace kova

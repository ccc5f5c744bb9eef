#pragma once

// The image-to-column packing of the channel-blocked KxK explicit GEMM,
// written once over the element (float, or a half's bits) and the block
// width B: plain data moves, no arithmetic, so the fp16 instance is built
// for the baseline too.
//
// One call packs the output pixels [pix0, pix1) of one image and group over
// nIcBlocks input blocks (src at the first of them) into panels of Width
// pixels while Width pixels remain, then hands the rest to the narrower
// forms (12, then 4, then 1). Panel row r = ((b * kh + i) * kw + j) * B + c
// holds, for each of the panel's pixels q, lane c of the input that tap
// (i, j) of pixel q reads in block b, or zero where the tap lies in the
// padding. Output pixel p = y * ow + x reads tap (i, j) at input row
// y * sh - padT + i * dh, column x * sw - padL + j * dw.
//
// A panel whose pixels lie in one row with every tap inside (the fast path)
// reads each tap's pixels straight from the image; every other panel (a
// border, a panel that wraps to the next row, a single pixel) goes through a
// table of each pixel's in-plane offset per tap, or -1 in the padding, read
// from a block of zeros instead. Only the table path bounds the kernel: at
// most 9 x 9 taps.

#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace convexpl {

// The kernel bounds of the table path.
constexpr int kMaxKernelH = 9;
constexpr int kMaxKernelW = 9;

// Everything the packing forms need besides the pixel range.
struct PanelGeometry {
    int kh, kw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks;
    // Output rows and columns whose windows lie inside the input.
    int rowBegin, rowEnd, colBegin, colEnd;
};

inline PanelGeometry MakePanelGeometry(int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padL, int ow,
                                       int ih, int iw, int nIcBlocks) {
    PanelGeometry geo{kh, kw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks, 0, 0, 0, 0};
    CalculateFilterOutputRangeForNoPadding(geo.rowBegin, geo.rowEnd, ih, kh, padT, sh, dh);
    CalculateFilterOutputRangeForNoPadding(geo.colBegin, geo.colEnd, iw, kw, padL, sw, dw);
    return geo;
}

// Lane c of W pixel vectors (pixel q at at + q * pixelStep) as row c of W
// values, for each of the B lanes.
template<typename E, int B, int W>
inline __attribute__((always_inline)) void TransposePixels(E* out, const E* at, ptrdiff_t pixelStep) {
    for (int q = 0; q < W; ++q)
        for (int c = 0; c < B; ++c) out[c * W + q] = at[q * pixelStep + c];
}

// One W-pixel panel of every tap inside one row: taps in row order, each
// read at stride sw pixels.
template<typename E, int B, int W>
inline void PackFastPanel(E* out, const E* src, const PanelGeometry& geo, int y, int x) {
    const ptrdiff_t plane = static_cast<ptrdiff_t>(geo.ih) * geo.iw * B;
    const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(geo.sw) * B;
    const int iy0 = y * geo.sh - geo.padT, ix0 = x * geo.sw - geo.padL;
    for (int b = 0; b < geo.nIcBlocks; ++b) {
        const E* s = src + b * plane;
        for (int i = 0; i < geo.kh; ++i) {
            const E* row = s + static_cast<ptrdiff_t>(iy0 + i * geo.dh) * geo.iw * B;
            for (int j = 0; j < geo.kw; ++j, out += B * W)
                TransposePixels<E, B, W>(out, row + static_cast<ptrdiff_t>(ix0 + j * geo.dw) * B, pixelStep);
        }
    }
}

// One W-pixel panel through the offset table: pixels may wrap to the next
// rows and taps may lie in the padding.
template<typename E, int B, int W>
inline void PackTablePanel(E* out, const E* src, const PanelGeometry& geo, int pix) {
    const int kh = geo.kh, kw = geo.kw;
    const int maxKh = kMaxKernelH, maxKw = kMaxKernelW;
    KV_CHECK(kh <= maxKh && kw <= maxKw);
    int tapTable[kMaxKernelH * kMaxKernelW][W];
    for (int q = 0; q < W; ++q) {
        const int p = pix + q, y = p / geo.ow, x = p % geo.ow;
        const int iy0 = y * geo.sh - geo.padT, ix0 = x * geo.sw - geo.padL;
        for (int i = 0; i < kh; ++i) {
            const int iy = iy0 + i * geo.dh;
            for (int j = 0; j < kw; ++j) {
                const int ix = ix0 + j * geo.dw;
                const bool inside = iy >= 0 && iy < geo.ih && ix >= 0 && ix < geo.iw;
                tapTable[i * kw + j][q] = inside ? (iy * geo.iw + ix) * B : -1;
            }
        }
    }
    const E zeros[B] = {};
    const ptrdiff_t plane = static_cast<ptrdiff_t>(geo.ih) * geo.iw * B;
    for (int b = 0; b < geo.nIcBlocks; ++b) {
        const E* s = src + b * plane;
        for (int t = 0; t < kh * kw; ++t, out += B * W) {
            const E* at[W];
            for (int q = 0; q < W; ++q) at[q] = tapTable[t][q] >= 0 ? s + tapTable[t][q] : zeros;
            for (int q = 0; q < W; ++q)
                for (int c = 0; c < B; ++c) out[c * W + q] = at[q][c];
        }
    }
}

// The packing forms: Width-pixel panels from pix0 while Width pixels
// remain, the rest to the next narrower form. Returns past the last panel.
template<typename E, int B, int Width>
E* PackPanels(E* out, const E* src, const PanelGeometry& geo, int pix0, int pix1) {
    const ptrdiff_t Kc = static_cast<ptrdiff_t>(geo.nIcBlocks) * geo.kh * geo.kw * B;
    int pix = pix0;
    for (; pix + Width <= pix1; pix += Width, out += Width * Kc) {
        const int y = pix / geo.ow, x = pix % geo.ow;
        if (Width > 1 && y >= geo.rowBegin && y < geo.rowEnd && x >= geo.colBegin && x + Width <= geo.colEnd)
            PackFastPanel<E, B, Width>(out, src, geo, y, x);
        else
            PackTablePanel<E, B, Width>(out, src, geo, pix);
    }
    if constexpr (Width == 12) return PackPanels<E, B, 4>(out, src, geo, pix, pix1);
    if constexpr (Width == 4) return PackPanels<E, B, 1>(out, src, geo, pix, pix1);
    return out;
}

} // namespace convexpl
} // namespace uarm
} // namespace kova

#pragma once

// The window arithmetic shared by the reference 1-D and 2-D pooling: which
// taps of one spatial axis a window reads, and the loop that pools one plane
// of a tensor whatever its layout (the layouts differ only in the distances
// between neighbouring rows, columns and channels).
//
// Average pooling sums in fp32 for both element types and rounds once at the
// store: half-precision running sums stop growing at 2048 and would divide by
// a divisor rounded to half (2049 -> 2048). Max pooling ignores NaN taps
// (maxNum) and starts from the most negative finite value of the element
// type, which is also what a window that reads nothing yields.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <type_traits>

#include "DNN/DnnOpParams.h"

namespace kova {
namespace uref {

// The geometry of one spatial axis of a pooling window.
struct PoolAxisGeometry {
    int kernel = 1;
    int stride = 1;
    int dilation = 1;
    int padBefore = 0;
    int padAfter = 0;

    // Kernel, stride and dilation of at least 1 and pads of at least 0: the
    // only values the window walk below is defined for.
    bool IsValid() const { return kernel >= 1 && stride >= 1 && dilation >= 1 && padBefore >= 0 && padAfter >= 0; }
};

// The taps of one window along one axis: first, first + step, ... < end, all
// inside [0, in); `count` of them. `paddedExtent` is the part of the window
// that lies inside the padded input (what average pooling with counted pads
// divides by), 0 for a window wholly past the end padding.
struct PoolAxisWindow {
    int64_t first = 0;
    int64_t end = 0;
    int64_t count = 0;
    int64_t paddedExtent = 0;
};

inline PoolAxisWindow MakePoolAxisWindow(const PoolAxisGeometry& g, int64_t outIndex, int64_t in) {
    PoolAxisWindow w;
    const int64_t start = outIndex * g.stride - g.padBefore;
    w.end = std::min<int64_t>(start + int64_t(g.dilation) * (g.kernel - 1) + 1, in);
    // Taps in the begin padding are skipped in whole steps of the dilation.
    w.first = start >= 0 ? start : start + (-start + g.dilation - 1) / g.dilation * g.dilation;
    w.count = w.first < w.end ? (w.end - w.first + g.dilation - 1) / g.dilation : 0;
    w.paddedExtent = std::max<int64_t>(0, std::min<int64_t>(g.kernel, in + g.padAfter - start));
    return w;
}

// The start value of max pooling: the most negative finite value of E.
template<typename E>
constexpr float PoolMaxSeed() {
    return std::is_same_v<E, float> ? -FLT_MAX : -65504.0f;
}

// One plane of a pooling: IH x IW input taps at distances inRow / inCol
// elements, OH x OW outputs at outRow / outCol. E is float or the native half
// type; `kind` is 0 average or 1 max (checked by the caller).
template<typename E>
void PoolPlane(E* out, int64_t outRow, int64_t outCol, const E* in, int64_t inRow, int64_t inCol, int64_t IH,
               int64_t IW, int64_t OH, int64_t OW, const PoolAxisGeometry& gh, const PoolAxisGeometry& gw, int kind,
               bool countIncludePad) {
    for (int64_t oh = 0; oh < OH; ++oh) {
        const PoolAxisWindow wh = MakePoolAxisWindow(gh, oh, IH);
        E* outLine = out + oh * outRow;
        if (kind == dnn::PoolingKindMax) {
            if (wh.count == 0) {
                // No row of the input under this window row: every output of it is the seed.
                for (int64_t ow = 0; ow < OW; ++ow) outLine[ow * outCol] = static_cast<E>(PoolMaxSeed<E>());
                continue;
            }
            for (int64_t ow = 0; ow < OW; ++ow) {
                const PoolAxisWindow ww = MakePoolAxisWindow(gw, ow, IW);
                float m = PoolMaxSeed<E>();
                for (int64_t h = wh.first; h < wh.end; h += gh.dilation) {
                    const E* row = in + h * inRow;
                    for (int64_t w = ww.first; w < ww.end; w += gw.dilation) {
                        const float v = static_cast<float>(row[w * inCol]);
                        if (v > m) m = v; // a NaN tap compares false and is skipped
                    }
                }
                outLine[ow * outCol] = static_cast<E>(m);
            }
        } else {
            for (int64_t ow = 0; ow < OW; ++ow) {
                const PoolAxisWindow ww = MakePoolAxisWindow(gw, ow, IW);
                float sum = 0.0f;
                for (int64_t h = wh.first; h < wh.end; h += gh.dilation) {
                    const E* row = in + h * inRow;
                    for (int64_t w = ww.first; w < ww.end; w += gw.dilation) sum += static_cast<float>(row[w * inCol]);
                }
                const int64_t divisor = countIncludePad ? wh.paddedExtent * ww.paddedExtent : wh.count * ww.count;
                outLine[ow * outCol] = static_cast<E>(divisor < 1 ? sum : sum / static_cast<float>(divisor));
            }
        }
    }
}

} // namespace uref
} // namespace kova

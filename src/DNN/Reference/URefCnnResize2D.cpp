/*
 * Builds the per-axis coordinate tables for the reference resize and instantiates its fp32 forms.
 * ResizeScale gives one axis's scale. The nearest helper maps each output position to one source
 * index, and the bilinear helper maps it to two clamped source indices and a weight.
 */
#include "DNN/Reference/Impl/General/Resize2D.h"

#include <algorithm>

namespace kova {
namespace uref {

// For example, in = 4 and out = 8 give scale 3/7 with aligned corners and 0.5 without. An aligned
// output of size 1 uses a = 0, so its scale is in.
float ResizeScale(int inSize, int outSize, bool alignCorners) {
    const int a = alignCorners && outSize > 1 ? 1 : 0;
    return static_cast<float>(inSize - a) / static_cast<float>(outSize - a);
}

void NearestResizeHelper::FillCachedCoords(int* coords, int inSize, int outSize, float scale, bool alignCorners,
                                           bool halfPixel) {
    for (int i = 0; i < outSize; ++i) {
        const float p = halfPixel ? (static_cast<float>(i) + 0.5f) * scale : static_cast<float>(i) * scale;
        // std::round rounds half away from zero. For example, with in = 4, out = 8, aligned
        // corners and i = 7, p = 7 · 3/7 = 3 gives index 3. The index is always clamped to at most
        // inSize - 1.
        int64_t index = static_cast<int64_t>(alignCorners ? std::round(p) : std::floor(p));
        index = std::min<int64_t>(index, inSize - 1);
        if (halfPixel) index = std::max<int64_t>(index, 0);
        coords[i] = static_cast<int>(index);
    }
}

void BilinearResizeHelper::FillCachedInterps(CachedInterp* interps, int inSize, int outSize, float scale,
                                             bool halfPixel) {
    // The terminating {0, 0, 0} record goes at index outSize, so the caller's array must hold
    // outSize + 1 records.
    interps[outSize > 0 ? outSize : 0] = {0, 0, 0.0f};
    for (int i = 0; i < outSize; ++i) {
        // fma rounds the half-pixel position once. For example, scale 0.5 at i = 0 gives s =
        // -0.25, so lower = -1, lo = 0, hi = 0 and frac = 0.75. Both samples are input 0, so the
        // output equals the edge sample.
        const float s =
            halfPixel ? std::fma(static_cast<float>(i) + 0.5f, scale, -0.5f) : static_cast<float>(i) * scale;
        const float lower = std::floor(s);
        // Positions outside the samples repeat the edge sample: both indices are
        // clamped, the weight is taken from the unclamped floor.
        const int64_t last = inSize - 1;
        interps[i].lo = static_cast<int>(std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(lower), 0), last));
        interps[i].hi =
            static_cast<int>(std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(std::ceil(s)), last), 0));
        interps[i].frac = s - lower;
    }
}

template class RefCnnResize2D<1, float>;
template class RefCnnResize2D<2, float>;
template bool Resize2DImplNCS<float>(CPUTensor&, const CPUTensor&, bool, bool, const ImplRefCnnResize2D<1>&);
template bool Resize2DImplNSC<float>(CPUTensor&, const CPUTensor&, bool, bool, const ImplRefCnnResize2D<2>&);

} // namespace uref
} // namespace kova

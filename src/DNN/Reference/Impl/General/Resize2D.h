#pragma once

// Template bodies of the reference two-dimensional resize, instantiated for
// fp32 in URefCnnResize2D.cpp and for fp16 in URefCnnResize2D_h.cpp.

#include "DNN/Reference/URefCnnResize2D.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kova {
namespace uref {

namespace resize {

// The raw element of a type of 2 or 4 bytes: nearest sampling copies bits.
template<typename E>
using Bits = std::conditional_t<sizeof(E) == 2, uint16_t, uint32_t>;

// top + (bottom - top)·fy with top = tl + (tr - tl)·fx and bottom = bl +
// (br - bl)·fx, each step one fused multiply-add on the rounded difference.
inline float Blend(float tl, float tr, float bl, float br, float fx, float fy) {
    const float top = std::fma(tr - tl, fx, tl);
    const float delta = std::fma(br - bl, fx, bl - top);
    return std::fma(delta, fy, top);
}

template<typename E>
inline float Load(const E* p) {
    return static_cast<float>(*p);
}

template<typename E>
inline void Store(E* p, float v) {
    *p = static_cast<E>(v);
}

// The coordinate caches of one image, each axis with its own scale; one
// entry more than the output size, as the helpers write.
struct NearestCaches {
    std::vector<int> rows, cols;
    NearestCaches(int inH, int inW, int outH, int outW, bool alignCorners, bool halfPixel)
        : rows(static_cast<size_t>(outH) + 1), cols(static_cast<size_t>(outW) + 1) {
        NearestResizeHelper::FillCachedCoords(rows.data(), inH, outH, ResizeScale(inH, outH, alignCorners),
                                              alignCorners, halfPixel);
        NearestResizeHelper::FillCachedCoords(cols.data(), inW, outW, ResizeScale(inW, outW, alignCorners),
                                              alignCorners, halfPixel);
    }
};

struct BilinearCaches {
    std::vector<BilinearResizeHelper::CachedInterp> rows, cols;
    BilinearCaches(int inH, int inW, int outH, int outW, bool alignCorners, bool halfPixel)
        : rows(static_cast<size_t>(outH) + 1), cols(static_cast<size_t>(outW) + 1) {
        BilinearResizeHelper::FillCachedInterps(rows.data(), inH, outH, ResizeScale(inH, outH, alignCorners),
                                                halfPixel);
        BilinearResizeHelper::FillCachedInterps(cols.data(), inW, outW, ResizeScale(inW, outW, alignCorners),
                                                halfPixel);
    }
};

} // namespace resize

namespace resize {

// One image seen as [outer][row][column][lanes]: NCS has the channels outer
// and one lane per pixel, NSC one outer step and the channels as the lanes
// of a pixel, so one walk serves both families.
struct ImageWalk {
    int outH, outW;
    int outer, lanes;
    int64_t srcOuter, dstOuter, srcRow, dstRow, srcPixel, dstPixel;
};

template<int L>
ImageWalk WalkOf(int outH, int outW, int channels, int srcRowStride, int dstRowStride, int srcInnerStride,
                 int dstInnerStride) {
    if (L == 1) {
        return {outH, outW, channels, 1, srcInnerStride, dstInnerStride, srcRowStride, dstRowStride, 1, 1};
    }
    return {outH, outW, 1, channels, 0, 0, srcRowStride, dstRowStride, srcInnerStride, dstInnerStride};
}

// Nearest: every output element is the source element of its row and
// column index, copied as bits. Lanes is 1 for the channel-first walk,
// whose single lane and unit pixel stride are then known at compile time,
// and 0 for the walk's own lane count and strides.
template<typename E, int Lanes>
void ResampleNearest(const void* src, void* dst, const ImageWalk& w, const NearestCaches& c) {
    using B = Bits<E>;
    const auto* s = static_cast<const B*>(src);
    auto* d = static_cast<B*>(dst);
    const int lanes = Lanes > 0 ? Lanes : w.lanes;
    const int64_t srcPixel = Lanes > 0 ? 1 : w.srcPixel;
    const int64_t dstPixel = Lanes > 0 ? 1 : w.dstPixel;
    for (int o = 0; o < w.outer; ++o) {
        for (int y = 0; y < w.outH; ++y) {
            const B* row = s + o * w.srcOuter + static_cast<int64_t>(c.rows[y]) * w.srcRow;
            B* outRow = d + o * w.dstOuter + y * w.dstRow;
            for (int x = 0; x < w.outW; ++x) {
                const B* px = row + static_cast<int64_t>(c.cols[x]) * srcPixel;
                B* outPx = outRow + x * dstPixel;
                for (int l = 0; l < lanes; ++l) outPx[l] = px[l];
            }
        }
    }
}

template<typename E, int Lanes>
void ResampleBilinear(const void* src, void* dst, const ImageWalk& w, const BilinearCaches& c) {
    const auto* s = static_cast<const E*>(src);
    auto* d = static_cast<E*>(dst);
    const int lanes = Lanes > 0 ? Lanes : w.lanes;
    const int64_t srcPixel = Lanes > 0 ? 1 : w.srcPixel;
    const int64_t dstPixel = Lanes > 0 ? 1 : w.dstPixel;
    for (int o = 0; o < w.outer; ++o) {
        for (int y = 0; y < w.outH; ++y) {
            const BilinearResizeHelper::CachedInterp& r = c.rows[y];
            const E* top = s + o * w.srcOuter + static_cast<int64_t>(r.lo) * w.srcRow;
            const E* bottom = s + o * w.srcOuter + static_cast<int64_t>(r.hi) * w.srcRow;
            E* outRow = d + o * w.dstOuter + y * w.dstRow;
            for (int x = 0; x < w.outW; ++x) {
                const BilinearResizeHelper::CachedInterp& ix = c.cols[x];
                const int64_t lo = static_cast<int64_t>(ix.lo) * srcPixel;
                const int64_t hi = static_cast<int64_t>(ix.hi) * srcPixel;
                E* outPx = outRow + x * dstPixel;
                for (int l = 0; l < lanes; ++l) {
                    Store(outPx + l, Blend(Load(top + lo + l), Load(top + hi + l), Load(bottom + lo + l),
                                           Load(bottom + hi + l), ix.frac, r.frac));
                }
            }
        }
    }
}

// The strategy of a family and kind: the coordinate caches of the image,
// then one walk over it.
template<int L, typename E, bool Bilinear>
class Strategy : public ImplRefCnnResize2D<L> {
public:
    bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels, int srcRowStride,
               int dstRowStride, int srcInnerStride, int dstInnerStride, bool alignCorners,
               bool halfPixel) const override {
        if (src == nullptr || dst == nullptr) return false;
        if (outH < 1 || outW < 1 || channels < 1) return true;
        // Outputs to fill but no sample to take them from: the clamped indices
        // would all be -1.
        if (inH < 1 || inW < 1) return false;
        const ImageWalk w = WalkOf<L>(outH, outW, channels, srcRowStride, dstRowStride, srcInnerStride, dstInnerStride);
        constexpr int lanes = L == 1 ? 1 : 0;
        if constexpr (Bilinear) {
            ResampleBilinear<E, lanes>(src, dst, w, BilinearCaches(inH, inW, outH, outW, alignCorners, halfPixel));
        } else {
            ResampleNearest<E, lanes>(src, dst, w, NearestCaches(inH, inW, outH, outW, alignCorners, halfPixel));
        }
        return true;
    }
};

} // namespace resize

namespace NCS {
template<typename E>
class ImplRefCnnNearestResize2D final : public resize::Strategy<1, E, false> {};
template<typename E>
class ImplRefCnnBilinearResize2D final : public resize::Strategy<1, E, true> {};
} // namespace NCS

namespace NSC {
template<typename E>
class ImplRefCnnNearestResize2D final : public resize::Strategy<2, E, false> {};
template<typename E>
class ImplRefCnnBilinearResize2D final : public resize::Strategy<2, E, true> {};
} // namespace NSC

namespace resize {

// The driver of both layouts: rank-4 dense tensors of the element type, the
// same batch and channel counts (the output's come from the graph; a smaller
// output would be overrun), then one strategy call per image.
template<int L, typename E>
bool RunResize2D(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                 const ImplRefCnnResize2D<L>& strategy) {
    constexpr EStorageDataKind kind = NativeKind<E>();
    if (!AllCreated({&in, &out}) || in.Rank() != 4 || out.Rank() != 4) return false;
    if (!AllOfKind({&in, &out}, kind) || !AllFullyPacked({&in, &out})) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    constexpr int cAxis = L == 1 ? 1 : 3;
    constexpr int hAxis = L == 1 ? 2 : 1;
    constexpr int wAxis = L == 1 ? 3 : 2;
    constexpr int innerAxis = L == 1 ? 1 : 2;
    if (os[0] != is[0] || os[cAxis] != is[cAxis]) return false;
    const int N = is[0];
    const auto* src = static_cast<const E*>(in.Data());
    auto* dst = static_cast<E*>(out.Data());
    for (int n = 0; n < N; ++n) {
        if (!strategy.Apply(src + static_cast<int64_t>(n) * in.Strides()[0],
                            dst + static_cast<int64_t>(n) * out.Strides()[0], is[hAxis], is[wAxis], os[hAxis],
                            os[wAxis], is[cAxis], in.Strides()[hAxis], out.Strides()[hAxis], in.Strides()[innerAxis],
                            out.Strides()[innerAxis], alignCorners, halfPixel)) {
            return false;
        }
    }
    return true;
}

} // namespace resize

template<typename E>
bool Resize2DImplNCS(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                     const ImplRefCnnResize2D<1>& strategy) {
    return resize::RunResize2D<1, E>(out, in, alignCorners, halfPixel, strategy);
}

template<typename E>
bool Resize2DImplNSC(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                     const ImplRefCnnResize2D<2>& strategy) {
    return resize::RunResize2D<2, E>(out, in, alignCorners, halfPixel, strategy);
}

template<int L, typename E>
std::unique_ptr<ImplRefCnnResize2D<L>> MakeResize2DStrategy(int resizeKind) {
    if (resizeKind == 0) {
        if constexpr (L == 1)
            return std::make_unique<NCS::ImplRefCnnNearestResize2D<E>>();
        else
            return std::make_unique<NSC::ImplRefCnnNearestResize2D<E>>();
    }
    if (resizeKind == 1) {
        if constexpr (L == 1)
            return std::make_unique<NCS::ImplRefCnnBilinearResize2D<E>>();
        else
            return std::make_unique<NSC::ImplRefCnnBilinearResize2D<E>>();
    }
    return nullptr;
}

template<int L, typename T>
bool RefCnnResize2D<L, T>::Create(const Params& params) {
    mpStrategy = MakeResize2DStrategy<L, typename RefElement<T>::Native>(params.resizeKind);
    if (!mpStrategy) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnResize2D<L, T>::Execute(CPUTensor& out, const CPUTensor& in) const {
    if (!mpStrategy) return false;
    using E = typename RefElement<T>::Native;
    if constexpr (L == 1) {
        return Resize2DImplNCS<E>(out, in, mParams.alignCorners, mParams.halfPixel, *mpStrategy);
    } else {
        return Resize2DImplNSC<E>(out, in, mParams.alignCorners, mParams.halfPixel, *mpStrategy);
    }
}

} // namespace uref
} // namespace kova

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
template <typename E>
using Bits = std::conditional_t<sizeof(E) == 2, uint16_t, uint32_t>;

// top + (bottom - top)·fy with top = tl + (tr - tl)·fx and bottom = bl +
// (br - bl)·fx, each step one fused multiply-add on the rounded difference.
inline float Blend(float tl, float tr, float bl, float br, float fx, float fy) {
  const float top = std::fma(tr - tl, fx, tl);
  const float delta = std::fma(br - bl, fx, bl - top);
  return std::fma(delta, fy, top);
}

template <typename E>
inline float Load(const E* p) {
  return static_cast<float>(*p);
}

template <typename E>
inline void Store(E* p, float v) {
  *p = static_cast<E>(v);
}

} // namespace resize

namespace NCS {

template <typename E>
class ImplRefCnnNearestResize2D final : public ImplRefCnnResize2D<1> {
 public:
  bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels,
             int srcRowStride, int dstRowStride, int srcInnerStride, int dstInnerStride,
             bool alignCorners, bool halfPixel) const override {
    if (src == nullptr || dst == nullptr) return false;
    if (outH < 1 || outW < 1 || channels < 1) return true;
    std::vector<int> ys(static_cast<size_t>(outH) + 1);
    std::vector<int> xs(static_cast<size_t>(outW) + 1);
    NearestResizeHelper::FillCachedCoords(ys.data(), inH, outH, ResizeScale(inH, outH, alignCorners),
                                          alignCorners, halfPixel);
    NearestResizeHelper::FillCachedCoords(xs.data(), inW, outW, ResizeScale(inW, outW, alignCorners),
                                          alignCorners, halfPixel);
    using B = resize::Bits<E>;
    const auto* s = static_cast<const B*>(src);
    auto* d = static_cast<B*>(dst);
    for (int c = 0; c < channels; ++c) {
      const B* plane = s + static_cast<int64_t>(c) * srcInnerStride;
      B* outPlane = d + static_cast<int64_t>(c) * dstInnerStride;
      for (int y = 0; y < outH; ++y) {
        const B* row = plane + static_cast<int64_t>(ys[y]) * srcRowStride;
        B* outRow = outPlane + static_cast<int64_t>(y) * dstRowStride;
        for (int x = 0; x < outW; ++x) outRow[x] = row[xs[x]];
      }
    }
    return true;
  }
};

template <typename E>
class ImplRefCnnBilinearResize2D final : public ImplRefCnnResize2D<1> {
 public:
  bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels,
             int srcRowStride, int dstRowStride, int srcInnerStride, int dstInnerStride,
             bool alignCorners, bool halfPixel) const override {
    if (src == nullptr || dst == nullptr) return false;
    if (outH < 1 || outW < 1 || channels < 1) return true;
    using Interp = BilinearResizeHelper::CachedInterp;
    std::vector<Interp> ys(static_cast<size_t>(outH) + 1);
    std::vector<Interp> xs(static_cast<size_t>(outW) + 1);
    BilinearResizeHelper::FillCachedInterps(ys.data(), inH, outH,
                                            ResizeScale(inH, outH, alignCorners), halfPixel);
    BilinearResizeHelper::FillCachedInterps(xs.data(), inW, outW,
                                            ResizeScale(inW, outW, alignCorners), halfPixel);
    const auto* s = static_cast<const E*>(src);
    auto* d = static_cast<E*>(dst);
    for (int c = 0; c < channels; ++c) {
      const E* plane = s + static_cast<int64_t>(c) * srcInnerStride;
      E* outPlane = d + static_cast<int64_t>(c) * dstInnerStride;
      for (int y = 0; y < outH; ++y) {
        const E* top = plane + static_cast<int64_t>(ys[y].lo) * srcRowStride;
        const E* bottom = plane + static_cast<int64_t>(ys[y].hi) * srcRowStride;
        const float fy = ys[y].frac;
        E* outRow = outPlane + static_cast<int64_t>(y) * dstRowStride;
        for (int x = 0; x < outW; ++x) {
          const Interp& ix = xs[x];
          resize::Store(outRow + x, resize::Blend(resize::Load(top + ix.lo), resize::Load(top + ix.hi),
                                                  resize::Load(bottom + ix.lo),
                                                  resize::Load(bottom + ix.hi), ix.frac, fy));
        }
      }
    }
    return true;
  }
};

} // namespace NCS

namespace NSC {

template <typename E>
class ImplRefCnnNearestResize2D final : public ImplRefCnnResize2D<2> {
 public:
  bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels,
             int srcRowStride, int dstRowStride, int srcInnerStride, int dstInnerStride,
             bool alignCorners, bool halfPixel) const override {
    if (src == nullptr || dst == nullptr) return false;
    if (outH < 1 || outW < 1 || channels < 1) return true;
    std::vector<int> ys(static_cast<size_t>(outH) + 1);
    std::vector<int> xs(static_cast<size_t>(outW) + 1);
    NearestResizeHelper::FillCachedCoords(ys.data(), inH, outH, ResizeScale(inH, outH, alignCorners),
                                          alignCorners, halfPixel);
    NearestResizeHelper::FillCachedCoords(xs.data(), inW, outW, ResizeScale(inW, outW, alignCorners),
                                          alignCorners, halfPixel);
    using B = resize::Bits<E>;
    const auto* s = static_cast<const B*>(src);
    auto* d = static_cast<B*>(dst);
    for (int y = 0; y < outH; ++y) {
      const B* row = s + static_cast<int64_t>(ys[y]) * srcRowStride;
      B* outRow = d + static_cast<int64_t>(y) * dstRowStride;
      for (int x = 0; x < outW; ++x) {
        const B* pixel = row + static_cast<int64_t>(xs[x]) * srcInnerStride;
        B* outPixel = outRow + static_cast<int64_t>(x) * dstInnerStride;
        for (int c = 0; c < channels; ++c) outPixel[c] = pixel[c];
      }
    }
    return true;
  }
};

template <typename E>
class ImplRefCnnBilinearResize2D final : public ImplRefCnnResize2D<2> {
 public:
  bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels,
             int srcRowStride, int dstRowStride, int srcInnerStride, int dstInnerStride,
             bool alignCorners, bool halfPixel) const override {
    if (src == nullptr || dst == nullptr) return false;
    if (outH < 1 || outW < 1 || channels < 1) return true;
    using Interp = BilinearResizeHelper::CachedInterp;
    std::vector<Interp> ys(static_cast<size_t>(outH) + 1);
    std::vector<Interp> xs(static_cast<size_t>(outW) + 1);
    BilinearResizeHelper::FillCachedInterps(ys.data(), inH, outH,
                                            ResizeScale(inH, outH, alignCorners), halfPixel);
    BilinearResizeHelper::FillCachedInterps(xs.data(), inW, outW,
                                            ResizeScale(inW, outW, alignCorners), halfPixel);
    const auto* s = static_cast<const E*>(src);
    auto* d = static_cast<E*>(dst);
    for (int y = 0; y < outH; ++y) {
      const E* top = s + static_cast<int64_t>(ys[y].lo) * srcRowStride;
      const E* bottom = s + static_cast<int64_t>(ys[y].hi) * srcRowStride;
      const float fy = ys[y].frac;
      E* outRow = d + static_cast<int64_t>(y) * dstRowStride;
      for (int x = 0; x < outW; ++x) {
        const Interp& ix = xs[x];
        const int64_t lo = static_cast<int64_t>(ix.lo) * srcInnerStride;
        const int64_t hi = static_cast<int64_t>(ix.hi) * srcInnerStride;
        E* outPixel = outRow + static_cast<int64_t>(x) * dstInnerStride;
        for (int c = 0; c < channels; ++c) {
          resize::Store(outPixel + c,
                        resize::Blend(resize::Load(top + lo + c), resize::Load(top + hi + c),
                                      resize::Load(bottom + lo + c), resize::Load(bottom + hi + c),
                                      ix.frac, fy));
        }
      }
    }
    return true;
  }
};

} // namespace NSC

namespace resize {

// The driver of both layouts: rank-4 dense tensors of the element type, the
// same batch and channel counts (the output's come from the graph; a smaller
// output would be overrun), then one strategy call per image.
template <int L, typename E>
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
                        dst + static_cast<int64_t>(n) * out.Strides()[0], is[hAxis], is[wAxis],
                        os[hAxis], os[wAxis], is[cAxis], in.Strides()[hAxis], out.Strides()[hAxis],
                        in.Strides()[innerAxis], out.Strides()[innerAxis], alignCorners,
                        halfPixel)) {
      return false;
    }
  }
  return true;
}

} // namespace resize

template <typename E>
bool Resize2DImplNCS(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                     const ImplRefCnnResize2D<1>& strategy) {
  return resize::RunResize2D<1, E>(out, in, alignCorners, halfPixel, strategy);
}

template <typename E>
bool Resize2DImplNSC(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                     const ImplRefCnnResize2D<2>& strategy) {
  return resize::RunResize2D<2, E>(out, in, alignCorners, halfPixel, strategy);
}

template <int L, typename E>
std::unique_ptr<ImplRefCnnResize2D<L>> MakeResize2DStrategy(int resizeKind) {
  if (resizeKind == 0) {
    if constexpr (L == 1) return std::make_unique<NCS::ImplRefCnnNearestResize2D<E>>();
    else return std::make_unique<NSC::ImplRefCnnNearestResize2D<E>>();
  }
  if (resizeKind == 1) {
    if constexpr (L == 1) return std::make_unique<NCS::ImplRefCnnBilinearResize2D<E>>();
    else return std::make_unique<NSC::ImplRefCnnBilinearResize2D<E>>();
  }
  return nullptr;
}

template <int L, typename T>
bool RefCnnResize2D<L, T>::Create(const Params& params) {
  mpStrategy = MakeResize2DStrategy<L, typename RefElement<T>::Native>(params.resizeKind);
  if (!mpStrategy) return false;
  mParams = params;
  return true;
}

template <int L, typename T>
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

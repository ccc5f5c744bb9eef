/*
 * Reference crop-and-resize for three layouts. Each box picks an image by index, maps its
 * coordinates y1, x1, y2, x2 to source rows and columns through the helpers' cached coordinates,
 * and samples them by nearest or bilinear. Points that fall outside the image get the
 * extrapolation value. Create chooses a strategy object by resize kind. Execute passes through
 * RunCropAndResize, which validates the tensors, loops over the boxes and hands each box's image
 * and crop base pointers and strides to the strategy's Apply. Apply fills a BoxWalk, and CropBox
 * dispatches to CropNearest or CropBilinear, which share one walk order; Execute fails unless
 * Create succeeded.
 */
#pragma once

// Template bodies of the reference crop-and-resize, instantiated for fp32 in
// URefCnnCropResize.cpp and for fp16 in URefCnnCropResize_h.cpp.

#include "DNN/Reference/Impl/General/Resize2D.h"
#include "DNN/Reference/URefCnnCropResize.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

#include <cstring>
#include <vector>

namespace kova {
namespace uref {

namespace cropresize {

// One box over [outer][row][column][lanes]: NCS has the channels outer and
// one lane, NSC one outer step and the channels as lanes, NCScB the blocks
// outer and the block's lanes. Rows or columns outside the image are filled
// without reading the source.
struct BoxWalk {
    // These are the source and crop sizes in pixels, which the coordinate caches are built from.
    int inH, inW, outH, outW;
    // The lanes of a pixel are adjacent elements, read and written with unit step. The outer count
    // is the number of channels, blocks, or 1.
    int outer, lanes;
    // All strides count elements, not bytes, because they offset typed pointers.
    int64_t srcOuter, dstOuter, srcRow, dstRow, srcPixel, dstPixel;
};

template<typename E>
void CropNearest(const void* src, void* dst, const BoxWalk& w, float y1, float x1, float y2, float x2,
                 float extrapolationValue) {
    using B = resize::Bits<E>;
    using Coord = CropAndNearestResizeHelper::CachedCoord;
    // Coordinates are computed once per output row and once per output column, so the pixel loop
    // only looks them up.
    std::vector<Coord> rows(static_cast<size_t>(w.outH));
    std::vector<Coord> cols(static_cast<size_t>(w.outW));
    CropAndNearestResizeHelper::FillCachedCoords(rows.data(), w.inH, w.outH, y1, y2);
    CropAndNearestResizeHelper::FillCachedCoords(cols.data(), w.inW, w.outW, x1, x2);
    // The fill is converted to E once and then copied bit for bit into the B form that the nearest
    // walk moves, so pixels are copied as raw values.
    const E fillValue = static_cast<E>(extrapolationValue);
    B fill;
    std::memcpy(&fill, &fillValue, sizeof(B));
    const auto* s = static_cast<const B*>(src);
    auto* d = static_cast<B*>(dst);
    for (int o = 0; o < w.outer; ++o) {
        for (int y = 0; y < w.outH; ++y) {
            B* outRow = d + o * w.dstOuter + y * w.dstRow;
            // This row pointer is only dereferenced for pixels that lie inside the image on both
            // axes.
            const B* inRow = s + o * w.srcOuter + static_cast<int64_t>(rows[y].index) * w.srcRow;
            for (int x = 0; x < w.outW; ++x) {
                B* px = outRow + x * w.dstPixel;
                // A pixel outside on either axis gets the fill on every lane. For example, an
                // inside row with an outside column is still filled.
                if (rows[y].outside || cols[x].outside) {
                    for (int l = 0; l < w.lanes; ++l) px[l] = fill;
                    continue;
                }
                const B* in = inRow + static_cast<int64_t>(cols[x].index) * w.srcPixel;
                for (int l = 0; l < w.lanes; ++l) px[l] = in[l];
            }
        }
    }
}

template<typename E>
void CropBilinear(const void* src, void* dst, const BoxWalk& w, float y1, float x1, float y2, float x2,
                  float extrapolationValue) {
    using Coord = CropAndBilinearResizeHelper::CachedCoord;
    std::vector<Coord> rows(static_cast<size_t>(w.outH));
    std::vector<Coord> cols(static_cast<size_t>(w.outW));
    // Each cached coordinate holds the two neighbouring source indices lo and hi, the weight frac
    // between them, and an outside flag.
    CropAndBilinearResizeHelper::FillCachedCoords(rows.data(), w.inH, w.outH, y1, y2);
    CropAndBilinearResizeHelper::FillCachedCoords(cols.data(), w.inW, w.outW, x1, x2);
    const E fill = static_cast<E>(extrapolationValue);
    const auto* s = static_cast<const E*>(src);
    auto* d = static_cast<E*>(dst);
    for (int o = 0; o < w.outer; ++o) {
        for (int y = 0; y < w.outH; ++y) {
            E* outRow = d + o * w.dstOuter + y * w.dstRow;
            const Coord& r = rows[y];
            // Both rows come from the box's image plane o. They are read only when the pixel is
            // inside on both axes.
            const E* top = s + o * w.srcOuter + static_cast<int64_t>(r.lo) * w.srcRow;
            const E* bottom = s + o * w.srcOuter + static_cast<int64_t>(r.hi) * w.srcRow;
            for (int x = 0; x < w.outW; ++x) {
                E* px = outRow + x * w.dstPixel;
                const Coord& c = cols[x];
                if (r.outside || c.outside) {
                    for (int l = 0; l < w.lanes; ++l) px[l] = fill;
                    continue;
                }
                const int64_t lo = static_cast<int64_t>(c.lo) * w.srcPixel;
                const int64_t hi = static_cast<int64_t>(c.hi) * w.srcPixel;
                for (int l = 0; l < w.lanes; ++l) {
                    // The four neighbours go to Blend top-lo, top-hi, bottom-lo, bottom-hi, with
                    // the column weight c.frac and the row weight r.frac. Load and Store move
                    // values between E and Blend's form.
                    resize::Store(px + l, resize::Blend(resize::Load(top + lo + l), resize::Load(top + hi + l),
                                                        resize::Load(bottom + lo + l), resize::Load(bottom + hi + l),
                                                        c.frac, r.frac));
                }
            }
        }
    }
}

template<typename E, bool Bilinear>
bool CropBox(const void* src, void* dst, const BoxWalk& w, float y1, float x1, float y2, float x2,
             float extrapolationValue) {
    // Null buffers fail. Any empty count succeeds with nothing written; for example, outW 0
    // returns true.
    if (src == nullptr || dst == nullptr) return false;
    if (w.outH < 1 || w.outW < 1 || w.outer < 1 || w.lanes < 1) return true;
    if (Bilinear) {
        CropBilinear<E>(src, dst, w, y1, x1, y2, x2, extrapolationValue);
    } else {
        CropNearest<E>(src, dst, w, y1, x1, y2, x2, extrapolationValue);
    }
    return true;
}

// The plane families: NCS walks the channels outermost (inner strides are
// channel-plane strides, one lane), NSC one outer step with the channels as
// the lanes of a pixel.
template<int L, typename E, bool Bilinear>
class PlaneStrategy : public ImplRefCnnCropAndResize<L> {
public:
    bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels, int srcRowStride,
               int dstRowStride, int srcInnerStride, int dstInnerStride, float y1, float x1, float y2, float x2,
               float extrapolationValue) const override {
        // The row strides are always the given ones; the family branch below sets the outer, lane
        // and pixel fields.
        BoxWalk w{inH, inW, outH, outW, 0, 0, 0, 0, srcRowStride, dstRowStride, 0, 0};
        // For NCS each channel is its own outer step with pixels at unit stride. For example, a
        // contiguous 3x4x5 image has channel stride 20, row stride 5 and pixel stride 1.
        if (L == 1) {
            w.outer = channels;
            w.lanes = 1;
            w.srcOuter = srcInnerStride;
            w.dstOuter = dstInnerStride;
            w.srcPixel = 1;
            w.dstPixel = 1;
        } else {
            // For NSC the single outer step leaves the outer strides at 0. The channels are
            // adjacent lanes, so a contiguous 4x5x3 image has row stride 15, pixel stride 3 and 3
            // lanes.
            w.outer = 1;
            w.lanes = channels;
            w.srcPixel = srcInnerStride;
            w.dstPixel = dstInnerStride;
        }
        return CropBox<E, Bilinear>(src, dst, w, y1, x1, y2, x2, extrapolationValue);
    }
};

template<typename E, bool Bilinear>
class BlockedStrategy : public ImplRefCnnCropAndResize<7> {
public:
    bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int blocks, int blockSize,
               int srcBlockStride, int dstBlockStride, int srcRowStride, int dstRowStride, int srcPixelStride,
               int dstPixelStride, float y1, float x1, float y2, float x2, float extrapolationValue) const override {
        // Blocks are the outer steps, at the block stride. The block's elements are the adjacent
        // lanes of each pixel.
        const BoxWalk w{inH,          inW,          outH,           outW,
                        blocks,       blockSize,    srcBlockStride, dstBlockStride,
                        srcRowStride, dstRowStride, srcPixelStride, dstPixelStride};
        return CropBox<E, Bilinear>(src, dst, w, y1, x1, y2, x2, extrapolationValue);
    }
};

// The axes of each family: batch 0, then channel (or block), row, column
// and, for NCScB, the lane axis.
template<int L>
struct Axes;
template<>
struct Axes<1> {
    static constexpr int rank = 4, c = 1, h = 2, w = 3;
};
template<>
struct Axes<2> {
    // NSC is stored as batch, row, column, channel.
    static constexpr int rank = 4, c = 3, h = 1, w = 2;
};
template<>
struct Axes<7> {
    // NCScB is stored as batch, block, row, column, lane; c names the block axis.
    static constexpr int rank = 5, c = 1, h = 2, w = 3;
};

template<int L, typename E>
bool RunCropAndResize(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices,
                      int cropH, int cropW, float extrapolationValue, bool dynamicCropSize,
                      const ImplRefCnnCropAndResize<L>& strategy) {
    using A = Axes<L>;
    if (!RefCnnCropAndResizeParams::Validate(out, images, boxes, boxIndices)) return false;
    // The rank must fit the family: 4 for NCS and NSC, 5 for NCScB.
    if (images.Rank() != A::rank || out.Rank() != A::rank) return false;
    // Only the images and the output are checked against E here. Boxes are read as float and
    // indices as int32.
    if (!AllOfKind({&images, &out}, NativeKind<E>())) return false;
    const TensorShape& is = images.Shape();
    const TensorShape& os = out.Shape();
    // The channel count, or for NCScB the block count and block size, must match, because crops
    // copy channels one to one.
    if (is[A::c] != os[A::c] || (L == 7 && is[4] != os[4])) return false;
    // With a fixed size, cropH 7 and cropW 7 accept a 7x7 output and refuse 8x8. With a dynamic
    // size, the output's own shape is the crop size.
    if (!dynamicCropSize && (os[A::h] != cropH || os[A::w] != cropW)) return false;
    // Crop k is written at output batch k, so the output's batch extent must cover every box.
    const int numBoxes = boxes.Shape()[0];
    const int N = is[0];
    const auto* box = boxes.DataAs<const float>();
    const auto* index = boxIndices.DataAs<const int32_t>();
    const auto* src = static_cast<const E*>(images.Data());
    auto* dst = static_cast<E*>(out.Data());
    const auto& ist = images.Strides();
    const auto& ost = out.Strides();
    for (int k = 0; k < numBoxes; ++k) {
        const int b = index[k];
        // A bad index stops the loop with the earlier crops already written. For example, with N 2
        // an index of 2 returns false.
        if (b < 0 || b >= N) return false;
        const E* image = src + static_cast<int64_t>(b) * ist[0];
        E* crop = dst + static_cast<int64_t>(k) * ost[0];
        const float* bx = box + 4 * static_cast<int64_t>(k);
        bool done;
        if constexpr (L == 7) {
            // NCScB arguments: rows is[2], columns is[3], blocks is[1], block size is[4], with
            // block, row and pixel strides taken from axes 1, 2 and 3.
            done = strategy.Apply(image, crop, is[2], is[3], os[2], os[3], is[1], is[4], ist[1], ost[1], ist[2], ost[2],
                                  ist[3], ost[3], bx[0], bx[1], bx[2], bx[3], extrapolationValue);
        } else {
            // This is the stride Apply calls inner: the channel axis 1 for NCS, and the column
            // axis 2 for NSC, where it is the pixel stride.
            constexpr int inner = L == 1 ? 1 : 2;
            done = strategy.Apply(image, crop, is[A::h], is[A::w], os[A::h], os[A::w], is[A::c], ist[A::h], ost[A::h],
                                  ist[inner], ost[inner], bx[0], bx[1], bx[2], bx[3], extrapolationValue);
        }
        if (!done) return false;
    }
    return true;
}

} // namespace cropresize

namespace NCS {
template<typename E>
class ImplRefCnnCropAndResizeNearest final : public cropresize::PlaneStrategy<1, E, false> {};
template<typename E>
class ImplRefCnnCropAndResizeBilinear final : public cropresize::PlaneStrategy<1, E, true> {};
} // namespace NCS
namespace NSC {
template<typename E>
class ImplRefCnnCropAndResizeNearest final : public cropresize::PlaneStrategy<2, E, false> {};
template<typename E>
class ImplRefCnnCropAndResizeBilinear final : public cropresize::PlaneStrategy<2, E, true> {};
} // namespace NSC
namespace NCScB {
template<typename E>
class ImplRefCnnCropAndResizeNearest final : public cropresize::BlockedStrategy<E, false> {};
template<typename E>
class ImplRefCnnCropAndResizeBilinear final : public cropresize::BlockedStrategy<E, true> {};
} // namespace NCScB

template<typename E>
bool CropAndResizeImplNCS(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices,
                          int cropH, int cropW, float extrapolationValue, bool dynamicCropSize,
                          const ImplRefCnnCropAndResize<1>& strategy) {
    return cropresize::RunCropAndResize<1, E>(out, images, boxes, boxIndices, cropH, cropW, extrapolationValue,
                                              dynamicCropSize, strategy);
}

template<typename E>
bool CropAndResizeImplNSC(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices,
                          int cropH, int cropW, float extrapolationValue, bool dynamicCropSize,
                          const ImplRefCnnCropAndResize<2>& strategy) {
    return cropresize::RunCropAndResize<2, E>(out, images, boxes, boxIndices, cropH, cropW, extrapolationValue,
                                              dynamicCropSize, strategy);
}

template<typename E>
bool CropAndResizeImplNCScB(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes,
                            const CPUTensor& boxIndices, int cropH, int cropW, float extrapolationValue,
                            bool dynamicCropSize, const ImplRefCnnCropAndResize<7>& strategy) {
    return cropresize::RunCropAndResize<7, E>(out, images, boxes, boxIndices, cropH, cropW, extrapolationValue,
                                              dynamicCropSize, strategy);
}

template<int L, typename E>
std::unique_ptr<ImplRefCnnCropAndResize<L>> MakeCropAndResizeStrategy(int resizeKind) {
    // Kind 0 selects nearest and kind 1 bilinear. Any other kind gives null, which makes Create
    // fail.
    if (resizeKind != 0 && resizeKind != 1) return nullptr;
    const bool bilinear = resizeKind == 1;
    if constexpr (L == 1) {
        if (bilinear) return std::make_unique<NCS::ImplRefCnnCropAndResizeBilinear<E>>();
        return std::make_unique<NCS::ImplRefCnnCropAndResizeNearest<E>>();
    } else if constexpr (L == 2) {
        if (bilinear) return std::make_unique<NSC::ImplRefCnnCropAndResizeBilinear<E>>();
        return std::make_unique<NSC::ImplRefCnnCropAndResizeNearest<E>>();
    } else {
        if (bilinear) return std::make_unique<NCScB::ImplRefCnnCropAndResizeBilinear<E>>();
        return std::make_unique<NCScB::ImplRefCnnCropAndResizeNearest<E>>();
    }
}

template<int L, typename T>
bool RefCnnCropAndResize<L, T>::Create(const Params& params) {
    mpStrategy = MakeCropAndResizeStrategy<L, typename RefElement<T>::Native>(params.resizeKind);
    // On failure the strategy has already been set to null, so a later Execute returns false
    // instead of using a strategy from an earlier Create.
    if (!mpStrategy) return false;
    // The parameters are stored only after a strategy exists.
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnCropAndResize<L, T>::Execute(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes,
                                        const CPUTensor& boxIndices) const {
    // Execute before a successful Create is refused.
    if (!mpStrategy) return false;
    using E = typename RefElement<T>::Native;
    const Params& p = mParams;
    if constexpr (L == 1) {
        return CropAndResizeImplNCS<E>(out, images, boxes, boxIndices, p.cropH, p.cropW, p.extrapolationValue,
                                       p.dynamicCropSize, *mpStrategy);
    } else if constexpr (L == 2) {
        return CropAndResizeImplNSC<E>(out, images, boxes, boxIndices, p.cropH, p.cropW, p.extrapolationValue,
                                       p.dynamicCropSize, *mpStrategy);
    } else {
        return CropAndResizeImplNCScB<E>(out, images, boxes, boxIndices, p.cropH, p.cropW, p.extrapolationValue,
                                         p.dynamicCropSize, *mpStrategy);
    }
}

} // namespace uref
} // namespace kova

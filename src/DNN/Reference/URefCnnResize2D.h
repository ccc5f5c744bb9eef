#pragma once

// Reference two-dimensional resize: nearest-neighbour or bilinear resampling
// of the height and width of rank-4 fp32 or fp16 tensors, channel-first
// (L = 1, [N, C, H, W]) or channel-last (L = 2, [N, H, W, C]). The output
// size is the output tensor's; the graph's shape inference derived it.
//
// Coordinates, per axis, with scale = (in - a) / (out - a), a = 1 when
// corners are aligned and out > 1 (else 0; an aligned output of one
// position has scale = in):
//   nearest:  p = (i + 0.5)·scale with half-pixel centres, else i·scale;
//             rounded half away from zero with aligned corners, else
//             floored; clamped into the input.
//   bilinear: s = (i + 0.5)·scale - 0.5 with half-pixel centres, else
//             i·scale; lo = floor(s), hi = ceil(s), weight s - floor(s), both
//             samples clamped into the input (edge samples repeat).
// Unlike ONNX Resize, the scale always comes from the two sizes (never from
// a given scale factor), and half-pixel nearest sampling floors instead of
// rounding (TensorFlow's half_pixel_for_nn rule).
//
// An object owns one strategy, chosen by the resize kind when it is created,
// that resamples one image; the coordinate mapping is computed once per axis
// and image, and the pixel loops only index those caches.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

#include <memory>

namespace kova {
namespace uref {

struct RefCnnResize2DParams {
    int resizeKind = 0; // 0 Nearest, 1 Bilinear
    bool alignCorners = false;
    bool halfPixel = false;
    RefCnnResize2DParams() = default;
    explicit RefCnnResize2DParams(const dnn::DnnOpResize2DParams& op)
        : resizeKind(op.resizeKind), alignCorners(op.alignCorners != 0), halfPixel(op.halfPixel != 0) {}
};

// Scale of one axis, in single precision.
float ResizeScale(int inSize, int outSize, bool alignCorners);

struct NearestResizeHelper {
    // Writes outSize source indices.
    static void FillCachedCoords(int* coords, int inSize, int outSize, float scale, bool alignCorners, bool halfPixel);
};

struct BilinearResizeHelper {
    struct CachedInterp {
        int lo;     // lower source index
        int hi;     // upper source index
        float frac; // weight of the upper sample
    };
    // Writes outSize + 1 records, the last {0, 0, 0}; room for them is the
    // caller's.
    static void FillCachedInterps(CachedInterp* interps, int inSize, int outSize, float scale, bool halfPixel);
};

// Resamples one image. Strides count elements; the inner strides are the
// channel-plane distance (NCS) or the pixel distance (NSC). False only for
// a null pointer.
template<int L>
class ImplRefCnnResize2D {
public:
    virtual ~ImplRefCnnResize2D() = default;
    virtual bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels, int srcRowStride,
                       int dstRowStride, int srcInnerStride, int dstInnerStride, bool alignCorners,
                       bool halfPixel) const = 0;
};

// The eight strategies: E is float or the native half type.
namespace NCS {
template<typename E>
class ImplRefCnnNearestResize2D;
template<typename E>
class ImplRefCnnBilinearResize2D;
} // namespace NCS
namespace NSC {
template<typename E>
class ImplRefCnnNearestResize2D;
template<typename E>
class ImplRefCnnBilinearResize2D;
} // namespace NSC

// The per-layout drivers: check the tensors, then run the strategy over the
// batch. E is float or the native half type.
template<typename E>
bool Resize2DImplNCS(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                     const ImplRefCnnResize2D<1>& strategy);
template<typename E>
bool Resize2DImplNSC(CPUTensor& out, const CPUTensor& in, bool alignCorners, bool halfPixel,
                     const ImplRefCnnResize2D<2>& strategy);

// Makes the strategy of a layout, element type and resize kind; null for a
// kind other than 0 and 1.
template<int L, typename E>
std::unique_ptr<ImplRefCnnResize2D<L>> MakeResize2DStrategy(int resizeKind);

// T is float or KvFloat::Float16.
template<int L, typename T>
class RefCnnResize2D {
public:
    using Params = RefCnnResize2DParams;

    // Replaces the strategy; false, with no strategy and the parameters left
    // as they were, for a resize kind other than 0 and 1.
    bool Create(const Params& params);
    void Destroy() { mpStrategy.reset(); }
    const Params& GetParams() const { return mParams; }

    // False without a strategy, for tensors not created, not of rank 4, not of
    // T's data kind or not dense, and for an output whose batch or channel
    // size differs from the input's. A batch without images is done.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    std::unique_ptr<ImplRefCnnResize2D<L>> mpStrategy;
    Params mParams;
};

extern template class RefCnnResize2D<1, float>;
extern template class RefCnnResize2D<2, float>;
extern template class RefCnnResize2D<1, KvFloat::Float16>;
extern template class RefCnnResize2D<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

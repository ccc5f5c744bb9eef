#pragma once

// Reference crop-and-resize (TensorFlow's CropAndResize): for every box of a
// list, a region given in normalised coordinates is cut out of one image of
// the batch and resampled, nearest or bilinear, to the crop height and
// width; samples outside the image get the extrapolation value. One output
// image per box. Layout families: 1 NCS [N, C, H, W], 2 NSC [N, H, W, C],
// 7 NCScB [N, C/B, H, W, B] (padding lanes are sampled like channels).
//
// Box k is y1, x1, y2, x2 (fp32, 0 the first row or column, 1 the last;
// y1 > y2 or x1 > x2 mirrors the crop); box index k (s32) names its image.
// With last = in - 1, output position j of an axis samples
//   p = y1·last + j·(y2 - y1)·last / (out - 1)   (out > 1)
//   p = (y1 + y2) / 2 · last                     (out = 1)
// and lies outside the image unless 0 <= p <= last (a NaN box coordinate
// gives positions outside).

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

#include <memory>

namespace kova {
namespace uref {

struct RefCnnCropAndResizeParams {
    int resizeKind = 0;           // 0 Nearest, 1 Bilinear
    bool dynamicCropSize = false; // the output size is not compared with cropH, cropW
    int cropH = 0;
    int cropW = 0;
    float extrapolationValue = 0.0f;

    RefCnnCropAndResizeParams() = default;
    explicit RefCnnCropAndResizeParams(const dnn::DnnOpCropAndResizeParams& op)
        : resizeKind(op.resizeKind), dynamicCropSize(op.useDynamicCropSize != 0), cropH(op.cropH), cropW(op.cropW),
          extrapolationValue(op.extrapolationValue) {}

    // The checks every layout shares, in order: boxes and box indices have
    // memory, fp32 of rank 2 and s32 of rank 1, dense, as many boxes as
    // indices, 4 values per box; images and output have memory, one data kind,
    // dense; the output has rank 4 or more and one image per box.
    static bool Validate(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices);
};

struct CropAndNearestResizeHelper {
    struct CachedCoord {
        int index;    // source index; 0 when outside
        bool outside; // the position lies outside the image
    };
    // Writes outSize records for an axis of inSize samples and box ends c, d.
    static void FillCachedCoords(CachedCoord* coords, int inSize, int outSize, float c, float d);
};

struct CropAndBilinearResizeHelper {
    struct CachedCoord {
        int lo;       // lower source index
        int hi;       // upper source index
        float frac;   // weight of the upper sample
        bool outside; // {0, 0, 0, true} outside the image
    };
    static void FillCachedCoords(CachedCoord* coords, int inSize, int outSize, float c, float d);
};

// Crops and resizes one box. Strides count elements. False only for a null
// pointer.
template<int L>
class ImplRefCnnCropAndResize {
public:
    virtual ~ImplRefCnnCropAndResize() = default;
    // NCS: the inner strides are channel-plane strides; NSC: pixel strides.
    virtual bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int channels, int srcRowStride,
                       int dstRowStride, int srcInnerStride, int dstInnerStride, float y1, float x1, float y2, float x2,
                       float extrapolationValue) const = 0;
};

template<>
class ImplRefCnnCropAndResize<7> {
public:
    virtual ~ImplRefCnnCropAndResize() = default;
    virtual bool Apply(const void* src, void* dst, int inH, int inW, int outH, int outW, int blocks, int blockSize,
                       int srcBlockStride, int dstBlockStride, int srcRowStride, int dstRowStride, int srcPixelStride,
                       int dstPixelStride, float y1, float x1, float y2, float x2, float extrapolationValue) const = 0;
};

// Drivers: Validate, then the family's rank and the element type's data
// kind, equal channels (block count and size for NCScB), the declared crop
// size unless it is dynamic; then one strategy call per box. A box index
// outside [0, N) fails the call with the earlier boxes written. E is float
// or the native half type.
template<typename E>
bool CropAndResizeImplNCS(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices,
                          int cropH, int cropW, float extrapolationValue, bool dynamicCropSize,
                          const ImplRefCnnCropAndResize<1>& strategy);
template<typename E>
bool CropAndResizeImplNSC(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices,
                          int cropH, int cropW, float extrapolationValue, bool dynamicCropSize,
                          const ImplRefCnnCropAndResize<2>& strategy);
template<typename E>
bool CropAndResizeImplNCScB(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes,
                            const CPUTensor& boxIndices, int cropH, int cropW, float extrapolationValue,
                            bool dynamicCropSize, const ImplRefCnnCropAndResize<7>& strategy);

// The strategy of a layout, element type and resize kind; null for a kind
// other than 0 and 1.
template<int L, typename E>
std::unique_ptr<ImplRefCnnCropAndResize<L>> MakeCropAndResizeStrategy(int resizeKind);

// T is float or KvFloat::Float16.
template<int L, typename T>
class RefCnnCropAndResize {
public:
    using Params = RefCnnCropAndResizeParams;

    // Replaces the strategy; false, with no strategy and the parameters left
    // as they were, for a resize kind other than 0 and 1.
    bool Create(const Params& params);
    void Destroy() { mpStrategy.reset(); }
    const Params& GetParams() const { return mParams; }

    bool Execute(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes, const CPUTensor& boxIndices) const;

private:
    std::unique_ptr<ImplRefCnnCropAndResize<L>> mpStrategy;
    Params mParams;
};

extern template class RefCnnCropAndResize<1, float>;
extern template class RefCnnCropAndResize<2, float>;
extern template class RefCnnCropAndResize<7, float>;
extern template class RefCnnCropAndResize<1, KvFloat::Float16>;
extern template class RefCnnCropAndResize<2, KvFloat::Float16>;
extern template class RefCnnCropAndResize<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova

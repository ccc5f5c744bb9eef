#pragma once

// CropAndResize on fp32 NHWC images with NEON: every box cuts a normalised
// rectangle (y1, x1, y2, x2; 0 the first pixel, 1 the last) out of the image
// its box index names and resamples it, nearest or bilinear, to the output's
// crop size; positions outside the image take the extrapolation value. The
// sample positions are those of the reference crop-and-resize
// (uref::CropAndNearestResizeHelper, uref::CropAndBilinearResizeHelper), so
// the results equal the reference's bit for bit.
//
// The boxes are cut into one contiguous chunk per kernel thread. The
// strategies hold no state: each parallel iteration takes its coordinate
// records from the run's scratch allocator of its own parallel thread, so
// sessions of one compiled model may run the kernel at the same time, and a
// steady run allocates nothing. Every box index is checked against the batch
// before any crop is written.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

namespace kova {
namespace dnn {
namespace ArmNSC {

// Resamples one box. Strides count elements; the channels of a pixel are
// contiguous. `scratch` holds at least ScratchBytes(outH, outW) bytes,
// 8-byte aligned, for the row and column records.
class ImplCropAndResize {
public:
    virtual ~ImplCropAndResize() = default;
    virtual size_t ScratchBytes(int outH, int outW) const = 0;
    virtual void Apply(void* scratch, const float* src, float* dst, int inH, int inW, int outH, int outW, int channels,
                       int64_t inStrideH, int64_t outStrideH, int64_t inStrideW, int64_t outStrideW, float y1,
                       float x1, float y2, float x2, float extrapolationValue) const = 0;
};

// Copies the nearest source pixel whole.
class ImplCropAndResizeNearest final : public ImplCropAndResize {
public:
    size_t ScratchBytes(int outH, int outW) const override;
    void Apply(void* scratch, const float* src, float* dst, int inH, int inW, int outH, int outW, int channels,
               int64_t inStrideH, int64_t outStrideH, int64_t inStrideW, int64_t outStrideW, float y1, float x1,
               float y2, float x2, float extrapolationValue) const override;
};

// Blends four source pixels, four channels per vector step, the rest one at
// a time with the same fused multiply-adds (every channel gives the same
// result): top = (tr - tl)·xf + tl, d = (br - bl)·xf + (bl - top),
// out = d·yf + top.
class ImplCropAndResizeBilinear final : public ImplCropAndResize {
public:
    size_t ScratchBytes(int outH, int outW) const override;
    void Apply(void* scratch, const float* src, float* dst, int inH, int inW, int outH, int outW, int channels,
               int64_t inStrideH, int64_t outStrideH, int64_t inStrideW, int64_t outStrideW, float y1, float x1,
               float y2, float x2, float extrapolationValue) const override;
};

// The boxes iteration `t` of `threads` handles among `boxes`: [begin, end)
// with chunk = ceil(boxes / threads), begin = min(t·chunk, boxes).
struct CropBoxChunk {
    int begin = 0;
    int end = 0;
};
CropBoxChunk CropBoxChunkOf(int t, int threads, int boxes);

class KerCropAndResize2D : public DnnKernel<OperatorKindCropAndResize, 0> {
public:
    // False for an input count other than 3 (4 with a crop-size input) and
    // for images or output that are not fp32.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log and before any crop is written: images or output
    // not 4-D, other channels, an output size other than the crop size
    // (without a crop-size input), boxes that are not fp32 [B, 4] or box
    // indices that are not B int32 values, a channel stride other than 1, a
    // box index outside [0, N), no scratch allocator for the run.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    std::unique_ptr<ImplCropAndResize> mpStrategy;
    int mResizeKind = 0;
    bool mDynamicCropSize = false;
    int mCropH = 0;
    int mCropW = 0;
    float mExtrapolationValue = 0.0f;
};

KOVA_ARM_FP32_REGISTERER(OperatorKindCropAndResize, KerCropAndResize2D)

} // namespace ArmNSC
} // namespace dnn
} // namespace kova

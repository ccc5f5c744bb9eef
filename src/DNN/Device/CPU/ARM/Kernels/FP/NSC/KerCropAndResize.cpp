/*
 * Compile checks the input count and the fp32 kinds, keeps the crop parameters and picks the
 * nearest or the bilinear strategy. Execute checks the run's shapes, the boxes and the indices,
 * then gives each parallel iteration one contiguous chunk of boxes. Each iteration allocates one
 * block of row and column records from its own scratch allocator and reuses it for every box in
 * its chunk. For each box, the strategy fills the records through the reference helpers and then
 * copies or blends each output pixel.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerCropAndResize.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "DNN/KvDnnWorkspace.h"
#include "DNN/Reference/URefCnnCropResize.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBilinearBlend.h"

namespace kova {
namespace dnn {
namespace ArmNSC {

namespace {

// Writes `channels` copies of `value` at each of `pixels` pixels spaced `pixelStride` elements
// apart; a count of zero or less writes nothing.
void FillPixels(float* first, int pixels, int64_t pixelStride, int channels, float value) {
    for (int x = 0; x < pixels; ++x) std::fill_n(first + x * pixelStride, channels, value);
}

// The records of one box, rows first, in the scratch the caller hands over.
template<typename Record>
size_t RecordBytes(int outH, int outW) {
    // Negative sizes count as zero, so the sum cannot wrap. For example, outH 3 and outW 5 give 8
    // records: the 3 row records first, then the 5 column records.
    return (static_cast<size_t>(std::max(outH, 0)) + static_cast<size_t>(std::max(outW, 0))) * sizeof(Record);
}

} // namespace

size_t ImplCropAndResizeNearest::ScratchBytes(int outH, int outW) const {
    return RecordBytes<uref::CropAndNearestResizeHelper::CachedCoord>(outH, outW);
}

void ImplCropAndResizeNearest::Apply(void* scratch, const float* src, float* dst, int inH, int inW, int outH,
                                     int outW, int channels, int64_t inStrideH, int64_t outStrideH, int64_t inStrideW,
                                     int64_t outStrideW, float y1, float x1, float y2, float x2,
                                     float extrapolationValue) const {
    using Coord = uref::CropAndNearestResizeHelper::CachedCoord;
    // The first outH records are the rows and the column records follow them, the same layout that
    // RecordBytes sizes.
    Coord* rows = static_cast<Coord*>(scratch);
    Coord* cols = rows + outH;
    // The rows are mapped over the box's y1..y2 and inH, the columns over x1..x2 and inW; the loop
    // below reads only each record's `outside` flag and `index`.
    uref::CropAndNearestResizeHelper::FillCachedCoords(rows, inH, outH, y1, y2);
    uref::CropAndNearestResizeHelper::FillCachedCoords(cols, inW, outW, x1, x2);
    // Execute has checked that the channel stride is 1, so one memcpy of this size copies a whole
    // pixel.
    const size_t pixelBytes = static_cast<size_t>(channels) * sizeof(float);
    for (int y = 0; y < outH; ++y) {
        float* outRow = dst + y * outStrideH;
        // If a row lies outside the image, its whole output row is filled and the column records
        // are not read for it.
        if (rows[y].outside) {
            FillPixels(outRow, outW, outStrideW, channels, extrapolationValue);
            continue;
        }
        const float* inRow = src + rows[y].index * inStrideH;
        for (int x = 0; x < outW; ++x) {
            float* px = outRow + x * outStrideW;
            if (cols[x].outside) {
                std::fill_n(px, channels, extrapolationValue);
            } else {
                std::memcpy(px, inRow + cols[x].index * inStrideW, pixelBytes);
            }
        }
    }
}

size_t ImplCropAndResizeBilinear::ScratchBytes(int outH, int outW) const {
    return RecordBytes<uref::CropAndBilinearResizeHelper::CachedCoord>(outH, outW);
}

void ImplCropAndResizeBilinear::Apply(void* scratch, const float* src, float* dst, int inH, int inW, int outH,
                                      int outW, int channels, int64_t inStrideH, int64_t outStrideH,
                                      int64_t inStrideW, int64_t outStrideW, float y1, float x1, float y2, float x2,
                                      float extrapolationValue) const {
    using Coord = uref::CropAndBilinearResizeHelper::CachedCoord;
    // Same record layout as the nearest strategy; each record carries two source positions (lo,
    // hi) and a fraction.
    Coord* rows = static_cast<Coord*>(scratch);
    Coord* cols = rows + outH;
    uref::CropAndBilinearResizeHelper::FillCachedCoords(rows, inH, outH, y1, y2);
    uref::CropAndBilinearResizeHelper::FillCachedCoords(cols, inW, outW, x1, x2);
    for (int y = 0; y < outH; ++y) {
        float* outRow = dst + y * outStrideH;
        const Coord& r = rows[y];
        if (r.outside) {
            FillPixels(outRow, outW, outStrideW, channels, extrapolationValue);
            continue;
        }
        // The two source rows of this output row are found once and shared by every column.
        const float* top = src + r.lo * inStrideH;
        const float* bottom = src + r.hi * inStrideH;
        for (int x = 0; x < outW; ++x) {
            float* px = outRow + x * outStrideW;
            const Coord& c = cols[x];
            if (c.outside) {
                std::fill_n(px, channels, extrapolationValue);
                continue;
            }
            // The column offsets are computed once and used for both the top row and the bottom
            // row.
            const int64_t lo = c.lo * inStrideW;
            const int64_t hi = c.hi * inStrideW;
            // The column fraction weights the horizontal blend and the row fraction the vertical
            // one.
            uarm::ArmCNNBilinearBlendPixel(px, top + lo, top + hi, bottom + lo, bottom + hi, channels, c.frac, r.frac);
        }
    }
}

// For 10 boxes over 4 threads, size is 3, giving [0,3), [3,6), [6,9) and [9,10). For 5 boxes, size
// is 2 and t = 3 gives the empty [5,5). With no threads or no boxes, every chunk is the empty
// [0,0). The 64-bit products cannot overflow int.
CropBoxChunk CropBoxChunkOf(int t, int threads, int boxes) {
    CropBoxChunk chunk;
    if (threads < 1 || boxes < 1) return chunk;
    const int64_t size = (static_cast<int64_t>(boxes) + threads - 1) / threads;
    chunk.begin = static_cast<int>(std::min<int64_t>(size * t, boxes));
    chunk.end = static_cast<int>(std::min<int64_t>(size * (t + 1), boxes));
    return chunk;
}

bool KerCropAndResize2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.outputs.size() == 1);
    const DnnOpCropAndResizeParams& p = op.params.CropAndResizeParams;
    // Dynamic crop size adds one input, so four inputs are expected instead of three.
    const size_t inputs = p.useDynamicCropSize != 0 ? 4 : 3;
    if (op.inputs.size() != inputs) return false;
    // The strategies read and write fp32 alone: images or output of another
    // kind would be read or written as fp32.
    if (operands.RWOperand(op.inputs[0]).tensorParams.dataKind != StorageDataKindFloat32 ||
        operands.RWOperand(op.outputs[0]).tensorParams.dataKind != StorageDataKindFloat32) {
        return false;
    }
    // The fixed crop size is compared with the output size in Execute, and only when there is no
    // crop-size input.
    mResizeKind = p.resizeKind;
    mDynamicCropSize = p.useDynamicCropSize != 0;
    mCropH = p.cropH;
    mCropW = p.cropW;
    mExtrapolationValue = p.extrapolationValue;
    switch (mResizeKind) {
    case ResizeKindNearest: mpStrategy.reset(new ImplCropAndResizeNearest()); break;
    case ResizeKindBilinear: mpStrategy.reset(new ImplCropAndResizeBilinear()); break;
    default: KV_CHECK(false); // the operator's validator admits these two alone
    }
    return true;
}

bool KerCropAndResize2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& images = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& boxes = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& indices = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (images.Rank() != 4 || out.Rank() != 4) return false;
    if (images.DataKind() != StorageDataKindFloat32 || out.DataKind() != StorageDataKindFloat32) return false;
    const TensorShape& is = images.Shape();
    const TensorShape& os = out.Shape();
    // The box count comes from the output batch; the boxes and indices must agree with it.
    const int numBoxes = os[0];
    if (os[3] != is[3]) return false;
    if (!mDynamicCropSize && (os[1] != mCropH || os[2] != mCropW)) return false;
    // The boxes and their indices are read as fp32 [B, 4] and int32 [B].
    if (!boxes.IsCreated() || boxes.DataKind() != StorageDataKindFloat32 || !boxes.IsFullyPacked() ||
        boxes.ElementCount() != int64_t(numBoxes) * 4) {
        return false;
    }
    if (!indices.IsCreated() || indices.DataKind() != StorageDataKindInt32 || !indices.IsFullyPacked() ||
        indices.Rank() < 1 || indices.Shape()[0] != numBoxes || indices.ElementCount() != numBoxes) {
        return false;
    }
    // An empty output succeeds and writes nothing. This check comes before the one that requires
    // the image and output storage to exist.
    if (numBoxes < 1 || os[1] < 1 || os[2] < 1 || os[3] < 1) return true;
    if (!images.IsCreated() || !out.IsCreated()) return false;
    // Both strategies address the channels of a pixel as contiguous floats.
    if (images.Strides()[3] != 1 || out.Strides()[3] != 1) return false;
    // Every box names an image of the batch before any crop is written.
    const int32_t* index = indices.DataAs<const int32_t>();
    for (int b = 0; b < numBoxes; ++b) {
        if (index[b] < 0 || index[b] >= is[0]) return false;
    }
    const KvMemory::MtWorkspaceAllocator& allocators = workspace.CpuTempAllocator();
    // The thread count is capped by the number of allocators that each iteration indexes by its
    // parallel thread ID.
    const int threads = std::min<int>(ThreadCount(), allocators.GetMaxThreadCount());
    if (threads < 1) return false;
    const float* box = boxes.DataAs<const float>();
    const float* src = images.DataAs<const float>();
    float* dst = out.DataAs<float>();
    const auto& ist = images.Strides();
    const auto& ost = out.Strides();
    const ImplCropAndResize& strategy = *mpStrategy;
    // Every box shares the output's crop height and width, so one scratch size serves them all.
    const size_t scratchBytes = strategy.ScratchBytes(os[1], os[2]);
    std::atomic<bool> scratchFailed{false};
    // There is one iteration per thread index t in [0, threads), and each computes its own chunk
    // of boxes.
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindAuto, 0, 0, threads, 1, [&](int t) {
        const CropBoxChunk chunk = CropBoxChunkOf(t, threads, numBoxes);
        if (chunk.begin >= chunk.end) return;
        // Scratch of this thread alone: the kernel itself is never written.
        KvMemory::StWorkspaceAllocator& scratch = allocators[std::max(*KvParallel::impl::ParallelThreadID(), 0)];
        const size_t alignment = scratch.GetDefaultAlignment();
        void* records = scratch.Allocate(scratchBytes, alignment);
        if (records == nullptr) {
            // A failed allocation skips only this chunk's boxes. The other chunks still run, and
            // Execute then returns false.
            scratchFailed.store(true, std::memory_order_relaxed);
            return;
        }
        for (int b = chunk.begin; b < chunk.end; ++b) {
            const float* bx = box + 4 * static_cast<int64_t>(b);
            // The source image is chosen by the box's index times the image batch stride, the
            // destination by the box number times the output batch stride. The box values are
            // passed in the order y1, x1, y2, x2.
            strategy.Apply(records, src + static_cast<int64_t>(index[b]) * ist[0], dst + static_cast<int64_t>(b) * ost[0],
                           is[1], is[2], os[1], os[2], is[3], ist[1], ost[1], ist[2], ost[2], bx[0], bx[1], bx[2],
                           bx[3], mExtrapolationValue);
        }
        // Freed with the same size and alignment it was allocated with.
        scratch.Deallocate(records, scratchBytes, alignment);
    });
    // The reported result is false if any iteration lacked scratch.
    return NotePrimitive(*this, !scratchFailed.load(std::memory_order_relaxed));
}

} // namespace ArmNSC
} // namespace dnn
} // namespace kova

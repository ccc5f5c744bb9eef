#pragma once

// What every resize routine of the ARM image primitives shares: the argument
// checks, the source-coordinate tables and their fixed-point weights, the
// choice between the buffered and the unbuffered strategy, the bands of
// destination rows, and scratch arrays that live on the stack up to an
// inline capacity and otherwise come from the context's allocator of thread 0.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace dip {

// An uninitialised array of `count` elements: inline up to InlineCount
// (exactly InlineCount included), else from allocator 0 of the context,
// given back when the array goes out of scope; Data() is null when the
// allocator could not serve it. The allocator is stacked:
// arrays must be released in the reverse order of their construction, which
// scopes give for free. Build them on the calling thread, never inside a
// parallel loop.
template<typename T, size_t InlineCount>
class ResizeScratch {
    static_assert(std::is_trivial<T>::value, "plain elements only");

public:
    ResizeScratch(ExecutionContext& context, size_t count) : mCount(count) {
        if (count > InlineCount) {
            mpAllocator = &context.mWsAllocator[0];
            mAlignment = mpAllocator->GetDefaultAlignment();
            mpData = static_cast<T*>(mpAllocator->Allocate(count * sizeof(T), mAlignment));
        } else {
            mpData = mInline;
        }
    }
    ~ResizeScratch() {
        if (mpAllocator != nullptr) mpAllocator->Deallocate(mpData, mCount * sizeof(T), mAlignment);
    }
    ResizeScratch(const ResizeScratch&) = delete;
    ResizeScratch& operator=(const ResizeScratch&) = delete;

    T* Data() { return mpData; }
    const T* Data() const { return mpData; }
    bool FromAllocator() const { return mpAllocator != nullptr; }

private:
    T mInline[InlineCount];
    T* mpData = nullptr;
    KvMemory::StWorkspaceAllocator* mpAllocator = nullptr;
    size_t mCount = 0;
    size_t mAlignment = 0;
};

// Inline capacities (entries per array).
constexpr size_t kResizeTableInline = 2048;
constexpr size_t kResizeRowBufferInlineU8 = 8192;
constexpr size_t kResizeRowBufferInlineF32 = 4096;
constexpr size_t kResizeLastRowInline = 2048;
// Bytes of slack after the last-row copy: the 8-bit vector path loads every
// pixel pair with one 8-byte load, up to 4 bytes past the right-hand pixel.
constexpr int kResizeLastRowSlack = 4;

// The image arguments every resize routine needs before it touches memory:
// sizes and threads of at least 1, both images present, and strides that
// hold a row of `rowBytesPerPixel`-byte pixels and a whole number of
// `elementBytes`-byte elements. Row offsets are formed in 64 bits.
inline bool ResizeArgumentsValid(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int pixelBytes,
                                 int elementBytes, const void* dst, int dstStride, const void* src, int srcStride,
                                 int threads) {
    if (dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 || threads < 1) return false;
    if (dst == nullptr || src == nullptr) return false;
    if (int64_t{dstStride} < int64_t{dstWidth} * pixelBytes || int64_t{srcStride} < int64_t{srcWidth} * pixelBytes)
        return false;
    return dstStride % elementBytes == 0 && srcStride % elementBytes == 0;
}

template<typename T>
inline T* ResizeRowAt(T* image, int stride, int row) {
    using Byte = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(image) + int64_t{row} * stride);
}

// Left (upper) source index and the weight of its right (lower) neighbour
// for each of the `dst` destination columns (rows). Columns compute the
// source coordinate as (j + 0.5) * src * (1 / dst) - 0.5, rows as
// (i + 0.5) * (src / dst) - 0.5 (`byRatio`), each as one fused multiply-add in
// double precision; the two forms differ in the last bit. The index stays in
// 0 .. src - 2 with a fraction 0.0 before the first and 1.0 past the last
// pair; a source of one pixel gives index 0 and fraction 0.0 everywhere.
inline void BuildResizeCoordinates(int dst, int src, bool byRatio, int* index, float* fraction) {
    if (src == 1) {
        std::fill(index, index + dst, 0);
        std::fill(fraction, fraction + dst, 0.0f);
        return;
    }
    const double inverse = 1.0 / dst;
    const double ratio = static_cast<double>(src) / dst;
    for (int j = 0; j < dst; ++j) {
        const double u = byRatio ? std::fma(j + 0.5, ratio, -0.5) : std::fma((j + 0.5) * src, inverse, -0.5);
        const double floorU = std::floor(u);
        const int64_t s = static_cast<int64_t>(floorU);
        if (s < 0) {
            index[j] = 0;
            fraction[j] = 0.0f;
        } else if (s + 1 < src) {
            index[j] = static_cast<int>(s);
            fraction[j] = static_cast<float>(u - floorU);
        } else {
            index[j] = src - 2;
            fraction[j] = 1.0f;
        }
    }
}

// 11-bit fixed-point weights of the near and the far neighbour: 2048.5 -
// 2048 f and 2048 f + 0.5, truncated. They add up to 2048, or 2049 when
// 2048 f lies exactly halfway between two integers.
template<typename W0, typename W1>
inline void BuildResizeWeights(const float* fraction, int count, W0* near, W1* far) {
    for (int k = 0; k < count; ++k) {
        const double f = fraction[k];
        near[k] = static_cast<W0>(static_cast<int32_t>(2048.5 - 2048.0 * f));
        far[k] = static_cast<W1>(static_cast<int32_t>(2048.0 * f + 0.5));
    }
}

// The unbuffered strategy (both source rows of every destination row
// resampled on the fly) pays off when the image shrinks vertically by more
// than 1.25: most source rows are then used by one destination row only. It
// needs a second source column.
inline bool ResizeWithoutBuffer(int srcWidth, int srcHeight, int dstHeight) {
    return srcWidth != 1 && static_cast<double>(srcHeight) / dstHeight > 1.25;
}

// Lower source row of a destination row whose upper one is `upper`.
inline int ResizeLowerRow(int upper, int srcHeight) { return std::min(upper + 1, srcHeight - 1); }

// The worker count a resize sizes its per-thread row buffers for: the
// parallel loop never runs more workers (parallel thread IDs stay below it).
inline int ResizeWorkerSlots(int threads) { return KvParallel::impl::EffectiveThreadCount(threads); }

// Calls band(first, end) for bands of ceil(dstHeight / threads) destination
// rows, each band one work item of the parallel loop.
template<typename F>
void ForEachResizeBand(int dstHeight, int threads, const F& band) {
    const int rows = static_cast<int>((int64_t{dstHeight} + threads - 1) / threads);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, dstHeight, rows, [&](int first) {
        band(first, static_cast<int>(std::min<int64_t>(int64_t{first} + rows, dstHeight)));
    });
}

// This worker's slot among the per-thread row buffers.
inline int ResizeWorkerSlot() { return std::max(*KvParallel::impl::ParallelThreadID(), 0); }

} // namespace dip
} // namespace uarm
} // namespace kova

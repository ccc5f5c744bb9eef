#pragma once

// The channel-blocked pooling drivers common to the fp32 and fp16
// implementations: creation (threads, packed slopes, activation pass) and
// execution (items of consecutive channel blocks of one image spread over the
// threads). No arithmetic here: the kernels live in GPoolKernel and
// Pool2DKernel of each element type.
//
// Impl provides the fields of its class, Impl::kBlock (the register's
// lanes), Impl::Element, Impl::PackWeights(channels) and
// Impl::SelectActivation(kind) (the block kernel or null).
//
// Internal linkage, as every helper shared by the implementations.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace {

// The activation fields every pooling implementation shares. False for PReLU
// without slopes (a null weight array would be read).
template<typename Impl, typename Element>
bool InitializePoolActivation(Impl& impl, int channels, int actKind, Element alpha, Element beta, int actWeightCount,
                              const Element* actWeights) {
    impl.mActKind = actKind;
    impl.mActAlpha = alpha;
    impl.mActBeta = beta;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeights = actWeights;
    impl.mActWeightStep = actWeightCount > 1 ? Impl::kBlock : 0;
    if (actKind == ArmCNNActivationKindPReLU && (actWeightCount < 1 || actWeights == nullptr)) return false;
    impl.PackWeights(channels);
    impl.SelectActivation(actKind);
    return true;
}

inline int ThreadsForBytes(const CreationContext& ctx, double bytes) {
    const int threads = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    return WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes) ? std::max(1, threads) : 1;
}

// Runs item(n, firstBlock, blockCount) over every image and about one run of
// blocks per thread; nothing when there is no image or no block.
template<typename Item>
void ForEachPoolItem(int threads, int batch, int blocks, const Item& item) {
    if (batch < 1 || blocks < 1) return;
    const int64_t total = static_cast<int64_t>(batch) * blocks;
    const int perItem = static_cast<int>(std::min<int64_t>((total + threads - 1) / threads, blocks));
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, batch, 1, 0, blocks, perItem,
                            [&](int n, int first) { item(n, first, std::min(perItem, blocks - first)); });
}

// ---- Global pooling -----------------------------------------------------------------

template<typename Impl>
bool InitializeGPool(Impl& impl, CreationContext& ctx, int batch, int spatial, int channels, int typicalB) {
    constexpr int neonDlp = Impl::kBlock;
    KV_CHECK(typicalB == neonDlp);
    // Bytes read and written.
    const double bytes = static_cast<double>(batch) * (static_cast<double>(spatial) + 1.0) *
                         static_cast<double>(channels) * sizeof(typename Impl::Element);
    impl.mThreadCount = ThreadsForBytes(ctx, bytes);
    return true;
}

template<typename Impl, typename Element>
bool ExecuteGPool(const Impl& impl, int batch, int spatial, int channels, int b, const Element* src, Element* dst) {
    // No image or no channel: nothing to do, and no item size to divide by.
    if (batch < 1 || channels < 1) return true;
    constexpr int neonDlp = Impl::kBlock;
    KV_CHECK(b == neonDlp);
    // A plane without pixels has nothing to average or to take the maximum of.
    if (spatial < 1) return false;
    const int blocks = (channels + b - 1) / b;
    const ptrdiff_t plane = static_cast<ptrdiff_t>(spatial) * b;
    ForEachPoolItem(impl.mThreadCount, batch, blocks, [&](int n, int first, int count) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(n) * blocks + first;
        Element* out = dst + at * b;
        impl.mpMicroKernel(impl.mPoolingKind, count, spatial, src + at * plane, out);
        if (impl.mpActKernel != nullptr)
            impl.mpActKernel(1, count, 1, impl.mActAlpha, impl.mActBeta,
                             impl.mPackedActWeights.data() + static_cast<ptrdiff_t>(first) * impl.mActWeightStep,
                             impl.mActWeightStep, out, out);
    });
    return true;
}

// ---- 2-D pooling ----------------------------------------------------------------------

template<typename Impl>
bool InitializePool2D(Impl& impl, CreationContext& ctx, int batch, int channels, int typicalB, int outputH,
                      int outputW) {
    constexpr int neonDlp = Impl::kBlock;
    KV_CHECK(typicalB == neonDlp);
    constexpr double kMemoryFactor = 2.0 * sizeof(typename Impl::Element);
    const double bytes =
        kMemoryFactor * batch * channels * static_cast<double>(outputH) * outputW * impl.mKernelH * impl.mKernelW;
    impl.mThreadCount = ThreadsForBytes(ctx, bytes);
    const auto invokeMacroKernelImpl = impl.template SelectMacroKernel<false>();
    KV_CHECK(invokeMacroKernelImpl != nullptr);
    impl.mInvokeMacroKernelImpl = invokeMacroKernelImpl;
    return true;
}

// The scratch row stands for padded rows: inputW pixels (at least one) of
// the pooling's identity, 0 for average and the lowest value for max.
template<typename Impl, typename Element>
bool ExecutePool2D(const Impl& impl, ExecutionContext& ctx, int batch, int channels, int b, int inH, int inW, int outH,
                   int outW, int padT, int padB, int padL, int padR, const Element* src, Element* dst,
                   Element identityAverage, Element identityMax) {
    // No image or no channel: nothing to do, and no item size to divide by.
    if (batch < 1 || channels < 1) return true;
    constexpr int neonDlp = Impl::kBlock;
    KV_CHECK(b == neonDlp);
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    const int blocks = (channels + b - 1) / b;
    const size_t rowElements = static_cast<size_t>(std::max(inW, 1)) * b;
    const size_t rowBytes = rowElements * sizeof(Element);
    const size_t alignment = scratch.GetDefaultAlignment();
    Element* row = static_cast<Element*>(scratch.Allocate(rowBytes, alignment));
    if (row == nullptr) return false;
    if (impl.mPoolingKind != 0 && impl.mPoolingKind != 1) KV_CHECK(false); // refused at creation
    std::fill(row, row + rowElements, impl.mPoolingKind == 0 ? identityAverage : identityMax);
    const bool multiRow = !(impl.mKernelW == 2 && impl.mStrideW == 2);
    const Element* padRow = row - static_cast<ptrdiff_t>(padL) * b;
    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * inW * b;
    const ptrdiff_t outPlane = static_cast<ptrdiff_t>(outH) * outW * b;
    ForEachPoolItem(impl.mThreadCount, batch, blocks, [&](int n, int first, int count) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(n) * blocks + first;
        // The padded origin of the first block: input pixel (y, x) at
        // ((y + padT) * inW + x + padL) * b from it.
        const Element* origin = src + at * inPlane - (static_cast<ptrdiff_t>(padT) * inW + padL) * b;
        (impl.*impl.mInvokeMacroKernelImpl)(multiRow, inH, inW, outH, outW, padT, padB, padL, padR, count, padRow,
                                            impl.mPackedActWeights.data() +
                                                static_cast<ptrdiff_t>(first) * impl.mActWeightStep,
                                            origin, dst + at * outPlane);
    });
    scratch.Deallocate(row, rowBytes, alignment);
    return true;
}

} // namespace
} // namespace uarm
} // namespace kova

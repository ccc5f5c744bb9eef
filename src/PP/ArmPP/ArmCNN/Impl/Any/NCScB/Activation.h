#pragma once

// The channel-blocked activation's logic common to the fp32 and fp16
// implementations: creation (kind, threads, packed slopes, block kernel) and
// execution (pieces of whole channel blocks of one image, spread over the
// threads, one block-kernel call per piece).
//
// Impl provides: mThreadCount, mKind, mAlpha, mBeta, mWeightCount, mWeights,
// mWeightStride, mPackedWeights, mKernel; Impl::kBlock (the register's
// lanes), Impl::PackWeights(C) and Impl::SelectKernel().
//
// Internal linkage, as every helper shared by the implementations.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace {

// Everything but the release of an old implementation and the remap, which
// the front end does. False for PReLU without slopes.
template<typename Impl, typename Element>
bool InitializeNCScBActivation(Impl& impl, CreationContext& ctx, int N, int HW, int C, int typicalB, int kind,
                               Element alpha, Element beta, int actWeightCount, const Element* actWeights) {
    constexpr int neonDlp = Impl::kBlock;
    impl.mKind = kind;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mWeightCount = actWeightCount;
    impl.mWeights = actWeights;
    KV_CHECK(typicalB == neonDlp);
    // Bytes read and written: threads only pay for large tensors.
    impl.mThreadCount = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    const double bytes =
        static_cast<double>(N) * (2.0 * sizeof(Element)) * (static_cast<double>(HW) * static_cast<double>(C));
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) impl.mThreadCount = 1;
    impl.mWeightStride = actWeightCount > 1 ? typicalB : 0;
    // A PReLU without slopes would read weights that do not exist.
    if (kind == ArmCNNActivationKindPReLU && actWeightCount < 1) return false;
    impl.PackWeights(C);
    impl.SelectKernel();
    return true;
}

// observer(n, firstBlock, blockCount), when set, sees each piece before its
// kernel call (a test hook).
template<typename Impl, typename Element, typename Observer>
void ExecuteNCScBActivation(const Impl& impl, Observer observer, int N, int HW, int C, int b, const Element* src,
                            Element* dst) {
    constexpr int neonDlp = Impl::kBlock;
    KV_CHECK(b == neonDlp);
    const int CB = (C + b - 1) / b;
    const int64_t blocks = static_cast<int64_t>(N) * CB;
    if (blocks <= 0) return;
    const int64_t T = impl.mThreadCount;
    // Pieces never cross an image: a chunk beyond CB gives the same pieces.
    const int chunk = static_cast<int>(std::min<int64_t>((blocks + T - 1) / T, CB));
    const ptrdiff_t blockSize = static_cast<ptrdiff_t>(HW) * b;
    const auto kernel = impl.mKernel;
    const Element* packed = impl.mPackedWeights.data();
    const int weightStride = impl.mWeightStride;
    KvParallel::ParallelFor(
        impl.mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, CB, chunk, [&](int n, int b0) {
            const int count = std::min(CB, b0 + chunk) - b0;
            if (observer != nullptr) observer(n, b0, count);
            const ptrdiff_t o = (static_cast<ptrdiff_t>(n) * CB + b0) * blockSize;
            kernel(HW, count, HW, impl.mAlpha, impl.mBeta, packed + static_cast<ptrdiff_t>(b0) * weightStride,
                   weightStride, dst + o, src + o);
        });
}

} // namespace
} // namespace uarm
} // namespace kova

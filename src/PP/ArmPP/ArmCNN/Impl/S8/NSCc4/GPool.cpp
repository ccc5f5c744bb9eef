// The int8 channel-last global pooling: threads and items.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/GPool.h"

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

// The byte count is one read of every input code; below the benefit threshold one thread runs
// every item.
void ImplArmCNNGPool_NSCc4::Initialize(CreationContext& ctx, int batch, int spatial, int channels) {
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    const double bytes = static_cast<double>(batch) * spatial * channels;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
    const int C4 = (std::max(channels, 0) + 3) / 4 * 4;
    // At least one cache line of each image's output per item.
    const int line = std::max(1, static_cast<int>(ctx.mDeviceConfig.mCacheLineAlignment));
    // The block is C4 / (4 * threads), at least one cache line and at most C4. Example: C4 = 1024,
    // four threads and a 64-byte line give 64 (16 items); C4 = 32 gives 32, a single item.
    mBlockC = std::max(1, std::min(C4, std::max(C4 / (4 * mThreadCount), line)));
}

void ImplArmCNNGPool_NSCc4::Execute(int batch, int spatial, int channels, const signed char* src,
                                    signed char* dst) const {
    const int C4 = (channels + 3) / 4 * 4;
    if (batch < 1 || C4 < 1) return; // no item to cut
    const ptrdiff_t image = static_cast<ptrdiff_t>(std::max(spatial, 0)) * C4;
    // Each item covers positions [c0, c0 + mBlockC), clipped to C4, in every image, so no two
    // items write the same output byte.
    const auto item = [&](int c0) {
        const int hi = std::min(c0 + mBlockC, C4);
        for (int i = 0; i < batch; ++i) {
            const signed char* in = src + i * image;
            signed char* out = dst + static_cast<ptrdiff_t>(i) * C4;
            int c = c0;
            // Example: 100 positions go 64 to the four-vector kernel, 32 to the 16-wide one and 4
            // to scalar code.
            if (hi - c >= 64) {
                const int end = c + (hi - c) / 64 * 64;
                ImplArmCNNGPoolKernel_NSCc4_WithNeon<4>::Invoke(mPoolingKind, spatial, C4, c, end, in, out);
                c = end;
            }
            if (hi - c >= 16) {
                const int end = c + (hi - c) / 16 * 16;
                GPoolVectors16_NSCc4(mPoolingKind, spatial, C4, c, end, in, out);
                c = end;
            }
            if (c < hi) ImplArmCNNGPoolKernel_NSCc4_WithoutNeon::Invoke(mPoolingKind, spatial, C4, c, hi, in, out);
        }
    };
    // Threads split the padded channel range in grains of mBlockC; the images are walked inside
    // each item.
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, C4, mBlockC, item);
}

} // namespace s8
} // namespace uarm
} // namespace kova

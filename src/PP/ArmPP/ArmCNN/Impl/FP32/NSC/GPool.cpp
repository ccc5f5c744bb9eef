// The fp32 channel-last global pooling: threads and items.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/GPool.h"

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace uarm {
namespace fp32 {

void ImplArmCNNGPool_NSC::Initialize(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels) {
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    mIsHeterogeneous = GetCurrentCPUCoreSet(mThreadCount, true).IsHeterogeneous();
    // The input bytes: the output is one pixel in `spatial`.
    const double bytes = static_cast<double>(spatial) * batch * channels * sizeof(float);
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
    mPoolingKind = poolingKind;
    mBlockC = std::max(1, std::min(std::max(channels / mThreadCount, 16), channels));
}

bool ImplArmCNNGPool_NSC::Execute(int batch, int spatial, int channels, const float* src, float* dst) const {
    if (spatial < 1) return false; // nothing to average or to take the maximum of
    if (batch < 1 || channels < 1) return true;
    const ptrdiff_t image = static_cast<ptrdiff_t>(spatial) * channels;
    const auto item = [&](int c0) {
        const int c1 = std::min(c0 + mBlockC, channels);
        for (int n = 0; n < batch; ++n)
            GPoolChannels_NSC(src + n * image, mPoolingKind, spatial, channels, c0, c1,
                              dst + static_cast<ptrdiff_t>(n) * channels);
    };
    if (mThreadCount == 1) {
        for (int c0 = 0; c0 < channels; c0 += mBlockC) item(c0);
    } else if (mIsHeterogeneous) {
        // Fixed chunks, so fast cores come back for more.
        const int grain = std::max(1, channels / (4 * mThreadCount * mBlockC));
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, grain, 0, channels, mBlockC, item);
    } else {
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, channels, mBlockC, item);
    }
    return true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova

// The channel-last fp32 depthwise transposed convolution (see the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransDw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Initialize ignores the pads; it fixes the threads, the channel block, a zero-filled bias and a
// copy of the weights, then creates the activation stage when there is one.
bool ImplArmCNNConv2DTrans_Dw_NSC::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int, int,
                                              int, int) {
    const int C = mGroups;
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(8.0 * N * double(ih) * iw * mKh * mKw * C))
        mThreadCount = 1;
    const int lineFloats =
        static_cast<int>(std::max<uint64_t>(ctx.mDeviceConfig.mCacheLineAlignment / sizeof(float), 1));
    // A channel block is a whole cache line of floats, clamped to [1, C], and rounded up so each
    // thread gets about one block. For example, C=100, 4 threads and 64-byte lines give cb=16,
    // perThread=25 and mBlockC=32, so there are 4 blocks.
    const int cb = std::max(1, std::min(C, lineFloats));
    const int perThread = (C + mThreadCount - 1) / mThreadCount;
    mBlockC = std::max(cb, (perThread + cb - 1) / cb * cb);
    mBias.assign(static_cast<size_t>(std::max(C, 0)), 0.0f);
    if (mHasBias && C > 0) std::copy(mpBias, mpBias + C, mBias.begin());
    const size_t taps = size_t(std::max(mKh, 0)) * size_t(std::max(mKw, 0)) * size_t(std::max(C, 0));
    // Weights stay in [ky][kx][c] order, which is how RunItem indexes them.
    mPackedWeight.assign(mpWeights, mpWeights + taps);
    if (mActivationKind == 0) {
        // Destroying the stage drops any activation from an earlier call, so Execute skips it.
        mActivation.Destroy();
        return true;
    }
    // The row count is clamped to the int range.
    return mActivation.Create(ctx, static_cast<int>(std::min<double>(double(N) * oh * ow, 2147483647.0)), C,
                              mActivationKind, mAlpha, mBeta, mActWeightCount, mpActWeights, /*exact=*/1);
}

void ImplArmCNNConv2DTrans_Dw_NSC::RunItem(int /*N*/, int ih, int iw, int oh, int ow, int padT, int padL,
                                           const float* src, float* dst, int n, int c0, int c1) const {
    const int C = mGroups;
    float* image = dst + int64_t(n) * oh * ow * C;
    // Channels [c0, c1) of every output pixel must start from the bias before any tap adds to
    // them. No other item writes these channels.
    for (int64_t p = 0; p < int64_t(oh) * ow; ++p) std::copy(mBias.data() + c0, mBias.data() + c1, image + p * C + c0);
    const int vectorEnd = c0 + (c1 - c0) / 4 * 4;
    for (int iy = 0; iy < ih; ++iy)
        for (int ix = 0; ix < iw; ++ix) {
            const float* in = src + ((int64_t(n) * ih + iy) * iw + ix) * C;
            for (int ky = 0; ky < mKh; ++ky) {
                // Each input pixel scatters to oy = iy·sh − padT + ky·dh. For example, iy=2, sh=2,
                // padT=1, ky=1, dh=1 gives oy=4; taps outside the output are skipped.
                const int oy = iy * mSh - padT + ky * mDh;
                if (oy < 0 || oy >= oh) continue;
                for (int kx = 0; kx < mKw; ++kx) {
                    const int ox = ix * mSw - padL + kx * mDw;
                    if (ox < 0 || ox >= ow) continue;
                    float* out = image + (int64_t(oy) * ow + ox) * C;
                    const float* w = mPackedWeight.data() + (int64_t(ky) * mKw + kx) * C;
                    int c = c0;
                    for (; c < vectorEnd; c += 4)
                        vst1q_f32(out + c, vfmaq_f32(vld1q_f32(out + c), vld1q_f32(in + c), vld1q_f32(w + c)));
                    // std::fma rounds once, like vfmaq_f32, so tail channels match vector ones.
                    for (; c < c1; ++c) out[c] = std::fma(in[c], w[c], out[c]);
                }
            }
        }
}

bool ImplArmCNNConv2DTrans_Dw_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                           int, int padL, int, const float* src, float* dst) const {
    const int C = mGroups;
    // With nothing to compute, dst is untouched and no activation runs.
    if (N <= 0 || C <= 0 || oh <= 0 || ow <= 0) return true;
    const int blocks = (C + mBlockC - 1) / mBlockC;
    const auto item = [&](int index) {
        const int n = index / blocks, c0 = (index % blocks) * mBlockC;
        RunItem(N, ih, iw, oh, ow, padT, padL, src, dst, n, c0, std::min(c0 + mBlockC, C));
    };
    const int64_t items = int64_t(N) * blocks;
    if (mThreadCount == 1) {
        for (int i = 0; i < items; ++i) item(i);
    } else {
        // Each claim takes about a quarter of a thread's share. For example, 10 items on 2 threads
        // gives claim=(10+7)/8=2.
        const int claim = static_cast<int>(std::max<int64_t>((items + 4 * mThreadCount - 1) / (4 * mThreadCount), 1));
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, claim, 0, static_cast<int>(items), 1,
                                item);
    }
    // The activation runs once every item has finished accumulating.
    if (mActivation.IsCreated()) return mActivation.Execute(ctx, N * oh * ow, C, C, dst, dst);
    return true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova

// The int8 channel-last transposed convolution by explicit GEMM (see the
// header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransExplGEMM.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/WorkspaceBlock.h"

namespace kova {
namespace uarm {
namespace s8 {

ImplArmCNNConv2DTrans_ExplGEMM_NSCc4::ImplArmCNNConv2DTrans_ExplGEMM_NSCc4() = default;

// Implicit destruction would also take mCol2Ims before mGemms, since it is declared later; the
// clears state that order explicitly.
ImplArmCNNConv2DTrans_ExplGEMM_NSCc4::~ImplArmCNNConv2DTrans_ExplGEMM_NSCc4() {
    // The column-to-image objects first, then the products.
    mCol2Ims.clear();
    mGemms.clear();
}

int ImplArmCNNConv2DTrans_ExplGEMM_NSCc4::ColumnRowStride(int columns) {
    // Rows of int32 take the fp32 panel rule: 16 values are one cache line.
    return fp32::ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(columns);
}

bool ImplArmCNNConv2DTrans_ExplGEMM_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                      int padT, int padB, int padL, int padR) {
    const int g = mGroups, icpg = mIcpg, ocpg = mOcpg, kh = mKh, kw = mKw;
    // Channel blocks of 4 on both the input and output sides.
    mIb = 4;
    mOb = 4;
    const int ib = mIb, ob = mOb;
    // With several groups, each group's channels start at gi × padded size inside a pixel, so a
    // group size that is not a multiple of 4 would shift the later groups.
    KV_CHECK(icpg % ib == 0 || g == 1);
    KV_CHECK(ocpg % ob == 0 || g == 1);
    // Example: ocpg = 6 gives 8. With kh = kw = 3 that makes columns = 9 × 8 = 72.
    mPaddedIcpg = (icpg + ib - 1) / ib * ib;
    mPaddedOcpg = (ocpg + ob - 1) / ob * ob;
    const int O = mPaddedOcpg;
    const int taps = kh * kw;
    const int columns = taps * O;

    int threads = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    // Falls back to one thread when the packing work is too small to gain from more.
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(2.0 * O * double(icpg) * g * kh * kw)) threads = 1;

    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    WorkspaceBlock<int8_t> packed(allocator, size_t(g) * size_t(icpg) * size_t(columns));
    WorkspaceBlock<float> resScale(allocator, size_t(g) * O);
    WorkspaceBlock<float> resBias(allocator, size_t(g) * O);
    WorkspaceBlock<int32_t> tapSums(allocator, size_t(g) * size_t(columns));
    // These are scratch blocks held only for the duration of Initialize; if any allocation fails,
    // Initialize fails.
    if (!packed.Get() || !resScale.Get() || !resBias.Get() || !tapSums.Get()) return false;

    // Weight matrices: row gi * icpg + icg, one run of ocpg weights per tap
    // followed by the zero padding channels.
    const int64_t outC = int64_t(g) * ocpg;
    // Each (group, input channel, tap) triple copies one run of ocpg weights.
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, g, 1, 0, icpg, 1, 0, kh, 1, 0, kw, 1,
                            [&](int gi, int icg, int ky, int kx) {
                                const int tap = ky * kw + kx;
                                // The source is laid out as [tap][icg][g × ocpg]: the weight for
                                // (tap, icg, gi, c) sits at (tap × icpg + icg) × outC + gi × ocpg
                                // + c.
                                const int8_t* from = mpWeights + (int64_t(tap) * icpg + icg) * outC + int64_t(gi) * ocpg;
                                // The destination is row gi × icpg + icg of the packed matrices,
                                // at column tap × O.
                                int8_t* to = packed.Get() + (int64_t(gi) * icpg + icg) * columns + int64_t(tap) * O;
                                std::memcpy(to, from, size_t(ocpg));
                                std::memset(to + ocpg, 0, size_t(O - ocpg));
                            });

    // Per-channel tables: the int8 GEMM's requantisation rule over the
    // channel's kh * kw * icpg weights, and zIn times each tap's weight sum.
    const int32_t zIn = mInParam.ZeroPoint;
    const float padScale = static_cast<float>((static_cast<double>(mpWParams[0].Scale) * mInParam.Scale) /
                                              static_cast<double>(mOutParam.Scale));
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, g, 1, 0, O, 1, [&](int gi, int c) {
        const int64_t at = int64_t(gi) * O + c;
        int32_t* sums = tapSums.Get() + int64_t(gi) * columns + c;
        if (c >= ocpg) {
            // Zero weights and no bias: the output zero point.
            resScale.Get()[at] = padScale;
            resBias.Get()[at] = static_cast<float>(mOutParam.ZeroPoint);
            // Padding channels get zero tap sums, so no zero-point compensation is applied to
            // them.
            for (int tap = 0; tap < taps; ++tap) sums[int64_t(tap) * O] = 0;
            return;
        }
        const int64_t oc = int64_t(gi) * ocpg + c;
        // A channel's weights across all taps and input channels are outC apart, hence the stride.
        ComputeRequantization(1, taps * icpg, mpWeights + oc, static_cast<int>(outC), mHasBias,
                              mHasBias ? mpBias + oc : nullptr, mInParam, mpWParams + oc, mOutParam,
                              resScale.Get() + at, resBias.Get() + at);
        for (int tap = 0; tap < taps; ++tap) {
            // Summed in uint32 so that overflow, including the multiply by zIn, wraps instead of
            // being undefined.
            uint32_t t = 0;
            for (int icg = 0; icg < icpg; ++icg)
                t += static_cast<uint32_t>(int32_t(mpWeights[(int64_t(tap) * icpg + icg) * outC + oc]));
            sums[int64_t(tap) * O] = static_cast<int32_t>(t * static_cast<uint32_t>(zIn));
        }
    });

    mLdc = ColumnRowStride(columns);
    mCol2Ims.clear();
    mGemms.clear();
    // Cleared first, so that a repeated Initialize starts from freshly built objects.
    mGemms.resize(size_t(g));
    mCol2Ims.resize(size_t(g));
    // At least two rows, however few pixels the typical input has.
    const int64_t pixels = int64_t(N) * ih * iw;
    // Clamped to [2, INT_MAX]; for example, N = ih = iw = 1 gives 2.
    mTypicalM = static_cast<int>(std::min<int64_t>(std::max<int64_t>(pixels, 2), INT_MAX));
    for (int gi = 0; gi < g; ++gi) {
        // The B operand of this group's product is its own icpg × columns slice of the packed
        // weights.
        if (!mGemms[size_t(gi)].Create(ctx, mTypicalM, columns, icpg, packed.Get() + int64_t(gi) * icpg * columns,
                                       columns, mInRange, mInParam, mWRange)) {
            return false;
        }
        // The result biases always go with the columns: they carry the output
        // zero point and the zero-point compensation.
        if (!mCol2Ims[size_t(gi)].Create(ctx, N, ih, iw, O, oh, ow, kh, kw, padT, padB, padL, padR, mSh, mSw, mDh,
                                         mDw, mLdc, g * O, resScale.Get() + int64_t(gi) * O, true,
                                         resBias.Get() + int64_t(gi) * O, tapSums.Get() + int64_t(gi) * columns,
                                         mOutRange)) {
            return false;
        }
    }
    return true;
}

bool ImplArmCNNConv2DTrans_ExplGEMM_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                   int padT, int padB, int padL, int padR, const int8_t* src,
                                                   int8_t* dst) const {
    const int g = mGroups;
    // M has one row per input pixel; it is clamped at 0 for negative sizes.
    const int M = static_cast<int>(std::max<int64_t>(int64_t(N) * ih * iw, 0));
    // A single column matrix is reused by the groups in turn. This works because each group's
    // column-to-image finishes before the next product overwrites the matrix.
    WorkspaceBlock<int32_t> columns(ctx.mWsAllocator[0], size_t(M) * size_t(mLdc));
    if (columns.Get() == nullptr) return false;
    for (int gi = 0; gi < g; ++gi) {
        // The product is skipped when there are no input pixels, but column-to-image still runs.
        // Group gi's input starts at byte gi × mPaddedIcpg of each pixel, with pixels g ×
        // mPaddedIcpg apart.
        if (M > 0 && !mGemms[size_t(gi)].Execute(ctx, M, reinterpret_cast<const signed char*>(src) +
                                                              int64_t(gi) * mPaddedIcpg,
                                                 g * mPaddedIcpg, columns.Get(), mLdc)) {
            return false;
        }
        // Group gi writes output channels starting at gi × mPaddedOcpg within each output pixel.
        if (!mCol2Ims[size_t(gi)].Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, columns.Get(),
                                          dst + int64_t(gi) * mPaddedOcpg)) {
            return false;
        }
    }
    return true;
}

} // namespace s8
} // namespace uarm
} // namespace kova

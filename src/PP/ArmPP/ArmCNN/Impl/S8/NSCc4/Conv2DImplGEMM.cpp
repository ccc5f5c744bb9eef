// The int8 implicit-GEMM convolution: set-up through the macro kernel and
// the two execution strategies.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMM.h"

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

// The thread count, packed weights and tables are settled here once, and Execute only reads them.
bool ImplArmCNNConv2D_ImplGEMM_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                 int typicalPadT, int typicalPadB, int typicalPadL, int typicalPadR) {
    (void)ih;
    (void)iw;
    (void)typicalPadT;
    (void)typicalPadB;
    (void)typicalPadL;
    (void)typicalPadR;
    // Ranges no int8 kernel can compute are refused before anything is built.
    const int bits = SelectKernelBitDepth(mInRange, mWRange, mOutRange);
    if (bits == ArmPPNoKernelBitDepth) return false;

    const DeviceConfiguration& config = ctx.mDeviceConfig;
    // A configured thread count of 0 still gives one thread.
    mThreads = std::max<int>(1, static_cast<int>(config.mThreadCount));
    // Multiply-adds are counted twice and computed in double so large shapes do not overflow int.
    // For example, N 1, a 56x56 output, a 3x3 kernel, 64 input and 64 output channels and one
    // group give 2 * 3136 * 9 * 64 * 64 = 231,211,008.
    const double operations =
        2.0 * N * oh * ow * static_cast<double>(mKh) * mKw * static_cast<double>(mIcpg) * mOcpg * mGroups;
    if (!WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(operations)) mThreads = 1;

    mpMacroKernel =
        IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<ECPUFeature>(config.mCpuFeatures), bits);
    // The shape must be set first, because the packing and table calls below read it.
    mpMacroKernel->Initialize(mGroups, mIcpg, mOcpg, mKh, mKw, mSh, mSw, mDh, mDw);
    mpMacroKernel->PackWeight(mPackedWeights, mpWeights);
    mpMacroKernel->PackWeightKwFused(mPackedWeightsKwFused, mpWeights);
    mpMacroKernel->CalculateResScaleBias(mResScale, mResBias, mHasBias, mpBias, mpWeights, mpWParams, mInParam,
                                         mOutParam);
    mpMacroKernel->CalculateOobSum(mOobRowSum, mOobTapSum, mpWeights, mInParam);
    return true;
}

void ImplArmCNNConv2D_ImplGEMM_NSCc4::InvokeRow(ECPUMicroArch arch, int N, int ih, int iw, int oh, int ow, int padT,
                                                int padL, int n, int oy, const int8_t* src, int8_t* dst) const {
    (void)N;
    // One call computes output row oy of image n for every output channel, using the padding sums
    // for taps outside the input.
    mpMacroKernel->Invoke(arch, oh, ow, ih, iw, padT, padL, n, oy, mPackedWeights.data(), mPackedWeightsKwFused.data(),
                          mOobRowSum.data(), mOobTapSum.data(), mResScale.data(), mResBias.data(), src, dst);
}

bool ImplArmCNNConv2D_ImplGEMM_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                              int padB, int padL, int padR, const int8_t* src, int8_t* dst) const {
    if (mThreads != 1) return Execute_Parallel(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
    // The core micro-architecture is read once for the whole sequential run.
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    for (int n = 0; n < N; ++n) {
        for (int oy = 0; oy < oh; ++oy) InvokeRow(arch, N, ih, iw, oh, ow, padT, padL, n, oy, src, dst);
    }
    return true;
}

bool ImplArmCNNConv2D_ImplGEMM_NSCc4::Execute_Parallel(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                       int padT, int padB, int padL, int padR, const int8_t* src,
                                                       int8_t* dst) const {
    (void)ctx;
    (void)padB;
    (void)padR;
    // This also keeps the chunk arithmetic below away from division by zero, since oh 0 would make
    // rows 0.
    if (N < 1 || oh < 1) return true;
    const int T = mThreads;
    // For example, oh 56 and T 4 give rows = 71 / 16 = 4 per chunk and 14 chunks per image; with N
    // 2 that is 28 items, and step = 43 / 16 = 2 items per claim.
    const int rows = (oh + 4 * T - 1) / (4 * T); // rows per chunk
    const int chunks = (oh + rows - 1) / rows;   // chunks per image
    const int items = N * chunks;
    const int step = (items + 4 * T - 1) / (4 * T); // items per claim
    KvParallel::ParallelFor(T, KvParallel::SchedulingKindGrain, 0, 0, items, step, [&](int first) {
        // This is read per claim rather than once, so each claim uses the core it is running on.
        const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
        const int last = std::min(first + step, items);
        for (int item = first; item < last; ++item) {
            // An item never spans two images, and distinct items cover distinct (n, oy) rows.
            const int n = item / chunks, y0 = item % chunks * rows, y1 = std::min(y0 + rows, oh);
            for (int oy = y0; oy < y1; ++oy) InvokeRow(arch, N, ih, iw, oh, ow, padT, padL, n, oy, src, dst);
        }
    });
    return true;
}

} // namespace s8
} // namespace uarm
} // namespace kova

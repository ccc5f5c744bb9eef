// The channel-last fp32 implicit-GEMM convolution: threads, cache blocking,
// weight packing and the block walk (see the header); the kernels are in
// Av8_Conv2DImplGEMMKernel.cpp.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DImplGEMM.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// Output channels per packed panel.
constexpr int kPanel = 8;

int RoundUpToPanel(int x) {
    return x > 0 ? (x + kPanel - 1) / kPanel * kPanel : 0;
}

// The largest x >= 0 with budget > fixedBytes + x * bytesPerUnit (all in
// bytes, products in 64 bits), capped at INT_MAX; -1 when not even x = 0 fits.
int64_t LargestFitting(uint64_t budget, int64_t fixedBytes, int64_t bytesPerUnit) {
    if (fixedBytes < 0 || static_cast<uint64_t>(fixedBytes) >= budget) return -1;
    const uint64_t room = budget - static_cast<uint64_t>(fixedBytes) - 1;
    return static_cast<int64_t>(std::min<uint64_t>(room / static_cast<uint64_t>(bytesPerUnit), INT_MAX));
}

// The first of the candidates start, start − 8, … 8 that passes a budget
// test whose passing values are exactly those up to `largest`; 8 when none.
int FirstFittingMultipleOf8(int start, int64_t largest) {
    if (largest < kPanel) return kPanel;
    return static_cast<int>(std::min<int64_t>(start, largest - largest % kPanel));
}

} // namespace

ImplArmCNNConv2D_ImplGEMM_NSC::~ImplArmCNNConv2D_ImplGEMM_NSC() = default;

bool ImplArmCNNConv2D_ImplGEMM_NSC::Initialize(CreationContext& ctx, int N, int /*ih*/, int /*iw*/, int oh, int ow,
                                               int padT, int padB, int padL, int padR) {
    const int g = mGroups;
    KV_CHECK(g == 1);
    const DeviceConfiguration& config = ctx.mDeviceConfig;
    mIc = mIcpg;
    mOc = mOcpg;
    const int configuredThreads = std::max(1, static_cast<int>(config.mThreadCount));
    mThreadCount = configuredThreads;
    mIsHeterogeneous = GetCurrentCPUCoreSet(configuredThreads, true).IsHeterogeneous();

    const double ops = 2.0 * N * oh * ow * mKh * mKw * static_cast<double>(mIc) * mOc;
    if (!WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(ops)) mThreadCount = 1;

    // Blocking. Byte counts are 64-bit: a tall or wide typical size must not
    // wrap the tests around (K 576 at 56 columns overflows 32 bits from
    // 16,194 rows on). Each test passes for every candidate up to a largest
    // one, so the first passing candidate follows directly.
    const int64_t K = static_cast<int64_t>(mKh) * mKw * mIc;
    // First level: the weights of a channel block, the receptive fields and
    // outputs of 16 pixels: 4 · ((c + 16) · K + 16 · c).
    const int64_t ocFit = LargestFitting(config.mL1CacheBudget, 64 * K, 4 * K + 64);
    mOcBlock = FirstFittingMultipleOf8(kPanel * std::max(1, mOc / kPanel), ocFit);
    // Second level, columns: c receptive fields, two channel blocks of
    // weights and of the outputs: 4 · (c · K + 2 · ocBlock · K + 2 · ocBlock · c).
    const int64_t ocBlock = mOcBlock;
    const int64_t owFit = LargestFitting(config.mL2CacheBudget, 8 * ocBlock * K, 4 * K + 8 * ocBlock);
    mOwBlock = FirstFittingMultipleOf8(kPanel * std::max(1, ow / kPanel), owFit);
    // Second level, rows: R rows of owBlock pixels; with several threads the
    // first candidate is cut so that the threads get rows of their own.
    int rowStart = oh;
    if (mThreadCount > 1 && ow > 0) {
        const int64_t q = (static_cast<int64_t>(mOwBlock) * mThreadCount + ow - 1) / ow;
        rowStart = static_cast<int>((oh + q - 1) / q);
    }
    const int64_t pixels = mOwBlock;
    const int64_t ohFit = LargestFitting(config.mL2CacheBudget, 8 * ocBlock * K, 4 * pixels * K + 8 * ocBlock * pixels);
    mOhBlock = rowStart < 1 || ohFit < 1 ? 1 : static_cast<int>(std::min<int64_t>(rowStart, ohFit));

    const int ocPadded = RoundUpToPanel(mOc);
    mPaddedBias.assign(static_cast<size_t>(ocPadded), 0.0f);
    if (mHasBias && mOc > 0) std::copy(mpBias, mpBias + mOc, mPaddedBias.begin());
    const int actWeightCount = mActWeightCount, oc = mOc;
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == oc);
        mActSlopes.assign(static_cast<size_t>(ocPadded), 0.0f);
        std::copy(mpActWeight, mpActWeight + mOc, mActSlopes.begin());
    } else if (actWeightCount == 1) {
        mActSlopes.assign(1, mpActWeight[0]);
    }

    const int panels = ocPadded / kPanel;
    const int rows = static_cast<int>(K);
    mPackedWeights.resize(static_cast<size_t>(K) * kPanel * panels);
    ImplArmBLASGEMMPackingB<1, kPanel>::Invoke(mPackedWeights.data(), rows, panels, mpWeights, rows, mOc, mOc);

    // The gathered plan (see the header): chunks of whole output rows whose
    // panel stays within half the second-level budget, blocks of the pixels
    // the tap kernels' blocks hold (at least one 8-pixel tile).
    mGatheredKernel = nullptr;
    const bool gathered =
        mKh == 1 && mKw == 1 && (mSh > 1 || mSw > 1) && padT == 0 && padB == 0 && padL == 0 && padR == 0;
    const uint64_t gatherRowBytes = uint64_t(std::max(ow, 1)) * uint64_t(std::max(mIc, 1)) * sizeof(float);
    mGatherRows = static_cast<int>(
        std::max<uint64_t>(1, std::min<uint64_t>(config.mL2CacheBudget / 2 / gatherRowBytes, INT_MAX)));
    const int64_t blockPixels = int64_t(mOhBlock) * mOwBlock;
    mGatherPixelBlock = static_cast<int>(
        std::min<int64_t>(std::max<int64_t>(blockPixels - blockPixels % kPanel, kPanel), INT_MAX - kPanel));

    mMacroKernel = nullptr;
    const bool dw_1 = mDw == 1;
    switch (mActivationKind) {
    case 0:
        mMacroKernel = dw_1 ? &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<0, true>
                            : &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<0, false>;
        if (gathered) mGatheredKernel = &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl<0>;
        break;
    case 10:
        mMacroKernel = dw_1 ? &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<10, true>
                            : &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<10, false>;
        if (gathered) mGatheredKernel = &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl<10>;
        break;
    case 11:
        mMacroKernel = dw_1 ? &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<11, true>
                            : &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<11, false>;
        if (gathered) mGatheredKernel = &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl<11>;
        break;
    case 9:
        // The PReLU kernels read one slope or one per channel without a test.
        if (mActWeightCount < 1) return false;
        mMacroKernel = dw_1 ? &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<9, true>
                            : &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<9, false>;
        if (gathered) mGatheredKernel = &ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl<9>;
        break;
    default: return false; // the front end runs this activation as a stage of its own
    }
    return true;
}

bool ImplArmCNNConv2D_ImplGEMM_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                            int padB, int padL, int padR, const float* src, float* dst) const {
    // Initialize refused or was never called: nothing to run.
    const MacroKernel macroKernel = mMacroKernel;
    KV_CHECK(macroKernel != nullptr);
    // The gathered run reads the input pixel of every output.
    if (mGatheredKernel != nullptr && padT == 0 && padB == 0 && padL == 0 && padR == 0 && int64_t(oh - 1) * mSh < ih &&
        int64_t(ow - 1) * mSw < iw)
        return ExecuteGathered(ctx, N, ih, iw, oh, ow, src, dst);
    ForeachBlock(N, oh, ow, [&](int n, int oy0, int oy1, int ox0, int ox1, int oc0, int oc1) {
        (this->*macroKernel)(ih, iw, oh, ow, padT, padL, src, dst, n, oy0, oy1, ox0, ox1, oc0, oc1);
    });
    return true;
}

bool ImplArmCNNConv2D_ImplGEMM_NSC::ExecuteGathered(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                    const float* src, float* dst) const {
    if (N <= 0 || oh <= 0 || ow <= 0 || mOc <= 0) return true;
    const int ic = mIc, oc = mOc, sh = mSh, sw = mSw;
    const int chunkRows = std::min(mGatherRows, oh);
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t bytes = size_t(chunkRows) * size_t(ow) * size_t(ic) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* panel = static_cast<float*>(allocator.Allocate(bytes, alignment));
    if (panel == nullptr) return false;
    const GatheredKernel kernel = mGatheredKernel;
    const int pixelBlock = mGatherPixelBlock, ocBlock = mOcBlock;
    for (int n = 0; n < N; ++n) {
        for (int h0 = 0; h0 < oh; h0 += chunkRows) {
            const int pixels = (std::min(h0 + chunkRows, oh) - h0) * ow;
            // The chunk's outputs are whole rows: consecutive pixels.
            float* out = dst + (int64_t(n) * oh + h0) * ow * oc;
            auto gather = [&](int p0) {
                const int p1 = std::min(p0 + pixelBlock, pixels);
                int ox = p0 % ow;
                const float* row = src + (int64_t(n) * ih + int64_t(h0 + p0 / ow) * sh) * iw * ic;
                for (int p = p0; p < p1; ++p) {
                    const float* from = row + int64_t(ox) * sw * ic;
                    std::copy(from, from + ic, panel + int64_t(p) * ic);
                    if (++ox == ow) {
                        ox = 0;
                        row += int64_t(sh) * iw * ic;
                    }
                }
            };
            auto block = [&](int p0, int oc0) {
                (this->*kernel)(panel, out, p0, std::min(p0 + pixelBlock, pixels), oc0, std::min(oc0 + ocBlock, oc));
            };
            if (mThreadCount == 1) {
                // Each block's pixels are gathered just before they are used.
                for (int p0 = 0; p0 < pixels; p0 += pixelBlock) {
                    gather(p0);
                    for (int oc0 = 0; oc0 < oc; oc0 += ocBlock) block(p0, oc0);
                }
            } else {
                KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, pixels, pixelBlock,
                                        gather);
                KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, pixels, pixelBlock,
                                        0, oc, ocBlock, block);
            }
        }
    }
    allocator.Deallocate(panel, bytes, alignment);
    return true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova

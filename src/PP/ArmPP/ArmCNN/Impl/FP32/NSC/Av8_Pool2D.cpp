// The fp32 channel-last 2-D pooling: blocking, kernel choice, block walk and
// the macro kernels (the kernels are in Av8_Pool2DKernel.h).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Pool2D.h"

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Pool2DKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// The middle columns of inside rows: the tiled kernel of a fixed window, or
// (kKh 0) the separable kernel, the generic kernel without tests for windows
// too wide for it.
template<int kKh, int kKw, int kS, int kPool, int kRows>
void PoolMiddleInside(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& b, int h, int w0, int w1, int ic0,
                      int ic1) {
    // The separable kernel is tried one row at a time. When a window is too wide for its scratch
    // registers it returns false, and that row goes to the generic kernel with both bounds tests
    // off, since the caller has already shown that these rows and columns are inside the input.
    if constexpr (kKh == 0) {
        for (int r = 0; r < kRows; ++r)
            if (!PoolSeparableInside_NSC<kPool>(impl, b, h + r, w0, w1, ic0, ic1))
                PoolGeneric_NSC<kPool, false, true, true>(impl, b, h + r, w0, w1, ic0, ic1);
    } else {
        // The tiled kernel covers all kRows rows in one call, so each input column reduction is
        // shared by the rows it serves.
        PoolTiled_NSC<kKh, kKw, kS, kPool, kRows>(impl, b, h, w0, w1, ic0, ic1);
    }
}

// Output rows h .. h + kRows - 1, the block's columns and vector channels:
// border columns with every test, middle columns with row tests unless all
// rows are inside.
template<int kKh, int kKw, int kS, int kPool, bool kCount, int kRows>
void PoolMultipleRows(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& b, int hBegin, int hEnd, int wBegin,
                      int wEnd, int h, int icV) {
    // The untested middle path needs all kRows rows to lie within [hBegin, hEnd).
    const bool rowsInside = h >= hBegin && h + kRows <= hEnd;
    // Disjoint column ranges also when no window fits horizontally.
    const int leftEnd = std::min(b.w1, std::max(b.w0, wBegin));
    // Clamping keeps leftEnd <= rightBegin, so [w0, leftEnd), [leftEnd, rightBegin) and
    // [rightBegin, w1) split the block exactly. With w0 0, w1 10, wBegin 1 and wEnd 9 the ranges
    // are 0-1, 1-9 and 9-10. With wBegin 12 they are 0-10, then empty, then empty.
    const int rightBegin = std::max(leftEnd, std::min(b.w1, wEnd));
    // Border columns test every tap and honour kCount. An empty range returns at once inside the
    // kernel.
    for (int r = 0; r < kRows; ++r)
        PoolGeneric_NSC<kPool, kCount, false, false>(impl, b, h + r, b.w0, leftEnd, b.ic0, icV);
    if (leftEnd < rightBegin) {
        // Some rows reach the top or bottom padding, so rows are tested but columns, being middle
        // ones, are not.
        if (rowsInside)
            PoolMiddleInside<kKh, kKw, kS, kPool, kRows>(impl, b, h, leftEnd, rightBegin, b.ic0, icV);
        else
            for (int r = 0; r < kRows; ++r)
                PoolGeneric_NSC<kPool, kCount, false, true>(impl, b, h + r, leftEnd, rightBegin, b.ic0, icV);
    }
    for (int r = 0; r < kRows; ++r)
        PoolGeneric_NSC<kPool, kCount, false, false>(impl, b, h + r, std::max(rightBegin, b.w0), b.w1, b.ic0, icV);
}

// One block: rows three at a time where the instance has a three-row kernel,
// then one at a time; vector channel groups, then the scalar tail.
template<int kKh, int kKw, int kS, int kPool, bool kCount, int kRows>
void InvokeMacroKernelImpl(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& b) {
    // The ranges of outputs that need no bounds tests are worked out again for each block, from
    // that block's input sizes and paddings.
    int hBegin, hEnd, wBegin, wEnd;
    CalculateFilterOutputRangeForNoPadding(hBegin, hEnd, b.inH, impl.mKernelH, b.padT, impl.mStrideH,
                                           impl.mDilationH);
    CalculateFilterOutputRangeForNoPadding(wBegin, wEnd, b.inW, impl.mKernelW, b.padL, impl.mStrideW,
                                           impl.mDilationW);
    int ic0 = b.ic0;
    // Vector kernels need a group of 4. With ic0 0 and ic1 10, icV is 8, so channels 8-9 go to the
    // scalar tail. Fewer than 4 channels skip the vector pass entirely.
    if (b.ic1 - ic0 >= neonDlp) {
        const int icV = ic0 + (b.ic1 - ic0) / neonDlp * neonDlp;
        int h = b.h0;
        // Only instances built with three-row kernels take rows in threes. The one to two rows
        // left over, and every row otherwise, go one at a time.
        if (kRows == 3)
            for (; h + 3 <= b.h1; h += 3) PoolMultipleRows<kKh, kKw, kS, kPool, kCount, 3>(impl, b, hBegin, hEnd, wBegin, wEnd, h, icV);
        for (; h < b.h1; ++h) PoolMultipleRows<kKh, kKw, kS, kPool, kCount, 1>(impl, b, hBegin, hEnd, wBegin, wEnd, h, icV);
        ic0 = icV;
    }
    // The scalar tail walks the whole block's rows and columns for its channels, with full bounds
    // tests.
    if (ic0 < b.ic1) PoolScalar_NSC<kPool, kCount>(impl, b, b.h0, b.h1, b.w0, b.w1, ic0, b.ic1);
}

// The name is kept in mKernelName beside the chosen function pointer.
struct MacroChoice {
    Pool2DMacroKernel_NSC kernel;
    const char* name;
};

MacroChoice SelectMacroKernel(const ImplArmCNNPool2D_NSC& impl) {
    const int kh = impl.mKernelH, kw = impl.mKernelW, sh = impl.mStrideH, sw = impl.mStrideW;
    const bool d1 = impl.mDilationH == 1 && impl.mDilationW == 1;
    const bool s1 = sh == 1 && sw == 1, s2 = sh == 2 && sw == 2;
    // Kind 1 selects max, because kPool 1 combines with vmaxq_f32. Kind 0 selects average, and any
    // other kind fails the check.
    if (impl.mPoolingKind == 1) {
        if (kh == 2 && kw == 2 && s1 && d1) return {&InvokeMacroKernelImpl<2, 2, 1, 1, false, 3>, "tiled max 2x2 s1"};
        if (kh == 3 && kw == 3 && s2 && d1) return {&InvokeMacroKernelImpl<3, 3, 2, 1, false, 1>, "tiled max 3x3 s2"};
        if (kh == 3 && kw == 3 && s1 && d1) return {&InvokeMacroKernelImpl<3, 3, 1, 1, false, 3>, "tiled max 3x3 s1"};
        // kKh 0 sends the middle columns to the separable or generic kernel.
        return {&InvokeMacroKernelImpl<0, 0, 0, 1, false, 1>, "generic max"};
    }
    if (impl.mPoolingKind != 0) KV_CHECK(false);
    // Only the average kernels take kCount. It divides by CountedTaps instead of the taps inside
    // the input.
    const bool count = impl.mCountIncludePad;
    if (kh == 3 && kw == 3 && s2 && d1)
        return count ? MacroChoice{&InvokeMacroKernelImpl<3, 3, 2, 0, true, 1>, "tiled average 3x3 s2"}
                     : MacroChoice{&InvokeMacroKernelImpl<3, 3, 2, 0, false, 1>, "tiled average 3x3 s2"};
    if (kh == 3 && kw == 3 && s1 && d1)
        return count ? MacroChoice{&InvokeMacroKernelImpl<3, 3, 1, 0, true, 3>, "tiled average 3x3 s1"}
                     : MacroChoice{&InvokeMacroKernelImpl<3, 3, 1, 0, false, 3>, "tiled average 3x3 s1"};
    return count ? MacroChoice{&InvokeMacroKernelImpl<0, 0, 0, 0, true, 1>, "generic average"}
                 : MacroChoice{&InvokeMacroKernelImpl<0, 0, 0, 0, false, 1>, "generic average"};
}

} // namespace

void ImplArmCNNPool2D_NSC::Initialize(CreationContext& ctx, int batch, int channels, int outputH, int outputW) {
    const DeviceConfiguration& config = ctx.mDeviceConfig;
    mThreadCount = std::max(1, static_cast<int>(config.mThreadCount));
    mIsHeterogeneous = GetCurrentCPUCoreSet(mThreadCount, true).IsHeterogeneous();
    // The bytes of every window tap.
    const double bytes = 4.0 * batch * channels * static_cast<double>(outputH) * outputW * mKernelH * mKernelW;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;

    // Blocks whose output and window taps fit the first-level cache. The
    // channel granule is one cache line of floats (a multiple of 4, so every
    // block starts at a channel group), or all channels when few.
    const int C = std::max(channels, 1), outH = std::max(outputH, 1), outW = std::max(outputW, 1);
    // A 64-byte line gives cb 16. With 32 channels or fewer, cb becomes C and the channels are not
    // split.
    int cb = std::min(static_cast<int>(config.mCacheLineAlignment / 4), C);
    if (cb < 1 || C <= 2 * cb) cb = C;
    // R matches the three-row kernels, which only stride-1 heights choose.
    const int R = mStrideH == 1 ? 3 : 1;
    // K counts the window taps plus the output element, so fits(e) means 4 * e * K bytes stay
    // below the cache budget.
    const uint64_t K = static_cast<uint64_t>(mKernelH) * mKernelW + 1;
    const uint64_t L = config.mL1CacheBudget;
    const auto fits = [&](int64_t elements) { return 4u * static_cast<uint64_t>(elements) * K < L; };
    mBlockW = outW;
    // Example with L 32768, a 3x3 window, cb 16 and R 3: 1920w < 32768 gives mBlockW 17. If no
    // width fits, mBlockW stays at outW.
    for (int w = outW; w >= 1; --w)
        if (fits(static_cast<int64_t>(cb) * R * w)) {
            mBlockW = w;
            break;
        }
    mBlockC = C;
    // This picks the largest multiple of cb channels that fits. It falls back to all channels when
    // not even cb fits.
    for (int c = C / cb * cb; c >= cb; c -= cb)
        if (fits(static_cast<int64_t>(R) * mBlockW * c)) {
            mBlockC = c;
            break;
        }
    // About one block per thread first, then shrunk to fit.
    const int64_t q = std::max<int64_t>(
        1, (static_cast<int64_t>(mThreadCount) * mBlockW * mBlockC + static_cast<int64_t>(outW) * C - 1) /
               (static_cast<int64_t>(outW) * C));
    // The height is rounded down to a multiple of R. Continuing the example, outH 56 gives 54, and
    // the fit test 10880v < 32768 then settles on mBlockH 3. A height below R leaves mBlockH at
    // outH.
    const int h = static_cast<int>((outH + q - 1) / q) / R * R;
    mBlockH = outH;
    for (int v = h; v >= R; v -= R)
        if (fits(static_cast<int64_t>(mBlockW) * mBlockC * v)) {
            mBlockH = v;
            break;
        }
    const MacroChoice choice = SelectMacroKernel(*this);
    mInvokeMacroKernelImpl = choice.kernel;
    mKernelName = choice.name;
}

void ImplArmCNNPool2D_NSC::Execute(int batch, int channels, int inputH, int inputW, int outputH, int outputW,
                                   int paddingT, int paddingB, int paddingL, int paddingR, const float* src,
                                   float* dst) const {
    // An empty output writes nothing.
    if (batch < 1 || channels < 1 || outputH < 1 || outputW < 1) return;
    const int nC = (channels + mBlockC - 1) / mBlockC, nH = (outputH + mBlockH - 1) / mBlockH;
    const int nW = (outputW + mBlockW - 1) / mBlockW;
    const auto run = [&](int64_t index) {
        // Column blocks vary fastest, then row blocks, then channel blocks, then images.
        // Neighbouring indices therefore pool neighbouring columns of the same rows.
        const int wi = static_cast<int>(index % nW), hi = static_cast<int>(index / nW % nH);
        const int ci = static_cast<int>(index / nW / nH % nC), n = static_cast<int>(index / nW / nH / nC);
        // The last block in each dimension is clipped at the output edge.
        Pool2DBlock_NSC b{channels, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL, paddingR, src, dst,
                          n, hi * mBlockH, std::min(hi * mBlockH + mBlockH, outputH), wi * mBlockW,
                          std::min(wi * mBlockW + mBlockW, outputW), ci * mBlockC,
                          std::min(ci * mBlockC + mBlockC, channels)};
        mInvokeMacroKernelImpl(*this, b);
    };
    const int64_t total = static_cast<int64_t>(batch) * nC * nH * nW;
    if (mThreadCount == 1) {
        for (int64_t i = 0; i < total; ++i) run(i);
        return;
    }
    // The aim is about four chunks per thread. For example, 100 blocks on 4 threads gives step 7.
    const int step = static_cast<int>((total + 4 * mThreadCount - 1) / (4 * mThreadCount));
    const auto steps = [&](int b0) {
        for (int64_t i = b0; i < std::min<int64_t>(b0 + static_cast<int64_t>(step), total); ++i) run(i);
    };
    if (mIsHeterogeneous) {
        // The grain is the number of output elements over four blocks' worth per thread, and is at
        // least 1.
        const int64_t all = static_cast<int64_t>(batch) * outputH * outputW * channels;
        const int grain = static_cast<int>(std::max<int64_t>(
            1, all / (static_cast<int64_t>(4) * mThreadCount * mBlockH * mBlockW * mBlockC)));
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, grain, 0, static_cast<int>(total), step,
                                steps);
    } else {
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, static_cast<int>(total),
                                step, steps);
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova

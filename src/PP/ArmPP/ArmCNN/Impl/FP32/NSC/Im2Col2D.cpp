// The channel-last fp32 image-to-column: blocking, the block walk and the
// block routines (see the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Im2Col2D.h"

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Im2Col2DKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// The lanes of one fp32 vector: the vector kernels copy channels in runs of it.
constexpr int neonDlp = 4;

} // namespace

bool ImplArmCNNIm2Col2D_NSC::Initialize(CreationContext& ctx, int N, int /*ih*/, int /*iw*/, int oh, int ow,
                                        int /*padT*/, int /*padB*/, int /*padL*/, int /*padR*/) {
    const DeviceConfiguration& config = ctx.mDeviceConfig;
    mThreadCount = std::max(1, static_cast<int>(config.mThreadCount));
    mIsHeterogeneous = GetCurrentCPUCoreSet(mThreadCount, true).IsHeterogeneous();
    const int C = mIc;
    // Every product below is formed in 64 bits: a large layer overflows 32.
    const int64_t taps = int64_t(mKh) * mKw;
    const double traffic = 8.0 * N * double(oh) * double(ow) * double(taps) * double(C);
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(traffic)) mThreadCount = 1;

    const int64_t l1 = static_cast<int64_t>(config.mL1CacheBudget);
    const int lineFloats = static_cast<int>(std::max<uint64_t>(config.mCacheLineAlignment / sizeof(float), 1));
    int u = std::min(C, lineFloats);
    if (C <= 2 * u) u = C;
    const int r = mSh == 1 ? 3 : 1;
    mChannelUnit = u;
    mRowUnit = r;

    // Output columns: the most of ow whose panel (r rows of u channels) fits.
    int64_t owb = ow;
    const int64_t perColumn = 8 * int64_t(r) * u * taps;
    if (ow >= 1 && perColumn > 0) {
        const int64_t fit = (l1 - 1) / perColumn; // the largest w with perColumn * w < l1
        if (fit >= 1) owb = std::min<int64_t>(ow, fit);
    }

    // Channels: whole units, down from all of them while they do not fit.
    int64_t icb = C;
    if (u >= 1) {
        int64_t c = C - C % u;
        const int64_t perChannel = 8 * int64_t(r) * owb * taps;
        while (c >= u && perChannel * c >= l1) c -= u;
        icb = c < u ? C : c;
    }

    // Rows: enough blocks per image for the threads, in whole units, down
    // while they do not fit. No channel or column of output per image
    // (C * ow of 0) leaves the rows whole.
    const int64_t perImage = int64_t(C) * ow;
    const int64_t splits = perImage > 0 ? (int64_t(mThreadCount) * icb * owb + perImage - 1) / perImage : 1;
    int64_t h = oh > 0 ? (oh + splits - 1) / splits : 0;
    h -= (h - r) % r;
    const int64_t perRow = 8 * owb * icb * taps;
    while (h >= r && perRow * h >= l1) h -= r;
    int64_t ohb = (h == 0 || h < r) ? oh : h;

    // Other sizes may run later with this blocking: never a block of nothing.
    mOwb = static_cast<int>(std::max<int64_t>(owb, 1));
    mIcb = static_cast<int>(std::max<int64_t>(icb, 1));
    mOhb = static_cast<int>(std::max<int64_t>(ohb, 1));

    if (mKh == 3 && mKw == 3 && mSh == 2 && mSw == 2 && mDh == 1 && mDw == 1)
        mMacroKernel = &ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl<3, 3, 2, 2, 1, 1>;
    else
        mMacroKernel = &ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl<0, 0, 0, 0, 0, 0>;
    return true;
}

Im2Col2DBlocking ImplArmCNNIm2Col2D_NSC::GetBlocking() const {
    Im2Col2DBlocking b;
    b.threads = mThreadCount;
    b.channelUnit = mChannelUnit;
    b.rowUnit = mRowUnit;
    b.ohb = mOhb;
    b.owb = mOwb;
    b.icb = mIcb;
    return b;
}

void ImplArmCNNIm2Col2D_NSC::GetMacroKernelArguments(int (&args)[6]) const {
    const int tiled[6] = {3, 3, 2, 2, 1, 1};
    for (int i = 0; i < 6; ++i) {
        if (mMacroKernel == &ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl<3, 3, 2, 2, 1, 1>)
            args[i] = tiled[i];
        else if (mMacroKernel == &ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl<0, 0, 0, 0, 0, 0>)
            args[i] = 0;
        else
            args[i] = -1;
    }
}

template<typename Body>
void ImplArmCNNIm2Col2D_NSC::ForeachBlock(int N, int oh, int ow, const Body& body) const {
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int C = mIc;
    const auto block = [&](int n, int h0, int w0, int c0) {
        body(arch, n, h0, std::min(h0 + mOhb, oh), w0, std::min(w0 + mOwb, ow), c0, std::min(c0 + mIcb, C));
    };
    // Channel blocks innermost: the blocks of one set of panel rows follow
    // each other, so its cache lines are completed while they are still
    // cached. With channel blocks outermost the whole panel was swept once
    // per channel block, each sweep writing a part of every row.
    if (mThreadCount == 1) {
        for (int n = 0; n < N; ++n)
            for (int h0 = 0; h0 < oh; h0 += mOhb)
                for (int w0 = 0; w0 < ow; w0 += mOwb)
                    for (int c0 = 0; c0 < C; c0 += mIcb) block(n, h0, w0, c0);
        return;
    }
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, N, 1, 0, oh, mOhb, 0, ow, mOwb,
                            0, C, mIcb, block);
}

bool ImplArmCNNIm2Col2D_NSC::Execute(ExecutionContext& /*ctx*/, int N, int ih, int iw, int oh, int ow, int padT,
                                     int /*padB*/, int padL, int /*padR*/, const float* src, float* dst) const {
    const MacroKernel macroKernel = mMacroKernel;
    KV_CHECK(macroKernel != nullptr);
    ForeachBlock(N, oh, ow, [&](ECPUMicroArch arch, int n, int h0, int h1, int w0, int w1, int c0, int c1) {
        (this->*macroKernel)(arch, ih, iw, oh, ow, padT, padL, src, dst, n, h0, h1, w0, w1, c0, c1);
    });
    return true;
}

template<int KH, int KW, int SH, int SW, int DH, int DW>
void ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl(ECPUMicroArch /*arch*/, int ih, int iw, int oh, int ow, int padT,
                                                   int padL, const float* src, float* dst, int n, int h0, int h1,
                                                   int w0, int w1, int c0, int c1) const {
    const int kh = KH != 0 ? KH : mKh, kw = KW != 0 ? KW : mKw;
    const int sh = SH != 0 ? SH : mSh, sw = SW != 0 ? SW : mSw;
    const int dh = DH != 0 ? DH : mDh, dw = DW != 0 ? DW : mDw;
    int ohLo = 0, ohHi = 0, owLo = 0, owHi = 0;
    CalculateFilterOutputRangeForNoPadding(ohLo, ohHi, ih, kh, padT, sh, dh);
    CalculateFilterOutputRangeForNoPadding(owLo, owHi, iw, kw, padL, sw, dw);
    int cVector = c0;
    if (c1 - c0 >= neonDlp) {
        cVector = c0 + (c1 - c0) / neonDlp * neonDlp;
        for (int h = h0; h < h1; ++h)
            CopyMultipleRows<KH, KW, SH, SW, DH, DW, 1>(ih, iw, oh, ow, padT, padL, ohLo, ohHi, owLo, owHi, src, dst, n,
                                                        h, w0, w1, c0, cVector);
    }
    // Block starts are multiples of 16 (or 0), so the rest starts at a
    // multiple of four.
    if (cVector < c1)
        ImplArmCNNIm2Col2DKernel_NSC_Scalar::Invoke(n, h0, h1, w0, w1, cVector, c1, oh, ow, mIc, ih, iw, padT, padL,
                                                    kh, kw, sh, sw, dh, dw, mLdIn, mLdCol, src, dst);
}

template<int KH, int KW, int SH, int SW, int DH, int DW, int Rows>
void ImplArmCNNIm2Col2D_NSC::CopyMultipleRows(int ih, int iw, int oh, int ow, int padT, int padL, int ohLo, int ohHi,
                                              int owLo, int owHi, const float* src, float* dst, int n, int h, int w0,
                                              int w1, int c0, int c1) const {
    static_assert(Rows == 1, "one output row per call");
    constexpr bool tiled = KH == 3 && KW == 3 && SH == 2 && SW == 2 && DH == 1 && DW == 1;
    const int kh = KH != 0 ? KH : mKh, kw = KW != 0 ? KW : mKw;
    const int sh = SH != 0 ? SH : mSh, sw = SW != 0 ? SW : mSw;
    const int dh = DH != 0 ? DH : mDh, dw = DW != 0 ? DW : mDw;
    const int C = mIc, ldIn = mLdIn, ldCol = mLdCol;
    const bool rowInside = ohLo <= h && h < ohHi;
    // With no column wholly inside (owLo >= owHi) the two border runs may
    // overlap; both write the same values.
    if (w0 < owLo)
        ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, false>::Invoke(n, h, w0, std::min(w1, owLo), c0, c1, oh, ow, C,
                                                                      ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn,
                                                                      ldCol, src, dst);
    if (w0 < owHi && w1 > owLo) {
        const int a = std::max(w0, owLo), b = std::min(w1, owHi);
        if (!rowInside)
            ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, true>::Invoke(n, h, a, b, c0, c1, oh, ow, C, ih, iw, padT,
                                                                         padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol, src,
                                                                         dst);
        else if (tiled)
            ImplArmCNNIm2Col2DKernel_NSC_Tiled<3, 3, 2, 2, 1, 1, 1>::Invoke(n, h, a, b, c0, c1, oh, ow, C, ih, iw,
                                                                            padT, padL, kh, kw, sh, sw, dh, dw, ldIn,
                                                                            ldCol, src, dst);
        else
            ImplArmCNNIm2Col2DKernel_NSC_Generic<1, true, true>::Invoke(n, h, a, b, c0, c1, oh, ow, C, ih, iw, padT,
                                                                        padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol, src,
                                                                        dst);
    }
    if (w1 > owHi)
        ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, false>::Invoke(n, h, std::max(owHi, w0), w1, c0, c1, oh, ow, C,
                                                                      ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn,
                                                                      ldCol, src, dst);
}

template void ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl<3, 3, 2, 2, 1, 1>(ECPUMicroArch, int, int, int, int, int,
                                                                              int, const float*, float*, int, int, int,
                                                                              int, int, int, int) const;
template void ImplArmCNNIm2Col2D_NSC::InvokeMacroKernelImpl<0, 0, 0, 0, 0, 0>(ECPUMicroArch, int, int, int, int, int,
                                                                              int, const float*, float*, int, int, int,
                                                                              int, int, int, int) const;

} // namespace fp32
} // namespace uarm
} // namespace kova

#pragma once

// The member definitions of ImplArmCNNConv2DTrans_ExplGEMM_NCScB, included
// only by the two sources that instantiate it (fp32 and fp16). Baseline
// code: all arithmetic happens in the inner convolution and column-to-image.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransExplGEMM.h"

namespace kova {
namespace uarm {

template<typename T, int B>
int64_t ImplArmCNNConv2DTrans_ExplGEMM_NCScB<T, B>::ColumnValues(int N, int ih, int iw) const {
    return int64_t(N) * ih * iw * this->mGroups * this->mKh * this->mKw * mOcBlocks * B;
}

template<typename T, int B>
int64_t ImplArmCNNConv2DTrans_ExplGEMM_NCScB<T, B>::ColumnBlockValues(int N, int ih, int iw) const {
    if (N <= 0 || ih <= 0) return 0;
    const int64_t budget = mColumnBlockBytes / int64_t(sizeof(T));
    const int64_t image = ColumnValues(1, ih, iw), row = ColumnValues(1, 1, iw);
    if (image == 0) return 0;
    // As many whole images as fit, at least one when a row is the image.
    if (image <= budget || ih == 1) return std::min<int64_t>(std::max<int64_t>(budget / image, 1), N) * image;
    // Else as many rows of one image as fit, at least one.
    return std::max<int64_t>(budget / row, 1) * row;
}

template<typename T, int B>
bool ImplArmCNNConv2DTrans_ExplGEMM_NCScB<T, B>::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh,
                                                            int ow, int padT, int padB, int padL, int padR) {
    {
        const int ib = this->mIb, ob = this->mOb;
        constexpr int neonDlp = B;
        KV_CHECK(ib == ob && ob == neonDlp);
    }
    const int icpg = this->mIcpg, ocpg = this->mOcpg, groups = this->mGroups;
    const int kh = this->mKh, kw = this->mKw, ob = this->mOb;
    mOcBlocks = (ocpg + ob - 1) / ob;
    // About one second-level cache budget of columns per thread: each
    // thread's share of a block is read back while it is still cached.
    const uint64_t threads = std::max<uint64_t>(ctx.mDeviceConfig.mThreadCount, 1);
    mColumnBlockBytes = int64_t(std::min<uint64_t>(ctx.mDeviceConfig.mL2CacheBudget, uint64_t(INT64_MAX) / threads) *
                                threads);
    const int64_t taps = int64_t(kh) * kw;
    const int64_t rowValues = int64_t(mOcBlocks) * ob;
    const int64_t innerOcpg = taps * rowValues;
    if (innerOcpg * groups >= (int64_t(1) << 31)) return false;

    // Inner weights: rows (i, g, t) of rowValues values, zero-filled.
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    const size_t values = size_t(icpg) * groups * taps * rowValues;
    const size_t bytes = std::max<size_t>(values * sizeof(T), 1);
    const size_t alignment = scratch.GetDefaultAlignment();
    T* inner = static_cast<T*>(scratch.Allocate(bytes, alignment));
    if (inner == nullptr) return false;
    std::fill(inner, inner + values, T());
    const T* weights = this->mpWeights;
    for (int i = 0; i < icpg; ++i)
        for (int g = 0; g < groups; ++g)
            for (int64_t t = 0; t < taps; ++t) {
                T* row = inner + ((int64_t(i) * groups + g) * taps + t) * rowValues;
                const T* from = weights + ((t * icpg + i) * groups + g) * int64_t(ocpg);
                std::copy(from, from + ocpg, row);
            }

    // The inner convolution plans its threads and blocking for what one
    // column block holds: some whole images, or a band of rows of one.
    int blockN = std::max(N, 1), blockH = ih;
    const int64_t blockValues = ColumnBlockValues(blockN, ih, iw), imageValues = ColumnValues(1, ih, iw);
    if (imageValues > 0 && blockValues >= imageValues) {
        blockN = static_cast<int>(blockValues / imageValues);
    } else if (imageValues > 0) {
        blockN = 1;
        blockH = static_cast<int>(blockValues / ColumnValues(1, 1, iw));
    }
    const bool convOk = mConv.Create(ctx, static_cast<EArmCNNConvAlgoFlagBits>(2), blockN, blockH, iw, icpg * groups,
                                     this->mIb, blockH, iw, static_cast<int>(innerOcpg * groups), ob, 1, 1, 0, 0, 0, 0,
                                     1, 1, 1, 1, groups, inner, false, nullptr, 0, T(), T(), 0, nullptr, 1);
    bool col2imOk = false;
    if (convOk) {
        col2imOk = mCol2Im.Create(ctx, N, ih, iw, groups * ocpg, ob, oh, ow, kh, kw, padT, padB, padL, padR, this->mSh,
                                  this->mSw, this->mDh, this->mDw, groups, this->mHasBias, this->mpBias,
                                  this->mActKind, this->mAlpha, this->mBeta, this->mActWeightCount,
                                  this->mpActWeights, 1);
    }
    scratch.Deallocate(inner, bytes, alignment);
    return convOk && col2imOk;
}

template<typename T, int B>
bool ImplArmCNNConv2DTrans_ExplGEMM_NCScB<T, B>::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                         int padT, int padB, int padL, int padR, const T* src,
                                                         T* dst) const {
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    if (N <= 0 || ih <= 0) return true;
    const size_t alignment = scratch.GetDefaultAlignment();
    // 64-bit sizes: the columns of a large layer pass 2^31 values long
    // before its input or output does. The inner convolution addresses a
    // block's columns in 32 bits and would refuse 2^31 of them (a row of
    // that many): no buffer is taken for them.
    const int64_t blockValues = ColumnBlockValues(N, ih, iw);
    if (blockValues >= (int64_t(1) << 31)) return false;
    const size_t columnBytes = size_t(std::max<int64_t>(blockValues, 1)) * sizeof(T);
    T* columns = static_cast<T*>(scratch.Allocate(columnBytes, alignment));
    if (columns == nullptr) return false;
    const ConvTransInnerResultHook hook = gConvTransInnerResultHook;
    const auto inner = [&](int count, int rows, const T* in) {
        const bool done = mConv.Execute(ctx, count, rows, iw, rows, iw, 0, 0, 0, 0, in, columns);
        return hook != nullptr ? hook(done) : done;
    };
    const int64_t inPlanes = int64_t(this->mGroups) * ((this->mIcpg + B - 1) / B);
    const int64_t inImage = inPlanes * ih * iw * B;
    const int64_t outImage = int64_t(this->mGroups) * mOcBlocks * oh * ow * B;
    const int64_t imageValues = ColumnValues(1, ih, iw);
    bool ok = true;
    if (blockValues >= imageValues) {
        // Whole images per block: their planes are the inner convolution's
        // input as they stand.
        const int images = imageValues > 0 ? static_cast<int>(blockValues / imageValues) : N;
        for (int n0 = 0; n0 < N && ok; n0 += images) {
            const int count = std::min(images, N - n0);
            ok = inner(count, ih, src + n0 * inImage) &&
                 mCol2Im.Execute(ctx, count, ih, iw, oh, ow, padT, padB, padL, padR, columns, dst + n0 * outImage);
        }
    } else {
        // Bands of input rows: a band's rows lie apart in the input planes,
        // so they are gathered into planes of their own first (unless there
        // is one plane).
        const int bandRows = static_cast<int>(blockValues / ColumnValues(1, 1, iw));
        const size_t bandBytes = inPlanes > 1 ? size_t(inPlanes) * bandRows * iw * B * sizeof(T) : 0;
        T* band = bandBytes > 0 ? static_cast<T*>(scratch.Allocate(bandBytes, alignment)) : nullptr;
        ok = bandBytes == 0 || band != nullptr;
        for (int n = 0; n < N && ok; ++n) {
            const T* image = src + n * inImage;
            for (int y0 = 0; y0 < ih && ok; y0 += bandRows) {
                const int rows = std::min(bandRows, ih - y0);
                const T* in = image + int64_t(y0) * iw * B;
                if (band != nullptr) {
                    const size_t planeBytes = size_t(rows) * iw * B * sizeof(T);
                    for (int64_t p = 0; p < inPlanes; ++p)
                        std::memcpy(band + p * rows * iw * B, in + p * ih * iw * B, planeBytes);
                    in = band;
                }
                ok = inner(1, rows, in) &&
                     mCol2Im.ExecuteRows(ctx, ih, iw, oh, ow, padT, padL, y0, rows, columns, dst + n * outImage);
            }
        }
        scratch.Deallocate(band, bandBytes, alignment);
    }
    // The column buffer goes back on every run, whatever the result.
    scratch.Deallocate(columns, columnBytes, alignment);
    return ok;
}

} // namespace uarm
} // namespace kova

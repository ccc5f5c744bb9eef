#pragma once

// The member definitions of ImplArmCNNCol2Im2D_NCScB, included only by the
// two sources that instantiate it (fp32 and fp16). Baseline code: the tap
// kernels and activation block kernels, which the fp16 twin builds for the
// FP16 extension, are called through their declarations.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

template<typename T, int B>
bool ImplArmCNNCol2Im2D_NCScB<T, B>::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int,
                                                int, int, int) {
    const int b = mB;
    constexpr int neonDlp = B;
    KV_CHECK(b == neonDlp);
    // PReLU without a slope would leave the block kernel nothing to read.
    if (mActivationKind == 9 && (mActWeightCount < 1 || mpActWeights == nullptr)) return false;
    mOcBlocks = (mOcpg + B - 1) / B;
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    const double bytes = double(sizeof(T)) * N * double(mOcpg) * mGroups * (double(ih) * iw * mKh * mKw + double(oh) * ow);
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
    ImplArmCNNConv2D_NCScB<T, B>::PackBias(mPackedBias, mGroups, mOcpg, mHasBias, mpBias);
    mActWeightStride = mActWeightCount > 1 ? B : 0;
    PackConv2DActWeights_NCScB(mPackedActWeight, mGroups, mOcpg, mActWeightCount, mpActWeights);
    if (mActivationKind == 0) {
        mpActivationBlockKernel = nullptr;
    } else if constexpr (B == 4) {
        mpActivationBlockKernel = fp32::SelectActivationKernel_Block_NCScB(mActivationKind);
    } else {
        mpActivationBlockKernel = fp16::SelectActivationKernel_Block_NCScB(mActivationKind);
    }
    return true;
}

template<typename T, int B>
bool ImplArmCNNCol2Im2D_NCScB<T, B>::Execute(ExecutionContext&, int N, int ih, int iw, int oh, int ow, int padT, int,
                                             int padL, int, const T* cols, T* out) const {
    Scatter(N, ih, iw, oh, ow, padT, padL, true, true, cols, out);
    return true;
}

template<typename T, int B>
bool ImplArmCNNCol2Im2D_NCScB<T, B>::ExecuteRows(ExecutionContext&, int ih, int iw, int oh, int ow, int padT,
                                                 int padL, int y0, int rows, const T* cols, T* out) const {
    // Row iy of the band is input row y0 + iy: its taps land sh * y0 rows
    // further down, as if the padding were that much smaller.
    Scatter(1, rows, iw, oh, ow, padT - y0 * mSh, padL, y0 == 0, y0 + rows >= ih, cols, out);
    return true;
}

template<typename T, int B>
void ImplArmCNNCol2Im2D_NCScB<T, B>::Scatter(int N, int rows, int iw, int oh, int ow, int padT, int padL, bool fromBias,
                                             bool finish, const T* cols, T* out) const {
    const int ocBlocks = mOcBlocks, groups = mGroups, threads = mThreadCount;
    const int64_t planes = int64_t(N) * groups * ocBlocks;
    if (planes <= 0) return;
    const int chunk = static_cast<int>((planes + threads - 1) / threads);
    const int runsPerGroup = (ocBlocks + chunk - 1) / chunk;
    const int64_t items = int64_t(N) * groups * runsPerGroup;
    if (items == 0) return;

    // The interior is clamped to the input row: an output wider than the
    // input reaches would otherwise put columns past the row's end into it.
    int xFirst = 0, xLast = 0;
    CalculateFilterOutputRangeForNoPadding(xFirst, xLast, ow, mKw, padL, mSw, mDw);
    xFirst = std::min(xFirst, iw);
    xLast = std::min(xLast, iw);

    const int64_t inPlane = int64_t(rows) * iw * B, outPlane = int64_t(oh) * ow * B;
    const int taps = mKh * mKw;
    const auto item = [&](int index) {
        const int run = index % runsPerGroup;
        const int ng = index / runsPerGroup;
        const int g = ng % groups;
        const int j0 = run * chunk, j1 = std::min(j0 + chunk, ocBlocks);
        for (int j = j0; j < j1; ++j) {
            T* plane = out + (int64_t(ng) * ocBlocks + j) * outPlane;
            const T* bias = mPackedBias.data() + (int64_t(g) * ocBlocks + j) * B;
            const T* weights = mPackedActWeight.empty()
                                   ? nullptr
                                   : mPackedActWeight.data() + int64_t(mActWeightStride) * (int64_t(g) * ocBlocks + j);
            // Planes of image n, group g: (tap, block) order after the
            // group's first.
            const T* groupCols = cols + int64_t(ng) * taps * ocBlocks * inPlane;
            for (int oy = 0; oy < oh; ++oy) {
                T* outRow = plane + int64_t(oy) * ow * B;
                if (fromBias) {
                    for (int x = 0; x < ow; ++x) std::memcpy(outRow + int64_t(x) * B, bias, sizeof(T) * B);
                }
                for (int ky = 0; ky < mKh; ++ky) {
                    // The input row whose tap row ky lands on output row oy.
                    const int reach = oy + padT - ky * mDh;
                    if (reach < 0 || reach % mSh != 0 || reach / mSh >= rows) continue;
                    const int iy = reach / mSh;
                    const T* c = groupCols + (int64_t(ky) * mKw * ocBlocks + j) * inPlane + int64_t(iy) * iw * B;
                    // As a one-row input whose tap row ky lands on row oy.
                    const int rowPadT = ky * mDh - oy;
                    int kx = 0;
                    ImplArmCNNCol2Im2DKernel_NCScB<T, B, 2>::Invoke(ocBlocks, mSh, mSw, mDh, mDw, rowPadT, padL, 1,
                                                                     ocBlocks * inPlane, iw, oh, ow, xFirst, xLast,
                                                                     ky, kx, mKw, c, plane);
                    ImplArmCNNCol2Im2DKernel_NCScB<T, B, 1>::Invoke(ocBlocks, mSh, mSw, mDh, mDw, rowPadT, padL, 1,
                                                                     ocBlocks * inPlane, iw, oh, ow, xFirst, xLast,
                                                                     ky, kx, mKw, c, plane);
                }
                if (finish && mpActivationBlockKernel != nullptr)
                    mpActivationBlockKernel(ow, 1, ow, mAlpha, mBeta, weights, mActWeightStride, outRow, outRow);
            }
        }
    };
    const int claim =
        threads <= 1 ? static_cast<int>(items) : static_cast<int>(std::max<int64_t>((items + 4 * threads - 1) / (4 * threads), 1));
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, claim, 0, static_cast<int>(items), 1, item);
}

} // namespace uarm
} // namespace kova

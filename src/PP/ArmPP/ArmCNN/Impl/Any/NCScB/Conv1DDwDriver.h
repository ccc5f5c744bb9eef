/*
 * Sets up and runs the depthwise single-row convolution over channel blocks of B values.
 * Initialize validates the layout and picks a thread count from a memory-traffic estimate. It then
 * packs bias, weights and activation weights block by block, and SelectMacroKernel stores a
 * member-function pointer to the macro kernel plus a block kernel for activations that are not
 * fused. Execute cuts each image's channel blocks into pieces and calls the stored macro kernel on
 * each piece, with every array offset to the piece's first block.
 */
#pragma once

// The member definitions of ImplArmCNNConv1D_Dw_NCScB apart from the macro
// kernels, included only by the two sources that instantiate it (fp32 and
// fp16). Baseline code: the macro kernels, which the fp16 twin builds for the
// FP16 extension, are reached through the stored member-function pointer.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {

template<typename T, int B>
bool ImplArmCNNConv1D_Dw_NCScB<T, B>::Initialize(CreationContext& ctx, int N, int, int, int outH, int outW, int, int,
                                                 int, int) {
    {
        const int icpg = this->mIcpg, ocpg = this->mOcpg;
        // Depthwise means one channel per group, so mGroups below is the channel count C.
        KV_CHECK(icpg == ocpg && icpg == 1);
        const int ib = this->mIb, ob = this->mOb;
        constexpr int neonDlp = B;
        KV_CHECK(ib == ob && ib == neonDlp);
        const int kh = this->mKh;
        KV_CHECK(kh == 1);
    }
    const int C = this->mGroups;
    // For example, C 10 with B 4 gives three blocks, the last with two zero lanes.
    mChannelBlocks = (C + B - 1) / B;
    mBlockSize = B;

    // A configuration without a thread count runs on the calling thread.
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    constexpr double bytesPerTap = sizeof(T) == 4 ? 8.0 : 4.0;
    // Computed in double so the product of five sizes cannot overflow int; for example, fp32 with
    // N 1, outH 1, outW 100, C 64 and kw 3 gives 153600 bytes.
    const double bytes = bytesPerTap * N * outH * outW * static_cast<double>(C) * this->mKw;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;

    Base::PackBias(mPackedBias, 1, C, this->mHasBias, this->mpBias);
    PackWeight(mPackedWeights, this->mKw, C, this->mpWeights);
    // A stride of B steps to each block's own activation weights when there are two or more; 0
    // makes every block read the same ones.
    mActWeightStride = this->mActWeightCount >= 2 ? B : 0;
    PackConv2DActWeights_NCScB(mPackedActWeights, 1, C, this->mActWeightCount, this->mpActWeights);
    SelectMacroKernel();
    return true;
}

template<typename T, int B>
void ImplArmCNNConv1D_Dw_NCScB<T, B>::PackWeight(PackedVector& packed, int kw, int C, const T* weights) {
    const int blocks = (C + B - 1) / B;
    // Zero-filled first, so lanes past C multiply as zeros. For example, with C 6 and kw 3, block
    // 1, tap 2, lane 1 lands at index (1*3+2)*4+1 = 21, taken from weights[2*6+4+1] = weights[17].
    packed.assign(static_cast<size_t>(kw) * blocks * B, T());
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < kw; ++k)
            for (int l = 0; l < B && b * B + l < C; ++l)
                packed[(static_cast<size_t>(b) * kw + k) * B + l] = weights[static_cast<size_t>(k) * C + b * B + l];
}

template<typename T, int B>
Conv1DDwInterior ImplArmCNNConv1D_Dw_NCScB<T, B>::InteriorOf(int kw, int sw, int dw) {
    if (kw == 3 && sw == 1 && dw == 1) return Conv1DDwInterior::ThreeTap;
    // For example, kw 9 with sw 2 and dw 2 slides, while kw 9 with sw 1 and dw 2 falls through to
    // eight columns.
    if (kw >= 9 && sw == dw) return Conv1DDwInterior::SlidingWindow;
    return Conv1DDwInterior::EightColumns;
}

template<typename T, int B>
void ImplArmCNNConv1D_Dw_NCScB<T, B>::SelectMacroKernel() {
    const int act = this->mActKind;
    // Kinds 0 and 10 run no block kernel; the selection is a fatal check for
    // kinds without one.
    if (act == 0 || act == 10) {
        mBlockKernel = nullptr;
    } else if constexpr (B == 4) {
        mBlockKernel = fp32::SelectActivationKernel_Block_NCScB(act);
    } else {
        mBlockKernel = fp16::SelectActivationKernel_Block_NCScB(act);
    }
    const bool relu = act == 10;
    using Self = ImplArmCNNConv1D_Dw_NCScB;
    mInterior = InteriorOf(this->mKw, this->mSw, this->mDw);
    // Only the three-tap kernel has its geometry as template arguments; the <0, 0, 0> kernels read
    // kw, sw and dw from the object.
    if (mInterior == Conv1DDwInterior::ThreeTap) {
        mMacroKernel =
            relu ? &Self::template InvokeMacroKernel<10, 3, 1, 1> : &Self::template InvokeMacroKernel<0, 3, 1, 1>;
    } else {
        mMacroKernel =
            relu ? &Self::template InvokeMacroKernel<10, 0, 0, 0> : &Self::template InvokeMacroKernel<0, 0, 0, 0>;
    }
}

template<typename T, int B>
void ImplArmCNNConv1D_Dw_NCScB<T, B>::UseEightColumnInterior() {
    using Self = ImplArmCNNConv1D_Dw_NCScB;
    mInterior = Conv1DDwInterior::EightColumns;
    // mBlockKernel is left as it was, so activations that are not fused still run. A later
    // Initialize reselects the interior form.
    mMacroKernel = this->mActKind == 10 ? &Self::template InvokeMacroKernel<10, 0, 0, 0>
                                        : &Self::template InvokeMacroKernel<0, 0, 0, 0>;
}

template<typename T, int B>
bool ImplArmCNNConv1D_Dw_NCScB<T, B>::Execute(ExecutionContext&, int N, int inH, int inW, int outH, int outW, int padT,
                                              int, int padL, int, const T* src, T* dst) const {
    const int blocks = mChannelBlocks;
    if (N < 1 || blocks < 1) return true;
    const int total = N * blocks;
    // For example, N 2, 5 blocks and 4 threads give perPiece 3, so each image yields pieces
    // starting at blocks 0 and 3, of 3 and 2 blocks.
    const int perPiece = (total + mThreadCount - 1) / mThreadCount;
    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * inW * B;
    const ptrdiff_t outPlane = static_cast<ptrdiff_t>(outH) * outW * B;
    const ptrdiff_t kw = this->mKw;
    KvParallel::ParallelFor(
        mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, blocks, perPiece, [&](int n, int cb0) {
            const int count = std::min(perPiece, blocks - cb0);
            // Index of the piece's first (image, block) plane; the planes of all blocks of all
            // images lie back to back.
            const ptrdiff_t g = static_cast<ptrdiff_t>(n) * blocks + cb0;
            (this->*mMacroKernel)(inH, inW, outH, outW, padT, padL, count, mPackedBias.data() + cb0 * B,
                                  mPackedActWeights.data() + cb0 * mActWeightStride,
                                  mPackedWeights.data() + cb0 * kw * B, src + g * inPlane, dst + g * outPlane);
        });
    return true;
}

} // namespace uarm
} // namespace kova

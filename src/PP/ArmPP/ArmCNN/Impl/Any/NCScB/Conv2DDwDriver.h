/*
 * Defines the depthwise driver except its macro kernels. Initialize checks the grouping and
 * blocking, sizes the channel blocks and thread count, packs bias, filter and activation weights,
 * and selects the kernels. Execute runs the stored macro kernel over pieces of one image and a run
 * of channel blocks through ParallelFor. SelectMacroKernel or UseGenericKernel sets mMacroKernel
 * and mBlockKernel, which Execute and the macro kernels read afterwards. Execute borrows a zeroed
 * buffer from workspace allocator 0 for padded rows and returns it after the parallel loop.
 */
#pragma once

// The member definitions of ImplArmCNNConv2D_Dw_NCScB apart from the macro
// kernels, included only by the two sources that instantiate it (fp32 and
// fp16). Baseline code: the macro kernels, which the fp16 twin builds for the
// FP16 extension, are reached through the stored member-function pointer.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {

namespace convdw {
// The null pointer only picks the overload by element type.
inline fp32::ActivationBlockFunction_NCScB SelectBlockKernel(float*, int kind) {
    return fp32::SelectActivationKernel_Block_NCScB(kind);
}
inline fp16::ActivationBlockFunction_NCScB SelectBlockKernel(KvFloat::Float16*, int kind) {
    return fp16::SelectActivationKernel_Block_NCScB(kind);
}
} // namespace convdw

template<typename T, int B>
bool ImplArmCNNConv2D_Dw_NCScB<T, B>::Initialize(CreationContext& ctx, int N, int, int, int outH, int outW, int, int,
                                                 int, int) {
    {
        const int icpg = this->mIcpg, ocpg = this->mOcpg;
        // One channel per group, so mGroups is the channel count C.
        KV_CHECK(icpg == ocpg && icpg == 1);
        const int ib = this->mIb, ob = this->mOb;
        constexpr int neonDlp = B;
        KV_CHECK(ib == ob && ib == neonDlp);
    }
    const int C = this->mGroups;
    mChannelBlocks = (C + B - 1) / B;
    mBlockSize = B;

    // A configuration without a thread count runs on the calling thread.
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    constexpr double bytesPerTap = sizeof(T) == 4 ? 8.0 : 4.0;
    // Estimated bytes touched, e.g. fp32, N 1, 16x16 output, C 32, 3x3 taps: 8 * 256 * 32 * 9 =
    // 589,824.
    const double bytes = bytesPerTap * N * outH * outW * static_cast<double>(C) * this->mKh * this->mKw;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;

    // Bias packed as a single group of C channels, padded to whole blocks.
    Base::PackBias(mPackedBias, 1, C, this->mHasBias, this->mpBias);
    PackWeight(mPackedWeights, this->mKh, this->mKw, C, this->mpWeights);
    // Execute offsets the activation weights by cb0 * mActWeightStride; 0 makes every block read
    // the same ones.
    mActWeightStride = this->mActWeightCount >= 2 ? B : 0;
    PackConv2DActWeights_NCScB(mPackedActWeights, 1, C, this->mActWeightCount, this->mpActWeights);
    // Last, since it reads mActKind and the geometry members.
    SelectMacroKernel();
    return true;
}

template<typename T, int B>
void ImplArmCNNConv2D_Dw_NCScB<T, B>::PackWeight(PackedVector& packed, int kh, int kw, int C, const T* weights) {
    const int blocks = (C + B - 1) / B;
    const size_t taps = static_cast<size_t>(kh) * kw;
    // Zero-filled first, so lanes past C in the last block stay zero.
    packed.assign(taps * blocks * B, T());
    for (int b = 0; b < blocks; ++b)
        for (size_t t = 0; t < taps; ++t)
            for (int l = 0; l < B && b * B + l < C; ++l)
                packed[(b * taps + t) * B + l] = weights[t * C + b * B + l];
}

template<typename T, int B>
void ImplArmCNNConv2D_Dw_NCScB<T, B>::SelectMacroKernel() {
    const int act = this->mActKind;
    // Kinds 0 and 10 run no block kernel; the selection is a fatal check for
    // kinds without one.
    mBlockKernel = act == 0 || act == 10 ? nullptr : convdw::SelectBlockKernel(static_cast<T*>(nullptr), act);
    const bool relu = act == 10;
    // Dilation must be 1 both ways. A 3x3 with mixed strides, or any stride other than 1 or 2,
    // falls to the generic kernel.
    const bool k3 = this->mKh == 3 && this->mKw == 3 && this->mDh == 1 && this->mDw == 1;
    using Self = ImplArmCNNConv2D_Dw_NCScB;
    if (k3 && this->mSh == 1 && this->mSw == 1) {
        mMacroKernel = relu ? &Self::template InvokeMacroKernel<10, 3, 3, 1, 1, 1, 1, false>
                            : &Self::template InvokeMacroKernel<0, 3, 3, 1, 1, 1, 1, false>;
    } else if (k3 && this->mSh == 2 && this->mSw == 2) {
        mMacroKernel = relu ? &Self::template InvokeMacroKernel<10, 3, 3, 2, 2, 1, 1, false>
                            : &Self::template InvokeMacroKernel<0, 3, 3, 2, 2, 1, 1, false>;
    } else {
        UseGenericKernel();
    }
}

template<typename T, int B>
void ImplArmCNNConv2D_Dw_NCScB<T, B>::UseGenericKernel() {
    using Self = ImplArmCNNConv2D_Dw_NCScB;
    // Every kind other than 10 gets the act-0 generic kernel; kinds with a block kernel finish in
    // it.
    mMacroKernel = this->mActKind == 10 ? &Self::template InvokeMacroKernel<10, 0, 0, 0, 0, 0, 0, false>
                                        : &Self::template InvokeMacroKernel<0, 0, 0, 0, 0, 0, 0, false>;
}

template<typename T, int B>
bool ImplArmCNNConv2D_Dw_NCScB<T, B>::AllowMultiRow(int inW) const {
    if (this->mKw != 3) return true;
    // E.g. fp32, 3-wide, sh 2, inW 100 gives false; the same with inW 40 gives true.
    if (B == 4) return this->mSh == 1 || inW < 64;
    return this->mSw == 1;
}

template<typename T, int B>
bool ImplArmCNNConv2D_Dw_NCScB<T, B>::Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW,
                                              int padT, int, int padL, int, const T* src, T* dst) const {
    const int blocks = mChannelBlocks;
    const int total = N * blocks;
    // At least one block per piece: with no work the loop below runs nothing.
    const int perPiece = std::max(1, (total + mThreadCount - 1) / mThreadCount);
    const bool allowMultiRow = AllowMultiRow(inW);

    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    // One block row of inW pixels; the max keeps a negative width from wrapping.
    const size_t zeroBytes = static_cast<size_t>(this->mIb) * std::max(inW, 0) * sizeof(T);
    const size_t alignment = scratch.GetDefaultAlignment();
    const T* zeros = static_cast<const T*>(scratch.AllocateZeros(zeroBytes, alignment));
    if (zeros == nullptr) return false;
    // Shifted back by padL pixels, because the kernels address a column as (x + padL) * B from a
    // row origin; real column x then lands on zeros + x * B.
    const T* zeroRow = zeros - static_cast<ptrdiff_t>(padL) * B;

    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * inW * B;
    const ptrdiff_t outPlane = static_cast<ptrdiff_t>(outH) * outW * B;
    const ptrdiff_t taps = static_cast<ptrdiff_t>(this->mKh) * this->mKw;
    // The macro kernels index rows by y + padT and columns by x + padL, so src is handed over
    // shifted back by this amount.
    const ptrdiff_t shift = (static_cast<ptrdiff_t>(padT) * inW + padL) * B;
    // With no work ParallelFor is skipped, but the buffer is still returned below.
    if (N > 0 && blocks > 0) {
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, blocks, perPiece,
                                [&](int n, int cb0) {
                                    const int count = std::min(perPiece, blocks - cb0);
                                    // Image plane index of the piece's first block. Bias, filter
                                    // and activation weights are offset by cb0 alone, since every
                                    // image shares them.
                                    const ptrdiff_t g = static_cast<ptrdiff_t>(n) * blocks + cb0;
                                    (this->*mMacroKernel)(allowMultiRow, inH, inW, outH, outW, padT, padL, count,
                                                          zeroRow, mPackedBias.data() + cb0 * B,
                                                          mPackedActWeights.data() + cb0 * mActWeightStride,
                                                          mPackedWeights.data() + cb0 * taps * B,
                                                          src + g * inPlane - shift, dst + g * outPlane);
                                });
    }
    // Released once ParallelFor has returned, with the size and alignment of the allocation.
    scratch.DeallocateZeros(zeros, zeroBytes, alignment);
    return true;
}

} // namespace uarm
} // namespace kova

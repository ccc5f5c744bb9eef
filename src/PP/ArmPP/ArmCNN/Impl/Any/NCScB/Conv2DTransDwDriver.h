#pragma once

// The member definitions of ImplArmCNNConv2DTrans_Dw_NCScB apart from the
// macro kernels, included only by the two sources that instantiate it (fp32
// and fp16). Baseline code: the macro kernels, which the fp16 twin builds for
// the FP16 extension, are reached through the stored member-function
// pointer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

namespace conv_trans_dw {
inline fp32::ActivationBlockFunction_NCScB SelectBlockKernel(float*, int kind) {
    return fp32::SelectActivationKernel_Block_NCScB(kind);
}
inline fp16::ActivationBlockFunction_NCScB SelectBlockKernel(KvFloat::Float16*, int kind) {
    return fp16::SelectActivationKernel_Block_NCScB(kind);
}
} // namespace conv_trans_dw

template<typename T, int B>
bool ImplArmCNNConv2DTrans_Dw_NCScB<T, B>::Initialize(CreationContext& ctx, int N, int ih, int iw, int, int, int,
                                                      int, int, int) {
    {
        const int icpg = this->mIcpg, ocpg = this->mOcpg;
        KV_CHECK(icpg == ocpg && icpg == 1);
        const int ib = this->mIb, ob = this->mOb;
        constexpr int neonDlp = B;
        KV_CHECK(ib == ob && ib == neonDlp);
    }
    const int C = this->mGroups, kh = this->mKh, kw = this->mKw;
    mCBlocks = (C + B - 1) / B;
    mBlockWidth = B;

    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    const double bytes = 2.0 * sizeof(T) * N * double(ih) * iw * C * kh * kw;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;

    ImplArmCNNConv2D_NCScB<T, B>::PackBias(mPackedBias, 1, C, this->mHasBias, this->mpBias);
    // Per block, the taps column-major: [kx][ky] vectors of B lanes, zero
    // past C.
    const size_t taps = size_t(kh) * kw;
    mPackedWeight.assign(taps * mCBlocks * B, T());
    for (int b = 0; b < mCBlocks; ++b)
        for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx)
                for (int l = 0; l < B && b * B + l < C; ++l)
                    mPackedWeight[(b * taps + size_t(kx) * kh + ky) * B + l] =
                        this->mpWeights[(size_t(ky) * kw + kx) * C + b * B + l];
    mActWeightStride = this->mActWeightCount > 1 ? B : 0;
    PackConv2DActWeights_NCScB(mPackedActWeight, 1, C, this->mActWeightCount, this->mpActWeights);
    // Kinds without a block kernel are a fatal check of the selection.
    mpActivationBlockKernel =
        this->mActKind == 0 ? nullptr : conv_trans_dw::SelectBlockKernel(static_cast<T*>(nullptr), this->mActKind);

    using Self = ImplArmCNNConv2DTrans_Dw_NCScB;
    const bool k3s2 = kh == 3 && kw == 3 && this->mSh == 2 && this->mSw == 2 && this->mDh == 1 && this->mDw == 1;
    mpInvokeMacroKernel = k3s2 ? &Self::template InvokeMacroKernel<3, 3, 2, 2, 1, 1>
                               : &Self::template InvokeMacroKernel<0, 0, 0, 0, 0, 0>;
    return true;
}

template<typename T, int B>
bool ImplArmCNNConv2DTrans_Dw_NCScB<T, B>::UsesStride2Kernel3x3() const {
    return mpInvokeMacroKernel == &ImplArmCNNConv2DTrans_Dw_NCScB::template InvokeMacroKernel<3, 3, 2, 2, 1, 1>;
}

template<typename T, int B>
bool ImplArmCNNConv2DTrans_Dw_NCScB<T, B>::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                   int padT, int, int padL, int, const T* src, T* dst) const {
    const int blocks = mCBlocks, threads = mThreadCount;
    if (N <= 0 || blocks <= 0 || oh <= 0 || ow <= 0) return true;
    const int chunk = static_cast<int>((int64_t(blocks) * N + threads - 1) / threads);
    const int runs = (blocks + chunk - 1) / chunk;
    const int64_t items = int64_t(N) * runs;

    // One output row of one block per thread, indexed by the parallel
    // thread ID: from a small buffer on the stack when they fit, else from
    // the first scratch allocator.
    constexpr size_t kLocal = 4096;
    alignas(64) unsigned char local[kLocal * sizeof(T)];
    const size_t rowValues = size_t(B) * ow;
    const size_t scratchValues = rowValues * threads;
    T* scratch = reinterpret_cast<T*>(local);
    KvMemory::StWorkspaceAllocator* allocator = nullptr;
    size_t alignment = 64;
    if (scratchValues > kLocal) {
        allocator = &ctx.mWsAllocator[0];
        alignment = allocator->GetDefaultAlignment();
        scratch = static_cast<T*>(allocator->Allocate(scratchValues * sizeof(T), alignment));
        if (scratch == nullptr) return false;
    }
    // The rows only absorb contributions that fall outside the output; zero
    // them so that nothing reads undefined values.
    std::memset(static_cast<void*>(scratch), 0, scratchValues * sizeof(T));

    const int64_t inPlane = int64_t(ih) * iw * B, outPlane = int64_t(oh) * ow * B;
    const int64_t taps = int64_t(this->mKh) * this->mKw;
    const auto item = [&](int index) {
        const int n = index / runs;
        const int c0 = (index % runs) * chunk;
        const int count = std::min(chunk, blocks - c0);
        int tid = *KvParallel::impl::ParallelThreadID();
        if (tid < 0) tid = 0;
        const int64_t plane = int64_t(n) * blocks + c0;
        (this->*mpInvokeMacroKernel)(ih, iw, oh, ow, padT, padL, count, scratch + size_t(tid) * rowValues,
                                     mPackedBias.data() + int64_t(c0) * B,
                                     mPackedActWeight.empty() ? nullptr
                                                              : mPackedActWeight.data() + int64_t(c0) * mActWeightStride,
                                     mPackedWeight.data() + int64_t(c0) * taps * B, src + plane * inPlane,
                                     dst + plane * outPlane);
    };
    const int claim = threads <= 1 ? static_cast<int>(items)
                                   : static_cast<int>(std::max<int64_t>((items + 4 * threads - 1) / (4 * threads), 1));
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, claim, 0, static_cast<int>(items), 1, item);
    if (allocator != nullptr) allocator->Deallocate(scratch, scratchValues * sizeof(T), alignment);
    return true;
}

} // namespace uarm
} // namespace kova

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
    std::fill(inner, inner + values, T());
    const T* weights = this->mpWeights;
    for (int i = 0; i < icpg; ++i)
        for (int g = 0; g < groups; ++g)
            for (int64_t t = 0; t < taps; ++t) {
                T* row = inner + ((int64_t(i) * groups + g) * taps + t) * rowValues;
                const T* from = weights + ((t * icpg + i) * groups + g) * int64_t(ocpg);
                std::copy(from, from + ocpg, row);
            }

    const bool convOk = mConv.Create(ctx, static_cast<EArmCNNConvAlgoFlagBits>(2), N, ih, iw, icpg * groups,
                                     this->mIb, ih, iw, static_cast<int>(innerOcpg * groups), ob, 1, 1, 0, 0, 0, 0, 1,
                                     1, 1, 1, groups, inner, false, nullptr, 0, T(), T(), 0, nullptr, 1);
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
    if (N <= 0) return true;
    // 64-bit sizes: the columns of a large layer pass 2^31 values long
    // before its input or output does, and the inner convolution, which
    // addresses them in 32 bits, would refuse them: no buffer is taken for
    // them.
    const int64_t values = ColumnValues(N, ih, iw);
    if (values >= (int64_t(1) << 31)) return false;
    const size_t bytes = size_t(std::max<int64_t>(values, 1)) * sizeof(T);
    const size_t alignment = scratch.GetDefaultAlignment();
    T* columns = static_cast<T*>(scratch.Allocate(bytes, alignment));
    bool ok = mConv.Execute(ctx, N, ih, iw, ih, iw, 0, 0, 0, 0, src, columns);
    const ConvTransInnerResultHook hook = gConvTransInnerResultHook;
    if (hook != nullptr) ok = hook(ok);
    if (ok) ok = mCol2Im.Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, columns, dst);
    // The column buffer goes back on every run, whatever the result.
    scratch.Deallocate(columns, bytes, alignment);
    return ok;
}

} // namespace uarm
} // namespace kova

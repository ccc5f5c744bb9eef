// The channel-last fp32 convolution by explicit GEMM (see the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Foundation/KvMemory.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace fp32 {

ImplArmCNNConv2D_ExplGEMM_NSC::ImplArmCNNConv2D_ExplGEMM_NSC() = default;

ImplArmCNNConv2D_ExplGEMM_NSC::~ImplArmCNNConv2D_ExplGEMM_NSC() {
    while (!mGemms.empty()) mGemms.pop_back();
    std::vector<ArmBLASGEMM<float, float>>().swap(mGemms);
    mIm2Col.Destroy();
}

int ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(int K) {
    int ld = (K + 15) / 16 * 16;
    if (ld >= 128 && (ld & (ld - 1)) == 0) ld += 16;
    return ld;
}

bool ImplArmCNNConv2D_ExplGEMM_NSC::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                               int padB, int padL, int padR) {
    const int g = mGroups;
    const int K = mKh * mKw * mIcpg;
    const int outC = g * mOcpg;
    // The products would be given PReLU without a slope to read.
    if (mActivationKind == 9 && (mActWeightCount < 1 || mpActWeight == nullptr)) return false;

    mGemms.resize(static_cast<size_t>(std::max(g, 0)));
    // At least two rows: a one-row product may keep reading the caller's
    // weights instead of a copy of its own.
    const int64_t pixels = int64_t(N) * oh * ow;
    const int typicalM = static_cast<int>(std::min<int64_t>(std::max<int64_t>(pixels, 2), INT_MAX));
    const int groupSlopes = mActWeightCount <= 1 || g < 1 ? mActWeightCount : mActWeightCount / g;
    for (int gi = 0; gi < g; ++gi) {
        const float* slopes = mActWeightCount >= 2 ? mpActWeight + int64_t(gi) * groupSlopes : mpActWeight;
        bool weightCopied = false;
        if (!mGemms[size_t(gi)].Create(ctx, typicalM, mOcpg, K, false, false, mpWeights + int64_t(gi) * mOcpg, outC,
                                       weightCopied, mHasBias, mHasBias ? mpBias + int64_t(gi) * mOcpg : nullptr,
                                       mActivationKind, mConstA, mConstB, groupSlopes, slopes, /*exact=*/1))
            return false;
        KV_CHECK(weightCopied);
    }

    mDirect = mKh == 1 && mKw == 1 && mSh == 1 && mSw == 1 && padT == 0 && padB == 0 && padL == 0 && padR == 0;
    if (mDirect) {
        mIm2Col.Destroy();
        return true;
    }
    mLdCol = PanelRowStride(K);
    return mIm2Col.Create(ctx, N, ih, iw, mIcpg, oh, ow, mKh, mKw, padT, padB, padL, padR, mSh, mSw, mDh, mDw,
                          g * mIcpg, mLdCol);
}

bool ImplArmCNNConv2D_ExplGEMM_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                            int padB, int padL, int padR, const float* src, float* dst) const {
    const int g = mGroups;
    const int ldIn = g * mIcpg, ldOut = g * mOcpg;
    const int M = N * oh * ow;
    if (mDirect) {
        KV_CHECK(padT == 0 && padL == 0);
        KV_CHECK(oh == ih && ow == iw);
        for (int gi = 0; gi < g; ++gi)
            if (!mGemms[size_t(gi)].Execute(ctx, M, src + int64_t(gi) * mIcpg, ldIn, dst + int64_t(gi) * mOcpg, ldOut))
                return false;
        return true;
    }
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t bytes = size_t(std::max(M, 0)) * size_t(mLdCol) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* panel = static_cast<float*>(allocator.Allocate(bytes, alignment));
    bool ok = panel != nullptr;
    for (int gi = 0; gi < g && ok; ++gi) {
        ok = mIm2Col.Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src + int64_t(gi) * mIcpg, panel) &&
             mGemms[size_t(gi)].Execute(ctx, M, panel, mLdCol, dst + int64_t(gi) * mOcpg, ldOut);
    }
    allocator.Deallocate(panel, bytes, alignment);
    return ok;
}

} // namespace fp32
} // namespace uarm
} // namespace kova

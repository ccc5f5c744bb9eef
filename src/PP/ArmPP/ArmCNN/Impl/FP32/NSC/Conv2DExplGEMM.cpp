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

    mDirect = mKh == 1 && mKw == 1 && mSh == 1 && mSw == 1 && padT == 0 && padB == 0 && padL == 0 && padR == 0;
    mLdCol = mDirect ? 0 : PanelRowStride(K);
    if (!mDirect) {
        // Output rows of one image per panel chunk: a chunk's panel, written
        // by the image-to-column step and read by the product, stays within
        // half the second-level budget.
        const uint64_t panelRow = uint64_t(std::max(ow, 1)) * uint64_t(mLdCol) * sizeof(float);
        uint64_t rows = ctx.mDeviceConfig.mL2CacheBudget / 2 / panelRow;
        if (g > 1 && ctx.mDeviceConfig.mThreadCount <= 1) {
            // With groups the panel is written and read once per group and
            // every group's turn reads the chunk's input rows and writes into
            // its output rows again (a group's few channels share each cache
            // line with other groups'). On one thread the panel then stays
            // within half the first-level budget, and the input rows (with
            // the window rows beyond the chunk's own strides) and the output
            // rows within half the second-level one, for the next group to
            // find them cached: a grouped 3x3 over 128 channels at 56x56 (32
            // groups) went from chunks of 48 rows (1.4 MiB of input fetched
            // anew by each group) to 3 and from 39-43 % to 29-34 % above its
            // bare products. On several threads every product splits its
            // chunk's rows over them: chunks that small made the dispatch
            // cost of the 32 products per chunk dominate (1.8x the time).
            const uint64_t inputRow = uint64_t(std::max(iw, 0)) * uint64_t(g) * uint64_t(mIcpg) * sizeof(float);
            const uint64_t halo = uint64_t(std::max((mKh - 1) * mDh + 1 - mSh, 0)) * inputRow;
            const uint64_t touched =
                uint64_t(std::max(mSh, 1)) * inputRow + uint64_t(std::max(ow, 0)) * outC * sizeof(float);
            const uint64_t budget = ctx.mDeviceConfig.mL2CacheBudget / 2;
            rows = std::min<uint64_t>(ctx.mDeviceConfig.mL1CacheBudget / 2 / panelRow,
                                      budget > halo && touched > 0 ? (budget - halo) / touched : 0);
        }
        mChunkRows = static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(rows, INT_MAX)));
    }
    // The products are planned for the rows they multiply at a time: the
    // whole input on the direct path, one chunk's panel otherwise (planned
    // for the whole image, a product splits a chunk's rows into chunks of
    // its own sized for that image, and several threads find no work). At
    // least two rows: a one-row product may keep reading the caller's
    // weights instead of a copy of its own.
    const int64_t pixels = mDirect ? int64_t(N) * oh * ow : int64_t(std::min(mChunkRows, std::max(oh, 1))) * ow;
    const int typicalM = static_cast<int>(std::min<int64_t>(std::max<int64_t>(pixels, 2), INT_MAX));
    mGemms.resize(static_cast<size_t>(std::max(g, 0)));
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

    if (mDirect) {
        mIm2Col.Destroy();
        return true;
    }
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
    if (M <= 0) return true;
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const int chunkRows = std::min(mChunkRows, oh);
    const size_t bytes = size_t(chunkRows) * size_t(ow) * size_t(mLdCol) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* panel = static_cast<float*>(allocator.Allocate(bytes, alignment));
    bool ok = panel != nullptr;
    // Chunk by chunk of output rows, every group in turn: the chunk's panel
    // and input rows stay in the cache from the gather to the product. A
    // chunk is an image of its own to the image-to-column step, from the
    // input row of its first windows (rows above it become top padding).
    for (int n = 0; n < N && ok; ++n) {
        for (int h0 = 0; h0 < oh && ok; h0 += chunkRows) {
            const int h1 = std::min(h0 + chunkRows, oh);
            const int top = h0 * mSh - padT;
            const int first = std::min(std::max(top, 0), ih);
            const float* rows = src + (int64_t(n) * ih + first) * iw * ldIn;
            float* out = dst + (int64_t(n) * oh + h0) * ow * ldOut;
            const int chunkM = (h1 - h0) * ow;
            for (int gi = 0; gi < g && ok; ++gi) {
                ok = mIm2Col.Execute(ctx, 1, ih - first, iw, h1 - h0, ow, first - top, padB, padL, padR,
                                     rows + int64_t(gi) * mIcpg, panel) &&
                     mGemms[size_t(gi)].Execute(ctx, chunkM, panel, mLdCol, out + int64_t(gi) * mOcpg, ldOut);
            }
        }
    }
    allocator.Deallocate(panel, bytes, alignment);
    return ok;
}

} // namespace fp32
} // namespace uarm
} // namespace kova

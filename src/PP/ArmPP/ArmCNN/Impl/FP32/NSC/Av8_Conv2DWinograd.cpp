// The channel-last fp32 Winograd convolution (see the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinograd.h"

#include <atomic>
#include <climits>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_4x4_3x3.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_6x6_3x3.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"

namespace kova {
namespace uarm {
namespace fp32 {

namespace {

// Floats rounded up to a whole number of skews.
int64_t RoundUpToSkew(int64_t floats) {
    // Rounds up to a multiple of kSkew: 100 floats become (100 + 15) / 16 * 16 = 112.
    const int64_t skew = ImplArmCNNConv2D_Winograd_NSC::kSkew;
    return (floats + skew - 1) / skew * skew;
}

} // namespace

ImplArmCNNConv2D_Winograd_NSC::ImplArmCNNConv2D_Winograd_NSC() = default;

// Frees the transform, then swaps the products with an empty vector so their storage is released
// too, not just cleared.
ImplArmCNNConv2D_Winograd_NSC::~ImplArmCNNConv2D_Winograd_NSC() {
    mpTransform.reset();
    std::vector<ArmBLASGEMM<float, float>>().swap(mGemms);
}

bool ImplArmCNNConv2D_Winograd_NSC::ChoosesF6(int oh, int ow, int ic, int oc, uint64_t memSizeInBytes) {
    // The count of six-by-six output tiles of one image. For 40 x 40 it is 7 * 7 = 49, enough for
    // F(6x6, 3x3) on its own. For 28 x 28 it is 5 * 5 = 25, which needs at least 128 input and
    // output channels.
    const int64_t tiles6 = ((int64_t(oh) + 5) / 6) * ((int64_t(ow) + 5) / 6);
    bool f6 = tiles6 >= 48 || (tiles6 >= 24 && ic >= 128 && oc >= 128);
    // One group: g * ic * oc weights per tap.
    if (int64_t(ic) * oc >= 0x40000 && memSizeInBytes <= 0x7fffffffu) f6 = false;
    return f6;
}

bool ImplArmCNNConv2D_Winograd_NSC::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                               int padB, int padL, int padR) {
    // The transform and the products' planned rows follow from N, oh and ow.
    (void)ih;
    (void)iw;
    (void)padT;
    (void)padB;
    (void)padL;
    (void)padR;
    const int g = mGroups;
    // With one group, the channels per group are the layer's channel counts.
    KV_CHECK(g == 1);
    mIc = mIcpg;
    mOc = mOcpg;
    const DeviceConfiguration& config = ctx.mDeviceConfig;
    mThreadCount = static_cast<int>(std::max<uint32_t>(config.mThreadCount, 1u));
    mAlignment = config.mCacheLineAlignment;

    // The transform's Initialize runs before any weight work, so an activation kind it refuses
    // fails here with nothing allocated.
    if (ChoosesF6(oh, ow, mIc, mOc, config.mMemSizeInBytes))
        mpTransform.reset(new ImplArmCNNConv2DKernel_WinogradTransform_6x6_3x3());
    else
        mpTransform.reset(new ImplArmCNNConv2DKernel_WinogradTransform_4x4_3x3());
    if (!mpTransform->Initialize(config, mActivationKind)) return false;
    // The output transform would read the slopes of a PReLU without any.
    if (mActivationKind == 9 && (mActWeightCount < 1 || mpActWeight == nullptr)) return false;

    mpTransform->GetParameters(mTileH, mTileW, mKernelH, mKernelW, mInTileH, mInTileW, mTransTileH, mTransTileW);
    const int E = mTransTileH * mTransTileW;
    // Input channels go in blocks of 4 and output channels in blocks of 8. For ic = oc = 10 that
    // gives icPadded 12 and ocPadded 16; the padded rows and columns of the weights are zero.
    mIcBlocks = (mIc + 3) / 4;
    mOcBlocks = (mOc + 7) / 8;
    mIcPadded = 4 * mIcBlocks;
    mOcPadded = 8 * mOcBlocks;
    mLda = ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(mIcPadded);
    mLdb = mLdc = ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(mOcPadded);
    // Each weight matrix is icPadded rows of ldb floats, followed by kSkew spare floats.
    mStrideB = mLdb * mIcPadded + kSkew;

    // The output transform loads four lanes of bias, and of per-channel slopes, even for a last
    // group of one to three channels. So both are padded with zeros to a multiple of 4; oc = 10
    // gives 12.
    const int oc4 = (mOc + 3) / 4 * 4;
    mBiasPadded.assign(size_t(oc4), 0.0f);
    if (mHasBias) std::copy(mpBias, mpBias + mOc, mBiasPadded.begin());
    if (mActWeightCount > 1) {
        const int actWeightCount = mActWeightCount, oc = mOc;
        KV_CHECK(actWeightCount == oc);
        mActWeightsPadded.assign(size_t(oc4), 0.0f);
        std::copy(mpActWeight, mpActWeight + mOc, mActWeightsPadded.begin());
    } else if (mActWeightCount == 1) {
        // A single slope is stored once, and LaneActivation broadcasts it to all four lanes.
        mActWeightsPadded.assign(1, mpActWeight[0]);
    }

    // The transformed weights, packed by the products and released here.
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t bytes = size_t(mStrideB) * size_t(E) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* buffer = static_cast<float*>(allocator.Allocate(bytes, alignment));
    if (buffer == nullptr) return false;
    // Passing blocks of 4 and 8 makes TransformWeight zero every row from ic and every column from
    // oc up to the padded sizes.
    mpTransform->TransformWeight(mpWeights, mIc, mOc, mIcBlocks, mOcBlocks, 4, 8, buffer, mLdb, mStrideB);

    mGemms.resize(size_t(E));
    // At least two typical rows: a one-row product may keep reading B, which
    // is released below.
    const int64_t tiles = int64_t(N) * ((oh + mTileH - 1) / mTileH) * ((ow + mTileW - 1) / mTileW);
    // For example, N = 1 with a single tile still plans two rows. The clamp to INT_MAX keeps the
    // int argument in range.
    const int typicalM = static_cast<int>(std::min<int64_t>(std::max<int64_t>(tiles, 2), INT_MAX));
    std::atomic<int> created{0};
    // Each worker takes a single-threaded context from the allocator, so no more workers run than
    // the allocator can serve.
    const int workers = std::max(1, std::min(mThreadCount, ctx.mWsAllocator.GetMaxThreadCount()));
    KvParallel::ParallelFor(workers, KvParallel::SchedulingKindGrain, 1, 0, E, 1, [&](int e) {
        CreationContext single = ctx.SingleThreaded(*KvParallel::impl::ParallelThreadID());
        bool bCopied = false;
        if (mGemms[size_t(e)].Create(single, typicalM, mOcPadded, mIcPadded, false, false,
                                     buffer + int64_t(e) * mStrideB, mLdb, bCopied, false, nullptr, 0, 0.0f, 0.0f, 0,
                                     nullptr, 1)) {
            created.fetch_add(1);
            // Only a product that exists can have kept B instead of a copy:
            // a failed creation leaves bCopied false and just fails Initialize.
            KV_CHECK(bCopied);
        }
    });
    // The products have checked that they hold their own copy of B, so the transformed weights can
    // be freed here even if some creation failed.
    allocator.Deallocate(buffer, bytes, alignment);
    // Succeeds only when all E products exist.
    return created.load() == E;
}

bool ImplArmCNNConv2D_Winograd_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                            int padB, int padL, int padR, const float* src, float* dst) const {
    (void)padB;
    (void)padR;
    const int E = mTransTileH * mTransTileW;
    const int tilesH = (oh + mTileH - 1) / mTileH, tilesW = (ow + mTileW - 1) / mTileW;
    const int64_t T = int64_t(N) * tilesH * tilesW;
    // With no tiles there is nothing to transform, and dst is left as it is.
    if (T <= 0) return true;
    KV_CHECK(T <= INT_MAX);
    // Each element's matrix is T rows of lda floats plus kSkew spare floats.
    const int64_t strideA = T * mLda + kSkew;
    const int64_t strideC = T * mLdc + kSkew;
    KV_CHECK(strideA <= INT_MAX && strideC <= INT_MAX);
    // The products start after the rounded inputs and a further skew. For T = 4, lda = 16 and E =
    // 36: strideA = 80, so productsAt = 2880 + 16 = 2896.
    const int64_t productsAt = RoundUpToSkew(E * strideA) + kSkew;
    const int64_t floats = productsAt + RoundUpToSkew(E * strideC);

    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t bytes = size_t(floats) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* scratch = static_cast<float*>(allocator.Allocate(bytes, alignment));
    if (scratch == nullptr) return false;
    float* products = scratch + productsAt;

    // Every element's input matrix must be complete before any product reads it.
    mpTransform->TransformInput(padT, padL, src, N, ih, iw, mIc, tilesH, tilesW, mIcBlocks, 4, scratch, mLda,
                                int(strideA));

    std::atomic<int> done{0};
    const int workers = std::max(1, std::min(mThreadCount, ctx.mWsAllocator.GetMaxThreadCount()));
    // The E products are independent, one per element, and each writes only its own matrix at
    // products + e * strideC.
    KvParallel::ParallelFor(workers, KvParallel::SchedulingKindGrain, 1, 0, E, 1, [&](int e) {
        ExecutionContext single = ctx.SingleThreaded(*KvParallel::impl::ParallelThreadID());
        if (mGemms[size_t(e)].Execute(single, int(T), scratch + e * strideA, mLda, products + e * strideC, mLdc))
            done.fetch_add(1);
    });
    const bool ok = done.load() == E;
    // The output transform runs only when every product succeeded. Otherwise dst is never written.
    if (ok)
        mpTransform->TransformOutput(mBiasPadded.data(), mConstA, mConstB, mActWeightCount,
                                     mActWeightCount >= 1 ? mActWeightsPadded.data() : nullptr, dst, N, oh, ow, mOc,
                                     tilesH, tilesW, mOcBlocks, 8, products, mLdc, int(strideC));
    // The scratch is released on both the success and the failure path.
    allocator.Deallocate(scratch, bytes, alignment);
    return ok;
}

} // namespace fp32
} // namespace uarm
} // namespace kova

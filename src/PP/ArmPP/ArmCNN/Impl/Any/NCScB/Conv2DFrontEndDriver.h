#pragma once

// The member definitions of the channel-blocked convolution front end,
// included only by the two sources that instantiate it. Each first
// specialises Conv2DFrontEndFamily_NCScB with its precision's implementation
// classes.

#include <cstdint>

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DFrontEnd.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

namespace conv2d_front_end {

// The kinds the block kernels exist for, after the remap.
inline bool IsBlockActivationKind(int kind) {
    return (kind >= 0 && kind <= 20) || kind == 44 || kind == 45 || kind == 46 || kind == 48 || kind == 49 ||
           kind == 52;
}

// Whether a * b * c * d reaches 2^31; a factor below 1 makes it 0. Each
// partial product stays below 2^31 before the next factor, so 64 bits hold it.
inline bool ReachesTwoTo31(int64_t a, int64_t b, int64_t c, int64_t d) {
    constexpr int64_t kLimit = int64_t(1) << 31;
    int64_t product = 1;
    for (int64_t factor : {a, b, c, d}) {
        if (factor < 1) return false;
        product *= factor;
        if (product >= kLimit) return true;
    }
    return false;
}

inline bool IsDepthwise(const ArmCNNConv2DGeometry_NCScB& g, int block) {
    return g.groups == g.inC && g.inC == g.outC && g.ib == block && g.ob == block;
}

inline bool IsPointwise(const ArmCNNConv2DGeometry_NCScB& g, int block) {
    return g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.padT == 0 && g.padB == 0 && g.padL == 0 &&
           g.padR == 0 && g.ib == block && g.ob == block;
}

// Every group's channels in whole blocks of the tensors (always so for one
// group).
inline bool FillsWholeBlocks(const ArmCNNConv2DGeometry_NCScB& g) {
    if (g.groups == 1) return true;
    return g.ib >= 1 && g.ob >= 1 && (g.inC / g.groups) % g.ib == 0 && (g.outC / g.groups) % g.ob == 0;
}

// What no implementation can take without a fatal check, so that model data
// never reach one (the list at the top of Conv2DFrontEnd.h). The grouped
// block test is the decision list's own.
inline bool Admissible(const ArmCNNConv2DGeometry_NCScB& g, int block, int kind, int actWeightCount) {
    if (g.groups < 1) return false;
    if (!IsBlockActivationKind(kind)) return false;
    const int icpg = g.inC / g.groups, ocpg = g.outC / g.groups;
    if (g.ob != block) return false;
    if (g.ib < 1 || g.ib > block || (g.ib != block && icpg != g.ib)) return false;
    if (actWeightCount >= 2 && (actWeightCount != g.outC || g.outC != g.groups * ocpg)) return false;
    if (kind == ArmCNNActivationKindPReLU && actWeightCount < 1) return false;
    return true;
}

} // namespace conv2d_front_end

template<typename T>
void ArmCNNConv2D<T, 4>::Destroy() {
    Impl* impl = mpImpl.Release();
    mAlgorithm = Algorithm::None;
    delete impl;
}

template<typename T>
ArmCNNConv2DAlgorithm_NCScB ArmCNNConv2D<T, 4>::Choose(const DeviceConfiguration& config,
                                                      EArmCNNConvAlgoFlagBits algoFlags, const Geometry& g) {
    using namespace conv2d_front_end;
    constexpr int B = kBlock;
    if (g.groups < 1) return Algorithm::None;
    const int icpg = g.inC / g.groups, ocpg = g.outC / g.groups;

    // 1. Depthwise in full blocks; nothing else is looked at.
    if (IsDepthwise(g, B)) return g.kh == 1 ? Algorithm::Dw1D : Algorithm::Dw2D;
    // 2. Grouped channels must fill whole blocks.
    if (!FillsWholeBlocks(g)) return Algorithm::None;

    const bool amx = (config.mCpuFeatures & CPUFeatureAMX) != 0;
    // Products in 64 bits: sizes from a model may overflow 32.
    const int64_t HW = static_cast<int64_t>(g.outH) * g.outW;
    // 3. Pointwise: the platform BLAS on AMX for large enough products.
    if (IsPointwise(g, B)) {
        bool blas;
        if (B == 4)
            blas = amx && ((icpg >= 32 && ocpg >= 128) || (ocpg >= 32 && (icpg >= 128 || (HW >= 16 && icpg >= 32))));
        else
            blas = amx && ((HW >= 16 && icpg >= 128 && ocpg >= 32) || (HW >= 16 && icpg >= 32 && ocpg >= 64) ||
                           (HW >= 4 && icpg >= 128 && ocpg >= 64) || (HW >= 4 && icpg >= 64 && ocpg >= 128));
        return blas ? Algorithm::ExplGEMMCBlas : Algorithm::ImplGEMM1x1;
    }
    // 4. Winograd, when permitted, for at least four 4x4 output tiles.
    const bool winogradPermitted = (static_cast<uint32_t>(algoFlags) & ArmCNNConvAlgoWinogradBit) != 0;
    if (winogradPermitted && g.kh == 3 && g.kw == 3 && g.sh == 1 && g.sw == 1 && g.dh == 1 && g.dw == 1 &&
        ((int64_t(g.outH) + 3) / 4) * ((int64_t(g.outW) + 3) / 4) >= 4 && icpg >= 9 && ocpg >= 9)
        return Algorithm::Winograd;
    // 5. Narrow input blocks.
    if (g.ib <= B - 1) return Algorithm::ImplGEMMKxK;
    // 6. One group's column matrix in millions of bytes.
    const double M = static_cast<double>(g.N) * (B == 4 ? 4e-6 : 2e-6) * g.kh * g.outH * g.outW * g.kw * icpg;
    const int64_t reduction = static_cast<int64_t>(g.kh) * g.kw * icpg;
    if (amx && M <= 128 && ((ocpg >= 32 && reduction >= (B == 4 ? 16 : 32)) || (ocpg >= 8 && reduction >= 512)))
        return Algorithm::ExplGEMMCBlas;
    // 7. The explicit KxK GEMM for wide outputs.
    if (B == 4) {
        if (M <= 128 && g.kh >= 2 && g.kh <= 9 && g.kw <= 9 && (ocpg > 32 || (ocpg == 32 && g.outW <= 23)))
            return Algorithm::ExplGEMMKxK;
    } else if (ocpg >= 33 && g.kw <= 9 && g.kh <= 9 && M <= 128) {
        return Algorithm::ExplGEMMKxK;
    }
    // 8.
    return Algorithm::ImplGEMMKxK;
}

template<typename T>
bool ArmCNNConv2D<T, 4>::CanRun(Algorithm algorithm, const Geometry& g) {
    using namespace conv2d_front_end;
    constexpr int B = kBlock;
    if (g.groups < 1) return false;
    if (algorithm == Algorithm::Dw1D) return IsDepthwise(g, B) && g.kh == 1;
    if (algorithm == Algorithm::Dw2D) return IsDepthwise(g, B);
    if (!FillsWholeBlocks(g)) return false;
    const bool fullBlocks = g.ib == B && g.ob == B;
    switch (algorithm) {
    case Algorithm::ImplGEMM1x1:
        return IsPointwise(g, B);
    case Algorithm::ExplGEMMCBlas:
        return fullBlocks;
    case Algorithm::Winograd:
        return fullBlocks && g.kh == 3 && g.kw == 3 && g.sh == 1 && g.sw == 1 && g.dh == 1 && g.dw == 1;
    case Algorithm::ImplGEMMKxK:
        return true;
    case Algorithm::ExplGEMMKxK:
        return fullBlocks && g.kh <= 9 && g.kw <= 9;
    default:
        return false;
    }
}

template<typename T>
typename ArmCNNConv2D<T, 4>::Impl* ArmCNNConv2D<T, 4>::Construct(Algorithm algorithm) {
    using F = Conv2DFrontEndFamily_NCScB<T>;
    switch (algorithm) {
    case Algorithm::Dw1D:
        return new typename F::Dw1D();
    case Algorithm::Dw2D:
        return new typename F::Dw2D();
    case Algorithm::ImplGEMM1x1:
        return new typename F::ImplGEMM1x1();
    case Algorithm::ExplGEMMCBlas:
        return new typename F::ExplGEMMCBlas();
    case Algorithm::Winograd:
        return new typename F::Winograd();
    case Algorithm::ImplGEMMKxK:
        return new typename F::ImplGEMMKxK();
    case Algorithm::ExplGEMMKxK:
        return new typename F::ExplGEMMKxK();
    default:
        return nullptr;
    }
}

template<typename T>
bool ArmCNNConv2D<T, 4>::Attach(Algorithm algorithm, CreationContext& ctx, const Geometry& g, const T* weights,
                                bool hasBias, const T* bias, int kind, T alpha, T beta, int actWeightCount,
                                const T* actWeights) {
    Impl* impl = Construct(algorithm);
    if (impl == nullptr) return false;
    mpImpl.Reset(impl);
    mAlgorithm = algorithm;
    impl->mIcpg = g.inC / g.groups;
    impl->mOcpg = g.outC / g.groups;
    impl->mIb = g.ib;
    impl->mOb = g.ob;
    impl->mKh = g.kh;
    impl->mKw = g.kw;
    impl->mSh = g.sh;
    impl->mSw = g.sw;
    impl->mDh = g.dh;
    impl->mDw = g.dw;
    impl->mGroups = g.groups;
    impl->mpWeights = weights;
    impl->mHasBias = hasBias;
    impl->mpBias = bias;
    impl->mActKind = kind;
    impl->mAlpha = alpha;
    impl->mBeta = beta;
    impl->mActWeightCount = actWeightCount;
    impl->mpActWeights = actWeights;

    // The elements of one pixel of each tensor as the implementation walks
    // them: depthwise channels in shared blocks, else every group's blocks.
    if (algorithm == Algorithm::Dw1D || algorithm == Algorithm::Dw2D) {
        mInPixelElements = (static_cast<int64_t>(g.inC) + kBlock - 1) / kBlock * kBlock;
        mOutPixelElements = mInPixelElements;
    } else {
        mInPixelElements =
            static_cast<int64_t>(g.groups) * ((impl->mIcpg + g.ib - 1) / g.ib) * static_cast<int64_t>(g.ib);
        mOutPixelElements =
            static_cast<int64_t>(g.groups) * ((impl->mOcpg + g.ob - 1) / g.ob) * static_cast<int64_t>(g.ob);
    }

    if (impl->Initialize(ctx, g.N, g.inH, g.inW, g.outH, g.outW, g.padT, g.padB, g.padL, g.padR)) return true;
    // An implementation that could not prepare itself cannot run (the BLAS
    // one would reach a product never created): keep none.
    Destroy();
    return false;
}

template<typename T>
bool ArmCNNConv2D<T, 4>::Create(CreationContext& ctx, EArmCNNConvAlgoFlagBits algoFlags, int N, int inH, int inW,
                                int inC, int ib, int outH, int outW, int outC, int ob, int kh, int kw, int padT,
                                int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                                const T* weights, bool hasBias, const T* bias, int actKind, T alpha, T beta,
                                int actWeightCount, const T* actWeights, int exact) {
    Destroy();
    const int kind = RemapActivationKind(actKind, exact);
    const Geometry g{N, inH, inW, inC, ib, outH, outW, outC, ob, kh, kw, padT, padB, padL, padR, sh, sw, dh, dw, groups};
    if (!conv2d_front_end::Admissible(g, kBlock, kind, actWeightCount)) return false;
    const Algorithm algorithm = Choose(ctx.mDeviceConfig, algoFlags, g);
    if (algorithm == Algorithm::None) return false;
    return Attach(algorithm, ctx, g, weights, hasBias, bias, kind, alpha, beta, actWeightCount, actWeights);
}

template<typename T>
bool ArmCNNConv2D<T, 4>::CreateWith(Algorithm algorithm, CreationContext& ctx, int N, int inH, int inW, int inC,
                                    int ib, int outH, int outW, int outC, int ob, int kh, int kw, int padT, int padB,
                                    int padL, int padR, int sh, int sw, int dh, int dw, int groups, const T* weights,
                                    bool hasBias, const T* bias, int actKind, T alpha, T beta, int actWeightCount,
                                    const T* actWeights, int exact) {
    Destroy();
    const int kind = RemapActivationKind(actKind, exact);
    const Geometry g{N, inH, inW, inC, ib, outH, outW, outC, ob, kh, kw, padT, padB, padL, padR, sh, sw, dh, dw, groups};
    if (!conv2d_front_end::Admissible(g, kBlock, kind, actWeightCount) || !CanRun(algorithm, g)) return false;
    return Attach(algorithm, ctx, g, weights, hasBias, bias, kind, alpha, beta, actWeightCount, actWeights);
}

template<typename T>
bool ArmCNNConv2D<T, 4>::Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT,
                                 int padB, int padL, int padR, const T* src, T* dst) const {
    const Impl& impl = *mpImpl;
    if (conv2d_front_end::ReachesTwoTo31(N, inH, inW, mInPixelElements) ||
        conv2d_front_end::ReachesTwoTo31(N, outH, outW, mOutPixelElements))
        return false;
    return impl.Execute(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova

// The fp32 plain-layout activation: front end and implementation.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

namespace fp32 {

namespace {
constexpr int kLanes = 4;
constexpr int kBlockRows = 4;
} // namespace

bool ImplArmCNNActivation_None::Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                                           int actKind_, float alpha, float beta, int actWeightCount,
                                           const float* actWeights) {
    KV_CHECK(actKind_ != ArmCNNActivationKindNone);
    // Bytes read and written: threads only pay for large views.
    mThreadCount = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    const double bytes = static_cast<double>(typicalOuterSize) * static_cast<double>(typicalInnerSize) * 8.0;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
    mKind = actKind_;
    mAlpha = alpha;
    mBeta = beta;
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == typicalInnerSize);
        mWeights.assign(actWeights, actWeights + actWeightCount);
    } else if (actWeightCount == 1) {
        mWeights.assign(1, actWeights[0]);
    }
    SelectMacroKernelImpl();
    return true;
}

void ImplArmCNNActivation_None::SelectMacroKernelImpl() {
    using Self = ImplArmCNNActivation_None;
    switch (mKind) {
    case 1: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<1>; break;
    case 2: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<2>; break;
    case 3: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<3>; break;
    case 4: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<4>; break;
    case 5: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<5>; break;
    case 6: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<6>; break;
    case 7: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<7>; break;
    case 8: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<8>; break;
    case 9: invokeMacroKernelImpl = &Self::InvokePReLUMacroKernelImpl; break;
    case 10: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<10>; break;
    case 11: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<11>; break;
    case 12: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<12>; break;
    case 13: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<13>; break;
    case 14: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<14>; break;
    case 15: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<15>; break;
    case 16: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<16>; break;
    case 17: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<17>; break;
    case 18: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<18>; break;
    case 19: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<19>; break;
    case 20: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<20>; break;
    case 45: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<45>; break;
    case 48: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<48>; break;
    case 49: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<49>; break;
    case 52: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<52>; break;
    default: KV_CHECK(false); break;
    }
    KV_CHECK(invokeMacroKernelImpl != nullptr);
}

template<typename F>
void ImplArmCNNActivation_None::ForeachBlock(int outerSize, const F& f) const {
    const int grain = std::max(1, outerSize / (8 * mThreadCount));
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, grain, 0, outerSize, kBlockRows,
                            [&](int rowBegin) { f(rowBegin, std::min(rowBegin + kBlockRows, outerSize)); });
}

void ImplArmCNNActivation_None::Execute(int outerSize, int innerSize, int rowStride, const float* src,
                                        float* dst) const {
    // Contiguous rows are one run: refold it into as many rows as the threads
    // take, so that the vector form covers all but a few elements of a row.
    // PReLU keeps its rows: its slopes follow the inner position.
    if (innerSize == rowStride && mKind != ArmCNNActivationKindPReLU) {
        const int total = outerSize * innerSize;
        const int rows = 2 * mThreadCount;
        if (mThreadCount >= 2 && total % rows == 0) {
            innerSize = total / rows;
            outerSize = rows;
        } else {
            innerSize = total;
            outerSize = total == 0 ? 0 : 1;
        }
        rowStride = innerSize;
    }
    const auto macroKernel = invokeMacroKernelImpl;
    if (mThreadCount == 1) {
        for (int rowBegin = 0; rowBegin < outerSize; rowBegin += kBlockRows)
            (this->*macroKernel)(innerSize, rowStride, src, dst, rowBegin, std::min(rowBegin + kBlockRows, outerSize));
        return;
    }
    ForeachBlock(outerSize, [&](int rowBegin, int rowEnd) {
        (this->*macroKernel)(innerSize, rowStride, src, dst, rowBegin, rowEnd);
    });
}

template<int Kind>
void ImplArmCNNActivation_None::InvokeMacroKernelImpl(int innerSize, int rowStride, const float* src, float* dst,
                                                      int rowBegin, int rowEnd) const {
    using Form = ActivationForm<Kind>;
    const float32x4_t alpha = vdupq_n_f32(mAlpha);
    const float32x4_t beta = vdupq_n_f32(mBeta);
    const int vectorEnd = innerSize > kLanes - 1 ? innerSize / kLanes * kLanes : 0;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float* s = src + static_cast<ptrdiff_t>(r) * rowStride;
        float* d = dst + static_cast<ptrdiff_t>(r) * rowStride;
        int j = 0;
        for (; j < vectorEnd; j += kLanes) vst1q_f32(d + j, Form::Vector(vld1q_f32(s + j), alpha, beta));
        for (; j < innerSize; ++j) d[j] = Form::Scalar(s[j], mAlpha, mBeta);
    }
}

void ImplArmCNNActivation_None::InvokePReLUMacroKernelImpl(int innerSize, int rowStride, const float* src, float* dst,
                                                           int rowBegin, int rowEnd) const {
    const int actWeightCount = static_cast<int>(mWeights.size());
    KV_CHECK(actWeightCount == 1 || actWeightCount == innerSize);
    const bool shared = actWeightCount == 1;
    const int vectorEnd = innerSize > kLanes - 1 ? innerSize / kLanes * kLanes : 0;
    // Four rows share each load of the slopes; the rows left over go one by one.
    auto rows = [&](int first, int count) {
        int j = 0;
        for (; j < vectorEnd; j += kLanes) {
            const float32x4_t w = shared ? vdupq_n_f32(mWeights[0]) : vld1q_f32(mWeights.data() + j);
            for (int k = 0; k < count; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(first + k) * rowStride + j;
                vst1q_f32(dst + at, PReLUVector(vld1q_f32(src + at), w));
            }
        }
        for (; j < innerSize; ++j) {
            const float w = mWeights[shared ? 0 : static_cast<size_t>(j)];
            for (int k = 0; k < count; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(first + k) * rowStride + j;
                dst[at] = PReLUScalar(src[at], w);
            }
        }
    };
    int r = rowBegin;
    for (; r + kBlockRows <= rowEnd; r += kBlockRows) rows(r, kBlockRows);
    for (; r < rowEnd; ++r) rows(r, 1);
}

} // namespace fp32

ArmCNNActivation<float, 0>::ArmCNNActivation() = default;
ArmCNNActivation<float, 0>::~ArmCNNActivation() = default;
ArmCNNActivation<float, 0>::ArmCNNActivation(ArmCNNActivation&& other) noexcept = default;

ArmCNNActivation<float, 0>& ArmCNNActivation<float, 0>::operator=(ArmCNNActivation&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

void ArmCNNActivation<float, 0>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNActivation<float, 0>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool ArmCNNActivation<float, 0>::Create(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, int actKind,
                                        float alpha, float beta, int actWeightCount, const float* actWeights,
                                        int exact) {
    Destroy();
    const int kind = RemapActivationKind(actKind, exact);
    mpImpl.Reset(new fp32::ImplArmCNNActivation_None());
    const bool ok =
        mpImpl->Initialize(ctx, typicalOuterSize, typicalInnerSize, kind, alpha, beta, actWeightCount, actWeights);
    if (!ok) Destroy();
    return ok;
}

bool ArmCNNActivation<float, 0>::Execute(ExecutionContext& /*ctx*/, int outerSize, int innerSize, int rowStride,
                                         const float* src, float* dst) const {
    mpImpl->Execute(outerSize, innerSize, rowStride, src, dst);
    return true;
}

int ArmCNNActivation<float, 0>::GetActivationKind() const {
    return mpImpl->mKind;
}

} // namespace uarm
} // namespace kova

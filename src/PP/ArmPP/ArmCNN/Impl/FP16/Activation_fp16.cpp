// The fp16 plain-layout activation: the implementation, built for the FP16
// extension and reached only through a primitive created with
// CPUFeatureFP16.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

namespace fp16 {

ActivationBlockObserver gActivationBlockObserver = nullptr;

namespace {
constexpr int kLanes = 8;
constexpr int kBlockRows = 4;
} // namespace

bool ImplArmCNNActivation_None::Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                                           int actKind_, uint16_t alpha, uint16_t beta, int actWeightCount,
                                           const uint16_t* actWeights) {
    KV_CHECK(actKind_ != ArmCNNActivationKindNone);
    // Bytes read and written: threads only pay for large views.
    mThreadCount = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    const double bytes = static_cast<double>(typicalOuterSize) * static_cast<double>(typicalInnerSize) * 4.0;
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
    case 44: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<44>; break;
    case 45: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<45>; break;
    case 46: invokeMacroKernelImpl = &Self::InvokeMacroKernelImpl<46>; break;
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

void ImplArmCNNActivation_None::Execute(int outerSize, int innerSize, int rowStride, const uint16_t* src,
                                        uint16_t* dst) const {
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
    const ActivationBlockObserver observer = gActivationBlockObserver;
    auto run = [&](int rowBegin, int rowEnd) {
        if (observer != nullptr) observer(innerSize, rowStride, rowBegin, rowEnd);
        (this->*macroKernel)(innerSize, rowStride, src, dst, rowBegin, rowEnd);
    };
    if (mThreadCount == 1) {
        for (int rowBegin = 0; rowBegin < outerSize; rowBegin += kBlockRows)
            run(rowBegin, std::min(rowBegin + kBlockRows, outerSize));
        return;
    }
    ForeachBlock(outerSize, run);
}

template<int Kind>
void ImplArmCNNActivation_None::InvokeMacroKernelImpl(int innerSize, int rowStride, const uint16_t* src, uint16_t* dst,
                                                      int rowBegin, int rowEnd) const {
    using Form = ActivationForm<Kind>;
    const float16x8_t alpha = HDup(mAlpha);
    const float16x8_t beta = HDup(mBeta);
    const int vectorEnd = innerSize > kLanes - 1 ? innerSize / kLanes * kLanes : 0;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const uint16_t* s = src + static_cast<ptrdiff_t>(r) * rowStride;
        uint16_t* d = dst + static_cast<ptrdiff_t>(r) * rowStride;
        int j = 0;
        for (; j < vectorEnd; j += kLanes) HStore(d + j, Form::Vector(HLoad(s + j), alpha, beta));
        for (; j < innerSize; ++j) d[j] = Form::Scalar(s[j], mAlpha, mBeta);
    }
}

void ImplArmCNNActivation_None::InvokePReLUMacroKernelImpl(int innerSize, int rowStride, const uint16_t* src,
                                                           uint16_t* dst, int rowBegin, int rowEnd) const {
    const int actWeightCount = static_cast<int>(mWeights.size());
    KV_CHECK(actWeightCount == 1 || actWeightCount == innerSize);
    const bool shared = actWeightCount == 1;
    const int vectorEnd = innerSize > kLanes - 1 ? innerSize / kLanes * kLanes : 0;
    // Four rows share each load of the slopes; the rows left over go one by one.
    auto rows = [&](int first, int count) {
        int j = 0;
        for (; j < vectorEnd; j += kLanes) {
            const float16x8_t w = shared ? HDup(mWeights[0]) : HLoad(mWeights.data() + j);
            for (int k = 0; k < count; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(first + k) * rowStride + j;
                HStore(dst + at, PReLUVector(HLoad(src + at), w));
            }
        }
        for (; j < innerSize; ++j) {
            const uint16_t w = mWeights[shared ? 0 : static_cast<size_t>(j)];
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

} // namespace fp16

} // namespace uarm
} // namespace kova

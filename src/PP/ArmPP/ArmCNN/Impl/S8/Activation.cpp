// The int8 plain-layout activation: implementation.

#include "PP/ArmPP/ArmCNN/Impl/S8/Activation.h"

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {
namespace s8 {

ActivationChunkObserver gActivationChunkObserver = nullptr;

bool ImplArmCNNActivation_None::Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize) {
    const int actKind = mKind;
    KV_CHECK(actKind != ArmCNNActivationKindNone);
    // One byte read and one written per element: threads only pay for large
    // views.
    mThreadCount = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    const double bytes = static_cast<double>(typicalOuterSize) * static_cast<double>(typicalInnerSize) * 2.0;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
    const int actWeightCount = mWeightCount;
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == typicalInnerSize);
        mWeights.assign(mActWeights, mActWeights + actWeightCount);
    } else if (actWeightCount == 1) {
        mWeights.assign(1, mActWeights[0]);
    }
    // A PReLU without slopes would read weights that do not exist.
    if (actKind == ArmCNNActivationKindPReLU && mWeights.empty()) return false;
    // One kernel serves one bit depth on both sides.
    const int bits = mInputRange.BitDepth;
    if (bits != mOutputRange.BitDepth || (bits != 8 && bits != 7)) return false;
    mBlockFunction = SelectActivationBlockFunction(actKind, bits);
    return true;
}

bool ImplArmCNNActivation_None::Execute(ExecutionContext& /*ctx*/, int outerSize, int innerSize, int rowStride,
                                        const signed char* src, signed char* dst) const {
    // An empty view: nothing to read or write.
    if (outerSize <= 0 || innerSize <= 0) return true;
    const int T = mThreadCount;
    const int actWeightCount = mWeightCount;
    if (mKind == ArmCNNActivationKindPReLU) {
        // Never refolded: the slope follows the inner position.
        if (actWeightCount != 1) KV_CHECK(innerSize == actWeightCount);
    } else if (innerSize == rowStride) {
        const int64_t total = static_cast<int64_t>(outerSize) * innerSize;
        KV_CHECK(total <= INT32_MAX);
        const int rows = 2 * T;
        innerSize = T >= 2 && total % rows == 0 ? static_cast<int>(total / rows) : static_cast<int>(total);
        rowStride = innerSize;
        outerSize = static_cast<int>(total / innerSize);
    }
    const int step = T >= 2 ? (outerSize + 2 * T - 1) / (2 * T) : outerSize;
    const ActivationChunkObserver observer = gActivationChunkObserver;
    KvParallel::ParallelFor(T, KvParallel::SchedulingKindGrain, 0, 0, outerSize, step, [&](int rowBegin) {
        const int rowEnd = std::min(rowBegin + step, outerSize);
        if (observer != nullptr) observer(innerSize, rowStride, rowBegin, rowEnd);
        const ptrdiff_t at = static_cast<ptrdiff_t>(rowBegin) * rowStride;
        mBlockFunction(rowEnd - rowBegin, innerSize, src + at, rowStride, mInputParam, dst + at, rowStride,
                       mOutputParam, mOutputRange, mAlpha, mBeta, actWeightCount, mWeights.data());
    });
    return true;
}

} // namespace s8
} // namespace uarm
} // namespace kova

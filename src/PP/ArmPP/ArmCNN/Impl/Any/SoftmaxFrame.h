#pragma once

// What the softmax members share: the thread rule of Create and the float
// implementation over fp32 or half data (the kernels of Impl/FP32/Softmax.h).

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/Softmax.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Softmax.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace any {

// The context's threads, or one when outer x axis x inner elements of
// bytesPerElement (read and write counted) are too few to pay for more.
inline int SoftmaxThreadCount(const CreationContext& ctx, int outer, int axis, int inner, int bytesPerElement) {
    const double bytes = double(outer) * bytesPerElement * (double(axis) * double(inner));
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) return 1;
    return std::max(int(ctx.mDeviceConfig.mThreadCount), 1);
}

// Runs body(begin, end) over [0, outer): whole on the calling thread for one
// thread, else in blocks of ArmCNNSoftmaxBlockRows rows, one block per claim.
template<typename Body>
void ForeachSoftmaxBlock(int threads, int outer, int multiple, int sharesPerThread, int grain, const Body& body) {
    if (outer <= 0) return;
    if (threads <= 1) {
        body(0, outer);
        return;
    }
    const int rows = ArmCNNSoftmaxBlockRows(outer, threads, multiple, sharesPerThread);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, grain, 0, outer, rows,
                            [&](int r) { body(r, std::min(r + rows, outer)); });
}

// E = float or uint16_t (half bits); kBlockMultiple rows per vector-step
// multiple. Half data created with half arithmetic runs its contiguous rows
// through the half kernels (Impl/FP16/Softmax.h), its strided rows through
// the fp32 ones.
template<typename E, int kBlockMultiple>
class SoftmaxFloatImpl {
public:
    SoftmaxFloatImpl(int threads, float beta, bool log, int precise, bool halfArithmetic = false)
        : mThreadCount(threads), mBeta(beta), mLog(log), mHalfArithmetic(halfArithmetic),
          mRun(precise == 0 ? &SoftmaxFloatImpl::ExecuteImpl<0> : &SoftmaxFloatImpl::ExecuteImpl<1>) {}

    bool Execute(int outer, int axis, int inner, const E* input, E* output) const {
        return (this->*mRun)(outer, axis, inner, input, output);
    }

private:
    template<int kPrecise>
    bool ExecuteImpl(int outer, int axis, int inner, const E* input, E* output) const {
        KV_CHECK(input != output);
        if constexpr (std::is_same<E, uint16_t>::value) {
            if (mHalfArithmetic && inner == 1) {
                const fp16::SoftmaxHalfKernel kernel = fp16::SelectSoftmaxHalfKernel(kPrecise, axis);
                ForeachSoftmaxBlock(mThreadCount, outer, kBlockMultiple, 4, 1,
                                    [&](int begin, int end) { kernel(axis, mBeta, mLog, begin, end, input, output); });
                return true;
            }
        }
        const fp32::SoftmaxKernel<E> kernel = fp32::SelectSoftmaxKernel<E, kPrecise>(axis, inner);
        ForeachSoftmaxBlock(mThreadCount, outer, kBlockMultiple, 4, 1,
                            [&](int begin, int end) { kernel(axis, inner, mBeta, mLog, begin, end, input, output); });
        return true;
    }

    using RunFunction = bool (SoftmaxFloatImpl::*)(int, int, int, const E*, E*) const;

    int32_t mThreadCount;
    float mBeta;
    bool mLog;
    bool mHalfArithmetic;
    RunFunction mRun;
};

} // namespace any
} // namespace uarm
} // namespace kova

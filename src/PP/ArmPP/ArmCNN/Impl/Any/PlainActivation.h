#pragma once

// The plain-layout activation's logic common to every element type: creation
// (thread count, parameters, the kind's macro kernel), execution (refold of
// contiguous data into a row a block, other views in blocks of four rows,
// spread over the threads) and the row loops of the macro kernels. The fp32
// and fp16 implementations are thin layers over it.
//
// Lanes describes the vector form of one element type:
//   using Element; using Vector; static constexpr int kCount;
//   static Vector Dup(Element); static Vector Load(const Element*);
//   static void Store(Element*, Vector);
//   static Vector PReLUVector(Vector x, Vector slope);
//   static Element PReLUScalar(Element x, Element slope);
//
// Everything here has internal linkage: the fp16 implementation is built
// with the FP16 extension's flags, and each file must keep its own copy so
// the linker can never hand an fp16 build of a helper to a baseline caller.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace {

constexpr int kPlainActivationBlockRows = 4;

template<typename Impl>
typename Impl::MacroKernel SelectPlainActivationMacroKernel(int kind) {
    typename Impl::MacroKernel invokeMacroKernelImpl = nullptr;
    switch (kind) {
    case 1: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<1>; break;
    case 2: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<2>; break;
    case 3: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<3>; break;
    case 4: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<4>; break;
    case 5: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<5>; break;
    case 6: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<6>; break;
    case 7: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<7>; break;
    case 8: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<8>; break;
    case 9: invokeMacroKernelImpl = &Impl::InvokePReLUMacroKernelImpl; break;
    case 10: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<10>; break;
    case 11: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<11>; break;
    case 12: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<12>; break;
    case 13: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<13>; break;
    case 14: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<14>; break;
    case 15: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<15>; break;
    case 16: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<16>; break;
    case 17: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<17>; break;
    case 18: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<18>; break;
    case 19: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<19>; break;
    case 20: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<20>; break;
    case 44: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<44>; break;
    case 45: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<45>; break;
    case 46: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<46>; break;
    case 48: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<48>; break;
    case 49: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<49>; break;
    case 52: invokeMacroKernelImpl = &Impl::template InvokeMacroKernelImpl<52>; break;
    default: KV_CHECK(false); break;
    }
    KV_CHECK(invokeMacroKernelImpl != nullptr);
    return invokeMacroKernelImpl;
}

template<typename Impl, typename Element>
bool InitializePlainActivation(Impl& impl, CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                               int actKind_, Element alpha, Element beta, int actWeightCount,
                               const Element* actWeights) {
    KV_CHECK(actKind_ != ArmCNNActivationKindNone);
    // Bytes read and written: threads only pay for large views.
    impl.mThreadCount = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    constexpr double kBytesPerElement = 2.0 * sizeof(Element);
    const double bytes =
        static_cast<double>(typicalOuterSize) * static_cast<double>(typicalInnerSize) * kBytesPerElement;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) impl.mThreadCount = 1;
    impl.mKind = actKind_;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == typicalInnerSize);
        impl.mWeights.assign(actWeights, actWeights + actWeightCount);
    } else if (actWeightCount == 1) {
        impl.mWeights.assign(1, actWeights[0]);
    }
    impl.SelectMacroKernelImpl();
    return true;
}

// f(rowBegin, rowEnd) for every block of at most `blockRows` rows, spread
// over threadCount threads.
template<typename F>
void ForeachPlainActivationBlock(int threadCount, int outerSize, int blockRows, const F& f) {
    const int grain = std::max(1, outerSize / (8 * threadCount));
    KvParallel::ParallelFor(threadCount, KvParallel::SchedulingKindGrain, grain, 0, outerSize, blockRows,
                            [&](int rowBegin) { f(rowBegin, std::min(rowBegin + blockRows, outerSize)); });
}

template<typename Impl, typename Element, typename Observer>
void ExecutePlainActivation(const Impl& impl, Observer observer, int outerSize, int innerSize, int rowStride,
                            const Element* src, Element* dst) {
    const int threadCount = impl.mThreadCount;
    // Contiguous rows are one run: refold it into as many rows as the threads
    // take, so that the vector form covers all but a few elements of a row.
    // Those rows are blocks of one row each: in blocks of four, the 2 x
    // threads rows would make threads / 2 blocks, and half the threads would
    // find no work. PReLU keeps its rows: its slopes follow the inner
    // position.
    int blockRows = kPlainActivationBlockRows;
    if (innerSize == rowStride && impl.mKind != ArmCNNActivationKindPReLU) {
        const int total = outerSize * innerSize;
        const int rows = 2 * threadCount;
        if (threadCount >= 2 && total % rows == 0) {
            blockRows = 1;
            innerSize = total / rows;
            outerSize = rows;
        } else {
            innerSize = total;
            outerSize = total == 0 ? 0 : 1;
        }
        rowStride = innerSize;
    }
    const auto macroKernel = impl.invokeMacroKernelImpl;
    auto run = [&](int rowBegin, int rowEnd) {
        if (observer != nullptr) observer(innerSize, rowStride, rowBegin, rowEnd);
        (impl.*macroKernel)(innerSize, rowStride, src, dst, rowBegin, rowEnd);
    };
    if (threadCount == 1) {
        for (int rowBegin = 0; rowBegin < outerSize; rowBegin += kPlainActivationBlockRows)
            run(rowBegin, std::min(rowBegin + kPlainActivationBlockRows, outerSize));
        return;
    }
    ForeachPlainActivationBlock(threadCount, outerSize, blockRows, run);
}

// Rows rowBegin..rowEnd of Form: full registers, then the leftover elements
// of each row one by one.
template<typename Lanes, typename Form, typename Element = typename Lanes::Element>
void RunPlainActivationRows(int innerSize, int rowStride, const Element* src, Element* dst, int rowBegin, int rowEnd,
                            Element alphaScalar, Element betaScalar) {
    constexpr int kLanes = Lanes::kCount;
    const typename Lanes::Vector alpha = Lanes::Dup(alphaScalar);
    const typename Lanes::Vector beta = Lanes::Dup(betaScalar);
    const int vectorEnd = innerSize > kLanes - 1 ? innerSize / kLanes * kLanes : 0;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const Element* s = src + static_cast<ptrdiff_t>(r) * rowStride;
        Element* d = dst + static_cast<ptrdiff_t>(r) * rowStride;
        int j = 0;
        for (; j < vectorEnd; j += kLanes) Lanes::Store(d + j, Form::Vector(Lanes::Load(s + j), alpha, beta));
        for (; j < innerSize; ++j) d[j] = Form::Scalar(s[j], alphaScalar, betaScalar);
    }
}

// PReLU over rows rowBegin..rowEnd: one slope per inner position, or one
// slope for all.
template<typename Lanes, typename Weights, typename Element = typename Lanes::Element>
void RunPlainPReLURows(const Weights& mWeights, int innerSize, int rowStride, const Element* src, Element* dst,
                       int rowBegin, int rowEnd) {
    constexpr int kLanes = Lanes::kCount;
    const int actWeightCount = static_cast<int>(mWeights.size());
    KV_CHECK(actWeightCount == 1 || actWeightCount == innerSize);
    const bool shared = actWeightCount == 1;
    const int vectorEnd = innerSize > kLanes - 1 ? innerSize / kLanes * kLanes : 0;
    // Four rows share each load of the slopes; the rows left over go one by one.
    auto rows = [&](int first, int count) {
        int j = 0;
        for (; j < vectorEnd; j += kLanes) {
            const typename Lanes::Vector w = shared ? Lanes::Dup(mWeights[0]) : Lanes::Load(mWeights.data() + j);
            for (int k = 0; k < count; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(first + k) * rowStride + j;
                Lanes::Store(dst + at, Lanes::PReLUVector(Lanes::Load(src + at), w));
            }
        }
        for (; j < innerSize; ++j) {
            const Element w = mWeights[shared ? 0 : static_cast<size_t>(j)];
            for (int k = 0; k < count; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(first + k) * rowStride + j;
                dst[at] = Lanes::PReLUScalar(src[at], w);
            }
        }
    };
    int r = rowBegin;
    for (; r + kPlainActivationBlockRows <= rowEnd; r += kPlainActivationBlockRows) rows(r, kPlainActivationBlockRows);
    for (; r < rowEnd; ++r) rows(r, 1);
}

} // namespace
} // namespace uarm
} // namespace kova

// The int8 NSCc4 2-D pooling: thread decision, driver choice, the driver and
// the row groups (the kernels are in Av8_Pool2DKernel.h).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Pool2D.h"

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Av8_Pool2DKernel.h"

namespace kova {
namespace uarm {
namespace s8 {

// The byte estimate grows with every window tap of every output position; below the threshold one
// thread runs all groups. The dilation test comes after the thread count is set, so a false return
// leaves mThreadCount updated and mExecuteImpl unchanged.
bool ImplArmCNNPool2D_NSCc4::Initialize(CreationContext& ctx, int batch, int channels, int outputH, int outputW) {
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    const double bytes = 2.0 * batch * channels * static_cast<double>(outputH) * outputW * mKernelH * mKernelW;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
    if (mCountIncludePad && !(mDilationH == 1 && mDilationW == 1)) return false;
    SelectExecuteImpl();
    return true;
}

void ImplArmCNNPool2D_NSCc4::SelectExecuteImpl() {
    using Self = ImplArmCNNPool2D_NSCc4;
    const int kh = mKernelH, kw = mKernelW;
    // The fixed-shape instances need dilation 1 on both axes and the same stride, 1 or 2, on both;
    // a 3x3 at strides (2, 1) or a dilated 3x3 takes the generic instance.
    const bool d1 = mDilationH == 1 && mDilationW == 1;
    const bool s1 = mStrideH == 1 && mStrideW == 1, s2 = mStrideH == 2 && mStrideW == 2;
    const bool w3 = kh == 3 && kw == 3 && d1, w2 = kh == 2 && kw == 2 && d1;
    // The kind and counted-padding flag choose one of three sets of five instances; the average
    // sets differ only in the kCount passed on to the border kernels.
    if (mPoolingKind == 1) {
        // Padding never takes part in a maximum: one set for both flags.
        if (w3 && s1) mExecuteImpl = &Self::ExecuteImpl<1, false, 3, 3, 1, 1, 1, 1>;
        else if (w3 && s2) mExecuteImpl = &Self::ExecuteImpl<1, false, 3, 3, 2, 2, 1, 1>;
        else if (w2 && s1) mExecuteImpl = &Self::ExecuteImpl<1, false, 2, 2, 1, 1, 1, 1>;
        else if (w2 && s2) mExecuteImpl = &Self::ExecuteImpl<1, false, 2, 2, 2, 2, 1, 1>;
        else mExecuteImpl = &Self::ExecuteImpl<1, false, 0, 0, 0, 0, 0, 0>;
    } else if (mPoolingKind == 0 && mCountIncludePad) {
        // Example: 3x3, stride 2, dilation 1 with counted padding stores ExecuteImpl<0, true, 3,
        // 3, 2, 2, 1, 1>.
        if (w3 && s1) mExecuteImpl = &Self::ExecuteImpl<0, true, 3, 3, 1, 1, 1, 1>;
        else if (w3 && s2) mExecuteImpl = &Self::ExecuteImpl<0, true, 3, 3, 2, 2, 1, 1>;
        else if (w2 && s1) mExecuteImpl = &Self::ExecuteImpl<0, true, 2, 2, 1, 1, 1, 1>;
        else if (w2 && s2) mExecuteImpl = &Self::ExecuteImpl<0, true, 2, 2, 2, 2, 1, 1>;
        else mExecuteImpl = &Self::ExecuteImpl<0, true, 0, 0, 0, 0, 0, 0>;
    } else if (mPoolingKind == 0) {
        if (w3 && s1) mExecuteImpl = &Self::ExecuteImpl<0, false, 3, 3, 1, 1, 1, 1>;
        else if (w3 && s2) mExecuteImpl = &Self::ExecuteImpl<0, false, 3, 3, 2, 2, 1, 1>;
        else if (w2 && s1) mExecuteImpl = &Self::ExecuteImpl<0, false, 2, 2, 1, 1, 1, 1>;
        else if (w2 && s2) mExecuteImpl = &Self::ExecuteImpl<0, false, 2, 2, 2, 2, 1, 1>;
        else mExecuteImpl = &Self::ExecuteImpl<0, false, 0, 0, 0, 0, 0, 0>;
    } else {
        KV_CHECK(false);
    }
}

template<int kKind, bool kCount, int kKh, int kKw, int kSh, int kSw, int kDh, int kDw>
bool ImplArmCNNPool2D_NSCc4::ExecuteImpl(int N, int C, int inH, int inW, int outH, int outW, int padT, int padB,
                                         int padL, int padR, const signed char* src, signed char* dst) const {
    // There is nothing to write for no images or an empty output, and this counts as success.
    if (N < 1 || outH < 1 || outW < 1) return true;
    const int C4 = (C + 3) / 4 * 4;
    int hBegin, hEnd, wBegin, wEnd;
    // The row and column ranges these give serve as the interior ranges handed to
    // PoolMultipleRows.
    CalculateFilterOutputRangeForNoPadding(hBegin, hEnd, inH, mKernelH, padT, mStrideH, mDilationH);
    CalculateFilterOutputRangeForNoPadding(wBegin, wEnd, inW, mKernelW, padL, mStrideW, mDilationW);
    // The three column regions must partition [0, outW) also when the left
    // padding reaches past the last column or no window fits the input.
    wBegin = std::min(std::max(wBegin, 0), outW);
    // Example: outW = 4 with wBegin 6 and wEnd 3 becomes wBegin 4 and wEnd 4, so the left border
    // takes every column and the middle and right regions are empty.
    wEnd = std::min(std::max(wEnd, wBegin), outW);
    const int rows = RowsPerGroup(C);
    // The work items are every (image, row group) pair: images step by 1 and rows step by the
    // group size.
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, outH, rows,
                            [&](int n, int h) {
                                // The last group can be short: outH = 5 with two-row groups starts
                                // groups at 0, 2 and 4, and the group at 4 has r = 1.
                                const int r = std::min(h + rows, outH) - h;
                                // Any group with other than two rows takes the one-row kernels,
                                // including a full group when RowsPerGroup gives 1.
                                if (r == 2)
                                    PoolMultipleRows<kKind, kCount, 2, kKh, kKw, kSh, kSw, kDh, kDw>(
                                        C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, hBegin, hEnd, wBegin,
                                        wEnd, src, dst);
                                else
                                    PoolMultipleRows<kKind, kCount, 1, kKh, kKw, kSh, kSw, kDh, kDw>(
                                        C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, hBegin, hEnd, wBegin,
                                        wEnd, src, dst);
                            });
    return true;
}

template<int kKind, bool kCount, int kRows, int kKh, int kKw, int kSh, int kSw, int kDh, int kDw>
void ImplArmCNNPool2D_NSCc4::PoolMultipleRows(int C4, int inH, int inW, int outH, int outW, int padT, int padB,
                                              int padL, int padR, int n, int h, int hBegin, int hEnd, int wBegin,
                                              int wEnd, const signed char* src, signed char* dst) const {
    const int kh = mKernelH, kw = mKernelW, sh = mStrideH, sw = mStrideW, dh = mDilationH, dw = mDilationW;
    // The range's lowest code and the zero point go to every kernel, except that the 2x2 stride-2
    // interior kernel takes only the lowest code.
    const int lowest = GetQuantMinValue(mQuantRange);
    const signed char zeroPoint = mQuantParam.ZeroPoint;
    using Border = ImplArmCNNPool2DKernel_NSCc4_Generic<kKind, kCount, kRows, false, false>;
    // Handles the left border columns [0, wBegin) with bounds tests, for every group.
    Border::Invoke(kh, kw, sh, sw, dh, dw, C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, 0, wBegin,
                   zeroPoint, lowest, dst, src);
    if (wBegin < wEnd) {
        // The interior kernels need all kRows rows inside [hBegin, hEnd); a group that touches a
        // padded row runs the middle columns with row tests.
        if (hBegin <= h && h + kRows <= hEnd) {
            if constexpr (kKh == 0) {
                // The generic instance runs the middle without tests; kCount is false because
                // these windows stay inside the input.
                ImplArmCNNPool2DKernel_NSCc4_Generic<kKind, false, kRows, true, true>::Invoke(
                    kh, kw, sh, sw, dh, dw, C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, wBegin, wEnd,
                    zeroPoint, lowest, dst, src);
            } else if constexpr (kKh == 2 && kSh == 2) {
                // Only the 2x2 stride-2 instances reach this, and the selection creates them with
                // kKw and kSw of 2 as well.
                Pool2x2Stride2Interior_NSCc4<kKind, kRows>(C4, inH, inW, outH, outW, padT, padL, n, h, wBegin, wEnd,
                                                           lowest, dst, src);
            } else {
                ImplArmCNNPool2DKernel_NSCc4_Tiled<kKind, kRows, kKh, kKw, kSh, kSw, 1, 1>::Invoke(
                    kh, kw, sh, sw, dh, dw, C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, wBegin, wEnd,
                    zeroPoint, lowest, dst, src);
            }
        } else {
            ImplArmCNNPool2DKernel_NSCc4_Generic<kKind, kCount, kRows, false, true>::Invoke(
                kh, kw, sh, sw, dh, dw, C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, wBegin, wEnd,
                zeroPoint, lowest, dst, src);
        }
    }
    // Handles the right border columns [wEnd, outW); together with the left border and the middle,
    // this covers every column once, given the clamping in ExecuteImpl.
    Border::Invoke(kh, kw, sh, sw, dh, dw, C4, inH, inW, outH, outW, padT, padB, padL, padR, n, h, wEnd, outW,
                   zeroPoint, lowest, dst, src);
}

} // namespace s8
} // namespace uarm
} // namespace kova

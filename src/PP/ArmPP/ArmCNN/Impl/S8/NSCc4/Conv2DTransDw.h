#pragma once

// The int8 channel-last depthwise transposed convolution (one channel per
// group, C = g = inputC = outputC): a direct scatter of input times weight
// into int32 accumulators, widening the int8 products to int16 and adding
// them to int32, minus each landed tap's zero-point share, then the
// requantisation of Conv2DTransScatter.h. Input and output pixels are both
// paddedC = ru4(C) bytes; the padding channels get zero weights and hold the
// output zero point.
//
// Routines by the horizontal geometry (kw, sw, dw) as for column-to-image:
// (4, 2, 1), (3, 2, 1), (2, 2, 1) unrolled, (0, 0, 0) for everything else.
// Any input and weight ranges are taken: an int8 product always fits int16.

#include <cstdint>

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransScatter.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSCc4.h"

namespace kova {
namespace uarm {
namespace s8 {

// Adds input row y of image n into the accumulators of channels [c0, c1):
// for every pixel x and tap (ky, kx) landing at (oy, ox) inside the output,
// acc[n][oy][ox][c] += src[n][y][x][c] * weights[ky][kx][c] -
// tapZeroPointSum[ky][kx][c], wrapping in int32. Pixels are P channels
// apart. KW, SW, DW of 0 take the run-time value; c1 - c0 is a multiple
// of 8.
template<int KW, int SW, int DW>
struct ImplArmCNNConv2DTransDwKernel_NSCc4_NEON {
    static void ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int P, int ih, int iw, int padT, int padL,
                           int kh, int kw, int sh, int sw, int dh, int dw, const int8_t* src, const int8_t* weights,
                           const int32_t* tapZeroPointSum, int32_t* acc);
};

// The same for any channel range, one channel at a time.
struct ImplArmCNNConv2DTransDwKernel_NSCc4_Generic {
    static void ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int P, int ih, int iw, int padT, int padL,
                           int kh, int kw, int sh, int sw, int dh, int dw, const int8_t* src, const int8_t* weights,
                           const int32_t* tapZeroPointSum, int32_t* acc);
};

class ImplArmCNNConv2DTrans_Dw_NSCc4 final : public ImplArmCNNConv2DTrans_NSCc4 {
public:
    // Always true.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // Always true.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const override;

    // The routine's (kw, sw, dw); (0, 0, 0) for the general one.
    template<int KW, int SW, int DW>
    bool ExecuteImpl(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                     int padR, const int8_t* src, int8_t* dst) const;

    // What Initialize planned, for tests and benchmarks.
    int GetThreadCount() const { return mPlan.threadCount; }
    int GetChannelBlock() const { return mPlan.channelBlock; }
    int GetPaddedC() const { return mPaddedC; }
    int GetRoutineKw() const { return mRoutineKw; }
    const KvMemory::AlignedVector<float>& GetResScale() const { return mResScale; }
    const KvMemory::AlignedVector<float>& GetResBias() const { return mResBias; }
    const KvMemory::AlignedVector<int32_t>& GetZeroPointSum() const { return mZeroPointSum; }

private:
    using Routine = bool (ImplArmCNNConv2DTrans_Dw_NSCc4::*)(ExecutionContext&, int, int, int, int, int, int, int,
                                                             int, int, const int8_t*, int8_t*) const;

    TransScatterPlan mPlan;
    int mPaddedC = 0;
    KvMemory::AlignedVector<int8_t> mPackedWeights;
    KvMemory::AlignedVector<float> mResScale;
    KvMemory::AlignedVector<float> mResBias;
    KvMemory::AlignedVector<int32_t> mZeroPointSum;
    KvMemory::AlignedVector<int32_t> mTapZeroPointSum;
    Routine mExecuteImpl = nullptr;
    int mRoutineKw = 0;
};

} // namespace s8
} // namespace uarm
} // namespace kova

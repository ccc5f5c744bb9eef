#pragma once

// The int8 channel-last column-to-image behind ArmCNNCol2Im2D<signed char, 2>
// (layouts in UArmCNNCol2Im2D.h): the second stage of the GEMM-based int8
// transposed convolution, one object per group. It scatters the int32
// columns of a matrix product into accumulators that start from the
// zero-point sums, subtracting each landed tap's share, and requantises them
// into the group's C channels of every output pixel (Conv2DTransScatter.h).
//
// Routines by the horizontal geometry (kw, sw, dw): (4, 2, 1), (3, 2, 1) and
// (2, 2, 1) have unrolled tap loops, everything else takes the general one
// (0, 0, 0); every routine handles any kh, sh, dh and pads. Channels run
// eight at a time through the vector kernel, the fewer than eight left of a
// channel block through the scalar kernel; both give the same bytes in the
// default rounding mode.

#include <cstdint>

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransScatter.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// Adds input row y of image n into the accumulators of channels [c0, c1):
// for every pixel x and tap (ky, kx) that lands at (oy, ox) inside the
// output, acc[n][oy][ox][c] += columns[row][(ky * kw + kx) * C + c] -
// tapZeroPointSum[(ky * kw + kx) * C + c], wrapping in int32. KW, SW, DW
// of 0 take the run-time value. c1 - c0 is a multiple of 8.
template<int KW, int SW, int DW>
struct ImplArmCNNCol2Im2DKernel_NSCc4_NEON {
    static void ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int C, int ih, int iw, int padT, int padL,
                           int kh, int kw, int sh, int sw, int dh, int dw, const int32_t* columns, int ldc,
                           const int32_t* tapZeroPointSum, int32_t* acc);
};

// The same for any channel range, one channel at a time.
struct ImplArmCNNCol2Im2DKernel_NSCc4_Generic {
    static void ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int C, int ih, int iw, int padT, int padL,
                           int kh, int kw, int sh, int sw, int dh, int dw, const int32_t* columns, int ldc,
                           const int32_t* tapZeroPointSum, int32_t* acc);
};

class ImplArmCNNCol2Im2D_NSCc4 {
public:
    // Threads, channel blocks, the copies of the tables and the routine for
    // these typical sizes (the front end has stored the fields first).
    // Always true.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR);
    // Always true. padB and padR are not read: the output size bounds the
    // scatter.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int32_t* columns, int8_t* dst) const;

    // The routine's (kw, sw, dw); (0, 0, 0) for the general one.
    template<int KW, int SW, int DW>
    bool ExecuteImpl(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                     int padR, const int32_t* columns, int8_t* dst) const;

    // What Initialize planned, for tests and benchmarks.
    int GetThreadCount() const { return mPlan.threadCount; }
    int GetChannelBlock() const { return mPlan.channelBlock; }
    int GetRoutineKw() const { return mRoutineKw; }
    const KvMemory::AlignedVector<float>& GetResScale() const { return mResScale; }
    const KvMemory::AlignedVector<float>& GetResBias() const { return mResBias; }
    const KvMemory::AlignedVector<int32_t>& GetZeroPointSum() const { return mZeroPointSum; }

    int mC = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mLdc = 0;
    int mOutStride = 0;
    ArmPPQuantRange mOutRange{8, false};
    // The caller's tables (C, C and kh * kw * C values), read only by
    // Initialize; without mHasBias the result biases are zero.
    const float* mpResScale = nullptr;
    bool mHasBias = false;
    const float* mpResBias = nullptr;
    const int32_t* mpTapZeroPointSum = nullptr;

private:
    using Routine = bool (ImplArmCNNCol2Im2D_NSCc4::*)(ExecutionContext&, int, int, int, int, int, int, int, int, int,
                                                       const int32_t*, int8_t*) const;

    TransScatterPlan mPlan;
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

#pragma once

// What the int8 depthwise transposed convolution and the int8
// column-to-image share. Both scatter: every input pixel adds, through each
// kernel tap, one int32 vector into the accumulators of the output pixel the
// tap reaches, minus that tap's share of the input zero-point compensation;
// the accumulators start from the whole kernel's share, so an output pixel
// ends up compensated for exactly the taps that reached it. Then every
// accumulator is requantised with one fused multiply-add,
// resBias + resScale * float(acc), rounded, clamped to the output range.
//
// Work items are (image, channel block) pairs; items never share an
// accumulator or an output byte. Inside an item the input rows are walked in
// order and each output row is requantised as soon as no later input row
// can reach it, so the accumulators are read back while still in cache.

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace s8 {

// The threads and channel block of a scatter over C channels per pixel.
struct TransScatterPlan {
    int threadCount = 1;
    bool isHeterogeneous = false;
    int channelBlock = 1;
};

// The big cores of the configuration's thread count, one thread when the
// scatter's `bytes` do not pay for more; blocks of ceil(C / threads)
// channels rounded up to whole multiples of min(C, cache line, 64).
TransScatterPlan PlanTransScatter(const CreationContext& ctx, double bytes, int C);

// body(n, c0, c1) over every image and channel block: a plain loop on one
// thread (images outer), otherwise the N * blocks items image-major in runs
// of ceil(items / (4 * threads)).
template<typename Body>
void ForeachChannelBlock(const TransScatterPlan& plan, int N, int C, const Body& body) {
    if (N <= 0 || C <= 0) return;
    const int cb = std::max(plan.channelBlock, 1);
    const int blocks = (C + cb - 1) / cb;
    const auto item = [&](int i) {
        const int n = i / blocks, c0 = (i % blocks) * cb;
        body(n, c0, std::min(c0 + cb, C));
    };
    const int items = N * blocks;
    if (plan.threadCount <= 1) {
        for (int i = 0; i < items; ++i) item(i);
        return;
    }
    const int run = (items + 4 * plan.threadCount - 1) / (4 * plan.threadCount);
    KvParallel::ParallelFor(plan.threadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, items, run, [&](int i0) {
        for (int i = i0; i < std::min(i0 + run, items); ++i) item(i);
    });
}

// The rows of one item. init(oy0, oy1) sets output rows to their starting
// sums, scatter(y) adds input row y, finish(oy0, oy1) requantises rows.
// Every row is initialised before a tap reaches it and finished once, after
// its last tap; rows no tap reaches are initialised and finished as well.
template<typename Init, typename Scatter, typename Finish>
void WalkTransRows(int ih, int oh, int kh, int sh, int dh, int padT, const Init& init, const Scatter& scatter,
                   const Finish& finish) {
    if (oh <= 0) return;
    if (sh < 1 || dh < 0 || kh < 1) {
        // No order to rely on: everything at once.
        init(0, oh);
        for (int y = 0; y < ih; ++y) scatter(y);
        finish(0, oh);
        return;
    }
    int initEnd = 0, doneEnd = 0;
    for (int y = 0; y < ih; ++y) {
        // Input row y reaches output rows sh * y - padT + dh * ky.
        const int64_t reach = int64_t(sh) * y - padT + int64_t(dh) * (kh - 1) + 1;
        if (reach > initEnd) {
            const int end = static_cast<int>(std::min<int64_t>(reach, oh));
            init(initEnd, end);
            initEnd = end;
        }
        scatter(y);
        // Rows above the first one input row y + 1 reaches are complete.
        const int64_t complete = int64_t(sh) * (y + 1) - padT;
        if (complete > doneEnd) {
            const int end = static_cast<int>(std::min<int64_t>(complete, oh));
            if (end > initEnd) {
                init(initEnd, end);
                initEnd = end;
            }
            finish(doneEnd, end);
            doneEnd = end;
        }
        if (doneEnd == oh) return;
    }
    if (oh > initEnd) init(initEnd, oh);
    if (oh > doneEnd) finish(doneEnd, oh);
}

// Every tap of input row y that lands inside the oh x ow output:
// land(x, oy, ox, tap) with tap = ky * kw + kx, pixels in order and taps in
// order within a pixel. KW, SW, DW of 0 take the run-time kw, sw, dw; given,
// the tap loop has a fixed trip count.
template<int KW, int SW, int DW, typename Land>
inline void ForEachLandedTap(int y, int oh, int ow, int iw, int padT, int padL, int kh, int kw, int sh, int sw, int dh,
                             int dw, const Land& land) {
    const int kW = KW ? KW : kw, sW = SW ? SW : sw, dW = DW ? DW : dw;
    for (int x = 0; x < iw; ++x) {
        const int ox0 = sW * x - padL;
        for (int ky = 0; ky < kh; ++ky) {
            const int oy = sh * y + dh * ky - padT;
            if (oy < 0 || oy >= oh) continue;
            for (int t = 0; t < kW; ++t) {
                const int ox = ox0 + dW * t;
                if (ox < 0 || ox >= ow) continue;
                land(x, oy, ox, ky * kW + t);
            }
        }
    }
}

// acc[p * stride + c] = start[c] for the pixels p < pixels, c in [c0, c1).
void FillTransAccumulators(int32_t* acc, int stride, int pixels, int c0, int c1, const int32_t* start);

// dst[p * dstStride + c] = clamp(round(resBias[c] + resScale[c] * acc[p *
// accStride + c])) for p < pixels, c in [c0, c1), with one fused
// multiply-add and the clamp to [lo, hi].
//  - Neon: c1 - c0 a multiple of 8; rounds to nearest, ties to even, then
//    narrows with saturation to int16, clamps there and narrows to int8.
//  - Generic: any channel count; rounds in the thread's rounding mode,
//    clamps in int32.
void RequantizeTransRowsNeon(const int32_t* acc, int accStride, int8_t* dst, int dstStride, int pixels, int c0,
                             int c1, const float* resScale, const float* resBias, int lo, int hi);
void RequantizeTransRowsGeneric(const int32_t* acc, int accStride, int8_t* dst, int dstStride, int pixels, int c0,
                                int c1, const float* resScale, const float* resBias, int lo, int hi);

} // namespace s8
} // namespace uarm
} // namespace kova

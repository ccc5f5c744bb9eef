#pragma once

// The fixed-block channel-blocked binary loops: fp32 operands in blocks of 4
// lanes and fp16 operands in blocks of 8, one 128-bit vector per block, over
// the six-slot form of ImplArmCNNBinaryNCScB (Binary.h: [N, Cb, D, H, W, B],
// element strides, 0 on a broadcast slot, lane stride 0 for an operand of one
// channel).
//
//   ImplBinaryNCScBFixedB6D<Tag, Out>::Invoke(channels, outShape, outStrides, stridesA, stridesB, a, b, out, threads)
//   ImplBinaryNCScBFixedB6DRhsScalar<Tag, Out>::Invoke(...)   b is one value
//
// The general loop walks rows (n, cb, d, h) of W blocks; the right-scalar
// loop walks rows (n, cb) of D x H x W blocks with b[0] prepared once per
// body call. The lanes of the last channel block past the channel count are
// computed like the others and then cleared, so they hold +0 (or byte 0)
// whatever the operands hold there.
//
// A tag supplies the lane arithmetic of one operator on one element type:
//   using T; kB (lanes); kLeftFirst (both lane strides 0: the left- or the
//   right-broadcast form); Vec (B lanes of T); Res (B results); LaneMask;
//   Load(p)                       B lanes of T
//   Two(a, b)                     a op b, lane by lane
//   Left(a0, b)                   a0 op b, a0 one value (still the left operand)
//   Right(a, b0)                  a op b0
//   Prepared Prepare(b0); Scalar(a, p)   the right-scalar form
//   MakeMask(v)                   all ones in lanes 0 … v - 1
//   Masked(r, mask)               r with the other lanes cleared
//   Store(out, r)                 B results of type Out

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

// Bytes the memory-bound test counts for a general loop over `blocks` blocks:
// B results, and B lanes (or one value) of each operand.
template<typename Tag, typename Out>
int64_t FixedBlockBytes(int64_t blocks, bool laneA, bool laneB) {
    const int64_t perBlock =
        Tag::kB * static_cast<int64_t>(sizeof(Out)) +
        static_cast<int64_t>(sizeof(typename Tag::T)) * ((laneA ? Tag::kB : 1) + (laneB ? Tag::kB : 1));
    return blocks * perBlock;
}

// Rows [0, rows) on the calling thread, or in steps of ceil(rows / (4 t))
// rows when the memory-bound test lets `threads` threads work.
template<typename BodyFn>
void RunFixedBlockRows(int rows, int64_t bytes, int threads, const BodyFn& body) {
    const int t = BinaryThreadCount(bytes, threads);
    if (t < 2) {
        body(0, rows);
        return;
    }
    const int step = (4 * t + rows - 1) / (4 * t);
    KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, rows, step,
                            [&](int i) { body(i, i + step < rows ? i + step : rows); });
}

template<typename Tag, typename Out>
class ImplBinaryNCScBFixedB6D {
public:
    using T = typename Tag::T;
    static constexpr int B = Tag::kB;

    static bool Invoke(int channels, const int* outShape, const int* outStrides, const int* stridesA,
                       const int* stridesB, const T* a, const T* b, Out* out, int threads) {
        const int N = outShape[0], Cb = outShape[1], D = outShape[2], H = outShape[3], W = outShape[4];
        const int rows = N * Cb * D * H;
        const int64_t blocks = static_cast<int64_t>(rows) * W;
        const int64_t bytes = FixedBlockBytes<Tag, Out>(blocks, stridesA[5] != 0, stridesB[5] != 0);
        RunFixedBlockRows(rows, bytes, threads, [&](int first, int end) {
            Body(first, end, channels, Cb, D, H, W, outStrides, stridesA, stridesB, a, b, out);
        });
        return true;
    }

    static void Body(int first, int end, int channels, int Cb, int D, int H, int W, const int* outStrides,
                     const int* stridesA, const int* stridesB, const T* a, const T* b, Out* out) {
        if (first >= end) return;
        const int valid = channels - (Cb - 1) * B;
        const bool padded = valid < B;
        const typename Tag::LaneMask mask = Tag::MakeMask(valid);
        const int64_t wA = stridesA[4], wB = stridesB[4];
        const bool laneA = stridesA[5] != 0, laneB = stridesB[5] != 0;
        // 0 two vectors, 1 left broadcast, 2 right broadcast.
        const int form = laneA && laneB ? 0 : (Tag::kLeftFirst ? (!laneA ? 1 : 2) : (!laneB ? 2 : 1));
        // The first row's index is split once; later rows step h and carry.
        const int dh = D * H;
        int n = first / (Cb * dh);
        int cb = first / dh % Cb;
        int d = first / H % D;
        int h = first % H;
        for (int i = first; i < end; ++i) {
            const T* pa = a + Offset(n, cb, d, h, stridesA);
            const T* pb = b + Offset(n, cb, d, h, stridesB);
            Out* po = out + Offset(n, cb, d, h, outStrides);
            const bool masked = padded && cb == Cb - 1;
            switch (form) {
            case 0:
                if (masked)
                    Row<true>(W, po, mask,
                              [&](int w) { return Tag::Two(Tag::Load(pa + w * wA), Tag::Load(pb + w * wB)); });
                else
                    Row<false>(W, po, mask,
                               [&](int w) { return Tag::Two(Tag::Load(pa + w * wA), Tag::Load(pb + w * wB)); });
                break;
            case 1:
                if (masked)
                    Row<true>(W, po, mask, [&](int w) { return Tag::Left(pa[w * wA], Tag::Load(pb + w * wB)); });
                else
                    Row<false>(W, po, mask, [&](int w) { return Tag::Left(pa[w * wA], Tag::Load(pb + w * wB)); });
                break;
            default:
                if (masked)
                    Row<true>(W, po, mask, [&](int w) { return Tag::Right(Tag::Load(pa + w * wA), pb[w * wB]); });
                else
                    Row<false>(W, po, mask, [&](int w) { return Tag::Right(Tag::Load(pa + w * wA), pb[w * wB]); });
                break;
            }
            if (++h == H) {
                h = 0;
                if (++d == D) {
                    d = 0;
                    if (++cb == Cb) {
                        cb = 0;
                        ++n;
                    }
                }
            }
        }
    }

private:
    static int64_t Offset(int n, int cb, int d, int h, const int* s) {
        return static_cast<int64_t>(n) * s[0] + static_cast<int64_t>(cb) * s[1] + static_cast<int64_t>(d) * s[2] +
               static_cast<int64_t>(h) * s[3];
    }

    template<bool Masked, typename BlockFn>
    static void Row(int W, Out* po, const typename Tag::LaneMask& mask, const BlockFn& block) {
#pragma GCC unroll 2
        for (int w = 0; w < W; ++w) {
            const typename Tag::Res r = block(w);
            Tag::Store(po + static_cast<int64_t>(w) * B, Masked ? Tag::Masked(r, mask) : r);
        }
    }
};

template<typename Tag, typename Out>
class ImplBinaryNCScBFixedB6DRhsScalar {
public:
    using T = typename Tag::T;
    static constexpr int B = Tag::kB;

    // The stride arrays are accepted for the common signature and not read.
    static bool Invoke(int channels, const int* outShape, const int* /*outStrides*/, const int* /*stridesA*/,
                       const int* /*stridesB*/, const T* a, const T* b, Out* out, int threads) {
        const int Cb = outShape[1];
        const int rows = outShape[0] * Cb;
        const int S = outShape[2] * outShape[3] * outShape[4];
        const int64_t bytes = static_cast<int64_t>(rows) * S * B * static_cast<int64_t>(sizeof(T) + sizeof(Out));
        RunFixedBlockRows(rows, bytes, threads,
                          [&](int first, int end) { Body(first, end, channels, Cb, S, a, b, out); });
        return true;
    }

    static void Body(int first, int end, int channels, int Cb, int S, const T* a, const T* b, Out* out) {
        if (first >= end) return;
        const int valid = channels - (Cb - 1) * B;
        const bool padded = valid < B;
        const typename Tag::LaneMask mask = Tag::MakeMask(valid);
        const typename Tag::Prepared p = Tag::Prepare(b[0]);
        for (int i = first; i < end; ++i) {
            const int64_t at = static_cast<int64_t>(i) * S * B;
            const T* pa = a + at;
            Out* po = out + at;
            if (padded && i % Cb == Cb - 1) {
#pragma GCC unroll 2
                for (int s = 0; s < S; ++s)
                    Tag::Store(po + s * B, Tag::Masked(Tag::Scalar(Tag::Load(pa + s * B), p), mask));
            } else {
#pragma GCC unroll 2
                for (int s = 0; s < S; ++s) Tag::Store(po + s * B, Tag::Scalar(Tag::Load(pa + s * B), p));
            }
        }
    }
};

} // namespace any
} // namespace uarm
} // namespace kova

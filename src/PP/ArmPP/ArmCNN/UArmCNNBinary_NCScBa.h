#pragma once

// The generic channel-blocked binary loop: one element-wise operation over
// two operands in the six-slot form of ImplArmCNNBinaryNCScB (Impl/Any/NCScB/
// Binary.h: [N, Cb, D, H, W, B], element strides, 0 on a broadcast slot),
// for every data kind without a fixed-block kernel: the u8/u32/u64 bitwise
// and shift kinds and the int64 arithmetic and comparisons. The lane count B
// comes from the output shape at run time.
//
//   ImplBinaryNCScB<ApplyBinaryCompute<3>, long long, long long>(
//       channels, outShape, outStrides, stridesA, stridesB, a, b, out, threads);
//
// A row is one output position (n, cb, d, h, w) with its B lanes; the rows
// are numbered row-major over the first five slots. Output lanes are
// contiguous. An operand's lane stride is only tested for 0, which marks a
// single-channel operand whose lane 0 serves every lane (the left operand
// stays on the left). The lanes of the last channel block past the channel
// count (L = channels - (Cb - 1) * B real lanes) are computed, then written
// as zero, whatever the operands hold there. The element arithmetic is the
// plain-layout rows' (BinaryLanes): wrapping int64 arithmetic, truncating
// division with x / 0 = 0, signed comparisons into 0 / 1 bytes, shifts by
// the element width or more giving 0.

#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryIntegerLanes.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <cstdint>
#include <cstring>

namespace kova {
namespace uarm {
namespace any {

// Rows [first, end) of an output with Cb channel blocks, D x H x W positions
// and B lanes; strides hold six entries each (the output's sixth is never read).
template<typename Op, typename T, typename Out>
void ImplBinaryNCScBBody(int first, int end, int channels, int Cb, int D, int H, int W, int B, const int* outStrides,
                         const int* stridesA, const int* stridesB, const T* a, const T* b, Out* out) {
    if (first >= end) return;
    using Lanes = BinaryLanes<Op, T, Out>;
    const int realLanes = channels - (Cb - 1) * B;
    const size_t padBytes = realLanes < B ? static_cast<size_t>(B - realLanes) * sizeof(Out) : 0;
    const int hw = H * W;
    const int dhw = D * hw;
    const int cdhw = Cb * dhw;
    for (int i = first; i < end; ++i) {
        int r = i;
        const int n = r / cdhw;
        r %= cdhw;
        const int cb = r / dhw;
        r %= dhw;
        const int d = r / hw;
        r %= hw;
        const int index[5] = {n, cb, d, r / W, r % W};
        int64_t at = 0, bt = 0, ot = 0;
        for (int s = 0; s < 5; ++s) {
            at += static_cast<int64_t>(index[s]) * stridesA[s];
            bt += static_cast<int64_t>(index[s]) * stridesB[s];
            ot += static_cast<int64_t>(index[s]) * outStrides[s];
        }
        Out* po = out + ot;
        if (stridesB[5] != 0) {
            if (stridesA[5] != 0) {
                Lanes::Row(B, a + at, b + bt, po);
            } else {
                Lanes::RowLhsScalar(B, a[at], b + bt, po);
            }
        } else if (stridesA[5] != 0) {
            Lanes::RowRhsScalar(B, a + at, b[bt], po);
        } else {
            // Both single-channel: a's lane 0 from a buffer of eight copies.
            T copies[8];
            for (T& c : copies) c = a[at];
            for (int j = 0; j < B; j += 8) Lanes::RowRhsScalar(B - j < 8 ? B - j : 8, copies, b[bt], po + j);
        }
        if (padBytes != 0 && cb == Cb - 1) std::memset(po + realLanes, 0, padBytes);
    }
}

// The whole output on the calling thread, or in steps of about a quarter of
// the rows per thread where the memory-bound test counts more than 72,000
// bytes: rows x B x (8 + sizeof(Out)). Always true.
template<typename Op, typename T, typename Out>
bool ImplBinaryNCScB(int channels, const int* outShape, const int* outStrides, const int* stridesA, const int* stridesB,
                     const T* a, const T* b, Out* out, int threads) {
    const int rows = outShape[0] * outShape[1] * outShape[2] * outShape[3] * outShape[4];
    const int B = outShape[5];
    const int64_t bytes = static_cast<int64_t>(rows) * B * static_cast<int64_t>(8 + sizeof(Out));
    const int t = BinaryThreadCount(bytes, threads);
    const int Cb = outShape[1], D = outShape[2], H = outShape[3], W = outShape[4];
    if (t < 2) {
        ImplBinaryNCScBBody<Op, T, Out>(0, rows, channels, Cb, D, H, W, B, outStrides, stridesA, stridesB, a, b, out);
        return true;
    }
    const int step = (4 * t + rows - 1) / (4 * t);
    KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, rows, step, [&](int i) {
        ImplBinaryNCScBBody<Op, T, Out>(i, i + step < rows ? i + step : rows, channels, Cb, D, H, W, B, outStrides,
                                        stridesA, stridesB, a, b, out);
    });
    return true;
}

// The members compiled once, in UArmCNNBinary_NCScBa.cpp: the five bitwise
// kinds on u8, u32 and u64, the eight int64 arithmetic kinds and the six
// int64 comparisons.
#define KOVA_NCSCB_GENERIC_MEMBER(Prefix, Op, T, Out)                                                                  \
    Prefix template bool ImplBinaryNCScB<Op, T, Out>(int, const int*, const int*, const int*, const int*, const T*,    \
                                                     const T*, Out*, int);                                             \
    Prefix template void ImplBinaryNCScBBody<Op, T, Out>(int, int, int, int, int, int, int, int, const int*,           \
                                                         const int*, const int*, const T*, const T*, Out*);
#define KOVA_NCSCB_GENERIC_BITWISE(Prefix, T)                                                                          \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<8>, T, T)                                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<9>, T, T)                                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<10>, T, T)                                                    \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<11>, T, T)                                                    \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryBitwise<12>, T, T)
#define KOVA_NCSCB_GENERIC_MEMBERS(Prefix)                                                                             \
    KOVA_NCSCB_GENERIC_BITWISE(Prefix, unsigned char)                                                                  \
    KOVA_NCSCB_GENERIC_BITWISE(Prefix, unsigned int)                                                                   \
    KOVA_NCSCB_GENERIC_BITWISE(Prefix, unsigned long long)                                                             \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<0>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<1>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<2>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<3>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<4>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<5>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<6>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompute<7>, long long, long long)                                     \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<13>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<14>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<15>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<16>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<17>, long long, unsigned char)                                \
    KOVA_NCSCB_GENERIC_MEMBER(Prefix, ApplyBinaryCompare<18>, long long, unsigned char)

KOVA_NCSCB_GENERIC_MEMBERS(extern)

} // namespace any
} // namespace uarm
} // namespace kova

#pragma once

// Quantising and dequantising relayout between a float type and int8
// (inline file of UArmCNNReLayout_i.cpp for fp32 and UArmCNNReLayout_h.cpp
// for fp16; F is float or uint16_t halves). The int8 side of the direct
// paths is NSCc4; every other pair goes through a float scratch buffer and
// the same-type relayout. Every value follows the quantisation rule of
// ArmPPQuantizeValue or its inverse. The one-pass paths' work items are
// functions of their own whose sizes and pointers are arguments: vector
// stores may alias anything, so a lambda body reading them through its
// by-reference captures would reload them after every store.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_h.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_i.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/FloatLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ReLayoutLoops.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/Quantize.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace qrl {

template<typename F>
using Public = typename std::conditional<sizeof(F) == 2, KvFloat::Float16, float>::type;

// n values quantised: 32 per step, then 8, then one at a time.
template<typename F, int BitDepth>
void QuantizeRun(const F* src, int8_t* dst, int n, const QuantizeLanes<BitDepth>& quantize) {
    using L = any::FloatLanes<F>;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        float32x4_t low[4], high[4];
        for (int j = 0; j < 4; ++j) {
            low[j] = vmulq_f32(L::Load4(src + i + 4 * j), quantize.reciprocal);
            high[j] = vmulq_f32(L::Load4(src + i + 16 + 4 * j), quantize.reciprocal);
        }
        vst1q_s8(dst + i, quantize.Codes(low));
        vst1q_s8(dst + i + 16, quantize.Codes(high));
    }
    for (; i + 8 <= n; i += 8)
        vst1_s8(dst + i, NarrowToBytes(quantize(L::Load4(src + i)), quantize(L::Load4(src + i + 4))));
    for (; i < n; ++i) dst[i] = static_cast<int8_t>(quantize.Scalar(L::ToFloat(src[i])));
}

// n values dequantised: 32 per step, then 8, then one at a time.
template<typename F>
void DequantizeRun(const int8_t* src, F* dst, int n, const DequantizeLanes& dequantize) {
    using L = any::FloatLanes<F>;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const int8x16_t q[2] = {vld1q_s8(src + i), vld1q_s8(src + i + 16)};
        for (int h = 0; h < 2; ++h) {
            float32x4_t v[4];
            dequantize(vget_low_s8(q[h]), v[0], v[1]);
            dequantize(vget_high_s8(q[h]), v[2], v[3]);
            for (int j = 0; j < 4; ++j) L::Store4(dst + i + 16 * h + 4 * j, v[j]);
        }
    }
    for (; i + 8 <= n; i += 8) {
        float32x4_t low, high;
        dequantize(vld1_s8(src + i), low, high);
        L::Store4(dst + i, low);
        L::Store4(dst + i + 4, high);
    }
    for (; i < n; ++i) dst[i] = L::FromFloat(dequantize.Scalar(src[i]));
}

// Four codes at p as four fp32 lanes.
inline float32x4_t DequantizeFour(const int8_t* p, const DequantizeLanes& dequantize) {
    int32_t word;
    std::memcpy(&word, p, 4);
    float32x4_t low, high;
    dequantize(vreinterpret_s8_s32(vdup_n_s32(word)), low, high);
    return low;
}

// Positions of three fp32 values into positions of four bytes: the three
// codes and a padding byte holding the zero point (clamped), which is what
// +0.0 quantises to. Eight positions per step, then four, then one.
template<int BitDepth>
void ConvertImpl43Block(signed char* dst, const float* src, int count, const ArmPPQuantRange& range,
                        const ArmPPAsymmQuantParam& param) {
    const QuantizeLanes<BitDepth> quantize(range, param);
    const int8_t pad = static_cast<int8_t>(quantize.Scalar(0.0f));
    int8_t* d = reinterpret_cast<int8_t*>(dst);
    int p = 0;
    for (; p + 8 <= count; p += 8) {
        const float32x4x3_t a = vld3q_f32(src + 3 * p), b = vld3q_f32(src + 3 * p + 12);
        int8x8x4_t out;
        for (int k = 0; k < 3; ++k) out.val[k] = NarrowToBytes(quantize(a.val[k]), quantize(b.val[k]));
        out.val[3] = vdup_n_s8(pad);
        vst4_s8(d + 4 * p, out);
    }
    for (; p + 4 <= count; p += 4) {
        const float32x4x3_t a = vld3q_f32(src + 3 * p);
        int8x8x4_t out;
        for (int k = 0; k < 3; ++k) out.val[k] = NarrowToBytes(quantize(a.val[k]), quantize(a.val[k]));
        out.val[3] = vdup_n_s8(pad);
        int8_t both[32];
        vst4_s8(both, out);
        std::memcpy(d + 4 * p, both, 16);
    }
    for (; p < count; ++p) {
        for (int k = 0; k < 3; ++k) d[4 * p + k] = static_cast<int8_t>(quantize.Scalar(src[3 * p + k]));
        d[4 * p + 3] = pad;
    }
}

// Q2, NSC to NSCc4: chunks of positions of all images as one sequence.
// Padding bytes are not written, except that C = 3 from fp32 writes the
// zero point there (four-byte positions).
template<typename F, int BitDepth>
void RowsToPaddedChunk(int8_t* dst, const F* src, int C, int p0, int p1, const ArmPPQuantRange& range,
                       const ArmPPAsymmQuantParam& param) {
    const int C4 = (C + 3) / 4 * 4;
    const QuantizeLanes<BitDepth> quantize(range, param);
    if (C == C4) {
        QuantizeRun(src + ptrdiff_t(p0) * C, dst + ptrdiff_t(p0) * C, (p1 - p0) * C, quantize);
    } else if (std::is_same<F, float>::value && C == 3) {
        ConvertImpl43Block<BitDepth>(reinterpret_cast<signed char*>(dst + ptrdiff_t(p0) * 4),
                                     reinterpret_cast<const float*>(src + ptrdiff_t(p0) * 3), p1 - p0, range, param);
    } else {
        for (int p = p0; p < p1; ++p) QuantizeRun(src + ptrdiff_t(p) * C, dst + ptrdiff_t(p) * C4, C, quantize);
    }
}

template<typename F, int BitDepth>
void RowsToPadded(int8_t* dst, const F* src, int N, int S, int C, const ArmPPQuantRange& range,
                  const ArmPPAsymmQuantParam& param, int threads) {
    const int positions = N * S;
    const int R = any::CeilDiv(positions, 2 * threads);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, positions, R, [&](int p0) {
        RowsToPaddedChunk<F, BitDepth>(dst, src, C, p0, std::min(p0 + R, positions), range, param);
    });
}

// D2, NSCc4 to NSC: the real bytes of each position; padding not read.
template<typename F>
void PaddedToRowsChunk(F* dst, const int8_t* src, int C, int p0, int p1, const ArmPPAsymmQuantParam& param) {
    const int C4 = (C + 3) / 4 * 4;
    const DequantizeLanes dequantize(param);
    if (C == C4) {
        DequantizeRun(src + ptrdiff_t(p0) * C, dst + ptrdiff_t(p0) * C, (p1 - p0) * C, dequantize);
    } else {
        for (int p = p0; p < p1; ++p) DequantizeRun(src + ptrdiff_t(p) * C4, dst + ptrdiff_t(p) * C, C, dequantize);
    }
}

template<typename F>
void PaddedToRows(F* dst, const int8_t* src, int N, int S, int C, const ArmPPAsymmQuantParam& param, int threads) {
    const int positions = N * S;
    const int R = any::CeilDiv(positions, 2 * threads);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, positions, R,
                            [&](int p0) { PaddedToRowsChunk(dst, src, C, p0, std::min(p0 + R, positions), param); });
}

// One position's codes of a full group of blocks (the first block's lanes
// at `lanes`, the next blocks `blockStride` elements on): four fp32 blocks
// give 16 codes, four fp16 blocks 32.
template<typename F, int BitDepth>
inline void GroupToCodes(const F* lanes, ptrdiff_t blockStride, const QuantizeLanes<BitDepth>& quantize, int8_t* row) {
    using L = any::FloatLanes<F>;
    if constexpr (sizeof(F) == 4) {
        float32x4_t v[4];
        for (int j = 0; j < 4; ++j) v[j] = vmulq_f32(L::Load4(lanes + j * blockStride), quantize.reciprocal);
        vst1q_s8(row, quantize.Codes(v));
    } else {
        for (int h = 0; h < 2; ++h) {
            float32x4_t v[4];
            for (int j = 0; j < 2; ++j) {
                const F* block = lanes + (2 * h + j) * blockStride;
                v[2 * j] = vmulq_f32(L::Load4(block), quantize.reciprocal);
                v[2 * j + 1] = vmulq_f32(L::Load4(block + 4), quantize.reciprocal);
            }
            vst1q_s8(row + 16 * h, quantize.Codes(v));
        }
    }
}

// Q4, NCScB to NSCc4: items (image, group of four blocks: 16 fp32 or 32
// fp16 channels). fp32 blocks are four bytes of the padded position, all
// lanes (the padding lanes as stored, quantised); fp16 blocks write their
// real lanes only. A full group goes four positions a step, prefetching 32
// fp32 or 64 fp16 values ahead in each block; the other positions and
// partial groups go one position at a time.
template<typename F, int BitDepth>
void BlocksToPaddedGroup(int8_t* dst, const F* src, int S, int C, const QuantizeLanes<BitDepth> quantize, int n,
                         int c0) {
    using L = any::FloatLanes<F>;
    constexpr int B = 16 / int(sizeof(F));
    constexpr int kGroup = 4 * B;
    constexpr int kAhead = 2 * kGroup;
    const int Cb = any::CeilDiv(C, B), C4 = (C + 3) / 4 * 4;
    const ptrdiff_t blockStride = ptrdiff_t(S) * B;
    const int limit = sizeof(F) == 4 ? C4 : C;
    const int cEnd = std::min(c0 + kGroup, limit);
    const F* image = src + ptrdiff_t(n) * Cb * S * B;
    int s = 0;
    if (cEnd - c0 == kGroup) {
        const F* group = image + ptrdiff_t(c0 / B) * blockStride;
        for (; s + 4 <= S; s += 4) {
            const F* lanes = group + ptrdiff_t(s) * B;
            for (int j = 0; j < 4; ++j) __builtin_prefetch(lanes + j * blockStride + kAhead, 0, 3);
            for (int i = 0; i < 4; ++i)
                GroupToCodes(lanes + i * B, blockStride, quantize, dst + (ptrdiff_t(n) * S + s + i) * C4 + c0);
        }
    }
    for (; s < S; ++s) {
        int8_t* row = dst + (ptrdiff_t(n) * S + s) * C4;
        int c = c0;
        if (cEnd - c0 == 16) {
            float32x4_t v[4];
            for (int j = 0; j < 4; ++j) {
                const int cj = c0 + 4 * j;
                v[j] = vmulq_f32(L::Load4(image + (ptrdiff_t(cj / B) * S + s) * B + cj % B), quantize.reciprocal);
            }
            vst1q_s8(row + c0, quantize.Codes(v));
            c = cEnd;
        }
        for (; c + 8 <= cEnd; c += 8) {
            const F* low = image + (ptrdiff_t(c / B) * S + s) * B + c % B;
            const F* high = image + (ptrdiff_t((c + 4) / B) * S + s) * B + (c + 4) % B;
            vst1_s8(row + c, NarrowToBytes(quantize(L::Load4(low)), quantize(L::Load4(high))));
        }
        for (; c + 4 <= cEnd; c += 4) {
            const F* lanes = image + (ptrdiff_t(c / B) * S + s) * B + c % B;
            const int32x4_t q = quantize(L::Load4(lanes));
            alignas(16) int32_t codes[4];
            vst1q_s32(codes, q);
            for (int k = 0; k < 4; ++k) row[c + k] = static_cast<int8_t>(codes[k]);
        }
        for (; c < cEnd; ++c) {
            const F v = image[(ptrdiff_t(c / B) * S + s) * B + c % B];
            row[c] = static_cast<int8_t>(quantize.Scalar(L::ToFloat(v)));
        }
    }
}

template<typename F, int BitDepth>
void BlocksToPadded(int8_t* dst, const F* src, int N, int S, int C, const ArmPPQuantRange& range,
                    const ArmPPAsymmQuantParam& param, int threads) {
    const QuantizeLanes<BitDepth> quantize(range, param);
    any::ForEachImageAndStart(threads, N, C, 64 / int(sizeof(F)),
                              [&](int n, int c0) { BlocksToPaddedGroup<F, BitDepth>(dst, src, S, C, quantize, n, c0); });
}

// One position's 16 (fp32) or 32 (fp16) real codes into a full group of
// four destination blocks (the first block's lanes at `lanes`, the next
// blocks `blockStride` elements on).
template<typename F>
inline void CodesToGroup(const int8_t* row, const DequantizeLanes& dequantize, F* lanes, ptrdiff_t blockStride) {
    using L = any::FloatLanes<F>;
    constexpr int B = 16 / int(sizeof(F));
    for (int h = 0; h < B / 4; ++h) {
        const int8x16_t q = vld1q_s8(row + 16 * h);
        float32x4_t v[4];
        dequantize(vget_low_s8(q), v[0], v[1]);
        dequantize(vget_high_s8(q), v[2], v[3]);
        for (int j = 0; j < 4; ++j) {
            const int lane = 16 * h + 4 * j; // channel within the group
            L::Store4(lanes + (lane / B) * blockStride + lane % B, v[j]);
        }
    }
}

// D4, NSCc4 to NCScB: items (image, four positions); lanes past C are +0.0
// (the padding bytes of the source are not read). With four positions,
// groups of 16 fp32 or 32 fp16 real channels go a position at a time into
// four whole blocks; the remaining channels and positions four lanes a step.
template<typename F>
void PaddedToBlocksPositions(F* dst, const int8_t* src, int S, int C, const DequantizeLanes dequantize, int n,
                             int s0) {
    using L = any::FloatLanes<F>;
    constexpr int B = 16 / int(sizeof(F));
    constexpr int kGroup = 4 * B;
    const int Cb = any::CeilDiv(C, B), C4 = (C + 3) / 4 * 4, Cx = Cb * B;
    const ptrdiff_t blockStride = ptrdiff_t(S) * B;
    const int sEnd = std::min(s0 + 4, S);
    F* image = dst + ptrdiff_t(n) * Cb * S * B;
    int cDone = 0;
    if (sEnd - s0 == 4) {
        const int8_t* rows = src + (ptrdiff_t(n) * S + s0) * C4;
        for (; cDone + kGroup <= C; cDone += kGroup) {
            F* lanes = image + ptrdiff_t(cDone / B) * blockStride + ptrdiff_t(s0) * B;
            for (int i = 0; i < 4; ++i)
                CodesToGroup(rows + ptrdiff_t(i) * C4 + cDone, dequantize, lanes + i * B, blockStride);
        }
    }
    for (int s = s0; s < sEnd; ++s) {
        const int8_t* row = src + (ptrdiff_t(n) * S + s) * C4;
        for (int c = cDone; c < Cx; c += 4) {
            F* lanes = image + (ptrdiff_t(c / B) * S + s) * B + c % B;
            if (c + 4 <= C) {
                L::Store4(lanes, DequantizeFour(row + c, dequantize));
            } else {
                float part[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int k = 0; k < C - c; ++k) part[k] = dequantize.Scalar(row[c + k]);
                L::Store4(lanes, vld1q_f32(part));
            }
        }
    }
}

template<typename F>
void PaddedToBlocks(F* dst, const int8_t* src, int N, int S, int C, const ArmPPAsymmQuantParam& param, int threads) {
    const DequantizeLanes dequantize(param);
    any::ForEachImageAndStart(threads, N, S, 4,
                              [&](int n, int s0) { PaddedToBlocksPositions(dst, src, S, C, dequantize, n, s0); });
}

// Q3 and D3: per-image quantising and dequantising transposes; the C real
// channels of each padded position only.
template<typename F>
void TransposeToPadded(ExecutionContext& ctx, int8_t* dst, const F* src, int N, int S, int C,
                       const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads, int workers) {
    const int C4 = (C + 3) / 4 * 4;
    any::ForEachImageTranspose(ctx, N, threads, workers, [&](ExecutionContext& c, int n, int t) {
        ArmBLASTransposeMatrix(c, C, S, reinterpret_cast<const Public<F>*>(src + ptrdiff_t(n) * C * S), S,
                               reinterpret_cast<signed char*>(dst + ptrdiff_t(n) * S * C4), C4, range, param, t);
    });
}

template<typename F>
void TransposeFromPadded(ExecutionContext& ctx, F* dst, const int8_t* src, int N, int S, int C,
                         const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads, int workers) {
    const int C4 = (C + 3) / 4 * 4;
    any::ForEachImageTranspose(ctx, N, threads, workers, [&](ExecutionContext& c, int n, int t) {
        ArmBLASTransposeMatrix(c, S, C, reinterpret_cast<const signed char*>(src + ptrdiff_t(n) * S * C4), C4,
                               reinterpret_cast<Public<F>*>(dst + ptrdiff_t(n) * C * S), S, range, param, t);
    });
}

// Values an int8 tensor of `layout` holds next to float type F: an int8 NCScB
// tensor uses F's block width.
template<typename F>
int64_t StoredValues(EArmCNNLayoutKind layout, int N, int S, int C) {
    constexpr int B = 16 / int(sizeof(F));
    int64_t Ce = C;
    if (layout == ArmCNNLayoutKindNSCc4) Ce = (C + 3) / 4 * 4;
    if (layout == ArmCNNLayoutKindNCScB) Ce = any::CeilDiv(C, B) * B;
    return int64_t(N) * S * Ce;
}

// A float scratch buffer from allocator 0 of the context (a slot on the stack
// for fewer than two elements), returned when it goes out of scope; data() is
// null when the allocator could not serve it.
template<typename F>
class Scratch {
public:
    Scratch(ExecutionContext& ctx, int64_t count) : mAllocator(ctx.mWsAllocator[0]), mBytes(size_t(count) * sizeof(F)) {
        mAlignment = mAllocator.GetDefaultAlignment();
        mpData = count < 2 ? mLocal : static_cast<F*>(mAllocator.Allocate(mBytes, mAlignment));
    }
    ~Scratch() {
        if (mpData != mLocal) mAllocator.Deallocate(mpData, mBytes, mAlignment);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    F* data() { return mpData; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    size_t mBytes, mAlignment = 0;
    F mLocal[2] = {};
    F* mpData = nullptr;
};

// Float NSC or NCScB to int8 NSCc4 at one bit depth.
template<typename F, int BitDepth>
void QuantizeOnePass(int8_t* dst, const F* src, EArmCNNLayoutKind srcLayout, int N, int S, int C,
                     const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    if (srcLayout == ArmCNNLayoutKindNSC) {
        RowsToPadded<F, BitDepth>(dst, src, N, S, C, range, param, threads);
    } else {
        BlocksToPadded<F, BitDepth>(dst, src, N, S, C, range, param, threads);
    }
}

template<typename F>
bool ReLayoutQuantize(ExecutionContext& ctx, signed char* dst, EArmCNNLayoutKind dstLayout, const F* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads) {
    const double bytesPerValue = 1.0 + sizeof(F);
    int8_t* d = reinterpret_cast<int8_t*>(dst);
    if (dstLayout == srcLayout) {
        ArmCNNConvert(ctx, dst, reinterpret_cast<const Public<F>*>(src),
                      static_cast<int>(StoredValues<F>(dstLayout, std::max(N, 0), std::max(S, 0), std::max(C, 0))),
                      range, param, threads);
        return true;
    }
    const bool direct =
        dstLayout == ArmCNNLayoutKindNSCc4 &&
        (srcLayout == ArmCNNLayoutKindNSC || srcLayout == ArmCNNLayoutKindNCS || srcLayout == ArmCNNLayoutKindNCScB);
    if (direct) {
        if (range.BitDepth != 8 && range.BitDepth != 7 && srcLayout != ArmCNNLayoutKindNCS) KV_CHECK(false);
        if (N <= 0 || S <= 0 || C <= 0) return true;
        const int T = any::MemoryBoundThreads(bytesPerValue * N * S * C, threads);
        if (srcLayout == ArmCNNLayoutKindNCS) {
            TransposeToPadded(ctx, d, src, N, S, C, range, param, threads, T);
        } else if (range.BitDepth == 8) {
            QuantizeOnePass<F, 8>(d, src, srcLayout, N, S, C, range, param, T);
        } else {
            QuantizeOnePass<F, 7>(d, src, srcLayout, N, S, C, range, param, T);
        }
        return true;
    }
    // Two steps: the float relayout into the destination's layout, then the
    // quantisation of every value of it.
    const int64_t M = StoredValues<F>(dstLayout, std::max(N, 0), std::max(S, 0), std::max(C, 0));
    Scratch<F> scratch(ctx, M);
    if (scratch.data() == nullptr ||
        !ArmCNNReLayout2D(ctx, scratch.data(), dstLayout, src, srcLayout, N, S, C, int(sizeof(F)), threads))
        return false;
    ArmCNNConvert(ctx, dst, reinterpret_cast<const Public<F>*>(scratch.data()), static_cast<int>(M), range, param,
                  threads);
    return true;
}

template<typename F>
bool ReLayoutDequantize(ExecutionContext& ctx, F* dst, EArmCNNLayoutKind dstLayout, const signed char* src,
                        EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                        const ArmPPAsymmQuantParam& param, int threads) {
    const double bytesPerValue = 1.0 + sizeof(F);
    const int8_t* s = reinterpret_cast<const int8_t*>(src);
    if (dstLayout == srcLayout) {
        ArmCNNConvert(ctx, reinterpret_cast<Public<F>*>(dst), src,
                      static_cast<int>(StoredValues<F>(srcLayout, std::max(N, 0), std::max(S, 0), std::max(C, 0))),
                      range, param, threads);
        return true;
    }
    const bool direct =
        srcLayout == ArmCNNLayoutKindNSCc4 &&
        (dstLayout == ArmCNNLayoutKindNSC || dstLayout == ArmCNNLayoutKindNCS || dstLayout == ArmCNNLayoutKindNCScB);
    if (direct) {
        if (N <= 0 || S <= 0 || C <= 0) return true;
        const int T = any::MemoryBoundThreads(bytesPerValue * N * S * C, threads);
        if (dstLayout == ArmCNNLayoutKindNSC) {
            PaddedToRows(dst, s, N, S, C, param, T);
        } else if (dstLayout == ArmCNNLayoutKindNCS) {
            TransposeFromPadded(ctx, dst, s, N, S, C, range, param, threads, T);
        } else {
            PaddedToBlocks(dst, s, N, S, C, param, T);
        }
        return true;
    }
    // Two steps: every value dequantised in the source's layout, then the
    // float relayout.
    const int64_t M = StoredValues<F>(srcLayout, std::max(N, 0), std::max(S, 0), std::max(C, 0));
    Scratch<F> scratch(ctx, M);
    if (scratch.data() == nullptr) return false;
    ArmCNNConvert(ctx, reinterpret_cast<Public<F>*>(scratch.data()), src, static_cast<int>(M), range, param, threads);
    return ArmCNNReLayout2D(ctx, dst, dstLayout, scratch.data(), srcLayout, N, S, C, int(sizeof(F)), threads);
}

} // namespace qrl
} // namespace s8
} // namespace uarm
} // namespace kova

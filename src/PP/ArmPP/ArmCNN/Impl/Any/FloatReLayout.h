#pragma once

// Relayout between fp32 and fp16 in one pass (inline file of
// UArmCNNReLayout_h.cpp): each path reads the source once, converts four
// lanes at a time through FloatLanes and writes the destination once. D and
// S are the destination and source element types (float or uint16_t halves);
// the channel blocks are 16 bytes wide, so 4 fp32 or 8 fp16 lanes. Every
// NCScB destination gets +0.0 in its padding lanes, and no path writes a
// padding lane of an NCScB source anywhere. Each path's work item is a
// function of its own whose sizes and pointers are arguments: vector stores
// may alias anything, so a lambda body reading them through its by-reference
// captures would reload them after every store.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "PP/ArmPP/ArmBLAS/Impl/RegisterTranspose.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_h.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/FloatLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ReLayoutLoops.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace cvt {

template<typename T>
constexpr int BlockWidth() {
    return 16 / static_cast<int>(sizeof(T));
}

// The lanes k < valid of four (all for valid >= 4, none for valid <= 0): the
// others become +0.0 (all bits zero) when a vector is ANDed with it, as the
// padding lanes of a channel block must, whatever the source held there.
inline uint32x4_t LaneMask(int valid) {
    static const uint32_t kMasks[5][4] = {
        {0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}, {~0u, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, ~0u}};
    return vld1q_u32(kMasks[std::min(std::max(valid, 0), 4)]);
}
inline float32x4_t Keep(float32x4_t v, uint32x4_t mask) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v), mask));
}

// Eight halves of a row as two fp32 vectors and back.
inline void WidenHalves(uint16x8_t h, float32x4_t& low, float32x4_t& high) {
    low = vcvt_f32_f16(vreinterpret_f16_u16(vget_low_u16(h)));
    high = vcvt_f32_f16(vreinterpret_f16_u16(vget_high_u16(h)));
}
inline uint16x8_t NarrowToHalves(float32x4_t low, float32x4_t high) {
    return vcombine_u16(vreinterpret_u16_f16(vcvt_f16_f32(low)), vreinterpret_u16_f16(vcvt_f16_f32(high)));
}

// Path R, fp32 to fp16, one fp16 block over positions [s0, s1): lanes 0 to
// 3 from the fp32 block at `low`, lanes 4 to 7 from the one at `high`, or
// +0.0 without a second block (kSecond false); lanes past C masked to +0.0.
// Four positions a step, then one at a time.
template<bool kSecond>
inline void FloatBlocksToHalfBlock(const float* low, const float* high, uint32x4_t keepLow, uint32x4_t keepHigh,
                                   uint16_t* out, int Sp) {
    auto position = [&](int s) {
        const float32x4_t a = Keep(vld1q_f32(low + 4 * s), keepLow);
        const float32x4_t b = kSecond ? Keep(vld1q_f32(high + 4 * s), keepHigh) : vdupq_n_f32(0.0f);
        vst1q_u16(out + 8 * s, NarrowToHalves(a, b));
    };
    int s = 0;
    for (; s + 4 <= Sp; s += 4)
        for (int i = 0; i < 4; ++i) position(s + i);
    for (; s < Sp; ++s) position(s);
}

// Path R, fp16 to fp32, one fp16 block over all positions: lanes 0 to 3 to
// the fp32 block at `low`, lanes 4 to 7 to the one at `high` when there is
// a second block (kSecond), else nowhere; lanes past C stored as +0.0. Four
// positions a step, then one at a time.
template<bool kSecond>
inline void HalfBlockToFloatBlocks(const uint16_t* in, uint32x4_t keepLow, uint32x4_t keepHigh, float* low, float* high,
                                   int Sp) {
    auto position = [&](int s) {
        float32x4_t a, b;
        WidenHalves(vld1q_u16(in + 8 * s), a, b);
        vst1q_f32(low + 4 * s, Keep(a, keepLow));
        if (kSecond) vst1q_f32(high + 4 * s, Keep(b, keepHigh));
    };
    int s = 0;
    for (; s + 4 <= Sp; s += 4)
        for (int i = 0; i < 4; ++i) position(s + i);
    for (; s < Sp; ++s) position(s);
}

// Path R, NCScB to NCScB: fp16 block c/8 against fp32 blocks c/4 and c/4+1,
// four positions (one fp16 block each) a step. Items are (image, channel
// chunk of a multiple of 8); a chunk's last fp16 block pairs with one fp32
// block only when the chunk ends within it. fp32 -> fp16 fills lanes past C
// with +0.0; fp16 -> fp32 stores only the fp32 blocks that exist (no shared
// discard row), with +0.0 past C.
template<typename D, typename S>
void BlocksToBlocksChunk(D* dst, const S* src, int Sp, int C, int chunk, int n, int c0) {
    constexpr bool kToHalf = sizeof(D) == 2;
    const int CB4 = any::CeilDiv(C, 4), CB8 = any::CeilDiv(C, 8);
    const int e = std::min(c0 + chunk, C);
    for (int c = c0; c < e; c += 8) {
        const bool second = c + 4 < e;
        const uint32x4_t keepLow = LaneMask(C - c), keepHigh = LaneMask(C - c - 4);
        const ptrdiff_t halfBlock = (ptrdiff_t(n) * CB8 + c / 8) * Sp * 8;
        const ptrdiff_t lowBlock = (ptrdiff_t(n) * CB4 + c / 4) * Sp * 4;
        const ptrdiff_t highBlock = lowBlock + ptrdiff_t(Sp) * 4;
        if constexpr (kToHalf) {
            if (second) {
                FloatBlocksToHalfBlock<true>(src + lowBlock, src + highBlock, keepLow, keepHigh, dst + halfBlock, Sp);
            } else {
                FloatBlocksToHalfBlock<false>(src + lowBlock, nullptr, keepLow, keepHigh, dst + halfBlock, Sp);
            }
        } else {
            if (second) {
                HalfBlockToFloatBlocks<true>(src + halfBlock, keepLow, keepHigh, dst + lowBlock, dst + highBlock, Sp);
            } else {
                HalfBlockToFloatBlocks<false>(src + halfBlock, keepLow, keepHigh, dst + lowBlock, nullptr, Sp);
            }
        }
    }
}

template<typename D, typename S>
void BlocksToBlocks(D* dst, const S* src, int N, int Sp, int C, int threads) {
    const int chunk = threads == 1 ? C : any::CeilDiv(any::CeilDiv(C, 2 * threads), 8) * 8;
    any::ForEachImageAndStart(threads, N, C, chunk,
                              [&](int n, int c0) { BlocksToBlocksChunk(dst, src, Sp, C, chunk, n, c0); });
}

// Sixteen channels of one position from the blocks of a full group (the
// group's first block at `lanes`, the next ones `blockStride` elements on)
// into a contiguous run: four fp32 blocks narrowed into two vectors of
// halves, or two fp16 blocks widened into four fp32 vectors.
template<typename D, typename S>
inline void SixteenChannelsToRun(const S* lanes, ptrdiff_t blockStride, D* run) {
    if constexpr (sizeof(S) == 4) {
        float32x4_t v[4];
        for (int j = 0; j < 4; ++j) v[j] = vld1q_f32(lanes + j * blockStride);
        vst1q_u16(run, NarrowToHalves(v[0], v[1]));
        vst1q_u16(run + 8, NarrowToHalves(v[2], v[3]));
    } else {
        for (int j = 0; j < 2; ++j) {
            float32x4_t low, high;
            WidenHalves(vld1q_u16(lanes + j * blockStride), low, high);
            vst1q_f32(run + 8 * j, low);
            vst1q_f32(run + 8 * j + 4, high);
        }
    }
}

// Path D, NCScB to NSC: items (image, group of 16 channels). A full group
// goes four positions a step, each position's 16 channels read from the
// group's blocks and written as one run, prefetching 32 fp32 or 64 fp16
// values ahead in each block; the other positions and partial groups take
// four lanes a step, the last partial quarter one value at a time.
template<typename D, typename S>
void BlocksToRowsGroup(D* dst, const S* src, int Sp, int C, int n, int c0) {
    constexpr int Bs = BlockWidth<S>();
    constexpr int kAhead = sizeof(S) == 4 ? 32 : 64;
    const int Cb = any::CeilDiv(C, Bs);
    const ptrdiff_t blockStride = ptrdiff_t(Sp) * Bs;
    const int cEnd = std::min(c0 + 16, C);
    const S* image = src + ptrdiff_t(n) * Cb * Sp * Bs;
    int s = 0;
    if (cEnd - c0 == 16) {
        const S* group = image + ptrdiff_t(c0 / Bs) * blockStride;
        for (; s + 4 <= Sp; s += 4) {
            const S* lanes = group + ptrdiff_t(s) * Bs;
            for (int j = 0; j < 16 / Bs; ++j) __builtin_prefetch(lanes + j * blockStride + kAhead, 0, 3);
            for (int i = 0; i < 4; ++i)
                SixteenChannelsToRun(lanes + i * Bs, blockStride, dst + (ptrdiff_t(n) * Sp + s + i) * C + c0);
        }
    }
    for (; s < Sp; ++s) {
        D* row = dst + (ptrdiff_t(n) * Sp + s) * C;
        for (int c = c0; c < cEnd; c += 4) {
            const S* lanes = image + (ptrdiff_t(c / Bs) * Sp + s) * Bs + c % Bs;
            if (c + 4 <= C) {
                any::FloatLanes<D>::Store4(row + c, any::FloatLanes<S>::Load4(lanes));
            } else {
                for (int k = 0; k < C - c; ++k)
                    row[c + k] = any::FloatLanes<D>::FromFloat(any::FloatLanes<S>::ToFloat(lanes[k]));
            }
        }
    }
}

template<typename D, typename S>
void BlocksToRows(D* dst, const S* src, int N, int Sp, int C, int threads) {
    any::ForEachImageAndStart(threads, N, C, 16, [&](int n, int c0) { BlocksToRowsGroup(dst, src, Sp, C, n, c0); });
}

// One position's run of channels into the blocks of a full group (the
// group's first block at `lanes`, the next ones `blockStride` elements on):
// 16 fp32 channels narrowed into two fp16 blocks, or 32 fp16 channels
// widened into eight fp32 blocks.
template<typename D, typename S>
inline void RunToBlocks(const S* run, D* lanes, ptrdiff_t blockStride) {
    if constexpr (sizeof(S) == 4) {
        for (int j = 0; j < 2; ++j)
            vst1q_u16(lanes + j * blockStride, NarrowToHalves(vld1q_f32(run + 8 * j), vld1q_f32(run + 8 * j + 4)));
    } else {
        for (int j = 0; j < 4; ++j) {
            float32x4_t low, high;
            WidenHalves(vld1q_u16(run + 8 * j), low, high);
            vst1q_f32(lanes + 2 * j * blockStride, low);
            vst1q_f32(lanes + (2 * j + 1) * blockStride, high);
        }
    }
}

// Path E, NSC to NCScB: items (image, group of 4 positions). With four
// positions, channels go 16 (fp32 source) or 32 (fp16 source) a step into
// whole destination blocks, prefetching 64 fp32 or 128 fp16 values ahead in
// each position's row; the remaining channels and positions take four lanes
// a step. Lanes past C are +0.0.
template<typename D, typename S>
void RowsToBlocksPositions(D* dst, const S* src, int Sp, int C, int n, int s0) {
    constexpr int Bd = BlockWidth<D>();
    constexpr int kGroup = sizeof(S) == 4 ? 16 : 32;
    constexpr int kAhead = sizeof(S) == 4 ? 64 : 128;
    const int Cb = any::CeilDiv(C, Bd), Cx = Cb * Bd;
    const ptrdiff_t blockStride = ptrdiff_t(Sp) * Bd;
    const int sEnd = std::min(s0 + 4, Sp);
    D* image = dst + ptrdiff_t(n) * Cb * Sp * Bd;
    int cDone = 0;
    if (sEnd - s0 == 4) {
        const S* rows = src + (ptrdiff_t(n) * Sp + s0) * C;
        for (; cDone + kGroup <= C; cDone += kGroup) {
            D* lanes = image + ptrdiff_t(cDone / Bd) * blockStride + ptrdiff_t(s0) * Bd;
            for (int i = 0; i < 4; ++i) {
                const S* run = rows + ptrdiff_t(i) * C + cDone;
                __builtin_prefetch(run + kAhead, 0, 3);
                RunToBlocks(run, lanes + i * Bd, blockStride);
            }
        }
    }
    for (int s = s0; s < sEnd; ++s) {
        const S* row = src + (ptrdiff_t(n) * Sp + s) * C;
        for (int c = cDone; c < Cx; c += 4) {
            D* lanes = image + (ptrdiff_t(c / Bd) * Sp + s) * Bd + c % Bd;
            if (c + 4 <= C) {
                any::FloatLanes<D>::Store4(lanes, any::FloatLanes<S>::Load4(row + c));
            } else {
                float part[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int k = 0; k < C - c; ++k) part[k] = any::FloatLanes<S>::ToFloat(row[c + k]);
                any::FloatLanes<D>::Store4(lanes, vld1q_f32(part));
            }
        }
    }
}

template<typename D, typename S>
void RowsToBlocks(D* dst, const S* src, int N, int Sp, int C, int threads) {
    any::ForEachImageAndStart(threads, N, Sp, 4, [&](int n, int s0) { RowsToBlocksPositions(dst, src, Sp, C, n, s0); });
}

// Blocks per item of the planar paths: a share of all blocks of all images.
inline int BlocksPerItem(int Cb, int N, int threads) {
    return std::max(any::CeilDiv(Cb * N, threads), 1);
}

// Eight positions of a full source block into its B planes (plane k at
// planes + k * Sp). fp32 blocks: two 4 x 4 transposes, each plane's eight
// values narrowed into one vector of halves; fp16 blocks: one 8 x 8
// transpose of the halves, each plane's row widened.
template<typename D, typename S>
inline void EightPositionsToPlanes(const S* block, D* planes, int Sp) {
    if constexpr (sizeof(S) == 4) {
        float32x4_t low[4], high[4], lowCols[4], highCols[4];
        for (int i = 0; i < 4; ++i) {
            low[i] = vld1q_f32(block + 4 * i);
            high[i] = vld1q_f32(block + 16 + 4 * i);
        }
        any::Transpose4x4(low, lowCols);
        any::Transpose4x4(high, highCols);
        for (int k = 0; k < 4; ++k) vst1q_u16(planes + ptrdiff_t(k) * Sp, NarrowToHalves(lowCols[k], highCols[k]));
    } else {
        uint16x8_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = vld1q_u16(block + 8 * i);
        transpose::Transpose8x8(r);
        for (int k = 0; k < 8; ++k) {
            float32x4_t low, high;
            WidenHalves(r[k], low, high);
            vst1q_f32(planes + ptrdiff_t(k) * Sp, low);
            vst1q_f32(planes + ptrdiff_t(k) * Sp + 4, high);
        }
    }
}

// Path F, NCScB to NCS: items (image, run of source blocks); full blocks go
// eight positions at a time (EightPositionsToPlanes), prefetching 64 fp32 or
// 128 fp16 source values ahead; partial blocks and the rest four positions
// x four lanes through a register transpose, then one position at a time.
// Lanes past C are never stored.
template<typename D, typename S>
void BlocksToPlanesRun(D* dst, const S* src, int Sp, int C, int P, int n, int b0) {
    constexpr int Bs = BlockWidth<S>();
    constexpr int kAhead = sizeof(S) == 4 ? 64 : 128;
    const int Cb = any::CeilDiv(C, Bs);
    const int bEnd = std::min(b0 + P, Cb);
    for (int b = b0; b < bEnd; ++b) {
        const int valid = std::min(C - b * Bs, Bs);
        const S* block = src + (ptrdiff_t(n) * Cb + b) * Sp * Bs;
        D* planes = dst + (ptrdiff_t(n) * C + b * Bs) * Sp;
        int s = 0;
        if (valid == Bs) {
            for (; s + 8 <= Sp; s += 8) {
                __builtin_prefetch(block + ptrdiff_t(s) * Bs + kAhead, 0, 3);
                EightPositionsToPlanes(block + ptrdiff_t(s) * Bs, planes + s, Sp);
            }
        }
        for (; s + 4 <= Sp; s += 4) {
            for (int q = 0; q < valid; q += 4) {
                float32x4_t rows[4], cols[4];
                for (int i = 0; i < 4; ++i) rows[i] = any::FloatLanes<S>::Load4(block + ptrdiff_t(s + i) * Bs + q);
                any::Transpose4x4(rows, cols);
                const int lanes = std::min(4, valid - q);
                for (int k = 0; k < lanes; ++k)
                    any::FloatLanes<D>::Store4(planes + ptrdiff_t(q + k) * Sp + s, cols[k]);
            }
        }
        for (; s < Sp; ++s)
            for (int k = 0; k < valid; ++k)
                planes[ptrdiff_t(k) * Sp + s] =
                    any::FloatLanes<D>::FromFloat(any::FloatLanes<S>::ToFloat(block[ptrdiff_t(s) * Bs + k]));
    }
}

template<typename D, typename S>
void BlocksToPlanes(D* dst, const S* src, int N, int Sp, int C, int threads) {
    const int P = BlocksPerItem(any::CeilDiv(C, BlockWidth<S>()), N, threads);
    any::ForEachImageAndStart(threads, N, any::CeilDiv(C, BlockWidth<S>()), P,
                              [&](int n, int b0) { BlocksToPlanesRun(dst, src, Sp, C, P, n, b0); });
}

// Eight positions of B full planes (plane k at planes + k * Sp) into eight
// destination blocks. fp16 blocks: each plane's eight values narrowed, then
// one 8 x 8 transpose of the halves; fp32 blocks: each plane's halves
// widened, then two 4 x 4 transposes.
template<typename D, typename S>
inline void PlanesToEightPositions(const S* planes, int Sp, D* block) {
    if constexpr (sizeof(D) == 2) {
        uint16x8_t r[8];
        for (int k = 0; k < 8; ++k) {
            const float* p = planes + ptrdiff_t(k) * Sp;
            r[k] = NarrowToHalves(vld1q_f32(p), vld1q_f32(p + 4));
        }
        transpose::Transpose8x8(r);
        for (int i = 0; i < 8; ++i) vst1q_u16(block + 8 * i, r[i]);
    } else {
        float32x4_t low[4], high[4], lowRows[4], highRows[4];
        for (int k = 0; k < 4; ++k) WidenHalves(vld1q_u16(planes + ptrdiff_t(k) * Sp), low[k], high[k]);
        any::Transpose4x4(low, lowRows);
        any::Transpose4x4(high, highRows);
        for (int i = 0; i < 4; ++i) {
            vst1q_f32(block + 4 * i, lowRows[i]);
            vst1q_f32(block + 16 + 4 * i, highRows[i]);
        }
    }
}

// Path G, NCS to NCScB: items (image, run of destination blocks); full
// blocks go 32 positions at a time (four steps of PlanesToEightPositions),
// prefetching 64 fp32 or 128 fp16 values ahead in each plane; partial blocks
// and the rest four planes x four positions through a register transpose,
// then one position at a time. Lanes past C are +0.0.
template<typename D, typename S>
void PlanesToBlocksRun(D* dst, const S* src, int Sp, int C, int P, int n, int b0) {
    constexpr int Bd = BlockWidth<D>();
    constexpr int kAhead = sizeof(S) == 4 ? 64 : 128;
    const int Cb = any::CeilDiv(C, Bd);
    const int bEnd = std::min(b0 + P, Cb);
    for (int b = b0; b < bEnd; ++b) {
        const int valid = std::min(C - b * Bd, Bd);
        D* block = dst + (ptrdiff_t(n) * Cb + b) * Sp * Bd;
        const S* planes = src + (ptrdiff_t(n) * C + b * Bd) * Sp;
        int s = 0;
        if (valid == Bd) {
            for (; s + 32 <= Sp; s += 32) {
                for (int k = 0; k < Bd; ++k) __builtin_prefetch(planes + ptrdiff_t(k) * Sp + s + kAhead, 0, 3);
                for (int q = 0; q < 32; q += 8)
                    PlanesToEightPositions(planes + s + q, Sp, block + ptrdiff_t(s + q) * Bd);
            }
        }
        for (; s + 4 <= Sp; s += 4) {
            for (int q = 0; q < Bd; q += 4) {
                float32x4_t cols[4], rows[4];
                for (int k = 0; k < 4; ++k)
                    cols[k] = q + k < valid ? any::FloatLanes<S>::Load4(planes + ptrdiff_t(q + k) * Sp + s)
                                            : vdupq_n_f32(0.0f);
                any::Transpose4x4(cols, rows);
                for (int i = 0; i < 4; ++i) any::FloatLanes<D>::Store4(block + ptrdiff_t(s + i) * Bd + q, rows[i]);
            }
        }
        for (; s < Sp; ++s)
            for (int k = 0; k < Bd; ++k)
                block[ptrdiff_t(s) * Bd + k] = any::FloatLanes<D>::FromFloat(
                    k < valid ? any::FloatLanes<S>::ToFloat(planes[ptrdiff_t(k) * Sp + s]) : 0.0f);
    }
}

template<typename D, typename S>
void PlanesToBlocks(D* dst, const S* src, int N, int Sp, int C, int threads) {
    const int P = BlocksPerItem(any::CeilDiv(C, BlockWidth<D>()), N, threads);
    any::ForEachImageAndStart(threads, N, any::CeilDiv(C, BlockWidth<D>()), P,
                              [&](int n, int b0) { PlanesToBlocksRun(dst, src, Sp, C, P, n, b0); });
}

// Path T: per-image converting transposes, NCS <-> NSC.
template<typename D, typename S>
void Transposes(ExecutionContext& ctx, D* dst, bool toRows, const S* src, int N, int Sp, int C, int threads) {
    using Half = KvFloat::Float16;
    using DT = typename std::conditional<sizeof(D) == 2, Half, float>::type;
    using ST = typename std::conditional<sizeof(S) == 2, Half, float>::type;
    const int workers = any::MemoryBoundThreads(6.0 * N * Sp * C, threads);
    any::ForEachImageTranspose(ctx, N, threads, workers, [&](ExecutionContext& c, int n, int t) {
        const ST* a = reinterpret_cast<const ST*>(src + ptrdiff_t(n) * C * Sp);
        DT* out = reinterpret_cast<DT*>(dst + ptrdiff_t(n) * C * Sp);
        if (toRows) {
            ArmBLASTransposeMatrix(c, C, Sp, a, Sp, out, C, t);
        } else {
            ArmBLASTransposeMatrix(c, Sp, C, a, C, out, Sp, t);
        }
    });
}

} // namespace cvt

// The routing: equal layouts other than NCScB convert the whole buffer; the
// six different pairs of NSC, NCS and NCScB and NCScB to itself are one pass
// each; anything else is a broken precondition.
template<typename D, typename S>
void ReLayout2D(ExecutionContext& ctx, D* dst, EArmCNNLayoutKind dstLayout, const S* src, EArmCNNLayoutKind srcLayout,
                int N, int Sp, int C, int threads) {
    using Half = KvFloat::Float16;
    using DT = typename std::conditional<sizeof(D) == 2, Half, float>::type;
    using ST = typename std::conditional<sizeof(S) == 2, Half, float>::type;
    const bool known = (dstLayout >= ArmCNNLayoutKindNSC && dstLayout <= ArmCNNLayoutKindNCScB) &&
                       (srcLayout >= ArmCNNLayoutKindNSC && srcLayout <= ArmCNNLayoutKindNCScB);
    if (known && dstLayout == srcLayout && dstLayout != ArmCNNLayoutKindNCScB) {
        const int Ce = dstLayout == ArmCNNLayoutKindNSCc4 ? (std::max(C, 0) + 3) / 4 * 4 : C;
        const int64_t count = int64_t(std::max(N, 0)) * std::max(Sp, 0) * std::max(Ce, 0);
        ArmCNNConvert(ctx, reinterpret_cast<DT*>(dst), reinterpret_cast<const ST*>(src), static_cast<int>(count),
                      threads);
        return;
    }
    const bool nsc2ncs = dstLayout == ArmCNNLayoutKindNCS && srcLayout == ArmCNNLayoutKindNSC;
    const bool ncs2nsc = dstLayout == ArmCNNLayoutKindNSC && srcLayout == ArmCNNLayoutKindNCS;
    const bool fromBlocks =
        srcLayout == ArmCNNLayoutKindNCScB &&
        (dstLayout == ArmCNNLayoutKindNCScB || dstLayout == ArmCNNLayoutKindNSC || dstLayout == ArmCNNLayoutKindNCS);
    const bool toBlocks =
        dstLayout == ArmCNNLayoutKindNCScB && (srcLayout == ArmCNNLayoutKindNSC || srcLayout == ArmCNNLayoutKindNCS);
    if (!nsc2ncs && !ncs2nsc && !fromBlocks && !toBlocks) KV_CHECK(false);
    // Nothing to move; the loops below would also get a step of 0.
    if (N <= 0 || Sp <= 0 || C <= 0) return;
    if (nsc2ncs || ncs2nsc) {
        cvt::Transposes(ctx, dst, ncs2nsc, src, N, Sp, C, threads);
        return;
    }
    const int T = any::MemoryBoundThreads(6.0 * N * Sp * C, threads);
    if (srcLayout == ArmCNNLayoutKindNCScB) {
        if (dstLayout == ArmCNNLayoutKindNCScB) cvt::BlocksToBlocks(dst, src, N, Sp, C, T);
        if (dstLayout == ArmCNNLayoutKindNSC) cvt::BlocksToRows(dst, src, N, Sp, C, T);
        if (dstLayout == ArmCNNLayoutKindNCS) cvt::BlocksToPlanes(dst, src, N, Sp, C, T);
    } else if (srcLayout == ArmCNNLayoutKindNSC) {
        cvt::RowsToBlocks(dst, src, N, Sp, C, T);
    } else {
        cvt::PlanesToBlocks(dst, src, N, Sp, C, T);
    }
}

} // namespace fp16
} // namespace uarm
} // namespace kova

#pragma once

// Arg-max / arg-min along one axis of a tensor viewed as outer x axis x inner.
// One kernel body serves fp32 (a lane group is one vector of 4 floats) and
// fp16 (a lane group is 8 halves, widened exactly to two fp32 vectors, so the
// baseline ARMv8.0 instruction set suffices and no half arithmetic is needed).
// The element kinds differ only in how a lane group is loaded and in the
// block update rule, which decides what happens to NaN.

#include <algorithm>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace argmaxmin {

// Elem: float or uint16_t (half bits). isMax: arg-max, else arg-min.
// selectLastIndex: ties go to the larger index, else the smaller.
template<typename Elem, bool isMax, bool selectLastIndex>
struct Kernel {
    static constexpr int H = sizeof(Elem) == 4 ? 1 : 2; // fp32 vectors per lane group
    static constexpr int L = 4 * H;                     // lanes of one group

    struct Group {
        float32x4_t v[H];
        int32x4_t i[H];
    };

    static float ToFloat(const Elem* p) {
        if constexpr (sizeof(Elem) == 4) {
            return *p;
        } else {
            return KvFloat::HalfBitsToFloat(*p);
        }
    }

    static void Load(const Elem* p, float32x4_t out[H]) {
        if constexpr (sizeof(Elem) == 4) {
            out[0] = vld1q_f32(p);
        } else {
            // Half to float is exact, so every comparison sees the halves' order.
            out[0] = vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p)));
            out[1] = vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p + 4)));
        }
    }

    // Whether candidate (k, x) replaces the state (i, v) offered one by one.
    static bool ScalarTakes(int i, float v, int k, float x) {
        const bool tieTakes = v == x && (selectLastIndex ? k > i : k < i);
        if (isMax) return !(v >= x) || tieTakes;
        return v > x || tieTakes;
    }

    // Whether the second state (k, x) replaces the first (i, v) when two
    // accumulators are merged: never when either value is NaN.
    static uint32x4_t MergeTakes(int32x4_t i, float32x4_t v, int32x4_t k, float32x4_t x) {
        const uint32x4_t better = isMax ? vcgtq_f32(x, v) : vcltq_f32(x, v);
        const uint32x4_t later = selectLastIndex ? vcgtq_s32(k, i) : vcltq_s32(k, i);
        return vorrq_u32(better, vandq_u32(vceqq_f32(x, v), later));
    }

    // One lane of an accumulator meets the candidate from a later axis position.
    static void BlockUpdate(float32x4_t& v, int32x4_t& i, float32x4_t x, int32x4_t k) {
        if constexpr (sizeof(Elem) == 4) {
            // fp32: the index follows the rule, the value keeps maxNum / minNum.
            uint32x4_t take;
            if (isMax) {
                take = selectLastIndex ? vmvnq_u32(vcgtq_f32(v, x)) : vmvnq_u32(vcgeq_f32(v, x));
                v = vmaxnmq_f32(v, x);
            } else {
                take = selectLastIndex ? vmvnq_u32(vcgtq_f32(x, v)) : vcgtq_f32(v, x);
                v = vminnmq_f32(v, x);
            }
            i = vbslq_s32(take, k, i);
        } else {
            // fp16: index and value move together.
            uint32x4_t take;
            if (isMax) {
                take = selectLastIndex ? vmvnq_u32(vcgtq_f32(v, x)) : vcgtq_f32(x, v);
            } else {
                take = selectLastIndex ? vcgeq_f32(v, x) : vcgtq_f32(v, x);
            }
            i = vbslq_s32(take, k, i);
            v = vbslq_f32(take, x, v);
        }
    }

    static void Start(Group& g, const Elem* p, int index) {
        Load(p, g.v);
        for (int h = 0; h < H; ++h) {
            g.i[h] = vdupq_n_s32(index);
        }
    }

    // Accumulator j of `n` starts at element p + j * L with indices
    // first + j * L + lane.
    static void StartRun(Group* acc, int n, const Elem* row, int first) {
        for (int j = 0; j < n; ++j) {
            Load(row + first + j * L, acc[j].v);
            for (int h = 0; h < H; ++h) {
                acc[j].i[h] = FirstIndices(first + j * L + h * 4);
            }
        }
    }

    // Folds accumulator 1 into 0 lane by lane with the merge rule.
    static void Merge(Group& a, const Group& b) {
        for (int h = 0; h < H; ++h) {
            const uint32x4_t take = MergeTakes(a.i[h], a.v[h], b.i[h], b.v[h]);
            a.i[h] = vbslq_s32(take, b.i[h], a.i[h]);
            a.v[h] = vbslq_f32(take, b.v[h], a.v[h]);
        }
    }

    // Offers the lanes of a group to the state in lane order.
    static void Fold(const Group& g, int& index, float& value) {
        float v[L];
        int32_t i[L];
        for (int h = 0; h < H; ++h) {
            vst1q_f32(v + 4 * h, g.v[h]);
            vst1q_s32(i + 4 * h, g.i[h]);
        }
        for (int l = 0; l < L; ++l) {
            if (ScalarTakes(index, value, i[l], v[l])) {
                index = i[l];
                value = v[l];
            }
        }
    }

    // The accumulators of a run of `n` groups (n = 4, 2 or 1) over consecutive
    // elements, with the lane indices they start with.
    template<int n>
    static void RunStage(const Elem* row, int first, int& index, float& value) {
        Group acc[n];
        StartRun(acc, n, row, first);
        Merge<n>(acc);
        Fold(acc[0], index, value);
    }

    template<int n>
    static void Merge(Group* acc) {
        if (n == 4) {
            Merge(acc[0], acc[1]);
            Merge(acc[2], acc[3]);
            Merge(acc[0], acc[2]);
        } else if (n == 2) {
            Merge(acc[0], acc[1]);
        }
    }

    // Contiguous path: one row of axisSize consecutive elements.
    static int ReduceRow(const Elem* row, int axisSize) {
        int index = 0;
        float value = ToFloat(row);
        int pos = 0;
        if (axisSize >= 4 * L) {
            Group acc[4];
            StartRun(acc, 4, row, 0);
            // The candidates' indices: the first block's, stepped by one
            // block per iteration.
            int32x4_t k[4][H];
            const int32x4_t step = vdupq_n_s32(4 * L);
            for (int j = 0; j < 4; ++j) {
                for (int h = 0; h < H; ++h) {
                    k[j][h] = acc[j].i[h];
                }
            }
            for (int p = 4 * L; p + 4 * L <= axisSize; p += 4 * L) {
                for (int j = 0; j < 4; ++j) {
                    float32x4_t x[H];
                    Load(row + p + j * L, x);
                    for (int h = 0; h < H; ++h) {
                        k[j][h] = vaddq_s32(k[j][h], step);
                        BlockUpdate(acc[j].v[h], acc[j].i[h], x[h], k[j][h]);
                    }
                }
            }
            Merge<4>(acc);
            Fold(acc[0], index, value);
            pos = 4 * L * (axisSize / (4 * L));
        }
        if (pos + 2 * L <= axisSize) {
            RunStage<2>(row, pos, index, value);
            pos += 2 * L;
        }
        if (pos + L <= axisSize) {
            RunStage<1>(row, pos, index, value);
            pos += L;
        }
        for (int k = pos; k < axisSize; ++k) {
            const float x = ToFloat(row + k);
            if (ScalarTakes(index, value, k, x)) {
                index = k;
                value = x;
            }
        }
        return index;
    }

    static int32x4_t FirstIndices(int first) {
        static const int32_t kLane[4] = {0, 1, 2, 3};
        return vaddq_s32(vld1q_s32(kLane), vdupq_n_s32(first));
    }

    // Strided path: n groups of L neighbouring positions, starting at `col`,
    // reduced down axis positions [from, to) together. The state of the
    // groups comes from `state` unless `from` is 0 and goes back to it unless
    // `to` ends the axis, where the indices go to `out`.
    template<int n>
    static void ReduceColumns(const Elem* base, int innerSize, int col, int from, int to, int axisSize, float* stateV,
                              int32_t* stateI, int64_t* out) {
        Group acc[n];
        if (from == 0) {
            for (int j = 0; j < n; ++j) {
                Start(acc[j], base + col + j * L, 0);
            }
            from = 1;
        } else {
            for (int j = 0; j < n; ++j) {
                for (int h = 0; h < H; ++h) {
                    acc[j].v[h] = vld1q_f32(stateV + j * L + h * 4);
                    acc[j].i[h] = vld1q_s32(stateI + j * L + h * 4);
                }
            }
        }
        for (int a = from; a < to; ++a) {
            const Elem* line = base + static_cast<int64_t>(a) * innerSize + col;
            const int32x4_t k = vdupq_n_s32(a);
            for (int j = 0; j < n; ++j) {
                float32x4_t x[H];
                Load(line + j * L, x);
                for (int h = 0; h < H; ++h) {
                    BlockUpdate(acc[j].v[h], acc[j].i[h], x[h], k);
                }
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int h = 0; h < H; ++h) {
                if (to < axisSize) {
                    vst1q_f32(stateV + j * L + h * 4, acc[j].v[h]);
                    vst1q_s32(stateI + j * L + h * 4, acc[j].i[h]);
                    continue;
                }
                int32_t i[4];
                vst1q_s32(i, acc[j].i[h]);
                for (int l = 0; l < 4; ++l) {
                    out[col + j * L + h * 4 + l] = i[l];
                }
            }
        }
    }

    // The strided path over whole runs of 4 groups: down the axis in passes
    // of kPassRows positions over a chunk of kChunk columns, the state
    // between passes in a small buffer. With a power-of-two innerSize the
    // lines of all axis positions at one column share a cache set; walking
    // every position at once keeps more lines in flight per set than the
    // caches have ways, and their prefetched lines evict each other. The
    // per-lane order of the updates is that of a single walk down the axis.
    static constexpr int kPassRows = 8;
    static constexpr int kChunk = 512;

    static void ReduceColumnRuns(const Elem* base, int axisSize, int innerSize, int runsEnd, int64_t* out) {
        static_assert(kChunk % (4 * L) == 0, "whole runs per chunk");
        if (axisSize <= kPassRows) {
            for (int c = 0; c < runsEnd; c += 4 * L) {
                ReduceColumns<4>(base, innerSize, c, 0, axisSize, axisSize, nullptr, nullptr, out);
            }
            return;
        }
        alignas(16) float stateV[kChunk];
        alignas(16) int32_t stateI[kChunk];
        for (int c0 = 0; c0 < runsEnd; c0 += kChunk) {
            const int cEnd = std::min(c0 + kChunk, runsEnd);
            for (int from = 0; from < axisSize; from += kPassRows) {
                const int to = std::min(from + kPassRows, axisSize);
                for (int c = c0; c < cEnd; c += 4 * L) {
                    ReduceColumns<4>(base, innerSize, c, from, to, axisSize, stateV + (c - c0), stateI + (c - c0), out);
                }
            }
        }
    }

    static int ReduceColumn(const Elem* base, int axisSize, int innerSize) {
        int index = 0;
        float value = ToFloat(base);
        for (int a = 1; a < axisSize; ++a) {
            const float x = ToFloat(base + static_cast<int64_t>(a) * innerSize);
            if (ScalarTakes(index, value, a, x)) {
                index = a;
                value = x;
            }
        }
        return index;
    }

    // axisSize must be at least 1.
    static void Invoke(int outerSize, int axisSize, int innerSize, const Elem* data, int64_t* out) {
        const int64_t slab = static_cast<int64_t>(axisSize) * innerSize;
        for (int o = 0; o < outerSize; ++o) {
            const Elem* base = data + o * slab;
            int64_t* outRow = out + static_cast<int64_t>(o) * innerSize;
            if (innerSize == 1) {
                outRow[0] = ReduceRow(base, axisSize);
                continue;
            }
            if (axisSize < 2) {
                for (int c = 0; c < innerSize; ++c) {
                    outRow[c] = 0;
                }
                continue;
            }
            int c = innerSize / (4 * L) * (4 * L);
            ReduceColumnRuns(base, axisSize, innerSize, c, outRow);
            if (c + 2 * L <= innerSize) {
                ReduceColumns<2>(base, innerSize, c, 0, axisSize, axisSize, nullptr, nullptr, outRow);
                c += 2 * L;
            }
            if (c + L <= innerSize) {
                ReduceColumns<1>(base, innerSize, c, 0, axisSize, axisSize, nullptr, nullptr, outRow);
                c += L;
            }
            for (; c < innerSize; ++c) {
                outRow[c] = ReduceColumn(base + c, axisSize, innerSize);
            }
        }
    }
};

} // namespace argmaxmin
} // namespace uarm
} // namespace kova

namespace kova {
namespace uarm {
namespace fp32 {

template<bool isMax, bool selectLastIndex>
struct ImplArmCNNArgMaxMin {
    static void Invoke(int outerSize, int axisSize, int innerSize, const float* data, int64_t* out) {
        argmaxmin::Kernel<float, isMax, selectLastIndex>::Invoke(outerSize, axisSize, innerSize, data, out);
    }
};

} // namespace fp32
} // namespace uarm
} // namespace kova

// The small-K kernel factory and the plain-NEON kernels (ARMv8.0-A).
//
// K = 4: the row's four values against a panel of 8 columns x 4 values, as
// 16-bit products (SMULL, SMULL2) summed pairwise into 32 bits.
// K >= 8: the row in chunks of 16 values (K = 8 and the tail of 24: one
// chunk of 8); per column SMULL/SMLAL2 put two products into each 16-bit
// lane, SADDLP/SADALP widen them into 32-bit pairs. A run of chunks may
// share the 16-bit lanes before one widening: bit depth 8 widens after
// every chunk (no product beyond 16256, two stay within 32512), bit depth 7
// after up to 64 values (no product beyond 4032, eight stay within 32256).

#include "PP/ArmPP/ArmBLAS/Impl/S8/GEMMMacroKernel_SmallK.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// For g++: the next row's loads wait for the previous row's (or, where
// noted, an earlier row's) products (`part`) and, when the row closed its
// int16 run, its widened sums (`acc`); otherwise g++ forms every row's
// products before the first widening and spills. The asm emits nothing;
// nothing for clang or x86.
template<int Nb>
__attribute__((always_inline)) inline void LoadsAfterRow(const signed char*& a, const int32x4_t* acc,
                                                         const int16x8_t (&part)[Nb]) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
#pragma GCC unroll 4
    for (int c = 0; c < Nb; ++c) {
        if (acc) {
            asm("" : "+r"(a) : "w"(acc[c]));
        } else {
            asm("" : "+r"(a) : "w"(part[c]));
        }
    }
#endif
}

// For g++: the products of the row loaded into v wait for the widened sums
// `acc` of another row (v passes through empty asm statements that take
// them); its load may go ahead. The asm emits nothing; nothing for clang or
// x86.
template<int Nb>
__attribute__((always_inline)) inline void ProductsAfterRow(int8x16_t& v, const int32x4_t (&acc)[Nb]) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
#pragma GCC unroll 4
    for (int c = 0; c < Nb; ++c) asm("" : "+w"(v) : "w"(acc[c]));
#endif
}

template<int BitDepth, int K>
struct SmallKNeonKernel {
    static constexpr int G = K == 4 ? 4 : K == 8 ? 8 : 16;
    static constexpr int Nb = K == 4 ? 8 : K <= 64 ? 4 : 2;
    static constexpr int Mb = K == 4 ? 2 : K == 48 ? 3 : K == 64 ? 2 : 4;
    static constexpr int kFull = K / 16;               // chunks of 16
    static constexpr bool kTail = K % 16 == 8;         // a last chunk of 8
    static constexpr int kRun = BitDepth == 8 ? 1 : 4; // chunks of 16 per int16 run
    // Rows of two columns (K = 80, 96) form half the products of a row of
    // four: with g++ a row's loads wait for the row this many before it,
    // counted chunk by chunk, row by row, so several rows overlap, which the
    // in-order cores need. Bit depth 7 holds the int16 sums of every row
    // open across its run, eight registers more, and overlaps one row less.
    static constexpr int kTwoColumnLag = BitDepth == 8 ? 3 : 2;

    // The panel of one column block in registers: per column its chunks of
    // 16 and its chunk of 8.
    struct Panel {
        int8x16_t full[kFull > 0 ? kFull : 1][Nb];
        int8x8_t tail[Nb];
    };

    __attribute__((always_inline)) static void LoadPanel(const signed char* p, Panel& panel) {
#pragma GCC unroll 8
        for (int q = 0; q < kFull; ++q) {
#pragma GCC unroll 8
            for (int col = 0; col < Nb; ++col) panel.full[q][col] = vld1q_s8(p + Nb * 16 * q + 16 * col);
        }
        if constexpr (kTail) {
#pragma GCC unroll 8
            for (int col = 0; col < Nb; ++col) panel.tail[col] = vld1_s8(p + Nb * 16 * kFull + 8 * col);
        }
    }

    // acc[r][col]: four 32-bit partial sums of row r and column col.
    template<int R>
    __attribute__((always_inline)) static void Sums(const signed char* a, int lda, const Panel& panel,
                                                    int32x4_t (&acc)[R][Nb]) {
        int16x8_t part[R][Nb];
#pragma GCC unroll 8
        for (int q = 0; q < kFull; ++q) {
            const bool opens = q % kRun == 0;
            const bool closes = q % kRun == kRun - 1 || (q == kFull - 1 && !(kTail && BitDepth == 7));
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                if constexpr (Nb == 2 && R > kTwoColumnLag) {
                    // Bit depth 8 closes every chunk; bit depth 7 waits for
                    // the int16 sums.
                    constexpr int lag = kTwoColumnLag;
                    if (r >= lag) {
                        LoadsAfterRow(a, BitDepth == 8 ? acc[r - lag] : nullptr, part[r - lag]);
                    } else if (q > 0) {
                        LoadsAfterRow(a, BitDepth == 8 ? acc[R + r - lag] : nullptr, part[R + r - lag]);
                    }
                } else {
                    if (r > 0) LoadsAfterRow(a, closes ? acc[r - 1] : nullptr, part[r - 1]);
                }
                int8x16_t av = vld1q_s8(a + static_cast<ptrdiff_t>(r) * lda + 16 * q);
                // The first row of a chunk waits, through the loads, only for
                // the row before the last; with two or three rows g++ then
                // forms the last row's products together with the next
                // chunk's and spills at bit depth 8, where the panel (12 or
                // 16 registers), the sums and the scales leave room for one
                // row's products: they wait for the last row's sums.
                if constexpr (BitDepth == 8 && Nb == 4 && R > 1 && R < 4) {
                    if (r == 0 && q > 0) ProductsAfterRow(av, acc[R - 1]);
                }
#pragma GCC unroll 4
                for (int col = 0; col < Nb; ++col) {
                    const int8x16_t bv = panel.full[q][col];
                    part[r][col] = opens ? vmull_s8(vget_low_s8(av), vget_low_s8(bv))
                                         : vmlal_s8(part[r][col], vget_low_s8(av), vget_low_s8(bv));
                    part[r][col] = vmlal_high_s8(part[r][col], av, bv);
                    if (closes) {
                        acc[r][col] = q < kRun ? vpaddlq_s16(part[r][col]) : vpadalq_s16(acc[r][col], part[r][col]);
                    }
                }
            }
        }
        if constexpr (kTail) {
            // Bit depth 7 lets the chunk of 8 join the open run (K = 24: 24
            // values in one run).
            constexpr bool joins = BitDepth == 7 && kFull > 0;
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                // Otherwise g++ loads every row's chunk at once. Bit depth 8
                // waits as the chunks of 16 do; bit depth 7, whose int16
                // sums stay open into this chunk, for the int16 sums of the
                // row two before.
                if constexpr (BitDepth == 8) {
                    if (r > 0) LoadsAfterRow(a, acc[r - 1], part[r - 1]);
                } else {
                    if (r > 1) LoadsAfterRow(a, nullptr, part[r - 2]);
                }
                const int8x8_t av = vld1_s8(a + static_cast<ptrdiff_t>(r) * lda + 16 * kFull);
#pragma GCC unroll 4
                for (int col = 0; col < Nb; ++col) {
                    if constexpr (joins) {
                        part[r][col] = vmlal_s8(part[r][col], av, panel.tail[col]);
                        acc[r][col] =
                            kFull <= kRun ? vpaddlq_s16(part[r][col]) : vpadalq_s16(acc[r][col], part[r][col]);
                    } else {
                        part[r][col] = vmull_s8(av, panel.tail[col]);
                        acc[r][col] = kFull == 0 ? vpaddlq_s16(part[r][col]) : vpadalq_s16(acc[r][col], part[r][col]);
                    }
                }
            }
        }
    }

    template<int R>
    __attribute__((always_inline)) static void Rows(const signed char* a, int lda, Panel& panel, signed char* c,
                                                    int ldc, float32x4_t m, float32x4_t o) {
        int32x4_t acc[R][Nb];
        Sums<R>(a, lda, panel, acc);
        if constexpr (Nb == 4) {
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const int32x4_t sums = vpaddq_s32(vpaddq_s32(acc[r][0], acc[r][1]), vpaddq_s32(acc[r][2], acc[r][3]));
                const int16x4_t q = SmallKRequantize(sums, m, o);
                const int8x8_t bytes = SmallKNarrow<BitDepth>(vcombine_s16(q, q));
                SmallKStore4(c + static_cast<ptrdiff_t>(r) * ldc, bytes);
                // One row at a time through the output stage when the whole
                // register file holds the panel (K = 64); otherwise the rows
                // overlap, which the in-order cores need.
                if (kFull * Nb >= 16 && r + 1 < R) SmallKAfter(acc[r + 1], bytes);
            }
        } else {
            // Two columns: rows in pairs share one vector (r0c0, r0c1, r1c0,
            // r1c1); m and o hold (m0, m1, m0, m1).
#pragma GCC unroll 4
            for (int r = 0; r < R; r += 2) {
                const int32x4_t first = vpaddq_s32(acc[r][0], acc[r][1]);
                const int32x4_t second = r + 1 < R ? vpaddq_s32(acc[r + 1][0], acc[r + 1][1]) : first;
                const int16x4_t q = SmallKRequantize(vpaddq_s32(first, second), m, o);
                const int8x8_t bytes = SmallKNarrow<BitDepth>(vcombine_s16(q, q));
                SmallKStore2(c + static_cast<ptrdiff_t>(r) * ldc, bytes, 0);
                if (r + 1 < R) SmallKStore2(c + static_cast<ptrdiff_t>(r + 1) * ldc, bytes, 1);
            }
        }
#if KOVA_NEON_NATIVE && !defined(__clang__)
        // g++ hoists the low halves of the panel registers out of the row
        // loop as values of their own, sixteen more than the registers
        // hold. Each pass hands the panel to the next through empty asm
        // statements, so every half stays a view of its register. They take
        // the panel itself: an asm on a copy made in the pass is invariant,
        // g++ hoists it out of the loop, and the copy and the panel (which
        // the single rows after the loop read) then both stay live across
        // it, the panel on the stack.
#pragma GCC unroll 8
        for (int q = 0; q < kFull; ++q) {
#pragma GCC unroll 4
            for (int col = 0; col < Nb; ++col) asm("" : "+w"(panel.full[q][col]));
        }
#endif
    }

    static void InvokeWide(const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc, int m,
                           int n, const float* mult, const float* off) {
        const int tiles = m / Mb;
        for (int c0 = 0; c0 < n; c0 += Nb) {
            Panel panel;
            LoadPanel(packedB + static_cast<ptrdiff_t>(c0) * K, panel);
            float32x4_t mv, ov;
            if constexpr (Nb == 4) {
                mv = vld1q_f32(mult + c0);
                ov = vld1q_f32(off + c0);
            } else {
                const float32x2_t m2 = vld1_f32(mult + c0), o2 = vld1_f32(off + c0);
                mv = vcombine_f32(m2, m2);
                ov = vcombine_f32(o2, o2);
            }
            for (int t = 0; t < tiles; ++t) {
                const ptrdiff_t r0 = static_cast<ptrdiff_t>(t) * Mb;
                Rows<Mb>(a + r0 * lda, lda, panel, c + r0 * ldc + c0, ldc, mv, ov);
            }
            for (int r = tiles * Mb; r < m; ++r) {
                Rows<1>(a + static_cast<ptrdiff_t>(r) * lda, lda, panel, c + static_cast<ptrdiff_t>(r) * ldc + c0, ldc,
                        mv, ov);
            }
        }
    }

    // K = 4: b0 holds columns 0-3, b1 columns 4-7, four values each.
    __attribute__((always_inline)) static int32x4_t Four(int8x16_t av, int8x16_t b) {
        const int32x4_t lo = vpaddlq_s16(vmull_s8(vget_low_s8(av), vget_low_s8(b)));
        const int32x4_t hi = vpaddlq_s16(vmull_high_s8(av, b));
        return vpaddq_s32(lo, hi);
    }

    static void InvokeFour(const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc, int m,
                           int n, const float* mult, const float* off) {
        for (int c0 = 0; c0 < n; c0 += Nb) {
            const signed char* panel = packedB + static_cast<ptrdiff_t>(c0) * K;
            const int8x16_t b0 = vld1q_s8(panel), b1 = vld1q_s8(panel + 16);
            const float32x4_t m0 = vld1q_f32(mult + c0), m1 = vld1q_f32(mult + c0 + 4);
            const float32x4_t o0 = vld1q_f32(off + c0), o1 = vld1q_f32(off + c0 + 4);
            for (int r = 0; r < m; ++r) {
                int32_t word;
                std::memcpy(&word, a + static_cast<ptrdiff_t>(r) * lda, sizeof word);
                const int8x16_t av = vreinterpretq_s8_s32(vdupq_n_s32(word));
                const int16x8_t q =
                    vcombine_s16(SmallKRequantize(Four(av, b0), m0, o0), SmallKRequantize(Four(av, b1), m1, o1));
                vst1_s8(c + static_cast<ptrdiff_t>(r) * ldc + c0, SmallKNarrow<BitDepth>(q));
            }
        }
    }

    static void Invoke(const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc, int m, int n,
                       const float* mult, const float* off) {
        if constexpr (K == 4) {
            InvokeFour(a, lda, packedB, c, ldc, m, n, mult, off);
        } else {
            InvokeWide(a, lda, packedB, c, ldc, m, n, mult, off);
        }
    }
};

} // namespace

KOVA_S8_DEFINE_SMALLK_KERNELS(CPUFeatureNeon, 8, SmallKNeonKernel)
KOVA_S8_DEFINE_SMALLK_KERNELS(CPUFeatureNeon, 7, SmallKNeonKernel)

IImplArmBLASGEMMMacroKernel_SmallK::~IImplArmBLASGEMMMacroKernel_SmallK() = default;

IImplArmBLASGEMMMacroKernel_SmallK::Ptr IImplArmBLASGEMMMacroKernel_SmallK::Create(int n, int k, ECPUFeature features,
                                                                                   int bitDepth) {
    if (bitDepth == 8 && (features & CPUFeatureDotProd)) return Create<CPUFeatureDotProd, 8>(n, k);
    if (bitDepth == 8 && (features & CPUFeatureNeon)) return Create<CPUFeatureNeon, 8>(n, k);
    if (bitDepth == 7 && (features & CPUFeatureDotProd)) return Create<CPUFeatureDotProd, 7>(n, k);
    if (bitDepth == 7 && (features & CPUFeatureNeon)) return Create<CPUFeatureNeon, 7>(n, k);
    KV_CHECK(false);
    return Ptr();
}

} // namespace s8
} // namespace uarm
} // namespace kova

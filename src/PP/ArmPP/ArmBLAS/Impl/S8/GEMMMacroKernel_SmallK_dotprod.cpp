// The small-K dot-product kernels (SDOT by element): reached only through
// IImplArmBLASGEMMMacroKernel_SmallK::Create when the feature bits include
// the dot product. Tiles of 4 rows x 8 columns; the panel holds, per group of
// 4 values of k, two vectors (columns 0-3 and 4-7, one column's 4 values per
// 32-bit lane), and row r's 4 values of the group are the indexed element of
// SDOT against each.

#include "PP/ArmPP/ArmBLAS/Impl/S8/GEMMMacroKernel_SmallK.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// SDOT by an element chosen at run time; the unrolled callers fold it.
__attribute__((always_inline)) inline int32x4_t DotByLane(int32x4_t acc, int8x16_t b, int8x16_t a, int lane) {
    switch (lane) {
    case 0: return vdotq_laneq_s32(acc, b, a, 0);
    case 1: return vdotq_laneq_s32(acc, b, a, 1);
    case 2: return vdotq_laneq_s32(acc, b, a, 2);
    default: return vdotq_laneq_s32(acc, b, a, 3);
    }
}

template<int BitDepth, int K>
struct SmallKDotProdKernel {
    static constexpr int Mb = 4;
    static constexpr int Nb = 8;
    static constexpr int G = 4;
    static constexpr int kGroups = K / 4;
    // Up to 32 values of k stay in registers; beyond, the first 16 stay and
    // the rest is reloaded for every tile.
    static constexpr int kKept = kGroups <= 8 ? kGroups : 4;
    static constexpr int kChunks = (K + 15) / 16;
    // Rows that go through the output stage together: one when the whole
    // panel fills 16 registers (K = 32), two when groups are reloaded, all
    // four when the panel is small; the in-order cores need the overlap.
    static constexpr int kRowsPerStage = K == 32 ? 1 : K > 32 ? 2 : Mb;

    // Values 16q.. of a row as one vector (K = 4, 8 and the tail of 24 are
    // loaded with exactly their width, so nothing past the row is read).
    __attribute__((always_inline)) static int8x16_t LoadChunk(const signed char* row, int q) {
        if constexpr (K == 4) {
            int32_t word;
            std::memcpy(&word, row, sizeof word);
            return vreinterpretq_s8_s32(vdupq_n_s32(word));
        } else {
            if (K % 16 == 8 && q == K / 16) return vcombine_s8(vld1_s8(row + 16 * q), vdup_n_s8(0));
            return vld1q_s8(row + 16 * q);
        }
    }

    // The rows are taken a chunk of 16 values at a time, so only the chunk's
    // four A registers are in flight beside the panel and the accumulators.
    template<int R>
    __attribute__((always_inline)) static void Tile(const signed char* a, int lda, const int8x16_t (&kept)[kKept][2],
                                                    const signed char* panel, int32x4_t (&acc)[R][2]) {
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = vdupq_n_s32(0);
#pragma GCC unroll 8
        for (int q = 0; q < kChunks; ++q) {
#if !defined(__clang__)
            // g++ would load the next chunk's rows early and run one register
            // short.
            if (q > 0) SmallKLoadsAfter(a, acc);
#endif
            int8x16_t rows[R];
            const signed char* row = a;
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                rows[r] = LoadChunk(row, q);
                if (r + 1 < R) row = SmallKNextRow(row, lda);
            }
#if defined(__clang__)
            // g++ drops a hint on a loop whose condition has two parts (and
            // warns); clang takes it.
#pragma GCC unroll 4
#endif
            for (int g = 4 * q; g < 4 * q + 4 && g < kGroups; ++g) {
                int8x16_t b0, b1;
                if (g < kKept) {
                    b0 = kept[g][0];
                    b1 = kept[g][1];
                } else {
                    b0 = vld1q_s8(panel + 32 * g);
                    b1 = vld1q_s8(panel + 32 * g + 16);
                }
#pragma GCC unroll 4
                for (int r = 0; r < R; ++r) {
                    acc[r][0] = DotByLane(acc[r][0], b0, rows[r], g % 4);
                    acc[r][1] = DotByLane(acc[r][1], b1, rows[r], g % 4);
                }
                // Reloaded groups rotate through four registers: group
                // g + 2 is loaded once group g has been multiplied.
                if (g + 2 >= kKept && g + 2 < kGroups) SmallKLoadsAfter(panel, acc);
            }
        }
    }

    template<int R>
    __attribute__((always_inline)) static void Store(int32x4_t (&acc)[R][2], signed char* c, int ldc,
                                                     const float32x4_t (&m)[2], const float32x4_t (&o)[2]) {
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const int16x8_t q =
                vcombine_s16(SmallKRequantize(acc[r][0], m[0], o[0]), SmallKRequantize(acc[r][1], m[1], o[1]));
            const int8x8_t bytes = SmallKNarrow<BitDepth>(q);
            vst1_s8(c, bytes);
            if (r + 1 < R) {
                c = SmallKNextRow(c, ldc);
                if ((r + 1) % kRowsPerStage == 0) SmallKAfter(acc[r + 1], bytes);
            }
        }
    }

    static void Invoke(const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc, int m, int n,
                       const float* mult, const float* off) {
        const int tiles = m / Mb;
        for (int c0 = 0; c0 < n; c0 += Nb) {
            const signed char* panel = packedB + static_cast<ptrdiff_t>(c0) * K;
            int8x16_t kept[kKept][2];
#pragma GCC unroll 8
            for (int g = 0; g < kKept; ++g) {
                kept[g][0] = vld1q_s8(panel + 32 * g);
                kept[g][1] = vld1q_s8(panel + 32 * g + 16);
            }
            const float32x4_t mv[2] = {vld1q_f32(mult + c0), vld1q_f32(mult + c0 + 4)};
            const float32x4_t ov[2] = {vld1q_f32(off + c0), vld1q_f32(off + c0 + 4)};
            for (int t = 0; t < tiles; ++t) {
                const ptrdiff_t r0 = static_cast<ptrdiff_t>(t) * Mb;
                int32x4_t acc[Mb][2];
                Tile<Mb>(a + r0 * lda, lda, kept, panel, acc);
                Store<Mb>(acc, c + r0 * ldc + c0, ldc, mv, ov);
            }
            for (int r = tiles * Mb; r < m; ++r) {
                int32x4_t acc[1][2];
                Tile<1>(a + static_cast<ptrdiff_t>(r) * lda, lda, kept, panel, acc);
                Store<1>(acc, c + static_cast<ptrdiff_t>(r) * ldc + c0, ldc, mv, ov);
            }
        }
    }
};

} // namespace

KOVA_S8_DEFINE_SMALLK_KERNELS(CPUFeatureDotProd, 8, SmallKDotProdKernel)
KOVA_S8_DEFINE_SMALLK_KERNELS(CPUFeatureDotProd, 7, SmallKDotProdKernel)

} // namespace s8
} // namespace uarm
} // namespace kova

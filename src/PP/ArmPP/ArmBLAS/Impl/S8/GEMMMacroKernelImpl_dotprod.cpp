// The dot-product int8 macro kernels (SDOT by element, int32 sums): reached
// only through IImplArmBLASGEMMMacroKernel::Create when the feature bits
// include the dot product. Tiles of 12, 4 or 1 rows by 8 columns; one depth
// block is 4 values.

#include "PP/ArmPP/ArmBLAS/Impl/S8/GEMMMacroKernelImpl.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

struct DotProdKernel {
    static constexpr int Mb = 12;
    static constexpr int Nb = 8;
    static constexpr int Kb = 4;
    static constexpr bool kFourRowTiles = true;
    template<int BitDepth>
    using Int8Out = Int8Output<BitDepth>;

    // A block: R rows x 4 values (register q holds rows 4q..4q+3; a 1-row
    // panel's 4 values are repeated in every lane); B block: two registers
    // of 4 columns x 4 values.
    template<int R, int Offset>
    KOVA_S8_TILE_INLINE static void LoadA(const signed char* ap, int8x16_t (&av)[(R + 3) / 4]) {
        if constexpr (R == 1) {
            int32_t word;
            std::memcpy(&word, ap + Offset, sizeof word);
            av[0] = vreinterpretq_s8_s32(vdupq_n_s32(word));
        } else {
            LoadPanel<Offset>(ap, av);
        }
    }

    // acc[r][h] (row r, columns 4h..4h+3) gains the dot products of row r's
    // 4 values, the indexed element of its A register, with each column's.
    template<int R>
    KOVA_S8_TILE_INLINE static void Multiply(int32x4_t (&acc)[R][2], const int8x16_t (&av)[(R + 3) / 4],
                                             const int8x16_t (&bv)[2]) {
        if constexpr (R == 1) {
            acc[0][0] = vdotq_s32(acc[0][0], bv[0], av[0]);
            acc[0][1] = vdotq_s32(acc[0][1], bv[1], av[0]);
        } else {
            static_assert(R % 4 == 0, "tiles of 12, 4 or 1 rows");
            KOVA_S8_UNROLL
            for (int q = 0; q < R / 4; ++q) {
                acc[4 * q + 0][0] = vdotq_laneq_s32(acc[4 * q + 0][0], bv[0], av[q], 0);
                acc[4 * q + 0][1] = vdotq_laneq_s32(acc[4 * q + 0][1], bv[1], av[q], 0);
                acc[4 * q + 1][0] = vdotq_laneq_s32(acc[4 * q + 1][0], bv[0], av[q], 1);
                acc[4 * q + 1][1] = vdotq_laneq_s32(acc[4 * q + 1][1], bv[1], av[q], 1);
                acc[4 * q + 2][0] = vdotq_laneq_s32(acc[4 * q + 2][0], bv[0], av[q], 2);
                acc[4 * q + 2][1] = vdotq_laneq_s32(acc[4 * q + 2][1], bv[1], av[q], 2);
                acc[4 * q + 3][0] = vdotq_laneq_s32(acc[4 * q + 3][0], bv[0], av[q], 3);
                acc[4 * q + 3][1] = vdotq_laneq_s32(acc[4 * q + 3][1], bv[1], av[q], 3);
            }
        }
    }

    // The depth loop takes two blocks a turn, the second block's loads
    // issued while the first multiplies, and prefetches both panels 256
    // bytes ahead (the A panel of a 12-row tile moves 96 bytes a turn, so it
    // takes two lines); an odd last block follows the loop.
    template<int R>
    KOVA_S8_TILE_INLINE static void Tile(const signed char* a, const signed char* b, int depthBlocks,
                                         int32x4_t (&acc)[R][2]) {
        constexpr int Q = (R + 3) / 4;
        constexpr int ABytes = R * 4;
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = vdupq_n_s32(0);
        const signed char* ap = a;
        const signed char* bp = b;
        for (int pairs = depthBlocks / 2; pairs > 0; --pairs) {
            __builtin_prefetch(ap + 256, 0, 3);
            if constexpr (R == 12) __builtin_prefetch(ap + 320, 0, 3);
            __builtin_prefetch(bp + 256, 0, 3);
            int8x16_t av0[Q], av1[Q], bv0[2], bv1[2];
            LoadPanel<0>(bp, bv0);
            LoadA<R, 0>(ap, av0);
            Multiply<R>(acc, av0, bv0);
            EndDepthBlock(acc, ap, bp);
            LoadPanel<32>(bp, bv1);
            LoadA<R, ABytes>(ap, av1);
            Multiply<R>(acc, av1, bv1);
            ap += 2 * ABytes;
            bp += 64;
        }
        if (depthBlocks % 2 != 0) {
            int8x16_t av[Q], bv[2];
            LoadPanel<0>(bp, bv);
            LoadA<R, 0>(ap, av);
            Multiply<R>(acc, av, bv);
        }
    }
};

} // namespace

KOVA_S8_DEFINE_MACRO_KERNEL(CPUFeatureDotProd, 8, DotProdKernel, 12)
KOVA_S8_DEFINE_MACRO_KERNEL(CPUFeatureDotProd, 7, DotProdKernel, 12)

IImplArmBLASGEMMMacroKernel* NewMacroKernelDotProd(int bitDepth) {
    if (bitDepth == 8) return new ImplArmBLASGEMMMacroKernel<CPUFeatureDotProd, 8>();
    return new ImplArmBLASGEMMMacroKernel<CPUFeatureDotProd, 7>();
}

} // namespace s8
} // namespace uarm
} // namespace kova

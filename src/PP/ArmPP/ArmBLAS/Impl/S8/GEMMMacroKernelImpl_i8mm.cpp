// The i8mm int8 macro kernels (SMMLA, int32 sums): reached only through
// IImplArmBLASGEMMMacroKernel::Create when the feature bits include the int8
// matrix multiply. Tiles of 8, 4 or 1 rows by 8 columns; one depth block is 8
// values.

#include "PP/ArmPP/ArmBLAS/Impl/S8/GEMMMacroKernelImpl.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

struct I8MMKernel {
    static constexpr int Mb = 8;
    static constexpr int Nb = 8;
    static constexpr int Kb = 8;
    static constexpr bool kFourRowTiles = true;
    template<int BitDepth>
    using Int8Out = Int8Output<BitDepth>;

    // One depth block of an R-row panel: register i holds rows 2i and 2i+1
    // (8 values each); a 1-row panel pairs its row with zeros.
    template<int R, int Offset>
    KOVA_S8_TILE_INLINE static void LoadA(const signed char* ap, int8x16_t (&av)[(R + 1) / 2]) {
        if constexpr (R == 1) {
            av[0] = vcombine_s8(vld1_s8(ap + Offset), vdup_n_s8(0));
        } else {
            LoadPanel<Offset>(ap, av);
        }
    }

    // SMMLA(a_i, b_j) adds the 2x2 block (2i, 2j), (2i, 2j+1), (2i+1, 2j),
    // (2i+1, 2j+1) to acc[i][j].
    template<int Pairs>
    KOVA_S8_TILE_INLINE static void Multiply(int32x4_t (&acc)[Pairs][4], const int8x16_t (&av)[Pairs],
                                             const int8x16_t (&bv)[4]) {
        KOVA_S8_UNROLL
        for (int i = 0; i < Pairs; ++i) {
            KOVA_S8_UNROLL
            for (int j = 0; j < 4; ++j) acc[i][j] = vmmlaq_s32(acc[i][j], av[i], bv[j]);
        }
    }

    // B block: register j holds columns 2j and 2j+1. The depth loop takes
    // two blocks a turn, the second block's loads issued while the first
    // block multiplies; an odd last block follows the loop. The halves are
    // recombined into rows after the depth loop; a 1-row tile keeps the
    // first row of each result.
    template<int R>
    KOVA_S8_TILE_INLINE static void Tile(const signed char* a, const signed char* b, int depthBlocks,
                                         int32x4_t (&out)[R][2]) {
        constexpr int Pairs = (R + 1) / 2;
        int32x4_t acc[Pairs][4];
        KOVA_S8_UNROLL
        for (int i = 0; i < Pairs; ++i) {
            KOVA_S8_UNROLL
            for (int j = 0; j < 4; ++j) acc[i][j] = vdupq_n_s32(0);
        }
        const signed char* ap = a;
        const signed char* bp = b;
        for (int pairs = depthBlocks / 2; pairs > 0; --pairs) {
            int8x16_t av0[Pairs], av1[Pairs], bv0[4], bv1[4];
            LoadPanel<0>(bp, bv0);
            LoadA<R, 0>(ap, av0);
            LoadPanel<64>(bp, bv1);
            LoadA<R, R * 8>(ap, av1);
            Multiply<Pairs>(acc, av0, bv0);
            Multiply<Pairs>(acc, av1, bv1);
            ap += 2 * R * 8;
            bp += 128;
        }
        if (depthBlocks % 2 != 0) {
            int8x16_t av[Pairs], bv[4];
            LoadPanel<0>(bp, bv);
            LoadA<R, 0>(ap, av);
            Multiply<Pairs>(acc, av, bv);
        }
        KOVA_S8_UNROLL
        for (int i = 0; i < Pairs; ++i) {
            out[2 * i][0] = vcombine_s32(vget_low_s32(acc[i][0]), vget_low_s32(acc[i][1]));
            out[2 * i][1] = vcombine_s32(vget_low_s32(acc[i][2]), vget_low_s32(acc[i][3]));
            if constexpr (R > 1) {
                out[2 * i + 1][0] = vcombine_s32(vget_high_s32(acc[i][0]), vget_high_s32(acc[i][1]));
                out[2 * i + 1][1] = vcombine_s32(vget_high_s32(acc[i][2]), vget_high_s32(acc[i][3]));
            }
        }
    }
};

} // namespace

KOVA_S8_DEFINE_MACRO_KERNEL(CPUFeatureI8MM, 8, I8MMKernel, 8)
KOVA_S8_DEFINE_MACRO_KERNEL(CPUFeatureI8MM, 7, I8MMKernel, 8)

IImplArmBLASGEMMMacroKernel* NewMacroKernelI8MM(int bitDepth) {
    if (bitDepth == 8) return new ImplArmBLASGEMMMacroKernel<CPUFeatureI8MM, 8>();
    return new ImplArmBLASGEMMMacroKernel<CPUFeatureI8MM, 7>();
}

} // namespace s8
} // namespace uarm
} // namespace kova

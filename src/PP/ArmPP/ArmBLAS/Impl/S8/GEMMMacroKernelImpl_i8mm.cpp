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

    // A block: register i holds rows 2i and 2i+1 (8 values each); B block:
    // register j holds columns 2j and 2j+1. SMMLA(a_i, b_j) adds the 2x2
    // block (2i, 2j), (2i, 2j+1), (2i+1, 2j), (2i+1, 2j+1); the halves are
    // recombined into rows after the depth loop. A 1-row tile pairs its row
    // with a zero row and keeps the first row of each result.
    template<int R>
    static void Tile(const signed char* a, const signed char* b, int depthBlocks, int32x4_t (&out)[R][2]) {
        constexpr int Pairs = (R + 1) / 2;
        int32x4_t acc[Pairs][4];
        for (int i = 0; i < Pairs; ++i) {
            for (int j = 0; j < 4; ++j) acc[i][j] = vdupq_n_s32(0);
        }
        for (int d = 0; d < depthBlocks; ++d) {
            const signed char* ap = a + static_cast<ptrdiff_t>(d) * R * 8;
            const signed char* bp = b + static_cast<ptrdiff_t>(d) * 64;
            int8x16_t bv[4];
            for (int j = 0; j < 4; ++j) bv[j] = vld1q_s8(bp + 16 * j);
            int8x16_t av[Pairs];
            if constexpr (R == 1) {
                av[0] = vcombine_s8(vld1_s8(ap), vdup_n_s8(0));
            } else {
                for (int i = 0; i < Pairs; ++i) av[i] = vld1q_s8(ap + 16 * i);
            }
            for (int i = 0; i < Pairs; ++i) {
                for (int j = 0; j < 4; ++j) acc[i][j] = vmmlaq_s32(acc[i][j], av[i], bv[j]);
            }
        }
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

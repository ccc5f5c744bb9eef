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

    // A block: R rows x 4 values (register q holds rows 4q..4q+3); B block:
    // two registers of 4 columns x 4 values. acc[r][h] is row r, columns
    // 4h..4h+3.
    template<int R>
    static void Tile(const signed char* a, const signed char* b, int depthBlocks, int32x4_t (&acc)[R][2]) {
        for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = vdupq_n_s32(0);
        for (int d = 0; d < depthBlocks; ++d) {
            const signed char* ap = a + static_cast<ptrdiff_t>(d) * R * 4;
            const signed char* bp = b + static_cast<ptrdiff_t>(d) * 32;
            __builtin_prefetch(ap + 256, 0, 3);
            __builtin_prefetch(bp + 256, 0, 3);
            const int8x16_t b0 = vld1q_s8(bp);
            const int8x16_t b1 = vld1q_s8(bp + 16);
            if constexpr (R % 4 == 0) {
                for (int q = 0; q < R / 4; ++q) {
                    const int8x16_t av = vld1q_s8(ap + 16 * q);
                    acc[4 * q + 0][0] = vdotq_laneq_s32(acc[4 * q + 0][0], b0, av, 0);
                    acc[4 * q + 0][1] = vdotq_laneq_s32(acc[4 * q + 0][1], b1, av, 0);
                    acc[4 * q + 1][0] = vdotq_laneq_s32(acc[4 * q + 1][0], b0, av, 1);
                    acc[4 * q + 1][1] = vdotq_laneq_s32(acc[4 * q + 1][1], b1, av, 1);
                    acc[4 * q + 2][0] = vdotq_laneq_s32(acc[4 * q + 2][0], b0, av, 2);
                    acc[4 * q + 2][1] = vdotq_laneq_s32(acc[4 * q + 2][1], b1, av, 2);
                    acc[4 * q + 3][0] = vdotq_laneq_s32(acc[4 * q + 3][0], b0, av, 3);
                    acc[4 * q + 3][1] = vdotq_laneq_s32(acc[4 * q + 3][1], b1, av, 3);
                }
            } else {
                static_assert(R == 1, "tiles of 12, 4 or 1 rows");
                int32_t word;
                std::memcpy(&word, ap, sizeof word);
                const int8x16_t av = vreinterpretq_s8_s32(vdupq_n_s32(word));
                acc[0][0] = vdotq_s32(acc[0][0], b0, av);
                acc[0][1] = vdotq_s32(acc[0][1], b1, av);
            }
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

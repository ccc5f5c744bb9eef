// The int8 macro kernel factory and the two plain-NEON kernels (ARMv8.0-A):
// widening multiplies SMULL/SMLAL(2) into int16 lanes, pair sums SADALP into
// int32. The int16 lanes hold two products (bit depth 8: every product below
// 16384) or eight (bit depth 7: every product below 4096), which the kernel
// bit-depth rule of the callers guarantees.

#include "PP/ArmPP/ArmBLAS/Impl/S8/GEMMMacroKernelImpl.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// The four column sums of row r's accumulators acc[0..3] (each four partial
// int32 lanes) as one vector.
inline int32x4_t ReduceColumns(const int32x4_t (&acc)[4]) {
    return vpaddq_s32(vpaddq_s32(acc[0], acc[1]), vpaddq_s32(acc[2], acc[3]));
}

// Depth blocks of 16 values; A panel block: R rows x 16, B panel block:
// 4 columns x 16. GroupBlocks depth blocks share one int16 sum per lane.
template<int MbRows, int GroupBlocks>
struct NeonKernel {
    static constexpr int Mb = MbRows;
    static constexpr int Nb = 4;
    static constexpr int Kb = 16;
    static constexpr bool kFourRowTiles = false;

    template<int R>
    static void Tile(const signed char* a, const signed char* b, int depthBlocks, int32x4_t (&out)[R][1]) {
        int32x4_t acc[R][4];
        for (int r = 0; r < R; ++r) {
            for (int c = 0; c < 4; ++c) acc[r][c] = vdupq_n_s32(0);
        }
        for (int d0 = 0; d0 < depthBlocks; d0 += GroupBlocks) {
            const int blocks = depthBlocks - d0 < GroupBlocks ? depthBlocks - d0 : GroupBlocks;
            const signed char* ap = a + static_cast<ptrdiff_t>(d0) * R * 16;
            const signed char* bp = b + static_cast<ptrdiff_t>(d0) * 64;
            __builtin_prefetch(ap + R * 16 * GroupBlocks + 256, 0, 3);
            __builtin_prefetch(bp + 64 * GroupBlocks + 256, 0, 3);
            int16x8_t part[R][4];
            {
                int8x16_t bv[4];
                for (int c = 0; c < 4; ++c) bv[c] = vld1q_s8(bp + 16 * c);
                for (int r = 0; r < R; ++r) {
                    const int8x16_t av = vld1q_s8(ap + 16 * r);
                    for (int c = 0; c < 4; ++c) {
                        part[r][c] = vmlal_high_s8(vmull_s8(vget_low_s8(av), vget_low_s8(bv[c])), av, bv[c]);
                    }
                }
            }
            for (int g = 1; g < blocks; ++g) {
                int8x16_t bv[4];
                for (int c = 0; c < 4; ++c) bv[c] = vld1q_s8(bp + 64 * g + 16 * c);
                for (int r = 0; r < R; ++r) {
                    const int8x16_t av = vld1q_s8(ap + R * 16 * g + 16 * r);
                    for (int c = 0; c < 4; ++c) {
                        part[r][c] =
                            vmlal_high_s8(vmlal_s8(part[r][c], vget_low_s8(av), vget_low_s8(bv[c])), av, bv[c]);
                    }
                }
            }
            for (int r = 0; r < R; ++r) {
                for (int c = 0; c < 4; ++c) acc[r][c] = vpadalq_s16(acc[r][c], part[r][c]);
            }
        }
        for (int r = 0; r < R; ++r) out[r][0] = ReduceColumns(acc[r]);
    }
};

using NeonKernel8 = NeonKernel<4, 1>;
using NeonKernel7 = NeonKernel<3, 4>;

} // namespace

KOVA_S8_DEFINE_MACRO_KERNEL(CPUFeatureNeon, 8, NeonKernel8, 4)
KOVA_S8_DEFINE_MACRO_KERNEL(CPUFeatureNeon, 7, NeonKernel7, 3)

IImplArmBLASGEMMMacroKernel* NewMacroKernelNeon(int bitDepth) {
    if (bitDepth == 8) return new ImplArmBLASGEMMMacroKernel<CPUFeatureNeon, 8>();
    return new ImplArmBLASGEMMMacroKernel<CPUFeatureNeon, 7>();
}

IImplArmBLASGEMMMacroKernel::Ptr IImplArmBLASGEMMMacroKernel::Create(ECPUFeature features, int bitDepth) {
    const bool supportedDepth = bitDepth == 8 || bitDepth == 7;
    IImplArmBLASGEMMMacroKernel* kernel = nullptr;
    if (supportedDepth && (features & CPUFeatureI8MM)) {
        kernel = NewMacroKernelI8MM(bitDepth);
    } else if (supportedDepth && (features & CPUFeatureDotProd)) {
        kernel = NewMacroKernelDotProd(bitDepth);
    } else if (supportedDepth && (features & CPUFeatureNeon)) {
        kernel = NewMacroKernelNeon(bitDepth);
    } else {
        KV_CHECK(false);
    }
    return Ptr(kernel);
}

} // namespace s8
} // namespace uarm
} // namespace kova

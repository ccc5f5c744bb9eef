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
KOVA_S8_TILE_INLINE int32x4_t ReduceColumns(const int32x4_t (&acc)[4]) {
    return vpaddq_s32(vpaddq_s32(acc[0], acc[1]), vpaddq_s32(acc[2], acc[3]));
}

// Depth blocks of 16 values; A panel block: R rows x 16, B panel block:
// 4 columns x 16. Per row and column, SMULL and SMLAL2 put two products of
// a block into each int16 lane; SMLAL and SMLAL2 add further blocks' into
// the same lanes, and SADALP adds the lane pairs into the int32
// accumulators. Both kernels prefetch the panels 256 bytes ahead.
template<int R>
struct NeonBlocks {
    const signed char* ap;
    const signed char* bp;

    // The lines that the next Blocks blocks of each panel move, 256 bytes
    // ahead.
    template<int Blocks>
    KOVA_S8_TILE_INLINE void Prefetch() const {
        for (int i = 0; i < (R * 16 * Blocks + 63) / 64; ++i) __builtin_prefetch(ap + 256 + 64 * i, 0, 3);
        for (int i = 0; i < Blocks; ++i) __builtin_prefetch(bp + 256 + 64 * i, 0, 3);
    }
    // Block `Block` (counted from the current position) into int16 lanes:
    // the first block of a run starts the lanes with SMULL, the others add
    // with SMLAL. A's rows load first: clang keeps the panel loads in the
    // order written, and with B's first the bit-depth-7 tile of three rows
    // runs one register short.
    template<int Block, bool Opens>
    KOVA_S8_TILE_INLINE void Multiply(int16x8_t (&part)[R][4]) const {
        int8x16_t bv[4], av[R];
        LoadPanel<R * 16 * Block>(ap, av);
        LoadPanel<64 * Block>(bp, bv);
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) {
            KOVA_S8_UNROLL
            for (int c = 0; c < 4; ++c) {
                const int16x8_t low = Opens ? vmull_s8(vget_low_s8(av[r]), vget_low_s8(bv[c]))
                                            : vmlal_s8(part[r][c], vget_low_s8(av[r]), vget_low_s8(bv[c]));
                part[r][c] = vmlal_high_s8(low, av[r], bv[c]);
            }
        }
    }
    // Block `Block` straight into the int32 accumulators: each (row, column)
    // pair's int16 lanes are added pairwise as soon as they hold the block's
    // two products, so one work register per pair is in flight.
    template<int Block>
    KOVA_S8_TILE_INLINE void MultiplyAdd(int32x4_t (&acc)[R][4]) const {
        int8x16_t bv[4], av[R];
        LoadPanel<64 * Block>(bp, bv);
        LoadPanel<R * 16 * Block>(ap, av);
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) {
            // g++ would otherwise form every row's products before the first
            // SADALP and spill them.
            if (r > 0) OrderAfter(av[r], acc[r - 1]);
            KOVA_S8_UNROLL
            for (int c = 0; c < 4; ++c) {
                const int16x8_t p = vmlal_high_s8(vmull_s8(vget_low_s8(av[r]), vget_low_s8(bv[c])), av[r], bv[c]);
                acc[r][c] = vpadalq_s16(acc[r][c], p);
            }
        }
    }
    KOVA_S8_TILE_INLINE void Advance(int blocks) {
        ap += R * 16 * blocks;
        bp += 64 * blocks;
    }
};

template<int R>
KOVA_S8_TILE_INLINE void AddPairs(int32x4_t (&acc)[R][4], const int16x8_t (&part)[R][4]) {
    KOVA_S8_UNROLL
    for (int r = 0; r < R; ++r) {
        KOVA_S8_UNROLL
        for (int c = 0; c < 4; ++c) acc[r][c] = vpadalq_s16(acc[r][c], part[r][c]);
    }
}

// Bit depth 8: every product is below 16384 in magnitude, so an int16 lane
// holds the two of one block. The depth loop takes two blocks a turn, the
// second block's loads issued while the first multiplies; an odd last block
// follows the loop.
struct NeonKernel8 {
    static constexpr int Mb = 4;
    static constexpr int Nb = 4;
    static constexpr int Kb = 16;
    static constexpr bool kFourRowTiles = false;
    template<int BitDepth>
    using Int8Out = Int8Output<BitDepth>;

    template<int R>
    KOVA_S8_TILE_INLINE static void Tile(const signed char* a, const signed char* b, int depthBlocks,
                                         int32x4_t (&out)[R][1]) {
        int32x4_t acc[R][4];
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) {
            KOVA_S8_UNROLL
            for (int c = 0; c < 4; ++c) acc[r][c] = vdupq_n_s32(0);
        }
        NeonBlocks<R> blocks{a, b};
        for (int pairs = depthBlocks / 2; pairs > 0; --pairs) {
            blocks.template Prefetch<2>();
            blocks.template MultiplyAdd<0>(acc);
            EndDepthBlock(acc, blocks.ap, blocks.bp);
            blocks.template MultiplyAdd<1>(acc);
            blocks.Advance(2);
        }
        if (depthBlocks % 2 != 0) blocks.template MultiplyAdd<0>(acc);
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) out[r][0] = ReduceColumns(acc[r]);
    }
};

// Bit depth 7: every product is below 4096 in magnitude, so an int16 lane
// sums the eight products of a group of four blocks before one SADALP.
// After the groups, a pair of blocks when D mod 4 >= 2, then a single block
// when D is odd. Integer sums do not depend on their grouping as long as no
// int16 lane overflows, and the pair's lanes hold four products and the
// single block's two, fewer than a group's eight: a remainder of three
// blocks gives the same int32 sums as summing its six products in one run.
// The output stage clamps the int32 values first.
struct NeonKernel7 {
    static constexpr int Mb = 3;
    static constexpr int Nb = 4;
    static constexpr int Kb = 16;
    static constexpr bool kFourRowTiles = false;
    template<int BitDepth>
    using Int8Out = Int8Output<BitDepth, true>;

    template<int R>
    KOVA_S8_TILE_INLINE static void Tile(const signed char* a, const signed char* b, int depthBlocks,
                                         int32x4_t (&out)[R][1]) {
        int32x4_t acc[R][4];
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) {
            KOVA_S8_UNROLL
            for (int c = 0; c < 4; ++c) acc[r][c] = vdupq_n_s32(0);
        }
        NeonBlocks<R> blocks{a, b};
        for (int groups = depthBlocks / 4; groups > 0; --groups) {
            blocks.template Prefetch<4>();
            int16x8_t part[R][4];
            blocks.template Multiply<0, true>(part);
            EndDepthBlock(part, blocks.ap, blocks.bp);
            blocks.template Multiply<1, false>(part);
            EndDepthBlock(part, blocks.ap, blocks.bp);
            blocks.template Multiply<2, false>(part);
            EndDepthBlock(part, blocks.ap, blocks.bp);
            blocks.template Multiply<3, false>(part);
            AddPairs<R>(acc, part);
            blocks.Advance(4);
        }
        if (depthBlocks % 4 >= 2) {
            int16x8_t part[R][4];
            blocks.template Multiply<0, true>(part);
            EndDepthBlock(part, blocks.ap, blocks.bp);
            blocks.template Multiply<1, false>(part);
            AddPairs<R>(acc, part);
            blocks.Advance(2);
        }
        if (depthBlocks % 2 != 0) {
            int16x8_t part[R][4];
            blocks.template Multiply<0, true>(part);
            AddPairs<R>(acc, part);
        }
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) out[r][0] = ReduceColumns(acc[r]);
    }
};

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

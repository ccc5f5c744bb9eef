// The generic transpose against TensorOp's Transpose2D, bit for bit, over
// the shape cases, tile edges and element sizes.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "PP/ArmPP/ArmPPTester.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/ToTranspose.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"

namespace kova {
namespace arm_blas_transpose_test {

struct TransposeCase {
    int M, N;
    int ldaPad, ldcPad; // in elements
};

// Transposes random bytes with the given strides and checks every
// destination byte: transposed elements equal the reference, the gaps
// between destination rows keep their fill, nothing outside is written.
void CheckTranspose(const TransposeCase& t, int elemSize, int threads) {
    uarm::ExecutionContext ctx;
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(std::max(threads, 1));
    const int lda = t.N + t.ldaPad, ldc = t.M + t.ldcPad;
    std::mt19937 rng(t.M * 131 + t.N + elemSize);
    std::vector<uint8_t> a(static_cast<size_t>(std::max(t.M, 1)) * lda * elemSize);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    test::GuardedBuffer<uint8_t> c(static_cast<size_t>(t.N) * ldc * elemSize, 0xA5);
    uarm::ArmBLASTransposeMatrix(ctx, t.M, t.N, a.data(), lda * elemSize, c.data(), ldc * elemSize, elemSize, threads);
    std::vector<uint8_t> want(c.size(), 0xA5);
    if (t.M > 0 && t.N > 0) {
        ASSERT_TRUE(Transpose2D(want.data(), ldc, a.data(), lda, 1, t.M, t.N, static_cast<size_t>(elemSize)));
    }
    ASSERT_TRUE(c.GuardsIntact("C")) << t.M << " x " << t.N << ", size " << elemSize;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(c[i], want[i]) << t.M << " x " << t.N << " lda " << lda << " ldc " << ldc << ", size " << elemSize
                                 << ", threads " << threads << ": byte " << i;
}

std::vector<TransposeCase> ShapeCases() {
    return {
        {0, 5, 0, 0},   {5, 0, 0, 0},   {1, 7, 0, 0},   {1, 7, 2, 3},   {2, 9, 1, 0},   {2, 9, 0, 1},
        {3, 21, 2, 0},  {3, 21, 0, 2},  {11, 1, 0, 0},  {11, 1, 3, 2},  {37, 2, 0, 0},  {37, 2, 0, 5},
        {41, 3, 0, 1},  {41, 3, 2, 0},  {5, 4, 0, 0},   {4, 5, 3, 7},   {17, 19, 0, 0}, {64, 64, 0, 0},
        {65, 64, 0, 0}, {33, 40, 0, 0}, {40, 50, 5, 3}, {9, 130, 1, 2},
    };
}

TEST(ArmBLASTranspose, ShapeCasesEverySizeMatchTheReference) {
    for (int elemSize : {1, 2, 4, 8})
        for (const auto& t : ShapeCases()) CheckTranspose(t, elemSize, 1);
}

// Odd sizes with row strides of a power of two (256 and 1024 elements, so
// 256 to 8192 bytes): full tiles go through the line buffer, partial ones
// straight to C, and the gaps between rows must keep their fill.
TEST(ArmBLASTranspose, PowerOfTwoStridesAndOddSizesMatchTheReference) {
    for (int elemSize : {1, 2, 4, 8}) {
        for (const auto& mn : {std::pair<int, int>{67, 45}, {129, 131}, {64, 64}, {96, 160}, {255, 17}, {17, 255}}) {
            const int M = mn.first, N = mn.second;
            CheckTranspose({M, N, 256 - N, 256 - M}, elemSize, 1);
        }
        CheckTranspose({130, 70, 1024 - 70, 1024 - 130}, elemSize, 1);
        CheckTranspose({70, 130, 1024 - 130, 0}, elemSize, 1);
    }
}

TEST(ArmBLASTranspose, ThreadedTilesMatchTheReference) {
    const int saved = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    for (int elemSize : {1, 2, 4, 8}) {
        CheckTranspose({100, 100, 0, 0}, elemSize, 4);
        CheckTranspose({130, 67, 3, 1}, elemSize, 2);
    }
    KvParallel::SetMaxParallelThreadCount(saved);
}

TEST(ArmBLASTranspose, ThreadDecisionFollowsBytesMoved) {
    // 40 x 50 fp32 moves 16,000 bytes: the calling thread alone; 100 x 100
    // moves 80,000: the thread count stays.
    EXPECT_EQ(uarm::ArmBLASTransposeThreadCount(40, 50, 4, 8), 1);
    EXPECT_EQ(uarm::ArmBLASTransposeThreadCount(100, 100, 4, 8), 8);
    EXPECT_EQ(uarm::ArmBLASTransposeThreadCount(100, 100, 4, 1), 1);
}

TEST(ArmBLASTranspose, NaNPayloadsAreKept) {
    uarm::ExecutionContext ctx;
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(1);
    const uint32_t payloads[] = {0x7fc00001u, 0xffa5a5a5u, 0x7f800001u, 0x7fffffffu};
    for (const TransposeCase t : {TransposeCase{2, 6, 0, 0}, TransposeCase{6, 2, 0, 0}, TransposeCase{20, 18, 0, 0}}) {
        std::vector<uint32_t> a(t.M * t.N), c(t.M * t.N);
        for (size_t i = 0; i < a.size(); ++i) a[i] = payloads[i % 4] ^ static_cast<uint32_t>(i << 4);
        uarm::ArmBLASTransposeMatrix(ctx, t.M, t.N, a.data(), 4 * t.N, c.data(), 4 * t.M, 4, 1);
        for (int i = 0; i < t.M; ++i)
            for (int j = 0; j < t.N; ++j) ASSERT_EQ(c[j * t.M + i], a[i * t.N + j]);
    }
}

using ArmBLASTransposeDeathTest = ::testing::Test;

TEST(ArmBLASTransposeDeathTest, ContractViolations) {
    uarm::ExecutionContext ctx;
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(1);
    std::vector<uint8_t> a(256), c(256);
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 4, 4, a.data(), 16, a.data(), 16, 4, 1), "a != c");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 0, 4, a.data(), 16, a.data(), 16, 4, 1), "a != c");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 4, 0, a.data(), 16, a.data(), 16, 1, 1), "a != c");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 1, 1, a.data(), 6, c.data(), 16, 4, 1),
                            "ldaInBytes % elemSize == 0");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 1, 1, a.data(), 16, c.data(), 6, 4, 1),
                            "ldcInBytes % elemSize == 0");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 2, 2, a.data(), 6, c.data(), 6, 3, 1), "false");
}

} // namespace arm_blas_transpose_test
} // namespace kova

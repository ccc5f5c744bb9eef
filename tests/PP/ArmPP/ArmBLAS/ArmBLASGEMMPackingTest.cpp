// Panel formats of the 4x16x4 fp32 kernel, byte by byte.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace arm_blas_gemm_packing_test {

using test::SameBits;
using uarm::fp32::ImplArmBLASGEMMPackingA;
using uarm::fp32::ImplArmBLASGEMMPackingB;
using uarm::fp32::ImplArmBLASGEMMUnpackingC;
using PackA = ImplArmBLASGEMMPackingA<4, 4>;
using PackB = ImplArmBLASGEMMPackingB<4, 16>;
using UnpackC = ImplArmBLASGEMMUnpackingC<4, 16>;

// Element (r, c) = 100 r + c + 1, never zero, so padding is visible.
std::vector<float> Numbered(int rows, int cols, int ld) {
    std::vector<float> v(static_cast<size_t>(rows) * ld, -1.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) v[static_cast<size_t>(r) * ld + c] = 100.0f * r + c + 1;
    return v;
}

TEST(ArmBLASGEMMPacking, ASpillRowsCopyFirstRowAndDepthIsZeroPadded) {
    // m 5, k 6: the second row block holds row 4 in all four positions;
    // depth 6 and 7 are +0.0.
    const int m = 5, k = 6, lda = 9;
    const auto a = Numbered(m, k, lda);
    const float sentinel = 12345.0f;
    std::vector<float> dst(16 * 2 * 2 + 16, sentinel);
    PackA::Invoke(dst.data(), 2, 2, a.data(), m, k, lda);
    for (int r = 0; r < 2; ++r) {
        for (int d = 0; d < 8; ++d) {
            for (int i = 0; i < 4; ++i) {
                const int row = 4 * r + i < m ? 4 * r + i : 4 * r;
                const float want = d < k ? a[static_cast<size_t>(row) * lda + d] : 0.0f;
                EXPECT_TRUE(SameBits(dst[32 * r + 4 * d + i], want)) << "block " << r << " depth " << d << " row " << i;
            }
        }
    }
    EXPECT_EQ(dst[64], sentinel) << "written past the panels";
}

TEST(ArmBLASGEMMPacking, ADepthStepsOfSixteenFourAndOne) {
    // k through the steps of 16 depth values, of 4 and single values (16,
    // 19, 21, 35, 36), with and without spill rows (m 3, 4, 7).
    for (const int m : {3, 4, 7}) {
        for (const int k : {3, 4, 16, 19, 21, 35, 36}) {
            const int lda = k + 3, kBlocks = (k + 3) / 4, mBlocks = (m + 3) / 4;
            const auto a = Numbered(m, k, lda);
            const float sentinel = 12345.0f;
            std::vector<float> dst(static_cast<size_t>(16) * kBlocks * mBlocks + 16, sentinel);
            PackA::Invoke(dst.data(), mBlocks, kBlocks, a.data(), m, k, lda);
            for (int r = 0; r < mBlocks; ++r)
                for (int d = 0; d < 4 * kBlocks; ++d)
                    for (int i = 0; i < 4; ++i) {
                        const int row = 4 * r + i < m ? 4 * r + i : 4 * r;
                        const float want = d < k ? a[static_cast<size_t>(row) * lda + d] : 0.0f;
                        ASSERT_TRUE(SameBits(dst[16 * kBlocks * r + 4 * d + i], want))
                            << "m " << m << " k " << k << " block " << r << " depth " << d << " row " << i;
                    }
            EXPECT_EQ(dst[static_cast<size_t>(16) * kBlocks * mBlocks], sentinel) << "m " << m << " k " << k;
        }
    }
}

TEST(ArmBLASGEMMPacking, BColumnBlocksAreZeroPadded) {
    struct Case {
        int n, k;
    };
    // n 20 (a partial second block); n 130 at k 3 (eight blocks at once, then
    // a block of 2 columns, every block 4 depth rows, the last +0.0); n 300
    // at k 9 (two groups of eight blocks, two single blocks, one of 12
    // columns; depth rows four at a time, then one).
    for (const Case c : {Case{20, 6}, Case{130, 3}, Case{0, 5}, Case{300, 9}}) {
        const int ldb = c.n + 5;
        const auto b = Numbered(c.k, c.n, ldb);
        const int kBlocks = (c.k + 3) / 4, nBlocks = (c.n + 15) / 16;
        const float sentinel = 12345.0f;
        std::vector<float> dst(static_cast<size_t>(64) * kBlocks * nBlocks + 16, sentinel);
        PackB::Invoke(dst.data(), kBlocks, 999, b.data(), c.k, c.n, ldb);
        for (int j = 0; j < nBlocks; ++j)
            for (int d = 0; d < 4 * kBlocks; ++d)
                for (int col = 0; col < 16; ++col) {
                    const bool inside = d < c.k && 16 * j + col < c.n;
                    const float want = inside ? b[static_cast<size_t>(d) * ldb + 16 * j + col] : 0.0f;
                    EXPECT_TRUE(SameBits(dst[64 * kBlocks * j + 16 * d + col], want))
                        << "n " << c.n << " block " << j << " depth " << d << " column " << col;
                }
        EXPECT_EQ(dst[static_cast<size_t>(64) * kBlocks * nBlocks], sentinel) << "n " << c.n;
    }
}

TEST(ArmBLASGEMMPacking, BPanelsOfFourColumns) {
    // cols 10: two whole panels and one of 2 columns, lanes 2 and 3 +0.0;
    // ld past cols; panelRows past rows leaves each panel's spare rows as
    // they were.
    struct Case {
        int rows, cols, ld, panelRows;
    };
    for (const Case c : {Case{9, 10, 13, 9}, Case{1, 4, 4, 1}, Case{3, 3, 3, 5}, Case{2, 0, 1, 2}}) {
        const auto b = Numbered(c.rows, c.cols, c.ld);
        const int panels = (c.cols + 3) / 4;
        const float sentinel = 12345.0f;
        std::vector<float> dst(static_cast<size_t>(4) * c.panelRows * panels + 8, sentinel);
        ImplArmBLASGEMMPackingB<1, 4>::Invoke(dst.data(), c.panelRows, 999, b.data(), c.rows, c.cols, c.ld);
        for (int p = 0; p < panels; ++p)
            for (int k = 0; k < c.panelRows; ++k)
                for (int lane = 0; lane < 4; ++lane) {
                    const int col = 4 * p + lane;
                    const float want = k >= c.rows    ? sentinel
                                       : col < c.cols ? b[static_cast<size_t>(k) * c.ld + col]
                                                      : 0.0f;
                    EXPECT_TRUE(SameBits(dst[(static_cast<size_t>(p) * c.panelRows + k) * 4 + lane], want))
                        << "cols " << c.cols << " panel " << p << " row " << k << " lane " << lane;
                }
        EXPECT_EQ(dst[static_cast<size_t>(4) * c.panelRows * panels], sentinel) << "cols " << c.cols;
    }
}

TEST(ArmBLASGEMMPacking, BPanelsOfEightColumns) {
    // cols 64 and 72: one group of eight panels, then (72) a single one;
    // 5 and 13: a partial panel, lanes past cols +0.0. Source columns past
    // cols hold NaN and the last row ends the allocation, so a read past
    // column cols - 1 shows as a NaN (or to the address checker).
    struct Case {
        int rows, cols, ld;
    };
    for (const Case c : {Case{7, 5, 5}, Case{3, 13, 16}, Case{9, 64, 70}, Case{4, 72, 72}, Case{2, 72, 75}}) {
        std::vector<float> b(static_cast<size_t>(c.rows - 1) * c.ld + c.cols, std::nanf(""));
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col) b[static_cast<size_t>(r) * c.ld + col] = 100.0f * r + col + 1;
        const int panels = (c.cols + 7) / 8;
        const float sentinel = 12345.0f;
        std::vector<float> dst(static_cast<size_t>(8) * c.rows * panels + 8, sentinel);
        ImplArmBLASGEMMPackingB<1, 8>::Invoke(dst.data(), c.rows, 999, b.data(), c.rows, c.cols, c.ld);
        for (int p = 0; p < panels; ++p)
            for (int k = 0; k < c.rows; ++k)
                for (int lane = 0; lane < 8; ++lane) {
                    const int col = 8 * p + lane;
                    const float want = col < c.cols ? 100.0f * k + col + 1 : 0.0f;
                    EXPECT_TRUE(SameBits(dst[(static_cast<size_t>(p) * c.rows + k) * 8 + lane], want))
                        << "cols " << c.cols << " panel " << p << " row " << k << " lane " << lane;
                }
        EXPECT_EQ(dst[static_cast<size_t>(8) * c.rows * panels], sentinel) << "cols " << c.cols;
    }
}

TEST(ArmBLASGEMMPacking, UnpackCSpillsRowsPastMAndKeepsColumnsPastN) {
    struct Case {
        int m, n;
    };
    // m 6: rows 6 and 7 land in the spill row; n 17: one whole tile and one
    // column of the second.
    for (const Case c : {Case{6, 17}, Case{6, 32}, Case{3, 5}}) {
        const int mBlocks = (c.m + 3) / 4, nBlocks = (c.n + 15) / 16, ldc = c.n + 3;
        std::vector<float> src(static_cast<size_t>(64) * mBlocks * nBlocks);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i + 1);
        const float kept = -5.0f;
        std::vector<float> dst(static_cast<size_t>(4 * mBlocks) * ldc, kept), tmp(c.n, kept);
        UnpackC::Invoke(src.data(), mBlocks, nBlocks, dst.data(), c.m, c.n, ldc, tmp.data(), c.n);
        for (int r = 0; r < 4 * mBlocks; ++r)
            for (int col = 0; col < ldc; ++col) {
                const bool inside = r < c.m && col < c.n;
                const float want = inside ? src[64 * ((r / 4) * nBlocks + col / 16) + 16 * (r % 4) + col % 16] : kept;
                EXPECT_EQ(dst[static_cast<size_t>(r) * ldc + col], want)
                    << "m " << c.m << " row " << r << " col " << col;
            }
        if (c.m % 4 != 0) {
            // The last spilled row (row 4·mBlocks − 1) is what the spill row keeps.
            const int r = 4 * mBlocks - 1;
            for (int col = 0; col < c.n; ++col)
                EXPECT_EQ(tmp[col], src[64 * ((r / 4) * nBlocks + col / 16) + 16 * (r % 4) + col % 16]);
        }
    }
}

using ArmBLASGEMMPackingDeathTest = ::testing::Test;

TEST(ArmBLASGEMMPackingDeathTest, ShortSpillRowIsCheckedFirst) {
    std::vector<float> src(64), dst(64), tmp(16);
    // m a multiple of 4: nothing would spill, the check still fires.
    KV_EXPECT_CHECK_FAILURE(UnpackC::Invoke(src.data(), 1, 1, dst.data(), 4, 16, 16, tmp.data(), 15), "tmpSize >= n");
    KV_EXPECT_CHECK_FAILURE(UnpackC::Invoke(src.data(), 0, 1, dst.data(), 0, 16, 16, tmp.data(), 15), "tmpSize >= n");
}

TEST(ArmBLASGEMMPackingDeathTest, RowBlockWithoutValidRow) {
    std::vector<float> a(64), dst(256), tmp(16);
    KV_EXPECT_CHECK_FAILURE(PackA::Invoke(dst.data(), 2, 1, a.data(), 4, 4, 4), "false");
    KV_EXPECT_CHECK_FAILURE(UnpackC::Invoke(dst.data(), 2, 1, a.data(), 4, 16, 16, tmp.data(), 16), "false");
}

} // namespace arm_blas_gemm_packing_test
} // namespace kova

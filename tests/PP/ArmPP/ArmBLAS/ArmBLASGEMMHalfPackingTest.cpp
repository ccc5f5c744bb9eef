// Panel formats of the 12x16 fp16 kernel, half by half: the packed A
// sections, the zero-filled last B panel and the C block copies. Pure data
// movement: these run on every processor.

#include <gtest/gtest.h>

#include <vector>

#include "ArmBLASGEMMTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_blas_gemm_half_packing_test {

using test::Half;
using PackA12 = uarm::fp16::ImplArmBLASGEMMPackingA<12>;
using PackA4 = uarm::fp16::ImplArmBLASGEMMPackingA<4>;
using HalfPackB = uarm::fp16::ImplArmBLASGEMMPackingB<16>;
using PackCBlock = uarm::fp16::ImplArmBLASGEMMPackingCBlock<16>;
using UnpackCBlock = uarm::fp16::ImplArmBLASGEMMUnpackingCBlock<16>;

// Element (r, c) has bits 1000 r + c + 1: distinct, never zero, so a
// misplaced element or a missing zero shows.
std::vector<Half> NumberedHalves(int rows, int cols, int ld) {
    std::vector<Half> v(static_cast<size_t>(std::max(rows, 1)) * std::max(ld, 1), Half::FromBits(0xFFFF));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) v[static_cast<size_t>(r) * ld + c] = Half::FromBits(uint16_t(1000 * r + c + 1));
    return v;
}

// The packed A block spelled out: 12-row bands, then up to two 4-row bands,
// then single rows.
std::vector<uint16_t> ExpectedPackedA(const std::vector<Half>& a, int m, int k, int lda, bool twelveRowBands) {
    std::vector<uint16_t> out;
    int r = 0;
    auto band = [&](int rows) {
        for (int p = 0; p < k; ++p)
            for (int i = 0; i < rows; ++i) out.push_back(a[static_cast<size_t>(r + i) * lda + p].Bits());
        r += rows;
    };
    while (twelveRowBands && m - r >= 12) band(12);
    while (m - r >= 4) band(4);
    while (r < m) band(1);
    return out;
}

TEST(ArmBLASGEMMHalfPacking, ABlockSectionsHoldExactlyMTimesK) {
    // m 12, 16, 20, 24 (bands of 12 and 4), 23 and 11 (every section kind), 3
    // (single rows: a plain copy); k around the groups of 8 and the group of
    // 4 (4, 5, 12, 13: a group of 4 with and without single steps after it;
    // 21: a single row's run of 16); k 0 packs nothing.
    for (int m : {3, 11, 12, 16, 20, 23, 24}) {
        for (int k : {0, 1, 3, 4, 5, 7, 8, 12, 13, 21}) {
            const int lda = k + 5;
            const auto a = NumberedHalves(m, k, lda);
            const auto want = ExpectedPackedA(a, m, k, lda, true);
            ASSERT_EQ(want.size(), size_t(m) * k);
            test::GuardedBuffer<Half> dst(size_t(m) * k, Half::FromBits(0x7777));
            PackA12::Invoke(dst.data(), a.data(), m, k, lda);
            EXPECT_TRUE(dst.GuardsIntact("packed A")) << "m " << m << " k " << k;
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(dst[i].Bits(), want[i]) << "m " << m << " k " << k << " element " << i;
            if (m < 4) {
                // Single rows only: each row's k values in order.
                for (int r = 0; r < m; ++r)
                    for (int p = 0; p < k; ++p) ASSERT_EQ(dst[size_t(r) * k + p].Bits(), a[size_t(r) * lda + p].Bits());
            }
        }
    }
}

TEST(ArmBLASGEMMHalfPacking, FourRowPackerTakesNoTwelveRowBand) {
    // The packer of the rows after the 12-row bands: 4-row bands (groups of
    // 8, then 4, then single steps), then rows (runs of 16, then singles).
    for (int m : {1, 4, 7, 11, 16}) {
        for (int k : {4, 5, 9, 12, 13, 19}) {
            const int lda = k + 2;
            const auto a = NumberedHalves(m, k, lda);
            const auto want = ExpectedPackedA(a, m, k, lda, false);
            test::GuardedBuffer<Half> dst(size_t(m) * k);
            PackA4::Invoke(dst.data(), a.data(), m, k, lda);
            EXPECT_TRUE(dst.GuardsIntact("packed A"));
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(dst[i].Bits(), want[i]) << "m " << m << " k " << k << " element " << i;
        }
    }
}

TEST(ArmBLASGEMMHalfPacking, BPanelsAreSixteenWideWithTheLastZeroFilled) {
    // n a multiple of 16 (no zeros), 1 to 15 (one panel), 16q + r.
    for (int n : {16, 32, 1, 7, 15, 20, 37}) {
        for (int k : {0, 1, 3, 9}) {
            const int ldb = n + 3;
            const auto b = NumberedHalves(k, n, ldb);
            const int panels = (n + 15) / 16;
            test::GuardedBuffer<Half> dst(size_t(16) * k * panels, Half::FromBits(0x7777));
            HalfPackB::Invoke(dst.data(), b.data(), k, n, ldb);
            EXPECT_TRUE(dst.GuardsIntact("packed B")) << "n " << n << " k " << k;
            for (int q = 0; q < panels; ++q)
                for (int p = 0; p < k; ++p)
                    for (int c = 0; c < 16; ++c) {
                        const int col = 16 * q + c;
                        const uint16_t want = col < n ? b[size_t(p) * ldb + col].Bits() : uint16_t(0);
                        ASSERT_EQ(dst[size_t(16) * k * q + 16 * p + c].Bits(), want)
                            << "n " << n << " k " << k << " panel " << q << " depth " << p << " column " << c;
                    }
        }
    }
}

TEST(ArmBLASGEMMHalfPacking, CBlockCopiesTouchOnlyTheirColumns) {
    // cols 1, 5, 16 and 20 (acts as 16): C around the copied columns and the
    // block's other columns keep what they held.
    for (int cols : {1, 5, 16, 20}) {
        for (int rows : {1, 4, 12}) {
            const int ldc = 23;
            const auto c = NumberedHalves(rows, ldc, ldc);
            std::vector<Half> block(12 * 16, Half::FromBits(0x5555));
            PackCBlock::Invoke(block.data(), c.data(), rows, cols, ldc);
            const int copied = std::min(cols, 16);
            for (int r = 0; r < 12; ++r)
                for (int j = 0; j < 16; ++j) {
                    const uint16_t want = r < rows && j < copied ? c[size_t(r) * ldc + j].Bits() : uint16_t(0x5555);
                    ASSERT_EQ(block[16 * r + j].Bits(), want) << "cols " << cols << " rows " << rows;
                }
            // Back into a C of sentinels: only the first `copied` columns change.
            test::GuardedBuffer<Half> out(size_t(rows) * ldc, Half::FromBits(0x6666));
            UnpackCBlock::Invoke(block.data(), out.data(), rows, cols, ldc);
            EXPECT_TRUE(out.GuardsIntact("C"));
            for (int r = 0; r < rows; ++r)
                for (int j = 0; j < ldc; ++j) {
                    const uint16_t want = j < copied ? c[size_t(r) * ldc + j].Bits() : uint16_t(0x6666);
                    ASSERT_EQ(out[size_t(r) * ldc + j].Bits(), want) << "cols " << cols << " rows " << rows;
                }
        }
    }
}

} // namespace arm_blas_gemm_half_packing_test
} // namespace kova

// The int8 panel formats byte for byte: every packer against the element
// offset formula of its format, written out independently here.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_int8_packing_test {

using PackAFn = std::function<void(bool, signed char*, const signed char*, int, int, int, signed char)>;
using PackBFn = std::function<void(signed char*, const signed char*, int, int, int)>;

// Pairs a panel shape with its A packer, whose arguments are the prefetch flag, destination,
// source, rows, depth, lda and pad value.
struct PackerA {
    int mb, kb;
    PackAFn fn;
};

// The four (Mb, Kb) shapes the macro kernels report: 8×8, 12×4, 4×16 and 3×16.
std::vector<PackerA> APackers() {
    using namespace uarm::s8;
    return {{8, 8, ImplArmBLASGEMMPackingA<8, 8>::Invoke},
            {12, 4, ImplArmBLASGEMMPackingA<12, 4>::Invoke},
            {4, 16, ImplArmBLASGEMMPackingA<4, 16>::Invoke},
            {3, 16, ImplArmBLASGEMMPackingA<3, 16>::Invoke}};
}

// The panel (first row, rows) that holds row m: full Mb panels, then 4-row
// panels (Mb 8 and 12 only), then single rows.
void PanelOf(int m, int rowsTotal, int mb, int& r0, int& rows) {
    // Rows covered by whole Mb panels: for example, 23 rows with Mb 12 give 12.
    const int full = rowsTotal / mb * mb;
    if (m < full) {
        r0 = m / mb * mb;
        rows = mb;
        return;
    }
    int fours = 0;
    // Only Mb 8 and 12 take 4-row panels: 23 rows with Mb 12 leave 11 rows, which make two 4-row
    // panels (12 and 16), leaving rows 20 to 22.
    if (mb == 8 || mb == 12) fours = (rowsTotal - full) / 4 * 4;
    if (m < full + fours) {
        r0 = full + (m - full) / 4 * 4;
        rows = 4;
        return;
    }
    // Each row left over forms its own one-row panel.
    r0 = m;
    rows = 1;
}

std::vector<signed char> ExpectedA(const std::vector<signed char>& src, int m, int k, int lda, int mb, int kb,
                                   signed char pad) {
    // Depth rounds up to whole Kb blocks: k 17 with Kb 16 gives 32.
    const int kp = (k + kb - 1) / kb * kb;
    // Every row takes kp bytes whatever its grouping, so the packed size is m·kp.
    std::vector<signed char> want(static_cast<size_t>(m) * kp);
    for (int i = 0; i < m; ++i) {
        int r0, rows;
        PanelOf(i, m, mb, r0, rows);
        for (int d = 0; d < kp; ++d) {
            // A panel starts at r0·kp; inside it, each depth block holds rows·Kb bytes, row by
            // row, Kb bytes per row. Example: Mb 12, r0 0, row 2, depth 5, Kb 4 gives 1·48 + 2·4 +
            // 1 = 57. Depth at or past k takes the pad value.
            want[static_cast<size_t>(r0) * kp + (d / kb) * rows * kb + (i - r0) * kb + d % kb] =
                d < k ? src[static_cast<size_t>(i) * lda + d] : pad;
        }
    }
    return want;
}

// Seeded bytes over the whole signed char range, so the same seed gives the same bytes on every
// run.
std::vector<signed char> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-128, 127);
    std::vector<signed char> v(n);
    for (auto& x : v) x = static_cast<signed char>(dist(rng));
    return v;
}

TEST(ArmBLASGEMMInt8PackingTest, PackedAFollowsThePanelFormula) {
    // Each pair is {m, k}.
    const int shapes[][2] = {{7, 5}, {23, 17}, {5, 33}, {1, 1}, {16, 16}, {13, 9}, {12, 4}, {3, 64}};
    for (const PackerA& p : APackers()) {
        for (const auto& s : shapes) {
            // lda is k + 3, so a packer that used k as the row stride would produce wrong bytes.
            const int m = s[0], k = s[1], lda = k + 3;
            const auto src = RandomBytes(static_cast<size_t>(m) * lda, 11u * m + k);
            const int kp = (k + p.kb - 1) / p.kb * p.kb;
            // 16 bytes of 77 past m·kp catch any write beyond the packed size.
            std::vector<signed char> got(static_cast<size_t>(m) * kp + 16, 77);
            p.fn(false, got.data(), src.data(), m, k, lda, -128);
            const auto want = ExpectedA(src, m, k, lda, p.mb, p.kb, -128);
            for (size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(got[i], want[i])
                    << "byte " << i << ", Mb " << p.mb << ", Kb " << p.kb << ", m " << m << ", k " << k;
            }
            for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 77) << "written past M x Kp";
        }
    }
}

// The worked groupings: M 7 with Mb 8 is a 4-row panel and three single
// rows; M 23 with Mb 12 is 12 + 4 + 4 + 1 + 1 + 1; M 5 with Mb 3 is 3 + 1 + 1.
TEST(ArmBLASGEMMInt8PackingTest, RowGroupingOfTheWorkedExamples) {
    struct Case {
        int mb, m;
        std::vector<int> starts;
    };
    // starts lists the first row of every panel the grouping should produce.
    const Case cases[] = {{8, 7, {0, 4, 5, 6}}, {12, 23, {0, 12, 16, 20, 21, 22}}, {3, 5, {0, 3, 4}}};
    for (const Case& c : cases) {
        std::vector<int> starts;
        for (int i = 0; i < c.m; ++i) {
            int r0, rows;
            PanelOf(i, c.m, c.mb, r0, rows);
            // A row starts a panel exactly when PanelOf reports r0 equal to that row.
            if (r0 == i) starts.push_back(i);
        }
        EXPECT_EQ(starts, c.starts) << "Mb " << c.mb << ", M " << c.m;
    }
    // And the packer agrees: with K = 1 and Kb 16, row i's value sits at the
    // first byte of its slot: panel start r0·16 + (i − r0)·16 = 16·i.
    std::vector<signed char> src = {1, 2, 3, 4, 5};
    std::vector<signed char> dst(5 * 16, 9);
    // Mb 3, Kb 16, five rows, depth 1 and lda 1, with pad -128.
    uarm::s8::ImplArmBLASGEMMPackingA<3, 16>::Invoke(false, dst.data(), src.data(), 5, 1, 1, -128);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dst[16 * i], i + 1);
        for (int t = 1; t < 16; ++t) EXPECT_EQ(dst[16 * i + t], -128) << "pad of row " << i;
    }
}

TEST(ArmBLASGEMMInt8PackingTest, PadOnlyFillsTheDepthTailAndPrefetchNeverChangesBytes) {
    for (const PackerA& p : APackers()) {
        const int m = 13, k = 37;
        // Two strides, one of them a power of two.
        for (const int lda : {1023, 1024}) {
            const auto src = RandomBytes(static_cast<size_t>(m) * lda, 5u + lda);
            const int kp = (k + p.kb - 1) / p.kb * p.kb;
            std::vector<signed char> low(m * kp), zero(m * kp), fetched(m * kp);
            p.fn(false, low.data(), src.data(), m, k, lda, -128);
            p.fn(false, zero.data(), src.data(), m, k, lda, 0);
            // The same pack with prefetch on must match the bytes packed with it off.
            p.fn(true, fetched.data(), src.data(), m, k, lda, -128);
            EXPECT_EQ(fetched, low) << "prefetch changed the bytes, Mb " << p.mb << ", lda " << lda;
            const auto wantLow = ExpectedA(src, m, k, lda, p.mb, p.kb, -128);
            const auto wantZero = ExpectedA(src, m, k, lda, p.mb, p.kb, 0);
            // Both pads match their formulas, so the pad value reaches only the depth tail.
            EXPECT_EQ(low, wantLow);
            EXPECT_EQ(zero, wantZero);
        }
    }
}

// Every piece a packer moves: depths that end on a whole piece of 16, on a
// piece of 8, in a remainder of bytes, or in both, for every row grouping.
TEST(ArmBLASGEMMInt8PackingTest, PackedAAtEveryPieceAndRowEdge) {
    // Depths on each side of multiples of 4, 8, 16 and 64.
    const int depths[] = {1, 4, 7, 8, 9, 12, 15, 16, 17, 24, 31, 33, 40, 63, 64, 65, 100, 129};
    const int rows[] = {1, 3, 4, 5, 8, 12, 13, 23};
    for (const PackerA& p : APackers()) {
        for (const int k : depths) {
            for (const int m : rows) {
                const int lda = k + 1;
                const auto src = RandomBytes(static_cast<size_t>(m) * lda, 3u * m + 7u * k);
                const int kp = (k + p.kb - 1) / p.kb * p.kb;
                std::vector<signed char> got(static_cast<size_t>(m) * kp + 16, 77);
                // Pad 5 is neither zero nor the guard value, so tail bytes written with the wrong
                // value show up.
                p.fn(false, got.data(), src.data(), m, k, lda, 5);
                const auto want = ExpectedA(src, m, k, lda, p.mb, p.kb, 5);
                // std::equal compares only the first m·kp bytes; the guard bytes are checked on
                // the next line.
                ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
                    << "Mb " << p.mb << ", Kb " << p.kb << ", m " << m << ", k " << k;
                for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 77) << "written past M x Kp";
            }
        }
    }
}

// With the flag the full panels go through the depth in pieces of 64 with
// prefetches ahead of the source rows: deep rows, wide strides, the same
// bytes as without the flag and as the formula.
TEST(ArmBLASGEMMInt8PackingTest, PrefetchNeverChangesBytesOnDeepRows) {
    const int depths[] = {64, 100, 127, 128, 200, 257};
    for (const PackerA& p : APackers()) {
        // 2·Mb + 5 rows give two full panels plus a remainder, read with a 1024-byte stride.
        const int m = 2 * p.mb + 5, lda = 1024;
        for (const int k : depths) {
            const auto src = RandomBytes(static_cast<size_t>(m) * lda, 17u + k);
            const int kp = (k + p.kb - 1) / p.kb * p.kb;
            std::vector<signed char> plain(static_cast<size_t>(m) * kp), fetched(plain.size());
            p.fn(false, plain.data(), src.data(), m, k, lda, -128);
            p.fn(true, fetched.data(), src.data(), m, k, lda, -128);
            EXPECT_EQ(fetched, plain) << "prefetch changed the bytes, Mb " << p.mb << ", k " << k;
            EXPECT_EQ(plain, ExpectedA(src, m, k, lda, p.mb, p.kb, -128)) << "Mb " << p.mb << ", k " << k;
        }
    }
}

// Pairs (Kb, Nb) with its B packer, whose arguments are destination, source, depth, columns and
// ldb.
struct PackerB {
    int kb, nb;
    PackBFn fn;
};

// The three B formats: 8×8, 4×8 and 16×4.
std::vector<PackerB> BPackers() {
    using namespace uarm::s8;
    return {{8, 8, ImplArmBLASGEMMPackingB<8, 8>::Invoke},
            {4, 8, ImplArmBLASGEMMPackingB<4, 8>::Invoke},
            {16, 4, ImplArmBLASGEMMPackingB<16, 4>::Invoke}};
}

// N = 1 leaves the rest of the one panel zero; 16, 17, 31 and 33 columns
// take whole strips of 16 and edge strips; K = 1, 9, 17 end inside a block
// of every depth size.
TEST(ArmBLASGEMMInt8PackingTest, PackedBFollowsThePanelFormula) {
    // Each pair is {k, n}.
    const int shapes[][2] = {{1, 1},   {1, 9},  {17, 1},  {9, 1},   {9, 13}, {64, 16}, {5, 3},
                             {16, 16}, {8, 17}, {17, 31}, {33, 33}, {4, 48}, {31, 20}};
    for (const PackerB& p : BPackers()) {
        for (const auto& s : shapes) {
            const int k = s[0], n = s[1], ldb = n + 2;
            const auto src = RandomBytes(static_cast<size_t>(k) * ldb, 7u * k + n);
            const int kp = (k + p.kb - 1) / p.kb * p.kb, np = (n + p.nb - 1) / p.nb * p.nb;
            // Eight guard bytes of 55 sit past np·kp.
            std::vector<signed char> got(static_cast<size_t>(np) * kp + 8, 55);
            p.fn(got.data(), src.data(), k, n, ldb);
            for (int j = 0; j < np; ++j) {
                for (int d = 0; d < kp; ++d) {
                    // A column panel j/Nb starts at (j/Nb)·Nb·kp; inside it, each depth block
                    // holds Nb·Kb bytes, column by column, Kb bytes per column. Example: Kb 4, Nb
                    // 8, kp 12, column 9, depth 5 gives 96 + 32 + 4 + 1 = 133.
                    const size_t at = static_cast<size_t>(j / p.nb) * p.nb * kp + (d / p.kb) * p.nb * p.kb +
                                      (j % p.nb) * p.kb + d % p.kb;
                    // Columns past n and depth past k must be zero, unlike A's tail, which takes
                    // the pad value.
                    const int want = (j < n && d < k) ? src[static_cast<size_t>(d) * ldb + j] : 0;
                    ASSERT_EQ(got[at], want) << "(k " << d << ", n " << j << "), Kb " << p.kb << ", Nb " << p.nb
                                             << ", K " << k << ", N " << n;
                }
            }
            // Nothing may be written past np·kp.
            for (size_t i = static_cast<size_t>(np) * kp; i < got.size(); ++i) ASSERT_EQ(got[i], 55);
        }
    }
}

TEST(ArmBLASGEMMInt8PackingTest, EmptyOperandsWriteNothing) {
    // All calls share one destination of 42s, so a write by any packer shows.
    std::vector<signed char> src(64, 1), dst(64, 42);
    for (const PackerA& p : APackers()) {
        // Zero rows, with prefetch both off and on.
        p.fn(false, dst.data(), src.data(), 0, 8, 8, 0);
        p.fn(true, dst.data(), src.data(), 0, 8, 8, 0);
    }
    // Zero columns for every B packer.
    for (const PackerB& p : BPackers()) p.fn(dst.data(), src.data(), 8, 0, 8);
    EXPECT_EQ(dst, std::vector<signed char>(64, 42));
}

TEST(ArmBLASGEMMInt8PackingTest, BlockCopierKeepsColumnsPastTheCount) {
    std::vector<signed char> block(2 * 8);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<signed char>(i + 1);
    std::vector<signed char> c(2 * 5, -9);
    // With a block row stride of 8, three columns of two rows go to C with ldc 5: row 1 comes from
    // block bytes 8 to 10, and C's columns 3 and 4 keep -9.
    uarm::s8::ImplArmBLASGEMMUnpackingCBlock<8>::Invoke(block.data(), c.data(), 2, 3, 5);
    EXPECT_EQ(c, (std::vector<signed char>{1, 2, 3, -9, -9, 9, 10, 11, -9, -9}));
    std::vector<int> wide = {1, 2, 3, 4, 5, 6, 7, 8}, out(2 * 5, -9);
    // The int form with a block row stride of 4: row 1 comes from wide[4..6].
    uarm::s8::ImplArmBLASGEMMUnpackingCBlock<4>::Invoke(wide.data(), out.data(), 2, 3, 5);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, -9, -9, 5, 6, 7, -9, -9}));
    // With zero rows, out keeps the values from the previous copy.
    uarm::s8::ImplArmBLASGEMMUnpackingCBlock<4>::Invoke(wide.data(), out.data(), 0, 3, 5);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, -9, -9, 5, 6, 7, -9, -9})) << "rows 0 copies nothing";
}

} // namespace arm_blas_gemm_int8_packing_test
} // namespace test
} // namespace kova

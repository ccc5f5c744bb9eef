// Kernel shapes of the plain-layout broadcast binary family (one value,
// repeated block, 5-D) and the fp32 arithmetic kinds: how each entry splits
// its range over threads, what each body computes, and the values at the
// edges of fp32 arithmetic.

#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include "Foundation/KvParallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace kova {
namespace uarm {
namespace any {

// A tag whose rows only record where they were called: the chunks an entry
// hands to its body, and on which parallel thread. Its traits are fp32's.
struct RecordingOp {};

struct RowCall {
    int offset; // output element where the row starts
    int n;
    int thread; // parallel thread id
    bool operator<(const RowCall& o) const { return offset < o.offset; }
};

std::mutex gRowsMutex;
std::vector<RowCall> gRows;
const float* gOutBase = nullptr;

template<>
struct BinaryLanes<RecordingOp, float, float> {
    static void Record(int n, float* out) {
        std::lock_guard<std::mutex> lock(gRowsMutex);
        gRows.push_back({static_cast<int>(out - gOutBase), n, *KvParallel::impl::ParallelThreadID()});
    }
    static void RowRhsScalar(int n, const float*, float, float* out) { Record(n, out); }
    static void RowLhsScalar(int n, float, const float*, float* out) { Record(n, out); }
    static void Row(int n, const float*, const float*, float* out) { Record(n, out); }
};

namespace binary_kernel_test {

using RecordingScalar = ImplBinaryRhsScalar<RecordingOp, float, float>;
using RecordingBlock = ImplBinaryRhsBlock<RecordingOp, float, float>;
constexpr auto RecordingFiveD = &ImplBinary5D<RecordingOp, float, float>;

// Allows up to four threads for the duration of a test (the default is 2).
class BinaryKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSavedMax = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
        gRows.clear();
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSavedMax); }

    // The recorded row calls, by output position.
    static std::vector<RowCall> Rows() {
        std::vector<RowCall> rows = gRows;
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    int mSavedMax = 2;
};

using Add = ApplyBinaryCompute<0>;
using Sub = ApplyBinaryCompute<1>;
using Div = ApplyBinaryCompute<3>;
using Max = ApplyBinaryCompute<5>;
using Min = ApplyBinaryCompute<6>;
using Mean = ApplyBinaryCompute<7>;

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Steps of the threading rule, recorded through the rows: the lengths of the
// chunks and whether any ran off the calling thread.
struct ChunkCase {
    const char* name;
    int shape; // 0 RhsScalar, 1 RhsBlock, 2 5-D
    int count; // RhsScalar / RhsBlock elements
    int block; // RhsBlock
    int threads;
    int wantChunks; // number of body calls
    int wantFirst;  // length of the first chunk, in rows or elements
};

TEST_F(BinaryKernelTest, EntriesSplitOnlyAboveTheMemoryBoundThreshold) {
    // 9,000 fp32 elements move 72,000 bytes (one value: a and out), 6,000
    // elements of the block shape 72,000 (a, b and out): one call on the
    // calling thread. One element more splits into about four steps per thread.
    const ChunkCase cases[] = {
        {"scalar 9000", 0, 9000, 0, 2, 1, 9000},
        {"scalar 9001", 0, 9001, 0, 2, 8, 1128}, // ceil(9001 / 32) * 4, the last 1,105
        {"scalar 9001, 4 threads", 0, 9001, 0, 4, 16, 564},
        {"block 6000", 1, 6000, 2, 2, 1, 6000},    // rows of 2 in one body call
        {"block 6002", 1, 6002, 2, 2, 8, 376 * 2}, // 3,001 rows in steps of ceil(3001 / 8) = 376
        {"block 6001 rows of 1", 1, 6001, 1, 2, 8, 751},
    };
    std::vector<float> a(7000 * 2), b(7000), out(7000 * 2);
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        gRows.clear();
        gOutBase = out.data();
        if (c.shape == 0) {
            EXPECT_TRUE(RecordingScalar::Invoke(c.count, a.data(), b.data(), out.data(), c.threads));
        } else {
            EXPECT_TRUE(RecordingBlock::Invoke(c.count, c.block, a.data(), b.data(), out.data(), c.threads));
        }
        const std::vector<RowCall> rows = Rows();
        int covered = 0;
        for (const RowCall& r : rows) {
            EXPECT_EQ(r.offset, covered);
            covered += r.n;
        }
        EXPECT_EQ(covered, c.count);
        if (c.shape == 0) {
            ASSERT_EQ(static_cast<int>(rows.size()), c.wantChunks);
            EXPECT_EQ(rows.front().n, c.wantFirst);
            if (c.wantChunks == 1) {
                EXPECT_EQ(rows.front().thread, -1) << "ran inside a parallel loop";
            }
        } else {
            // Block rows are recorded one by one, so only whether the rows
            // went through the parallel loop shows here; the step is below.
            const bool parallel =
                std::any_of(rows.begin(), rows.end(), [](const RowCall& r) { return r.thread != -1; });
            EXPECT_EQ(parallel, c.wantChunks > 1);
            if (parallel) {
                EXPECT_EQ(BinaryStep(c.count / c.block, c.threads, 1) * c.block, c.wantFirst);
            }
        }
    }
}

TEST_F(BinaryKernelTest, FiveDSplitsOuterRows) {
    // Output [300, 40], b one element per row: 4 * 300 * (40 + 40 + 1) =
    // 97,200 bytes, so 2 threads, in steps of ceil(300 / 8) = 38 outer rows.
    const int extents[2] = {300, 40};
    const int stridesA[2] = {40, 1};
    const int stridesB[2] = {1, 0};
    std::vector<float> a(12000), b(300), out(12000);
    gOutBase = out.data();
    EXPECT_TRUE(RecordingFiveD(2, extents, stridesA, stridesB, a.data(), b.data(), out.data(), 2));
    const std::vector<RowCall> rows = Rows();
    ASSERT_EQ(rows.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(rows[i].offset, 40 * i);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const RowCall& r) { return r.thread != -1; }));

    // [100, 40] moves 32,400 bytes: one thread.
    gRows.clear();
    const int small[2] = {100, 40};
    EXPECT_TRUE(RecordingFiveD(2, small, stridesA, stridesB, a.data(), b.data(), out.data(), 2));
    for (const RowCall& r : Rows()) EXPECT_EQ(r.thread, -1);
}

TEST_F(BinaryKernelTest, EmptyRangesWriteNothing) {
    std::vector<float> av = {1}, bv = {2}, outv = {-7};
    float* a = av.data();
    float* b = bv.data();
    float* out = outv.data();
    const int zero[2] = {0, 4};
    const int strides[2] = {4, 1};
    EXPECT_TRUE((ImplBinaryRhsScalar<Add, float, float>::Invoke(0, a, nullptr, out, 4)));
    EXPECT_TRUE((ImplBinaryRhsBlock<Add, float, float>::Invoke(0, 0, a, b, out, 4)));
    EXPECT_TRUE((ImplBinary5D<Add, float, float>(2, zero, strides, strides, a, b, out, 4)));
    EXPECT_EQ(out[0], -7.0f);
}

// ---- bodies ---------------------------------------------------------------------

std::vector<float> Ramp(int n, float start, float step) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
    return v;
}

TEST_F(BinaryKernelTest, BodiesCoverGroupsAndTails) {
    // One value over 13 elements: a group of 8 and 5 singles.
    {
        const std::vector<float> a = Ramp(13, 0.25f, 1.5f);
        const float b = 0.125f;
        std::vector<float> out(13);
        ImplBinaryRhsScalar<Add, float, float>::Invoke(13, a.data(), &b, out.data(), 1);
        for (int i = 0; i < 13; ++i) EXPECT_EQ(out[i], a[i] + b) << i;
    }
    // Blocks of 3 (all singles) and 19 (two groups, three singles): b
    // restarts in every row.
    for (int block : {3, 19}) {
        const int rows = 5;
        const std::vector<float> a = Ramp(rows * block, -3.0f, 0.75f);
        const std::vector<float> b = Ramp(block, 100.0f, 1.0f);
        std::vector<float> out(rows * block);
        ImplBinaryRhsBlock<Sub, float, float>::Invoke(rows * block, block, a.data(), b.data(), out.data(), 1);
        for (int i = 0; i < rows * block; ++i) EXPECT_EQ(out[i], a[i] - b[i % block]) << block << ": " << i;
    }
    // 5-D rank 1, a one element against b of 5: a stays the left operand.
    {
        const std::vector<float> a = {10.0f}; // a vector: the compiler sees every row form
        const std::vector<float> b = Ramp(5, 1.0f, 1.0f);
        const int extents[1] = {5}, sa[1] = {0}, sb[1] = {1};
        std::vector<float> out(5);
        ImplBinary5D<Sub, float, float>(1, extents, sa, sb, a.data(), b.data(), out.data(), 1);
        for (int j = 0; j < 5; ++j) EXPECT_EQ(out[j], a[0] - b[j]) << j;
    }
    // 5-D rank 2, output [4, 6], b [4, 1]: every row of a minus its b.
    {
        const std::vector<float> a = Ramp(24, 0.5f, 1.0f);
        const std::vector<float> b = {1, 2, 3, 4, 0, 0, 0, 0}; // 4 used; g++ warns on the unused row forms
        const int extents[2] = {4, 6}, sa[2] = {6, 1}, sb[2] = {1, 0};
        std::vector<float> out(24);
        ImplBinary5D<Sub, float, float>(2, extents, sa, sb, a.data(), b.data(), out.data(), 1);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], a[i] - b[i / 6]) << i;
    }
    // 5-D rank 5 without padding: [2, 3, 2, 2, 11] with b [1, 3, 1, 2, 11].
    {
        const int extents[5] = {2, 3, 2, 2, 11};
        const int sa[5] = {132, 44, 22, 11, 1};
        const int sb[5] = {0, 22, 0, 11, 1};
        const std::vector<float> a = Ramp(264, -1.0f, 0.5f);
        const std::vector<float> b = Ramp(66, 7.0f, -0.25f);
        std::vector<float> out(264);
        ImplBinary5D<Add, float, float>(5, extents, sa, sb, a.data(), b.data(), out.data(), 1);
        for (int i0 = 0; i0 < 2; ++i0)
            for (int i1 = 0; i1 < 3; ++i1)
                for (int i2 = 0; i2 < 2; ++i2)
                    for (int i3 = 0; i3 < 2; ++i3)
                        for (int i4 = 0; i4 < 11; ++i4) {
                            const int o = (((i0 * 3 + i1) * 2 + i2) * 2 + i3) * 11 + i4;
                            EXPECT_EQ(out[o], a[o] + b[i1 * 22 + i3 * 11 + i4]) << o;
                        }
    }
}

// A chunk may start at any outer row: its first row's index is split once
// and later rows carry from slot 3 into the slots before it. Every split of
// the rows into two chunks gives the one-call result.
TEST_F(BinaryKernelTest, FiveDChunksStartAnywhere) {
    const int shape[5] = {2, 3, 1, 4, 9};
    const int os[5] = {108, 36, 36, 9, 1};
    const int sa[5] = {0, 36, 0, 9, 1}; // a [1, 3, 1, 4, 9]
    const int sb[5] = {3, 1, 0, 0, 0};  // b [2, 3, 1, 1, 1]
    const std::vector<float> a = Ramp(108, 0.5f, 1.0f);
    const std::vector<float> b = Ramp(6, 1000.0f, 100.0f);
    std::vector<float> whole(216), split(216);
    ImplBinary5DBody<Add, float, float>::Invoke(0, 24, shape, os, sa, sb, a.data(), b.data(), whole.data());
    for (int o = 0; o < 24; ++o) {
        const int i0 = o / 12, i1 = (o / 4) % 3, i3 = o % 4;
        for (int j = 0; j < 9; ++j) EXPECT_EQ(whole[o * 9 + j], a[i1 * 36 + i3 * 9 + j] + b[i0 * 3 + i1]) << o;
    }
    for (int cut = 1; cut < 24; ++cut) {
        std::fill(split.begin(), split.end(), -1.0f);
        ImplBinary5DBody<Add, float, float>::Invoke(cut, 24, shape, os, sa, sb, a.data(), b.data(), split.data());
        ImplBinary5DBody<Add, float, float>::Invoke(0, cut, shape, os, sa, sb, a.data(), b.data(), split.data());
        EXPECT_EQ(split, whole) << "cut at row " << cut;
    }
}

// ---- fp32 arithmetic ----------------------------------------------------------------

template<typename Op>
std::vector<float> RunScalar(const std::vector<float>& a, float b, int threads = 1) {
    std::vector<float> out(a.size());
    ImplBinaryRhsScalar<Op, float, float>::Invoke(static_cast<int>(a.size()), a.data(), &b, out.data(), threads);
    return out;
}

template<typename Op>
std::vector<float> RunBlock(const std::vector<float>& a, const std::vector<float>& b, int threads = 1) {
    std::vector<float> out(a.size());
    ImplBinaryRhsBlock<Op, float, float>::Invoke(static_cast<int>(a.size()), static_cast<int>(b.size()), a.data(),
                                                 b.data(), out.data(), threads);
    return out;
}

// Max and Min are maxNum / minNum in the vector groups too, so a quiet NaN
// against a number gives the number wherever the element falls (the
// unmended groups gave NaN for the first 8 elements and the number after).
TEST_F(BinaryKernelTest, MaxMinIgnoreAQuietNaNInGroupsAndTails) {
    const std::vector<float> a = Ramp(10, -4.5f, 1.0f);
    for (float v : RunScalar<Max>(a, kNaN)) EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(RunScalar<Max>(a, kNaN), a);
    EXPECT_EQ(RunScalar<Min>(Ramp(16, 1.0f, 1.0f), kNaN), Ramp(16, 1.0f, 1.0f));

    // Blocks of 12 (columns 0 … 7 in a group) and of 5 (all singles).
    for (int block : {12, 5}) {
        std::vector<float> b = Ramp(block, 0.0f, 0.0f);
        b[3] = kNaN;
        b[block - 2] = kNaN;
        const std::vector<float> rowsA = Ramp(3 * block, -7.0f, 0.5f);
        const std::vector<float> out = RunBlock<Max>(rowsA, b);
        for (int i = 0; i < 3 * block; ++i) {
            const int j = i % block;
            const float want = std::isnan(b[j]) ? rowsA[i] : std::max(rowsA[i], b[j]);
            EXPECT_EQ(out[i], want) << block << ": " << i;
        }
    }
    // Both operands NaN gives a NaN.
    EXPECT_TRUE(std::isnan(RunScalar<Max>({kNaN, kNaN, kNaN}, kNaN)[1]));
}

TEST_F(BinaryKernelTest, MaxMinOrderSignedZeros) {
    // -0 orders below +0 in groups (first 8) and tails (last 2) alike.
    for (float lhs : {0.0f, -0.0f}) {
        const float rhs = -lhs;
        const std::vector<float> a(10, lhs);
        for (float v : RunScalar<Max>(a, rhs)) EXPECT_EQ(Bits(v), Bits(0.0f));
        for (float v : RunScalar<Min>(a, rhs)) EXPECT_EQ(Bits(v), Bits(-0.0f));
        for (float v : RunBlock<Max>(a, std::vector<float>(5, rhs))) EXPECT_EQ(Bits(v), Bits(0.0f));
        for (float v : RunBlock<Min>(a, std::vector<float>(10, rhs))) EXPECT_EQ(Bits(v), Bits(-0.0f));
    }
}

TEST_F(BinaryKernelTest, SubKeepsTheLeftOperandInEveryRowForm) {
    EXPECT_EQ(RunScalar<Sub>({5, 6, 7}, 1.0f), (std::vector<float>{4, 5, 6}));
    const std::vector<float> a = {1.0f};
    const std::vector<float> b = Ramp(11, 10.0f, 1.0f);
    const int extents[1] = {11}, sa[1] = {0}, sb[1] = {1};
    std::vector<float> out(11);
    ImplBinary5D<Sub, float, float>(1, extents, sa, sb, a.data(), b.data(), out.data(), 1);
    for (int j = 0; j < 11; ++j) EXPECT_EQ(out[j], a[0] - b[j]);
}

// Division by one value multiplies by its reciprocal, rounded once; a block
// or two running rows divide element by element.
TEST_F(BinaryKernelTest, DivByOneValueMultipliesByTheReciprocal) {
    const std::vector<float> five(11, 5.0f);
    for (float v : RunScalar<Div>(five, 3.0f)) EXPECT_EQ(v, 1.66666675f);
    for (float v : RunBlock<Div>(five, {3.0f})) EXPECT_EQ(v, 1.66666663f);
    // The 5-D row form where b's one element meets a's row takes the
    // reciprocal per row; where a's one element meets b's row it divides.
    const int extents[2] = {2, 11}, sa[2] = {11, 1}, sb[2] = {1, 0};
    const std::vector<float> a(22, 5.0f), b = {3.0f, 3.0f};
    std::vector<float> out(22);
    ImplBinary5D<Div, float, float>(2, extents, sa, sb, a.data(), b.data(), out.data(), 1);
    for (float v : out) EXPECT_EQ(v, 1.66666675f);
    const int sa2[2] = {1, 0}, sb2[2] = {11, 1};
    const std::vector<float> threes(22, 3.0f);
    ImplBinary5D<Div, float, float>(2, extents, sa2, sb2, a.data(), threes.data(), out.data(), 1);
    for (float v : out) EXPECT_EQ(v, 1.66666663f);
}

// A zero divisor behaves as a true division; a divisor whose reciprocal is
// not a normal number divides (unmended, 1e-39 / 1e-39 gave +inf and
// 3e38 / 3e38 gave 0.99999994 through the one-value shape).
TEST_F(BinaryKernelTest, DivByOneValueDividesWhereTheReciprocalIsNotNormal) {
    const std::vector<float> a = {1, -2, 0, -0.0f, 1, -2, 0, -0.0f, 3, 0};
    const std::vector<float> byZero = RunScalar<Div>(a, 0.0f);
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == 0) {
            EXPECT_TRUE(std::isnan(byZero[i])) << i;
        } else {
            EXPECT_EQ(byZero[i], a[i] > 0 ? kInf : -kInf) << i;
        }
    }
    EXPECT_EQ(RunScalar<Div>({1, 2}, -0.0f), (std::vector<float>{-kInf, -kInf}));
    for (float v : RunScalar<Div>(std::vector<float>(9, 1e-39f), 1e-39f)) EXPECT_EQ(v, 1.0f);
    for (float v : RunScalar<Div>(std::vector<float>(9, 3e38f), 3e38f)) EXPECT_EQ(v, 1.0f);
    for (float v : RunScalar<Div>(std::vector<float>(9, -3e38f), kInf)) EXPECT_EQ(Bits(v), Bits(-0.0f));
    const int extents[2] = {2, 9}, sa[2] = {9, 1}, sb[2] = {1, 0};
    const std::vector<float> huge(18, 3e38f), bs = {3e38f, 1e-39f};
    std::vector<float> out(18);
    ImplBinary5D<Div, float, float>(2, extents, sa, sb, huge.data(), bs.data(), out.data(), 1);
    for (int j = 0; j < 9; ++j) EXPECT_EQ(out[j], 1.0f);
    for (int j = 9; j < 18; ++j) EXPECT_EQ(out[j], kInf);
}

TEST_F(BinaryKernelTest, MeanRoundsTheSumBeforeHalving) {
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    for (int n : {3, 8, 11}) {
        for (float v : RunScalar<Mean>(std::vector<float>(n, big), big)) EXPECT_EQ(v, kInf);
        for (float v : RunScalar<Mean>(std::vector<float>(n, kInf), -kInf)) EXPECT_TRUE(std::isnan(v));
        for (float v : RunScalar<Mean>(std::vector<float>(n, tiny), 0.0f)) EXPECT_EQ(Bits(v), 0u);
    }
}

// Bytes do not depend on the thread count, NaN operands of Max and Min
// included: a large one-value call at 1, 2 and 4 threads.
TEST_F(BinaryKernelTest, SameBytesAtOneTwoAndFourThreads) {
    const int n = 20013; // above the threshold, chunks end in 4-element tails
    std::vector<float> a(n);
    for (int i = 0; i < n; ++i) a[i] = (i % 7 == 3) ? kNaN : static_cast<float>((i * 37) % 101) * 0.37f - 15.0f;
    for (int kind : {0, 3, 5, 6, 7}) {
        std::vector<std::vector<float>> results;
        for (int threads : {1, 2, 4}) {
            switch (kind) {
            case 0: results.push_back(RunScalar<Add>(a, 0.3f, threads)); break;
            case 3: results.push_back(RunScalar<Div>(a, 0.3f, threads)); break;
            case 5: results.push_back(RunScalar<Max>(a, kNaN, threads)); break;
            case 6: results.push_back(RunScalar<Min>(a, -1.0f, threads)); break;
            default: results.push_back(RunScalar<Mean>(a, 2.5f, threads)); break;
            }
        }
        for (size_t t = 1; t < results.size(); ++t) {
            ASSERT_EQ(std::memcmp(results[0].data(), results[t].data(), n * sizeof(float)), 0)
                << "kind " << kind << ", run " << t;
        }
    }
}

} // namespace binary_kernel_test
} // namespace any
} // namespace uarm
} // namespace kova

// Half-precision broadcast binary kernels: the frame's steps with half
// traits, element rules at the edges of binary16 in groups and tails, the
// reciprocal paths of Div, the dispatchers' refusals and Pow shortcuts, and
// NumPy's float16 results (make_binary_half_data.py) through the front end.
// Every case that runs half arithmetic skips where the processor has none.

#include "BinaryTester.h"

#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfrh.h"
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace uarm {
namespace any {

// A tag whose half rows only record the calls an entry makes: which row form,
// where, how long, on which parallel thread.
struct HalfRecordingOp {};

namespace binary_half_test {

using Half = KvFloat::Float16;

struct HalfRowCall {
    int form; // 0 RowRhsScalar, 1 RowLhsScalar, 2 Row
    int offset;
    int n;
    int thread;
    bool operator<(const HalfRowCall& o) const { return offset < o.offset; }
};

std::mutex gHalfRowsMutex;
std::vector<HalfRowCall> gHalfRows;
const Half* gHalfOutBase = nullptr;

void RecordHalfRow(int form, int n, Half* out) {
    std::lock_guard<std::mutex> lock(gHalfRowsMutex);
    gHalfRows.push_back({form, static_cast<int>(out - gHalfOutBase), n, *KvParallel::impl::ParallelThreadID()});
}

} // namespace binary_half_test

template<>
struct BinaryLanes<HalfRecordingOp, KvFloat::Float16, KvFloat::Float16> {
    using Half = KvFloat::Float16;
    static void RowRhsScalar(int n, const Half*, Half, Half* out) { binary_half_test::RecordHalfRow(0, n, out); }
    static void RowLhsScalar(int n, Half, const Half*, Half* out) { binary_half_test::RecordHalfRow(1, n, out); }
    static void Row(int n, const Half*, const Half*, Half* out) { binary_half_test::RecordHalfRow(2, n, out); }
};

namespace binary_half_test {

constexpr uint32_t kHalfFeatures = CPUFeatureNeon | CPUFeatureFP16;

Half H(uint16_t bits) {
    return Half::FromBits(bits);
}
bool IsNaNBits(uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}

std::vector<HalfRowCall> SortedHalfRows() {
    std::vector<HalfRowCall> rows = gHalfRows;
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Up to four workers for the duration of a test (the default is 2).
class BinaryHalfTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSavedMax = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
        gHalfRows.clear();
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSavedMax); }

private:
    int mSavedMax = 2;
};

// ---- frame --------------------------------------------------------------------------

// 100,000 halves by one value move 400,000 bytes: at 4 threads the step is
// ceil(100000 / 128) * 8 = 6,256 elements, 16 steps, the last 6,160. The step
// comes from the requested thread count, so a process maximum of 2 workers
// keeps it.
TEST_F(BinaryHalfTest, OneValueStepsAreWholeGroupsFromTheRequestedThreads) {
    std::vector<Half> a(100000), b(1), out(100000);
    gHalfOutBase = out.data();
    for (const int maxWorkers : {4, 2}) {
        SCOPED_TRACE(maxWorkers);
        gHalfRows.clear();
        KvParallel::SetMaxParallelThreadCount(maxWorkers);
        EXPECT_TRUE(
            (ImplBinaryRhsScalar<HalfRecordingOp, Half, Half>::Invoke(100000, a.data(), b.data(), out.data(), 4)));
        const std::vector<HalfRowCall> rows = SortedHalfRows();
        ASSERT_EQ(rows.size(), 16u);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].offset, static_cast<int>(6256 * i));
            EXPECT_EQ(rows[i].n, i + 1 < rows.size() ? 6256 : 6160);
        }
    }
}

struct HalfSelectionCase {
    const char* name;
    std::vector<int> a, b; // normalised extents
    int wantForm;          // row form of every call
    int wantCalls;
    int wantLength;
};

// Which row form, how many rows and of what length each broadcast takes
// through the half dispatch's selection, on one thread.
TEST_F(BinaryHalfTest, SelectionPicksTheShapeAndTheInnermostCase) {
    const HalfSelectionCase cases[] = {
        {"(3,4) with (1,1): one value", {3, 4}, {1, 1}, 0, 1, 12},
        {"(3,4) with (1,4): block 4, 3 rows", {3, 4}, {1, 4}, 2, 3, 4},
        {"(3,4) with (3,1): 5-D, b one per row", {3, 4}, {3, 1}, 0, 3, 4},
        {"(1,4) with (3,4): 5-D, a repeated, rows contiguous", {1, 4}, {3, 4}, 2, 3, 4},
        {"(3,1) with (3,4): 5-D, a one per row", {3, 1}, {3, 4}, 1, 3, 4},
        {"(2,1,3) with (1,4,3): 5-D rank 3", {2, 1, 3}, {1, 4, 3}, 2, 8, 3},
        {"equal (24): one block, one call", {24}, {24}, 2, 1, 24},
    };
    std::vector<Half> a(64), b(64), out(64);
    gHalfOutBase = out.data();
    for (const HalfSelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        gHalfRows.clear();
        const int rank = static_cast<int>(c.a.size());
        std::vector<int> outExtents(rank), sa(rank), sb(rank);
        int strideA = 1, strideB = 1, total = 1;
        for (int j = rank - 1; j >= 0; --j) {
            outExtents[j] = std::max(c.a[j], c.b[j]);
            sa[j] = c.a[j] == 1 ? 0 : strideA;
            sb[j] = c.b[j] == 1 ? 0 : strideB;
            strideA *= c.a[j];
            strideB *= c.b[j];
            total *= outExtents[j];
        }
        EXPECT_TRUE((RunBinaryKernelShape<HalfRecordingOp, Half, Half>(total, rank, outExtents.data(), c.a.data(),
                                                                       sa.data(), c.b.data(), sb.data(), a.data(),
                                                                       b.data(), out.data(), 4)));
        const std::vector<HalfRowCall> rows = SortedHalfRows();
        ASSERT_EQ(static_cast<int>(rows.size()), c.wantCalls);
        for (const HalfRowCall& r : rows) {
            EXPECT_EQ(r.form, c.wantForm);
            EXPECT_EQ(r.n, c.wantLength);
            EXPECT_EQ(r.thread, -1) << "a small case ran in the parallel loop";
        }
    }
}

// ---- element rules ------------------------------------------------------------------

// extentsA and extentsB have the same rank.
template<typename Out>
bool DispatchHalf(int kind, const std::vector<int>& extentsA, const std::vector<int>& extentsB,
                  const std::vector<Half>& a, const std::vector<Half>& b, std::vector<Out>& out, int threads = 1) {
    const auto dispatch = [](auto... args) {
        if constexpr (std::is_same<Out, Half>::value)
            return ArmCNNBinaryBfrDispatchCompute<Half, Half>(args...);
        else
            return ArmCNNBinaryBfrDispatchCompare<Half>(args...);
    };
    return test::DispatchNormalised<Half, Out>(dispatch, kind, extentsA, extentsB, a, b, out, threads,
                                               static_cast<Out>(77));
}

struct HalfValueCase {
    const char* name;
    int kind;
    uint16_t a, b;
    uint16_t want; // bits, or the flag for a comparison; any NaN matches a NaN
};

// Every case runs as a row of 9 against a row of 9 (eight in a group, the
// last in the tail) and, but Div and Pow, against one value of b: the same
// result at every position.
TEST_F(BinaryHalfTest, EdgeValuesAreTheSameInGroupsAndTails) {
    KV_SKIP_WITHOUT_FP16();
    const HalfValueCase cases[] = {
        {"0.1 + 0.2 rounds once", 0, 0x2E66, 0x3266, 0x34CC},
        {"2048 + 1 ties to even", 0, 0x6800, 0x3C00, 0x6800},
        {"2048 + 3", 0, 0x6800, 0x4200, 0x6802},
        {"65504 + 8 stays", 0, 0x7BFF, 0x4800, 0x7BFF},
        {"65504 + 16 overflows", 0, 0x7BFF, 0x4C00, 0x7C00},
        {"1 - 1 = +0", 1, 0x3C00, 0x3C00, 0x0000},
        {"-0 - +0 = -0", 1, 0x8000, 0x0000, 0x8000},
        {"inf - inf", 1, 0x7C00, 0x7C00, 0x7E00},
        {"256 * 256 overflows", 2, 0x5C00, 0x5C00, 0x7C00},
        {"2^-14 * 2^-10 keeps the subnormal", 2, 0x0400, 0x1400, 0x0001},
        {"0 * inf", 2, 0x0000, 0x7C00, 0x7E00},
        {"1 / 0", 3, 0x3C00, 0x0000, 0x7C00},
        {"-1 / 0", 3, 0xBC00, 0x0000, 0xFC00},
        {"1 / -0", 3, 0x3C00, 0x8000, 0xFC00},
        {"0 / 0", 3, 0x0000, 0x0000, 0x7E00},
        {"5 / 3 divides", 3, 0x4500, 0x4200, 0x3EAB},
        {"Max: NaN against 1 is 1", 5, 0x7E00, 0x3C00, 0x3C00},
        {"Max: -inf against NaN is -inf", 5, 0xFC00, 0x7E00, 0xFC00},
        {"Max(+0, -0)", 5, 0x0000, 0x8000, 0x0000},
        {"Max(-0, +0)", 5, 0x8000, 0x0000, 0x0000},
        {"Max(-0, -0)", 5, 0x8000, 0x8000, 0x8000},
        {"Min: NaN against +inf is +inf", 6, 0x7E00, 0x7C00, 0x7C00},
        {"Min(+0, -0)", 6, 0x0000, 0x8000, 0x8000},
        {"Min(-0, +0)", 6, 0x8000, 0x0000, 0x8000},
        {"Max of two NaNs", 5, 0x7E00, 0xFE00, 0x7E00},
        {"Mean(65504, 65504) overflows", 7, 0x7BFF, 0x7BFF, 0x7C00},
        {"Mean(32752, 32752)", 7, 0x77FF, 0x77FF, 0x77FF},
        {"Mean(65504, 16) overflows", 7, 0x7BFF, 0x4C00, 0x7C00},
        {"Mean(65504, 8)", 7, 0x7BFF, 0x4800, 0x77FF},
        {"Mean(2^-24, 0) ties to +0", 7, 0x0001, 0x0000, 0x0000},
        {"Mean(3 * 2^-24, 0)", 7, 0x0003, 0x0000, 0x0002},
        {"Mean(-0, -0)", 7, 0x8000, 0x8000, 0x8000},
        {"Mean(inf, -inf)", 7, 0x7C00, 0xFC00, 0x7E00},
        {"2^10", 4, 0x4000, 0x4900, 0x6400},
        {"3^-2", 4, 0x4200, 0xC000, 0x2F1C},
        {"2^0.5", 4, 0x4000, 0x3800, 0x3DA8},
        {"2^15", 4, 0x4000, 0x4B80, 0x7800},
        {"2^16 overflows", 4, 0x4000, 0x4C00, 0x7C00},
        {"2^-24", 4, 0x4000, 0xCE00, 0x0001},
        {"2^-25 underflows", 4, 0x4000, 0xCE40, 0x0000},
        {"(-3)^4 as powf", 4, 0xC200, 0x4400, 0x5510},
        {"(-2)^3 as powf", 4, 0xC000, 0x4200, 0xC800},
        // C's powf gives 1 here, in a group as in the tail (the polynomial
        // alone would give NaN for a zero base).
        {"0^0 as powf", 4, 0x0000, 0x0000, 0x3C00},
        {"NaN^0 as powf", 4, 0x7E00, 0x0000, 0x3C00},
        {"1^NaN as powf", 4, 0x3C00, 0x7E00, 0x3C00},
        {"-0^-1 as powf", 4, 0x8000, 0xBC00, 0xFC00},
        // C's powf gives +inf here (the polynomial, reading infinity's
        // exponent field as 2^128, would give 256).
        {"inf^0.0625 as powf", 4, 0x7C00, 0x2C00, 0x7C00},
        {"inf^-1 as powf", 4, 0x7C00, 0xBC00, 0x0000},
        {"0.5^inf", 4, 0x3800, 0x7C00, 0x0000},
        {"(-2)^0.5", 4, 0xC000, 0x3800, 0x7E00},
    };
    for (const HalfValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Half> out;
        const std::vector<Half> a(9, H(c.a)), b(9, H(c.b));
        ASSERT_TRUE(DispatchHalf(c.kind, {9}, {9}, a, b, out));
        std::vector<std::vector<Half>> runs = {out};
        if (c.kind != 3 && c.kind != 4) {
            ASSERT_TRUE(DispatchHalf(c.kind, {9}, {1}, a, {H(c.b)}, out));
            runs.push_back(out);
        }
        for (const std::vector<Half>& run : runs) {
            for (int i = 0; i < 9; ++i) {
                const uint16_t got = run[i].Bits();
                EXPECT_TRUE(IsNaNBits(c.want) ? IsNaNBits(got) : got == c.want)
                    << "element " << i << ": 0x" << std::hex << got << ", want 0x" << c.want;
            }
        }
    }
}

struct HalfCompareCase {
    const char* name;
    uint16_t a, b;
    unsigned char want[6]; // Equal, NotEqual, Greater, GreaterEqual, Less, LessEqual
};

// IEEE relations at every position of every row form: a NaN gives 0 for all
// but NotEqual, in groups, tails and both broadcast rows alike.
TEST_F(BinaryHalfTest, ComparisonsFollowIeeeEverywhere) {
    KV_SKIP_WITHOUT_FP16();
    const HalfCompareCase cases[] = {
        {"+0 against -0", 0x0000, 0x8000, {1, 0, 0, 1, 0, 1}},
        {"-0 against +0", 0x8000, 0x0000, {1, 0, 0, 1, 0, 1}},
        {"+inf against +inf", 0x7C00, 0x7C00, {1, 0, 0, 1, 0, 1}},
        {"+inf against 65504", 0x7C00, 0x7BFF, {0, 1, 1, 1, 0, 0}},
        {"-inf against -65504", 0xFC00, 0xFBFF, {0, 1, 0, 0, 1, 1}},
        {"NaN against 1", 0x7E00, 0x3C00, {0, 1, 0, 0, 0, 0}},
        {"1 against NaN", 0x3C00, 0x7E00, {0, 1, 0, 0, 0, 0}},
        {"NaN against NaN", 0x7E00, 0x7E00, {0, 1, 0, 0, 0, 0}},
        {"2^-24 against 0", 0x0001, 0x0000, {0, 1, 1, 1, 0, 0}},
    };
    struct Form {
        std::vector<int> a, b;
    };
    // Rows of 10 (a group and 2 in the tail): both run, b one value, b one
    // per row, a one per row; and rows of 5 (all tail).
    const Form forms[] = {{{10}, {10}}, {{10}, {1}}, {{2, 10}, {2, 1}}, {{2, 1}, {2, 10}}, {{3, 5}, {1, 5}}};
    for (const HalfCompareCase& c : cases) {
        for (int k = 0; k < 6; ++k) {
            for (const Form& f : forms) {
                SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(13 + k) + ", " + test::ShapeText(f.a) +
                             " with " + test::ShapeText(f.b));
                const std::vector<Half> a(test::Product(f.a), H(c.a)), b(test::Product(f.b), H(c.b));
                std::vector<unsigned char> out;
                ASSERT_TRUE(DispatchHalf(13 + k, f.a, f.b, a, b, out));
                for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.want[k]) << "element " << i;
            }
        }
    }
    // The operand order stays when a is the broadcast side: 2 against (1, 2, 3).
    std::vector<unsigned char> out;
    const std::vector<Half> two = {Half(2.0f)}, row = {Half(1.0f), Half(2.0f), Half(3.0f)};
    ASSERT_TRUE(DispatchHalf(15, {1}, {3}, two, row, out));
    EXPECT_EQ(out, (std::vector<unsigned char>{1, 0, 0}));
    ASSERT_TRUE(DispatchHalf(17, {1}, {3}, two, row, out));
    EXPECT_EQ(out, (std::vector<unsigned char>{0, 0, 1}));
}

struct HalfDivCase {
    const char* name;
    std::vector<int> a, b;
    uint16_t x, y, want;
};

// Where b is one value for a whole row the kernels multiply by the half
// reciprocal, when that is a normal half; elsewhere they divide.
TEST_F(BinaryHalfTest, DivMultipliesByANormalReciprocalOnly) {
    KV_SKIP_WITHOUT_FP16();
    const HalfDivCase cases[] = {
        {"11 / one 11: 1/11 first", {2, 4}, {1, 1}, 0x4980, 0x4980, 0x3BFF},
        {"11 / block of 11", {2, 4}, {1, 4}, 0x4980, 0x4980, 0x3C00},
        {"11 / 11 per row (b one per row)", {2, 4}, {2, 1}, 0x4980, 0x4980, 0x3BFF},
        {"11 per row / 11 (a one per row)", {2, 1}, {2, 4}, 0x4980, 0x4980, 0x3C00},
        {"5 / one 3", {12}, {1}, 0x4500, 0x4200, 0x3EAA},
        {"5 / block of 3", {2, 4}, {1, 4}, 0x4500, 0x4200, 0x3EAB},
        {"6 / one 4 is exact", {12}, {1}, 0x4600, 0x4400, 0x3E00},
        // 1 / 2^-16 overflows and 1 / 40000 is subnormal: those divide.
        {"2^-15 / one 2^-16", {12}, {1}, 0x0200, 0x0100, 0x4000},
        {"2^-15 / 2^-16 per row", {2, 9}, {2, 1}, 0x0200, 0x0100, 0x4000},
        {"40000 / one 40000", {12}, {1}, 0x78E2, 0x78E2, 0x3C00},
        {"1 / one 0", {12}, {1}, 0x3C00, 0x0000, 0x7C00},
        {"1 / one -0", {12}, {1}, 0x3C00, 0x8000, 0xFC00},
        {"0 / one 0", {12}, {1}, 0x0000, 0x0000, 0x7E00},
        {"1 / one inf", {12}, {1}, 0x3C00, 0x7C00, 0x0000},
    };
    for (const HalfDivCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Half> out;
        ASSERT_TRUE(DispatchHalf(3, c.a, c.b, std::vector<Half>(test::Product(c.a), H(c.x)),
                                 std::vector<Half>(test::Product(c.b), H(c.y)), out));
        for (size_t i = 0; i < out.size(); ++i) {
            const uint16_t got = out[i].Bits();
            EXPECT_TRUE(IsNaNBits(c.want) ? IsNaNBits(got) : got == c.want)
                << "element " << i << ": 0x" << std::hex << got << ", want 0x" << c.want;
        }
    }
}

// ---- dispatch -----------------------------------------------------------------------

TEST_F(BinaryHalfTest, DispatchersRefuseOtherKindsAndWideBroadcasts) {
    // The dispatchers are built for the FP16 extension, refusals included.
    KV_SKIP_WITHOUT_FP16();
    const std::vector<Half> a(4, Half(1.0f)), b(4, Half(2.0f));
    for (const int kind : {8, 12, 13, 19, -1}) {
        std::vector<Half> out;
        EXPECT_FALSE(DispatchHalf(kind, {4}, {4}, a, b, out)) << kind;
        for (const Half& h : out) EXPECT_EQ(h.Bits(), Half(77).Bits()) << kind;
    }
    for (const int kind : {0, 7, 19}) {
        std::vector<unsigned char> out;
        EXPECT_FALSE(DispatchHalf(kind, {4}, {4}, a, b, out)) << kind;
        for (const unsigned char f : out) EXPECT_EQ(f, 77) << kind;
    }
    // A rank-6 broadcast needs the 5-D entry: refused, nothing written.
    const std::vector<int> sa = {2, 1, 2, 1, 2, 1}, sb = {1, 2, 1, 2, 1, 2};
    std::vector<Half> out;
    EXPECT_FALSE(DispatchHalf(0, sa, sb, std::vector<Half>(8, Half(1.0f)), std::vector<Half>(8, Half(2.0f)), out));
    for (const Half& h : out) EXPECT_EQ(h.Bits(), Half(77).Bits());
    // Rank 6 with b one block: handled.
    std::vector<unsigned char> flags;
    const std::vector<int> wide = {2, 1, 2, 1, 2, 3}, block = {1, 1, 1, 1, 1, 3};
    EXPECT_TRUE(
        DispatchHalf(16, wide, block, std::vector<Half>(24, Half(1.0f)), std::vector<Half>(3, Half(1.0f)), flags));
    for (const unsigned char f : flags) EXPECT_EQ(f, 1);
}

struct HalfPowShortcutCase {
    const char* name;
    std::vector<Half> b;
    uint16_t x, want; // x in every one of 7 elements (all tail for the general path)
};

// Pow by one value 2, 3 or 0.5 runs x*x, (x*x)*x or the square root in half
// arithmetic; any other b takes powf in the tail. 1.013671875 (0x3C0E) cubed
// in two half roundings is 0x3C2A, powf narrowed once 0x3C2B; the square root
// gives powf's +0 for -0 and +inf for -inf.
TEST_F(BinaryHalfTest, PowByOneValueTwoThreeOrAHalfTakesTheShortcut) {
    KV_SKIP_WITHOUT_FP16();
    const HalfPowShortcutCase cases[] = {
        {"cube by 3", {Half(3.0f)}, 0x3C0E, 0x3C2A},
        {"(3, 3) is general", {Half(3.0f), Half(3.0f)}, 0x3C0E, 0x3C2B},
        {"square root of -0 by 0.5", {Half(0.5f)}, 0x8000, 0x0000},
        {"(0.5, 0.5) is general", {Half(0.5f), Half(0.5f)}, 0x8000, 0x0000},
        {"square of -3 by 2", {Half(2.0f)}, 0xC200, 0x4880},
        {"square of 255 by 2", {Half(2.0f)}, 0x5BF8, 0x7BF0},
        {"cube of 41 overflows", {Half(3.0f)}, 0x5120, 0x7C00},
        {"square root of -inf", {Half(0.5f)}, 0xFC00, 0x7C00},
        {"square root of +inf", {Half(0.5f)}, 0x7C00, 0x7C00},
        {"square root of -4", {Half(0.5f)}, 0xC400, 0x7E00},
        {"by -2 is general", {Half(-2.0f)}, 0x4000, 0x3400},
        {"by 1 is general", {Half(1.0f)}, 0x3C0E, 0x3C0E},
        {"by NaN is general", {H(0x7E00)}, 0x3C00, 0x3C00},
    };
    for (const HalfPowShortcutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.b.size());
        std::vector<Half> out;
        // a is 7 x n, b one value or a block of n.
        ASSERT_TRUE(DispatchHalf(4, {7, n}, {1, n}, std::vector<Half>(7 * n, H(c.x)), c.b, out));
        for (size_t i = 0; i < out.size(); ++i) {
            const uint16_t got = out[i].Bits();
            EXPECT_TRUE(IsNaNBits(c.want) ? IsNaNBits(got) : got == c.want)
                << "element " << i << ": 0x" << std::hex << got << ", want 0x" << c.want;
        }
    }
    // The shortcut on a rank-6 a, and on 100,000 elements in parallel.
    std::vector<Half> out;
    EXPECT_TRUE(
        DispatchHalf(4, {2, 1, 2, 1, 2, 3}, {1, 1, 1, 1, 1, 1}, std::vector<Half>(24, Half(3.0f)), {Half(2.0f)}, out));
    for (const Half& h : out) EXPECT_EQ(h.Bits(), Half(9.0f).Bits());
    ASSERT_TRUE(DispatchHalf(4, {100000}, {1}, std::vector<Half>(100000, H(0x3C0E)), {Half(3.0f)}, out, 4));
    for (const Half& h : out) ASSERT_EQ(h.Bits(), 0x3C2A);
}

// ---- whole kernels ------------------------------------------------------------------

struct HalfShapeCase {
    std::vector<int> a, b;
};

// Every kind against the reference kernel's fp16 routines (one rounding per
// operation; Div by its reciprocal where the kernel forms one; Pow within a
// half ulp of half(powf) for positive bases) with binary16's special values
// mixed in, over every kernel shape.
TEST_F(BinaryHalfTest, AllKindsMatchTheReferenceOnEveryShape) {
    KV_SKIP_WITHOUT_FP16();
    const HalfShapeCase shapes[] = {
        {{2, 3, 5}, {}},
        {{37}, {1}},
        {{5, 19}, {19}},
        {{3, 40}, {3, 40}},
        {{4, 10}, {4, 1}},
        {{2, 1}, {2, 12}},
        {{2, 3, 16}, {2, 1, 16}},
        {{3, 1, 5}, {1, 4, 5}},
        {{2, 3, 1, 5, 9}, {1, 3, 4, 1, 9}},
    };
    for (const HalfShapeCase& s : shapes) {
        for (const int kind : {0, 1, 2, 3, 4, 5, 6, 7}) {
            test::BinaryTesterOf<Half, Half>()
                .ShapeA(s.a)
                .ShapeB(s.b)
                .Kind(kind)
                .Specials(true)
                .Features(kHalfFeatures)
                .Test();
        }
        for (const int kind : {13, 14, 15, 16, 17, 18}) {
            test::BinaryTesterOf<Half, unsigned char>()
                .ShapeA(s.a)
                .ShapeB(s.b)
                .Kind(kind)
                .Specials(true)
                .Features(kHalfFeatures)
                .Test();
        }
    }
}

// The same bytes at 1, 2 and 4 threads on shapes large enough to split.
TEST_F(BinaryHalfTest, SameBytesAtOneTwoAndFourThreads) {
    KV_SKIP_WITHOUT_FP16();
    const HalfShapeCase shapes[] = {{{20003}, {}}, {{2001, 9}, {9}}, {{1001, 21}, {1001, 1}}, {{601, 1}, {601, 30}}};
    for (const HalfShapeCase& s : shapes) {
        for (const int kind : {3, 4, 5, 7}) {
            std::vector<Half> first;
            for (const int threads : {1, 2, 4}) {
                const std::vector<Half> got = test::BinaryTesterOf<Half, Half>()
                                                  .ShapeA(s.a)
                                                  .ShapeB(s.b)
                                                  .Kind(kind)
                                                  .Specials(true)
                                                  .Threads(threads)
                                                  .Features(kHalfFeatures)
                                                  .Test();
                if (first.empty()) {
                    first = got;
                    continue;
                }
                ASSERT_EQ(got.size(), first.size());
                for (size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i].Bits(), first[i].Bits())
                        << "kind " << kind << ", " << threads << " threads, " << i;
                }
            }
        }
        std::vector<unsigned char> first;
        for (const int threads : {1, 2, 4}) {
            const std::vector<unsigned char> got = test::BinaryTesterOf<Half, unsigned char>()
                                                       .ShapeA(s.a)
                                                       .ShapeB(s.b)
                                                       .Kind(dnn::BinaryKindLess)
                                                       .Specials(true)
                                                       .Threads(threads)
                                                       .Features(kHalfFeatures)
                                                       .Test();
            if (first.empty()) first = got;
            EXPECT_EQ(got, first) << threads << " threads";
        }
    }
}

// Without the FP16 bit the front end leaves fp16 to the reference kernel.
TEST_F(BinaryHalfTest, FrontEndRefusesHalfWithoutTheFeatureBit) {
    const std::vector<int> shape = {9};
    const std::vector<Half> a(9, Half(1.0f)), b(9, Half(2.0f));
    std::vector<Half> out(9, Half(5.0f));
    EXPECT_FALSE(test::RunArmBinary(test::ArmPPContexts(1, CPUFeatureNeon), dnn::BinaryKindAdd, shape, shape, a.data(),
                                    b.data(), out.data()));
    for (const Half& h : out) EXPECT_EQ(h.Bits(), Half(5.0f).Bits());
}

// NumPy float16 (make_binary_half_data.py): exact for every kind but Pow,
// whose positive bases may land one half ulp from half(powf) in the groups.
TEST_F(BinaryHalfTest, MatchesNumPyFloat16) {
    KV_SKIP_WITHOUT_FP16();
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "binary_half.txt"));
    ASSERT_TRUE(manifest.good()) << "reference data missing";
    int cases = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream words(line);
        std::string name;
        int kind = -1, ulps = 0;
        if (!(words >> name >> kind >> ulps)) continue;
        SCOPED_TRACE(name);
        test::NpyArray a, b, want;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_a.npy"), a));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_b.npy"), b));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_out.npy"), want));
        const auto shapeOf = [](const test::NpyArray& n) { return std::vector<int>(n.shape.begin(), n.shape.end()); };
        const std::vector<Half> av = a.As<Half>(), bv = b.As<Half>();
        const test::ArmPPContexts contexts(2, kHalfFeatures);
        int bad = 0;
        if (kind >= 13) {
            const std::vector<unsigned char> wv = want.As<unsigned char>();
            std::vector<unsigned char> out(wv.size(), 77);
            ASSERT_TRUE(test::RunArmBinary(contexts, kind, shapeOf(a), shapeOf(b), av.data(), bv.data(), out.data()));
            for (size_t i = 0; i < wv.size() && bad < 10; ++i) {
                if (out[i] != wv[i]) {
                    ++bad;
                    ADD_FAILURE() << "element " << i << ": " << +out[i] << ", NumPy " << +wv[i];
                }
            }
        } else {
            const std::vector<Half> wv = want.As<Half>();
            std::vector<Half> out(wv.size(), Half(77));
            ASSERT_TRUE(test::RunArmBinary(contexts, kind, shapeOf(a), shapeOf(b), av.data(), bv.data(), out.data()));
            for (size_t i = 0; i < wv.size() && bad < 10; ++i) {
                const uint16_t g = out[i].Bits(), w = wv[i].Bits();
                const bool ok = IsNaNBits(w) ? IsNaNBits(g)
                                             : (g == w || (ulps > 0 && (g ^ w) < 0x8000u && !IsNaNBits(g) &&
                                                           std::abs(int(g) - int(w)) <= ulps));
                if (!ok) {
                    ++bad;
                    ADD_FAILURE() << "element " << i << ": 0x" << std::hex << g << ", NumPy 0x" << w;
                }
            }
        }
        ++cases;
    }
    EXPECT_GE(cases, 100);
}

} // namespace binary_half_test
} // namespace any
} // namespace uarm
} // namespace kova

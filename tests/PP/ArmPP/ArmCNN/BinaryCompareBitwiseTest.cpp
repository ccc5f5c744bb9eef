// The fp32 and int64 comparisons and the u8/u32/u64 bitwise and shift kinds
// of the plain-layout broadcast binary: where each entry splits its range
// over threads, the element results at the edges of each type (in groups of
// 8 and in tails alike), and every shape against the reference kernel.

#include "BinaryTester.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace kova {
namespace uarm {
namespace any {
namespace binary_compare_bitwise_test {

// A tag whose rows record the calls an entry makes: where each starts, how
// long it is, on which parallel thread.
struct SplitRecordingOp {};

struct SplitCall {
    int64_t offset;
    int n;
    int thread;
    bool operator<(const SplitCall& o) const { return offset < o.offset; }
};

std::mutex gSplitMutex;
std::vector<SplitCall> gSplitCalls;
const void* gSplitOutBase = nullptr;

} // namespace binary_compare_bitwise_test

template<typename T, typename Out>
struct BinaryLanes<binary_compare_bitwise_test::SplitRecordingOp, T, Out> {
    static void Record(int n, const Out* out) {
        namespace rec = binary_compare_bitwise_test;
        std::lock_guard<std::mutex> lock(rec::gSplitMutex);
        rec::gSplitCalls.push_back({static_cast<int64_t>(out - static_cast<const Out*>(rec::gSplitOutBase)), n,
                                    *KvParallel::impl::ParallelThreadID()});
    }
    static void RowRhsScalar(int n, const T*, T, Out* out) { Record(n, out); }
    static void RowLhsScalar(int n, T, const T*, Out* out) { Record(n, out); }
    static void Row(int n, const T*, const T*, Out* out) { Record(n, out); }
};

namespace binary_compare_bitwise_test {

using BinaryCompareBitwiseTest = test::ArmPPFourThreadTest;

struct SplitResult {
    int calls = 0;    // body rows recorded
    int firstRun = 0; // elements of the first chunk (one-value shape)
    bool parallel = false;
};

// Runs the one-value or block entry of (T, Out) on `count` elements with 2
// threads and reports how it split.
template<typename T, typename Out>
SplitResult Split(bool block, int count, int blockLength) {
    std::vector<T> a(count), b(std::max(blockLength, 1));
    std::vector<Out> out(count);
    gSplitCalls.clear();
    gSplitOutBase = out.data();
    if (block) {
        ImplBinaryRhsBlock<SplitRecordingOp, T, Out>::Invoke(count, blockLength, a.data(), b.data(), out.data(), 2);
    } else {
        ImplBinaryRhsScalar<SplitRecordingOp, T, Out>::Invoke(count, a.data(), b.data(), out.data(), 2);
    }
    std::vector<SplitCall> calls = gSplitCalls;
    std::sort(calls.begin(), calls.end());
    SplitResult r;
    r.calls = static_cast<int>(calls.size());
    r.firstRun = calls.empty() ? 0 : calls.front().n;
    r.parallel = std::any_of(calls.begin(), calls.end(), [](const SplitCall& c) { return c.thread != -1; });
    int64_t covered = 0;
    for (const SplitCall& c : calls) {
        EXPECT_EQ(c.offset, covered);
        covered += c.n;
    }
    EXPECT_EQ(covered, count);
    return r;
}

// The memory-bound test moves the calls to the threads only above 72,000
// bytes: int64 comparisons count 17 bytes per element, fp32 comparisons 5
// (one value) or 9 (block), u8 / u32 / u64 bitwise 3 / 12 / 24.
TEST_F(BinaryCompareBitwiseTest, EntriesSplitAboveTheMemoryBoundThreshold) {
    using S64 = long long;
    using U8 = unsigned char;
    using U32 = unsigned int;
    using U64 = unsigned long long;
    EXPECT_FALSE((Split<S64, U8>(false, 4235, 0).parallel));
    const SplitResult s64 = Split<S64, U8>(false, 4236, 0);
    EXPECT_TRUE(s64.parallel);
    EXPECT_EQ(s64.firstRun, 536); // ceil(4236 / 64) * 8: whole groups
    EXPECT_FALSE((Split<float, U8>(false, 14400, 0).parallel));
    const SplitResult f32 = Split<float, U8>(false, 14401, 0);
    EXPECT_TRUE(f32.parallel);
    EXPECT_EQ(f32.calls, 8);
    EXPECT_EQ(f32.firstRun, 1804);
    EXPECT_FALSE((Split<float, U8>(true, 8000, 2).parallel));
    EXPECT_TRUE((Split<float, U8>(true, 8001, 3).parallel));
    EXPECT_EQ(BinaryStep(2667, 2, 1), 334); // 2,667 rows of 3: 7 chunks of 334 rows and one of 329
    EXPECT_FALSE((Split<U8, U8>(false, 24000, 0).parallel));
    EXPECT_TRUE((Split<U8, U8>(false, 24001, 0).parallel));
    EXPECT_FALSE((Split<U32, U32>(false, 6000, 0).parallel));
    EXPECT_TRUE((Split<U32, U32>(false, 6001, 0).parallel));
    EXPECT_FALSE((Split<U64, U64>(false, 3000, 0).parallel));
    EXPECT_TRUE((Split<U64, U64>(false, 3001, 0).parallel));
    EXPECT_EQ((Split<U64, U64>(false, 3001, 0).firstRun) % 8, 0);
}

// ---- element results through the dispatchers ---------------------------------------

template<typename T>
std::vector<unsigned char> Compare(int kind, const std::vector<int>& ea, const std::vector<int>& eb,
                                   const std::vector<T>& a, const std::vector<T>& b, int threads = 1) {
    std::vector<unsigned char> out;
    EXPECT_TRUE((test::DispatchNormalised<T, unsigned char>(ArmCNNBinaryBfrDispatchCompare<T>, kind, ea, eb, a, b, out,
                                                            threads)));
    return out;
}

template<typename T>
std::vector<T> Bitwise(int kind, const std::vector<int>& ea, const std::vector<int>& eb, const std::vector<T>& a,
                       const std::vector<T>& b, int threads = 1) {
    std::vector<T> out;
    EXPECT_TRUE(
        (test::DispatchNormalised<T, T>(ArmCNNBinaryBfrDispatchBitwise<T, T>, kind, ea, eb, a, b, out, threads)));
    return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr long long kMin64 = std::numeric_limits<long long>::min();
constexpr long long kMax64 = std::numeric_limits<long long>::max();

// Kinds 13 Equal ... 18 LessEqual in order.
struct CompareCase {
    float a, b;
    unsigned char want[6];
};

// Each pair fills a row of 12 (a group and 4 tail elements) as a block,
// and one value of b against 13 elements: the same byte everywhere.
TEST_F(BinaryCompareBitwiseTest, F32ComparisonsAtTheEdges) {
    const CompareCase cases[] = {
        {-0.0f, 0.0f, {1, 0, 0, 1, 0, 1}},
        {0.0f, -0.0f, {1, 0, 0, 1, 0, 1}},
        {kInf, kInf, {1, 0, 0, 1, 0, 1}},
        {kInf, std::numeric_limits<float>::max(), {0, 1, 1, 1, 0, 0}},
        {-kInf, -std::numeric_limits<float>::max(), {0, 1, 0, 0, 1, 1}},
        {1.0f, 2.0f, {0, 1, 0, 0, 1, 1}},
        // A NaN operand: 0 for Equal and every ordered relation, 1 for NotEqual.
        {kNaN, 1.0f, {0, 1, 0, 0, 0, 0}},
        {1.0f, kNaN, {0, 1, 0, 0, 0, 0}},
        {kNaN, kNaN, {0, 1, 0, 0, 0, 0}},
    };
    for (const CompareCase& c : cases) {
        for (int k = 0; k < 6; ++k) {
            const int kind = 13 + k;
            SCOPED_TRACE(testing::Message() << c.a << " kind " << kind << " " << c.b);
            const std::vector<unsigned char> want(13, c.want[k]);
            EXPECT_EQ(Compare<float>(kind, {13}, {1}, std::vector<float>(13, c.a), {c.b}), want);
            const std::vector<unsigned char> rows =
                Compare<float>(kind, {2, 12}, {1, 12}, std::vector<float>(24, c.a), std::vector<float>(12, c.b));
            EXPECT_EQ(rows, std::vector<unsigned char>(24, c.want[k]));
            // The broadcast value on the left of a 5-D row: a [2, 1], b [2, 10].
            EXPECT_EQ(Compare<float>(kind, {2, 1}, {2, 10}, {c.a, c.a}, std::vector<float>(20, c.b)),
                      std::vector<unsigned char>(20, c.want[k]));
        }
    }
}

TEST_F(BinaryCompareBitwiseTest, F32BlockOf8ComparesPositionByPosition) {
    std::vector<float> up(8), down(8);
    for (int i = 0; i < 8; ++i) {
        up[i] = static_cast<float>(i + 1);
        down[i] = static_cast<float>(8 - i);
    }
    EXPECT_EQ(Compare<float>(13, {8}, {8}, up, up), std::vector<unsigned char>(8, 1));
    EXPECT_EQ(Compare<float>(15, {8}, {8}, up, down), (std::vector<unsigned char>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(Compare<float>(17, {8}, {8}, up, down), (std::vector<unsigned char>{1, 1, 1, 1, 0, 0, 0, 0}));
}

struct S64Case {
    long long a, b;
    unsigned char want[6];
};

TEST_F(BinaryCompareBitwiseTest, S64ComparisonsAreSignedAndExact) {
    const S64Case cases[] = {
        {-1, 0, {0, 1, 0, 0, 1, 1}},
        {kMin64, kMax64, {0, 1, 0, 0, 1, 1}},
        {kMin64, kMin64, {1, 0, 0, 1, 0, 1}},
        {1LL << 32, 0, {0, 1, 1, 1, 0, 0}},
        {(1LL << 53) + 1, 1LL << 53, {0, 1, 1, 1, 0, 0}}, // equal as doubles
        {-(1LL << 40), (1LL << 40) - 1, {0, 1, 0, 0, 1, 1}},
    };
    for (const S64Case& c : cases) {
        for (int k = 0; k < 6; ++k) {
            const int kind = 13 + k;
            SCOPED_TRACE(testing::Message() << c.a << " kind " << kind << " " << c.b);
            EXPECT_EQ(Compare<long long>(kind, {13}, {1}, std::vector<long long>(13, c.a), {c.b}),
                      std::vector<unsigned char>(13, c.want[k]));
            EXPECT_EQ(Compare<long long>(kind, {3, 19}, {1, 19}, std::vector<long long>(57, c.a),
                                         std::vector<long long>(19, c.b)),
                      std::vector<unsigned char>(57, c.want[k]));
            EXPECT_EQ(Compare<long long>(kind, {2, 1}, {2, 10}, {c.a, c.a}, std::vector<long long>(20, c.b)),
                      std::vector<unsigned char>(20, c.want[k]));
        }
    }
}

// A left-broadcast 5-D row keeps the operand order: Greater gives
// a[i] > b[i][j], in the group and in the tail.
TEST_F(BinaryCompareBitwiseTest, LeftBroadcastRowKeepsTheOperandOrder) {
    std::vector<long long> b(20);
    std::vector<float> bf(20);
    for (int i = 0; i < 20; ++i) {
        b[i] = i % 10 - 5;
        bf[i] = static_cast<float>(b[i]);
    }
    const std::vector<unsigned char> got = Compare<long long>(15, {2, 1}, {2, 10}, {0, 2}, b);
    const std::vector<unsigned char> gotF = Compare<float>(15, {2, 1}, {2, 10}, {0.0f, 2.0f}, bf);
    for (int i = 0; i < 20; ++i) {
        const long long a = i < 10 ? 0 : 2;
        EXPECT_EQ(got[i], a > b[i] ? 1 : 0) << i;
        EXPECT_EQ(gotF[i], a > b[i] ? 1 : 0) << i;
    }
}

TEST_F(BinaryCompareBitwiseTest, BitwiseLogicAtTheEdges) {
    using U8 = unsigned char;
    using U32 = unsigned int;
    using U64 = unsigned long long;
    // 12 And / Or / Xor 10 over 13 elements (a group and 5 tails), every type.
    EXPECT_EQ(Bitwise<U8>(8, {21}, {1}, std::vector<U8>(21, 12), {10}), std::vector<U8>(21, 8)); // u8 groups are 16
    EXPECT_EQ(Bitwise<U32>(9, {13}, {1}, std::vector<U32>(13, 12), {10}), std::vector<U32>(13, 14));
    EXPECT_EQ(Bitwise<U64>(10, {13}, {1}, std::vector<U64>(13, 12), {10}), std::vector<U64>(13, 6));
    EXPECT_EQ(Bitwise<U8>(9, {21}, {1}, std::vector<U8>(21, 2), {1}), std::vector<U8>(21, 3));
    // u64 keeps the top bit; all ones Xor x is the complement.
    const U64 top = 1ULL << 63;
    EXPECT_EQ(Bitwise<U64>(9, {11}, {1}, std::vector<U64>(11, top), {1}), std::vector<U64>(11, top | 1));
    EXPECT_EQ(Bitwise<U32>(10, {9}, {1}, std::vector<U32>(9, 0xFFFFFFFFu), {0x0F0F1234u}),
              std::vector<U32>(9, ~0x0F0F1234u));
    // Blocks of 3 and 19: position j of every row meets b[j].
    for (int block : {3, 19}) {
        std::vector<U32> a(4 * block), b(block);
        for (int i = 0; i < 4 * block; ++i) a[i] = 0x01010101u * static_cast<U32>(i + 1);
        for (int j = 0; j < block; ++j) b[j] = 0xF0F0F0F0u >> j;
        const std::vector<U32> got = Bitwise<U32>(10, {4, block}, {1, block}, a, b);
        for (int i = 0; i < 4 * block; ++i) EXPECT_EQ(got[i], a[i] ^ b[i % block]) << block << ": " << i;
    }
    // 5-D: one element of a per row against b's row.
    const std::vector<U8> rows = Bitwise<U8>(8, {2, 1}, {2, 20}, {0x0F, 0xF0}, std::vector<U8>(40, 0x3C));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(rows[i], i < 20 ? 0x0C : 0x30) << i;
}

TEST_F(BinaryCompareBitwiseTest, ShiftsByPerElementCounts) {
    using U8 = unsigned char;
    using U32 = unsigned int;
    using U64 = unsigned long long;
    // Every value sits in a group and in a tail (the last 3; u8 groups are
    // 16 elements, the others 8).
    EXPECT_EQ(Bitwise<U8>(11, {19}, {1}, std::vector<U8>(19, 255), {4}), std::vector<U8>(19, 240));
    EXPECT_EQ(Bitwise<U8>(12, {19}, {1}, std::vector<U8>(19, 128), {7}), std::vector<U8>(19, 1));
    EXPECT_EQ(Bitwise<U8>(12, {19}, {1}, std::vector<U8>(19, 255), {4}), std::vector<U8>(19, 15));
    EXPECT_EQ(Bitwise<U32>(11, {11}, {1}, std::vector<U32>(11, 1), {31}), std::vector<U32>(11, 2147483648u));
    EXPECT_EQ(Bitwise<U32>(12, {11}, {1}, std::vector<U32>(11, 4294967295u), {1}), std::vector<U32>(11, 2147483647u));
    EXPECT_EQ(Bitwise<U64>(11, {11}, {1}, std::vector<U64>(11, 3), {63}), std::vector<U64>(11, 1ULL << 63));
    EXPECT_EQ(Bitwise<U64>(12, {11}, {1}, std::vector<U64>(11, 1ULL << 63), {63}), std::vector<U64>(11, 1));
    // The operands are not interchangeable; a count of 0 leaves a.
    EXPECT_EQ(Bitwise<U32>(11, {9}, {1}, std::vector<U32>(9, 2), {3}), std::vector<U32>(9, 16));
    EXPECT_EQ(Bitwise<U32>(11, {9}, {1}, std::vector<U32>(9, 3), {2}), std::vector<U32>(9, 12));
    const std::vector<U64> values = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 1ULL << 63};
    EXPECT_EQ(Bitwise<U64>(11, {11}, {1}, values, {0}), values);
    EXPECT_EQ(Bitwise<U64>(12, {11}, {11}, values, std::vector<U64>(11, 0)), values);
    // One value per 5-D row against the counts 0 ... 7 twice (a group) and
    // 0 ... 2 (a tail).
    const std::vector<U8> counts = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
    const std::vector<U8> left = Bitwise<U8>(11, {1, 1}, {1, 19}, {1}, counts);
    const std::vector<U8> right = Bitwise<U8>(12, {1, 1}, {1, 19}, {128}, counts);
    for (int j = 0; j < 19; ++j) {
        EXPECT_EQ(left[j], 1 << counts[j]) << j;
        EXPECT_EQ(right[j], 128 >> counts[j]) << j;
    }
}

// Counts of the element width or more shift every bit out, in groups and
// tails alike (NumPy's rule); USHL alone would read the count's low byte
// (u8 by 256 would keep a) and a tail the count modulo 32 or 64.
TEST_F(BinaryCompareBitwiseTest, CountsPastTheWidthGiveZeroEverywhere) {
    using U8 = unsigned char;
    using U32 = unsigned int;
    using U64 = unsigned long long;
    for (int kind : {11, 12}) {
        SCOPED_TRACE(kind);
        for (U8 c : {U8(8), U8(9), U8(31), U8(32), U8(128), U8(129), U8(255)}) {
            EXPECT_EQ(Bitwise<U8>(kind, {19}, {1}, std::vector<U8>(19, 0xB5), {c}), std::vector<U8>(19, 0)) << +c;
        }
        for (U32 c : {32u, 33u, 64u, 255u, 256u, 257u, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(Bitwise<U32>(kind, {11}, {11}, std::vector<U32>(11, 0xDEADBEEFu), std::vector<U32>(11, c)),
                      std::vector<U32>(11, 0u))
                << c;
        }
        for (U64 c : {64ULL, 65ULL, 128ULL, 255ULL, 256ULL, 1ULL << 32, ~0ULL}) {
            EXPECT_EQ(Bitwise<U64>(kind, {2, 1}, {2, 11}, {~0ULL, 1ULL}, std::vector<U64>(22, c)),
                      std::vector<U64>(22, 0ULL))
                << c;
        }
    }
}

// The byte outputs do not depend on the thread count: one-value calls above
// the threshold at 1, 2 and 4 threads.
TEST_F(BinaryCompareBitwiseTest, SameBytesAtOneTwoAndFourThreads) {
    const int n = 24013;
    std::vector<float> f(n);
    std::vector<long long> s(n);
    std::vector<unsigned char> u8(n);
    std::vector<unsigned long long> u64(n);
    for (int i = 0; i < n; ++i) {
        f[i] = (i % 11 == 3) ? kNaN : static_cast<float>((i * 37) % 101) - 50.0f;
        s[i] = (static_cast<long long>(i % 13) - 6) * (1LL << (i % 40));
        u8[i] = static_cast<unsigned char>(i * 29);
        u64[i] = 0x9E3779B97F4A7C15ULL * static_cast<unsigned long long>(i);
    }
    for (int kind = 13; kind <= 18; ++kind) {
        const auto f1 = Compare<float>(kind, {n}, {1}, f, {1.0f}, 1);
        const auto s1 = Compare<long long>(kind, {n}, {1}, s, {0}, 1);
        for (int threads : {2, 4}) {
            EXPECT_EQ(Compare<float>(kind, {n}, {1}, f, {1.0f}, threads), f1) << kind << " " << threads;
            EXPECT_EQ(Compare<long long>(kind, {n}, {1}, s, {0}, threads), s1) << kind << " " << threads;
        }
    }
    for (int kind = 8; kind <= 12; ++kind) {
        const auto a1 = Bitwise<unsigned char>(kind, {n}, {1}, u8, {5}, 1);
        const auto b1 = Bitwise<unsigned long long>(kind, {n}, {1}, u64, {70}, 1);
        for (int threads : {2, 4}) {
            EXPECT_EQ(Bitwise<unsigned char>(kind, {n}, {1}, u8, {5}, threads), a1) << kind << " " << threads;
            EXPECT_EQ(Bitwise<unsigned long long>(kind, {n}, {1}, u64, {70}, threads), b1) << kind << " " << threads;
        }
    }
}

// ---- against the reference kernel -------------------------------------------------------

struct ShapePair {
    std::vector<int> a, b;
};

// Shapes that reach every kernel shape and row form: one value (13
// elements: a group of 8 and 5 tails; 37: two u8 groups of 16 and 5 tails), blocks of 3, 8 and 19, 5-D rows with b or
// a broadcast along the row, both running, rows shorter than a group.
const ShapePair kShapes[] = {
    {{13}, {}},
    {{4, 3}, {3}},
    {{3, 8}, {8}},
    {{2, 3, 19}, {19}},
    {{4, 10}, {4, 1}},
    {{2, 1}, {2, 10}},
    {{2, 3, 16}, {2, 1, 16}},
    {{3, 1, 5}, {1, 4, 5}},
    {{2, 1, 4}, {3, 1}},
    {{2, 3, 1, 5, 9}, {1, 3, 4, 1, 9}},
};

template<typename T, typename Out>
void SweepAgainstTheReference(int firstKind, int lastKind) {
    for (int kind = firstKind; kind <= lastKind; ++kind) {
        for (const ShapePair& s : kShapes) {
            for (int threads : {1, 2}) {
                test::BinaryTesterOf<T, Out>()
                    .ShapeA(s.a)
                    .ShapeB(s.b)
                    .Kind(kind)
                    .Specials(true)
                    .Threads(threads)
                    .Test();
            }
        }
    }
}

TEST_F(BinaryCompareBitwiseTest, MatchesTheReference) {
    SweepAgainstTheReference<float, unsigned char>(13, 18);
    SweepAgainstTheReference<long long, unsigned char>(13, 18);
    SweepAgainstTheReference<unsigned char, unsigned char>(8, 12);
    SweepAgainstTheReference<unsigned int, unsigned int>(8, 12);
    SweepAgainstTheReference<unsigned long long, unsigned long long>(8, 12);
}

} // namespace binary_compare_bitwise_test
} // namespace any
} // namespace uarm
} // namespace kova

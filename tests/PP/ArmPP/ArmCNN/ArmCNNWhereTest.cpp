// Where against a naive broadcasting loop (NumPy's rules, shapes aligned at
// the last axis): broadcast tables for every element size, rows around the
// vector steps, condition bytes other than 1, threads, empty axes, and the
// refused ranks and element sizes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNWhere.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_cnn_where_test {

using Shape = std::vector<int>;

int64_t Count(const Shape& s) {
    int64_t n = 1;
    for (int e : s) n *= e;
    return n;
}

std::string Text(const Shape& s) {
    std::ostringstream o;
    o << "[";
    for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
    return o.str() + "]";
}

// NumPy broadcasting of up to three shapes.
Shape Broadcast(const std::vector<Shape>& shapes) {
    size_t rank = 0;
    for (const auto& s : shapes) rank = std::max(rank, s.size());
    Shape out(rank, 1);
    for (size_t a = 0; a < rank; ++a) {
        bool empty = false;
        for (const auto& s : shapes) {
            const int lead = int(rank - s.size());
            if (int(a) < lead) continue;
            const int e = s[a - lead];
            empty = empty || e == 0;
            out[a] = std::max(out[a], e);
        }
        if (empty) out[a] = 0;
    }
    return out;
}

// Offset in `s` of the output index `index` (out's rank), broadcast axes fixed at 0.
int64_t Offset(const Shape& s, const Shape& out, const std::vector<int>& index) {
    const int lead = int(out.size() - s.size());
    int64_t offset = 0;
    for (size_t a = 0; a < s.size(); ++a) offset = offset * s[a] + (s[a] == 1 ? 0 : index[a + lead]);
    return offset;
}

struct Case {
    Shape c, x, y;
};

template<typename T>
void CheckCase(const Case& t, int threads, uint32_t seed) {
    SCOPED_TRACE(::testing::Message() << "condition " << Text(t.c) << ", X " << Text(t.x) << ", Y " << Text(t.y) << ", "
                                      << sizeof(T) << "-byte elements, " << threads << " threads");
    std::mt19937 rng(seed);
    std::vector<uint8_t> c(Count(t.c));
    std::vector<T> x(Count(t.x)), y(Count(t.y));
    const uint8_t bytes[] = {0, 0, 1, 2, 255, 0, 128};
    for (auto& v : c) v = bytes[rng() % 7];
    for (auto& v : x) v = T(rng()) | T(1); // never 0, never equal to a Y value below
    for (auto& v : y) v = T(rng()) & T(~T(1));
    const Shape out = Broadcast({t.c, t.x, t.y});
    const int64_t n = Count(out);
    std::vector<T> want(n);
    std::vector<int> index(out.size(), 0);
    for (int64_t i = 0; i < n; ++i) {
        int64_t rest = i;
        for (int a = int(out.size()) - 1; a >= 0; --a) {
            index[a] = int(rest % out[a]);
            rest /= out[a];
        }
        want[i] = c[Offset(t.c, out, index)] ? x[Offset(t.x, out, index)] : y[Offset(t.y, out, index)];
    }
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNWhere where;
    ASSERT_TRUE(where.Create(contexts.creation));
    test::GuardedBuffer<T> got(n, T(0x5A));
    ASSERT_TRUE(where.Execute(contexts.execution, sizeof(T), int(t.c.size()), t.c.data(), c.data(), int(t.x.size()),
                              t.x.data(), x.data(), int(t.y.size()), t.y.data(), y.data(), got.data()));
    ASSERT_TRUE(got.GuardsIntact("output"));
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "element " << i;
}

template<typename T>
void Table(int threads) {
    const Case cases[] = {
        {{3, 1}, {1, 4}, {}},     // the scalar Y
        {{4, 5}, {4, 1}, {4, 5}}, // X broadcast along rows
        {{}, {}, {}},             // one element
        {{7}, {7}, {7}},          // rows without a whole step
        {{2, 15}, {2, 15}, {1}},  // 15 elements
        {{2, 17}, {17}, {2, 17}}, // one step and one element (1-byte)
        {{3, 9}, {3, 9}, {3, 9}}, // one step of 8 and one element (wider)
        {{2, 3, 4, 5, 33}, {3, 1, 1, 33}, {2, 1, 4, 5, 1}},
        {{1, 40}, {5, 1}, {5, 40}},        // broadcast condition rows
        {{2, 1, 3}, {1, 6, 1}, {2, 6, 3}}, // every operand broadcast somewhere
        {{1, 1, 1, 1, 64}, {64}, {1, 64}},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) CheckCase<T>(c, threads, seed++);
}

using ArmCNNWhereTest = test::ArmPPFourThreadTest;

TEST_F(ArmCNNWhereTest, BroadcastTable) {
    Table<uint8_t>(1);
    Table<uint16_t>(1);
    Table<uint32_t>(1);
    Table<uint64_t>(1);
}

// A large output splits rows among the threads with the same result.
TEST_F(ArmCNNWhereTest, Threads) {
    for (int threads : {2, 4}) {
        CheckCase<uint32_t>({{1, 1, 64, 64}, {1, 3, 64, 64}, {}}, threads, 9);
        CheckCase<uint8_t>({{1, 200, 129}, {200, 1}, {1, 129}}, threads, 10);
        CheckCase<uint16_t>({{3, 1, 100, 70}, {3, 4, 100, 70}, {1}}, threads, 11);
        CheckCase<uint64_t>({{8, 1, 300}, {8, 9, 300}, {8, 9, 1}}, threads, 12);
    }
}

// A condition byte of 2, 128 or 255 selects X; only 0 selects Y.
TEST_F(ArmCNNWhereTest, AnyNonZeroByteSelectsX) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNWhere where;
    ASSERT_TRUE(where.Create(contexts.creation));
    for (int n : {5, 16, 21}) {
        std::vector<uint8_t> c(n), x(n, 7), y(n, 9), out(n);
        for (int i = 0; i < n; ++i) c[i] = uint8_t(i % 4 == 0 ? 0 : i % 4 == 1 ? 255 : i % 4 == 2 ? 2 : 128);
        const int shape[] = {n};
        ASSERT_TRUE(where.Execute(contexts.execution, 1, 1, shape, c.data(), 1, shape, x.data(), 1, shape, y.data(),
                                  out.data()));
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], i % 4 == 0 ? 9 : 7) << i;
    }
}

// An axis of extent 0 in any operand gives an output extent of 0: nothing is
// read or written (the operands may have no memory at all).
TEST_F(ArmCNNWhereTest, EmptyAxisWritesNothing) {
    test::ArmPPContexts contexts(4, uarm::CPUFeatureNeon);
    uarm::ArmCNNWhere where;
    ASSERT_TRUE(where.Create(contexts.creation));
    const std::vector<Case> cases = {
        {{0}, {1}, {1}}, {{3, 1}, {3, 0}, {1}}, {{1}, {}, {2, 0, 5}}, {{0, 4}, {1, 4}, {0, 1}}};
    for (const auto& t : cases) {
        test::GuardedBuffer<uint32_t> out(0);
        const uint8_t c[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        const uint32_t v[8] = {};
        EXPECT_TRUE(where.Execute(contexts.execution, 4, int(t.c.size()), t.c.data(),
                                  t.c.size() && Count(t.c) == 0 ? nullptr : c, int(t.x.size()), t.x.data(),
                                  Count(t.x) == 0 ? nullptr : v, int(t.y.size()), t.y.data(),
                                  Count(t.y) == 0 ? nullptr : v, out.data()))
            << Text(t.c) << Text(t.x) << Text(t.y);
        EXPECT_TRUE(out.GuardsIntact("empty output"));
    }
}

TEST_F(ArmCNNWhereTest, RefusedShapesAndSizes) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNWhere where;
    ASSERT_TRUE(where.Create(contexts.creation));
    const int six[] = {1, 1, 1, 1, 1, 2}, two[] = {2}, three[] = {3};
    uint8_t c[8] = {1, 0, 1, 0, 1, 0, 1, 0};
    uint64_t x[8] = {}, y[8] = {};
    uint64_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint64_t before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(where.Execute(contexts.execution, 4, 6, six, c, 1, two, x, 1, two, y, out)); // rank 6
    EXPECT_FALSE(where.Execute(contexts.execution, 4, 1, two, c, 6, six, x, 1, two, y, out));
    EXPECT_FALSE(where.Execute(contexts.execution, 4, 1, two, c, 1, two, x, 6, six, y, out));
    EXPECT_FALSE(where.Execute(contexts.execution, 4, -1, two, c, 1, two, x, 1, two, y, out));
    for (int size : {0, 3, 5, 16, -4}) // element size
        EXPECT_FALSE(where.Execute(contexts.execution, size, 1, two, c, 1, two, x, 1, two, y, out)) << size;
    // Extents 2 and 3 on one axis do not broadcast.
    EXPECT_FALSE(where.Execute(contexts.execution, 1, 1, two, c, 1, three, x, 1, two, y, out));
    EXPECT_EQ(std::memcmp(out, before, sizeof(out)), 0);
}

using ArmCNNWhereDeathTest = ArmCNNWhereTest;

TEST_F(ArmCNNWhereDeathTest, ExecuteWithoutCreate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNWhere where;
    const int one[] = {1};
    uint8_t c = 1, x = 2, y = 3, out = 0;
    KV_EXPECT_CHECK_FAILURE(where.Execute(contexts.execution, 1, 1, one, &c, 1, one, &x, 1, one, &y, &out),
                            "mPtr != nullptr");
}

} // namespace arm_cnn_where_test
} // namespace kova

// The int8, int32 and int64 arithmetic of the plain-layout broadcast binary
// (kinds 0 Add ... 7 Mean): the element rules at the edges of each type in
// every kernel shape (groups and tails alike), every shape and rank against
// the reference kernel, where the entries split their range over threads,
// and NumPy / ONNX node data with the library's rules spelled out
// (make_binary_data.py, binary_int.txt).

#include "BinaryTester.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryIntegerLanes.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace uarm {
namespace any {
namespace binary_integer_test {

// A tag whose rows record where each body call starts, how long it is and on
// which parallel thread it ran.
struct IntSplitRecordingOp {};

struct IntSplitCall {
    int64_t offset;
    int n;
    int thread;
    bool operator<(const IntSplitCall& o) const { return offset < o.offset; }
};

std::mutex gIntSplitMutex;
std::vector<IntSplitCall> gIntSplitCalls;
const void* gIntSplitOutBase = nullptr;

} // namespace binary_integer_test

template<typename T>
struct BinaryLanes<binary_integer_test::IntSplitRecordingOp, T, T> {
    static void Record(int n, const T* out) {
        namespace rec = binary_integer_test;
        std::lock_guard<std::mutex> lock(rec::gIntSplitMutex);
        rec::gIntSplitCalls.push_back({static_cast<int64_t>(out - static_cast<const T*>(rec::gIntSplitOutBase)), n,
                                       *KvParallel::impl::ParallelThreadID()});
    }
    static void RowRhsScalar(int n, const T*, T, T* out) { Record(n, out); }
    static void RowLhsScalar(int n, T, const T*, T* out) { Record(n, out); }
    static void Row(int n, const T*, const T*, T* out) { Record(n, out); }
};

namespace binary_integer_test {

using BinaryIntegerTest = test::ArmPPFourThreadTest;

template<typename T>
struct ElementCase {
    int kind;
    T x, y, want;
};

// x op y through the dispatcher in five shapes: one value, a repeated
// block, b one value per row, a one value per row (still the left operand),
// and equal shapes. 21 elements per row: int8 takes one group of 16 and 5
// tails, int32 and int64 two groups of 8 and 5 tails.
template<typename T>
void ExpectEveryShapeGives(const ElementCase<T>& c) {
    constexpr int n = 21;
    const auto run = [&](const std::vector<int>& ea, const std::vector<int>& eb, const char* shape) {
        const std::vector<T> a(static_cast<size_t>(test::Product(ea)), c.x),
            b(static_cast<size_t>(test::Product(eb)), c.y);
        std::vector<T> out;
        ASSERT_TRUE((test::DispatchNormalised<T, T>(ArmCNNBinaryBfrDispatchCompute<T, T>, c.kind, ea, eb, a, b, out)));
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == c.want) continue;
            ADD_FAILURE() << dnn::GetBinaryName(c.kind) << "(" << +c.x << ", " << +c.y << ") in the " << shape
                          << " shape, element " << i << ": got " << +out[i] << ", want " << +c.want;
            return;
        }
    };
    run({n}, {1}, "one-value");
    run({3, n}, {1, n}, "block");
    run({2, n}, {2, 1}, "5-D b-per-row");
    run({2, 1}, {2, n}, "5-D a-per-row");
    run({n}, {n}, "equal");
}

constexpr int kAdd = dnn::BinaryKindAdd, kSub = dnn::BinaryKindSub, kMul = dnn::BinaryKindMul,
              kDiv = dnn::BinaryKindDiv, kPow = dnn::BinaryKindPow, kMax = dnn::BinaryKindMax,
              kMin = dnn::BinaryKindMin, kMean = dnn::BinaryKindMean;

// Wrapping Add, Sub and Mul; Div truncating, x / 0 = 0 and MIN / -1 = MIN;
// Pow through the int32 power, its low byte kept (3^16 = 43046721 keeps 65:
// exact, where a single-precision power would give 64); signed Max and Min;
// Mean exact.
TEST_F(BinaryIntegerTest, Int8ElementRules) {
    using S8 = signed char;
    const ElementCase<S8> cases[] = {
        {kAdd, 127, 1, -128},   {kSub, -128, 1, 127},      {kMul, 16, 16, 0},         {kMul, 127, 2, -2},
        {kMul, 100, 3, 44},     {kMul, -100, 3, -44},      {kMul, -128, -1, -128},    {kDiv, 7, 2, 3},
        {kDiv, -7, 2, -3},      {kDiv, 7, -2, -3},         {kDiv, -7, -2, 3},         {kDiv, -128, 2, -64},
        {kDiv, 127, -1, -127},  {kDiv, 5, 0, 0},           {kDiv, 0, 0, 0},           {kDiv, -128, -1, -128},
        {kPow, 2, -1, 0},       {kPow, -2, -1, 0},         {kPow, 1, -5, 1},          {kPow, -1, -3, -1},
        {kPow, -1, -2, 1},      {kPow, 0, 0, 1},           {kPow, 5, 0, 1},           {kPow, 0, 5, 0},
        {kPow, 0, -1, -1},      {kPow, 0, -2, -1},         {kPow, 2, 6, 64},          {kPow, -3, 3, -27},
        {kPow, 2, 7, -128},     {kPow, -2, 7, -128},       {kPow, 2, 8, 0},           {kPow, 3, 5, -13},
        {kPow, 6, 3, -40},      {kPow, 2, 30, 0},          {kPow, 2, 31, -1},         {kPow, -2, 31, 0},
        {kPow, 127, 127, -1},   {kPow, -128, 127, 0},      {kPow, 2, -128, 0},        {kPow, 3, 16, 65},
        {kMax, -1, 1, 1},       {kMin, -1, 1, -1},         {kMax, -128, 127, 127},    {kMin, -128, 127, -128},
        {kMax, 127, 127, 127},  {kMin, -128, -128, -128},  {kMean, -1, -2, -1},       {kMean, 1, 2, 1},
        {kMean, -3, 0, -1},     {kMean, -5, 0, -2},        {kMean, 5, 0, 2},          {kMean, -1, 0, 0},
        {kMean, -1, -1, -1},    {kMean, 127, 127, 127},    {kMean, -128, -128, -128}, {kMean, 127, -128, 0},
        {kMean, 100, 100, 100}, {kMean, -100, -100, -100},
    };
    for (const auto& c : cases) ExpectEveryShapeGives(c);
}

// The int32 power is exact before it saturates (46341^2 and (-2)^32 pass
// 2^31 - 1, (-2)^33 passes -2^31); the mean is the exact midpoint truncated
// toward zero: Mean(2^31 - 1, 1) is 2^30 (half the wrapped sum would be
// -2^30, outside its operands).
TEST_F(BinaryIntegerTest, Int32ElementRules) {
    constexpr int kLo = std::numeric_limits<int>::min(), kHi = std::numeric_limits<int>::max();
    const ElementCase<int> cases[] = {
        {kAdd, kHi, 1, kLo},      {kSub, kLo, 1, kHi},
        {kMul, 65536, 65536, 0},  {kMul, kHi, 2, -2},
        {kMul, kLo, -1, kLo},     {kDiv, 7, -2, -3},
        {kDiv, -7, -2, 3},        {kDiv, 5, 0, 0},
        {kDiv, 0, 0, 0},          {kDiv, kLo, -1, kLo},
        {kPow, 0, -1, kHi},       {kPow, 0, 0, 1},
        {kPow, 2, -1, 0},         {kPow, -1, -1, -1},
        {kPow, -7, 3, -343},      {kPow, 46340, 2, 46340 * 46340},
        {kPow, 46341, 2, kHi},    {kPow, 10, 9, 1000000000},
        {kPow, 10, 10, kHi},      {kPow, 2, 31, kHi},
        {kPow, -2, 31, kLo},      {kPow, -2, 32, kHi},
        {kPow, -2, 33, kLo},      {kMax, kLo, kHi, kHi},
        {kMin, kLo, kHi, kLo},    {kMax, -1, 0, 0},
        {kMin, -1, 0, -1},        {kMean, -1, -2, -1},
        {kMean, -5, 0, -2},       {kMean, 5, 0, 2},
        {kMean, kHi, 1, 1 << 30}, {kMean, kHi, kHi, kHi},
        {kMean, kLo, kLo, kLo},   {kMean, kLo, -1, -(1 << 30)},
    };
    for (const auto& c : cases) ExpectEveryShapeGives(c);
}

// int64: the power is exact in integers ((2^53 + 1)^1 stays 2^53 + 1, where
// a double base would be 2^53); Max and Min tell 2^53 + 1 from 2^53; the
// mean of 2^62 and 2^62 is 2^62.
TEST_F(BinaryIntegerTest, Int64ElementRules) {
    using S64 = long long;
    constexpr S64 kLo = std::numeric_limits<S64>::min(), kHi = std::numeric_limits<S64>::max();
    constexpr S64 k53 = 1LL << 53, k62 = 1LL << 62;
    const ElementCase<S64> cases[] = {
        {kAdd, kHi, 1, kLo},
        {kSub, kLo, 1, kHi},
        {kMul, 1LL << 32, 1LL << 32, 0},
        {kMul, kHi, 2, -2},
        {kMul, kLo, -1, kLo},
        {kDiv, 7, 2, 3},
        {kDiv, -7, 2, -3},
        {kDiv, 7, -2, -3},
        {kDiv, 5, 0, 0},
        {kDiv, 0, 0, 0},
        {kDiv, kLo, -1, kLo},
        {kPow, 0, -1, kHi},
        {kPow, 0, 0, 1},
        {kPow, 2, -1, 0},
        {kPow, -1, -1, -1},
        {kPow, -7, 3, -343},
        {kPow, 2, 62, k62},
        {kPow, 2, 63, kHi},
        {kPow, -2, 63, kLo},
        {kPow, -2, 64, kHi},
        {kPow, 10, 30, kHi},
        {kPow, -10, 31, kLo},
        {kPow, k53 + 1, 1, k53 + 1},
        {kPow, 3, 39, 4052555153018976267LL},
        {kMax, kLo, kHi, kHi},
        {kMin, kLo, kHi, kLo},
        {kMax, k53 + 1, k53, k53 + 1},
        {kMin, k53 + 1, k53, k53},
        {kMax, -1, 1, 1},
        {kMean, -1, -2, -1},
        {kMean, 3, 4, 3},
        {kMean, -3, -4, -3},
        {kMean, -1, 0, 0},
        {kMean, k62, k62, k62},
        {kMean, kHi, 1, k62},
        {kMean, kHi, kHi, kHi},
        {kMean, kLo, kLo, kLo},
        {kMean, kLo, -1, -k62},
    };
    for (const auto& c : cases) ExpectEveryShapeGives(c);
}

struct ShapePair {
    std::vector<int> a, b;
};

// Every kernel shape: one value (count 13 and 1), blocks of 5 and 12,
// equal shapes, the [4, 9] example with b one value per row and swapped,
// a broadcast on the left in 5-D (Sub and Div keep it there), ranks 1 to 5
// with inner extents 7, 8 and 10.
const ShapePair kShapes[] = {
    {{13}, {}},
    {{1}, {1}},
    {{3, 5}, {5}},
    {{3, 12}, {12}},
    {{7}, {7}},
    {{4, 9}, {4, 1}},
    {{4, 1}, {4, 9}},
    {{1, 6}, {5, 6}},
    {{1}, {10}},
    {{2, 3, 7}, {2, 1, 7}},
    {{2, 1, 3, 8}, {1, 4, 3, 8}},
    {{2, 1, 3, 1, 10}, {1, 4, 1, 5, 10}},
    {{3, 1, 2, 1, 8}, {1, 2, 1, 3, 1}},
};

template<typename T>
void SweepAgainstTheReference(int threads) {
    for (int kind = kAdd; kind <= kMean; ++kind) {
        for (const ShapePair& s : kShapes) {
            test::BinaryTesterOf<T, T>().ShapeA(s.a).ShapeB(s.b).Kind(kind).Specials(true).Threads(threads).Test();
            test::BinaryTesterOf<T, T>().ShapeA(s.a).ShapeB(s.b).Kind(kind).Seed(7).Threads(threads).Test();
        }
    }
}

// Against RefCnnBinary<0> bit for bit (int8 against its int32 results
// narrowed to the low byte).
TEST_F(BinaryIntegerTest, EveryKindAndShapeMatchesTheReference) {
    SweepAgainstTheReference<signed char>(1);
    SweepAgainstTheReference<int>(1);
    SweepAgainstTheReference<long long>(2);
}

// Runs the one-value or block entry of T with 4 threads over `count`
// elements and reports the body calls in order.
template<typename T>
std::vector<IntSplitCall> Split(bool block, int count, int blockLength) {
    std::vector<T> a(static_cast<size_t>(count)), b(static_cast<size_t>(std::max(blockLength, 1)));
    std::vector<T> out(static_cast<size_t>(count));
    gIntSplitCalls.clear();
    gIntSplitOutBase = out.data();
    if (block) {
        ImplBinaryRhsBlock<IntSplitRecordingOp, T, T>::Invoke(count, blockLength, a.data(), b.data(), out.data(), 4);
    } else {
        ImplBinaryRhsScalar<IntSplitRecordingOp, T, T>::Invoke(count, a.data(), b.data(), out.data(), 4);
    }
    std::vector<IntSplitCall> calls = gIntSplitCalls;
    std::sort(calls.begin(), calls.end());
    int64_t covered = 0;
    for (const IntSplitCall& c : calls) {
        EXPECT_EQ(c.offset, covered);
        covered += c.n;
    }
    EXPECT_EQ(covered, count);
    return calls;
}

bool RanOnWorkers(const std::vector<IntSplitCall>& calls) {
    return std::any_of(calls.begin(), calls.end(), [](const IntSplitCall& c) { return c.thread != -1; });
}

// 3 x sizeof(T) bytes per element pass the memory-bound test above 72,000:
// 24,000 int8, 6,000 int32, 3,000 int64 elements stay on the calling thread.
TEST_F(BinaryIntegerTest, EntriesSplitAboveTheMemoryBoundThreshold) {
    EXPECT_FALSE(RanOnWorkers(Split<signed char>(false, 24000, 0)));
    const std::vector<IntSplitCall> s8 = Split<signed char>(false, 24001, 0);
    EXPECT_TRUE(RanOnWorkers(s8));
    ASSERT_EQ(s8.size(), 16u); // ceil(24001 / 128) * 8 = 1504 elements a step
    EXPECT_EQ(s8.front().n, 1504);
    EXPECT_EQ(s8.back().n, 1441);
    EXPECT_FALSE(RanOnWorkers(Split<int>(false, 6000, 0)));
    EXPECT_TRUE(RanOnWorkers(Split<int>(false, 6001, 0)));
    EXPECT_FALSE(RanOnWorkers(Split<long long>(false, 3000, 0)));
    EXPECT_TRUE(RanOnWorkers(Split<long long>(false, 3001, 0)));
    // 1,000 rows of 32 int8: 96,000 bytes, rows in steps of ceil(1000 / 16) = 63.
    EXPECT_TRUE(RanOnWorkers(Split<signed char>(true, 32000, 32)));
    EXPECT_EQ(BinaryStep(1000, 4, 1), 63);
    EXPECT_FALSE(RanOnWorkers(Split<signed char>(true, 24000, 32)));
}

// The same bytes at 1, 2 and 4 threads, below and above each bound, in the
// one-value, block and 5-D shapes.
TEST_F(BinaryIntegerTest, ThreadCountsGiveTheSameBytes) {
    const auto same = [](auto tag, int count) {
        using T = decltype(tag);
        const ShapePair shapes[] = {{{count}, {}}, {{count / 8, 8}, {8}}, {{count / 8, 8}, {count / 8, 1}}};
        for (const ShapePair& s : shapes) {
            for (int kind : {kAdd, kDiv, kMean}) {
                const auto one = test::BinaryTesterOf<T, T>().ShapeA(s.a).ShapeB(s.b).Kind(kind).Threads(1).Test();
                for (int threads : {2, 4}) {
                    const auto many =
                        test::BinaryTesterOf<T, T>().ShapeA(s.a).ShapeB(s.b).Kind(kind).Threads(threads).Test();
                    EXPECT_EQ(many, one) << kind << " at " << threads << " threads";
                }
            }
        }
    };
    same(static_cast<signed char>(0), 24000);
    same(static_cast<signed char>(0), 24008);
    same(0, 6000);
    same(0, 6008);
    same(0LL, 3000);
    same(0LL, 3008);
}

// Both innermost strides 0 (rows of one element): b comes from its one
// value, a advances by its outer stride and stays the left operand.
TEST_F(BinaryIntegerTest, FiveDRowsOfOneElement) {
    const int shape[2] = {5, 1}, stridesA[2] = {1, 0}, stridesB[2] = {0, 0};
    const long long a[5] = {10, 20, 30, 40, 50}, b[1] = {3};
    long long out[5] = {};
    ASSERT_TRUE(
        (ImplBinary5D<ApplyBinaryCompute<3>, long long, long long>(2, shape, stridesA, stridesB, a, b, out, 1)));
    EXPECT_EQ(std::vector<long long>(out, out + 5), (std::vector<long long>{3, 6, 10, 13, 16}));
}

// A rank outside 1 ... 5 is refused before anything is read or written.
TEST_F(BinaryIntegerTest, FiveDRefusesRanksOutsideOneToFive) {
    const int shape[6] = {1, 1, 1, 1, 1, 2}, strides[6] = {0, 0, 0, 0, 0, 1};
    const int a[2] = {1, 2}, b[2] = {3, 4};
    int out[2] = {-9, -9};
    EXPECT_FALSE((ImplBinary5D<ApplyBinaryCompute<0>, int, int>(0, shape, strides, strides, a, b, out, 1)));
    EXPECT_FALSE((ImplBinary5D<ApplyBinaryCompute<0>, int, int>(6, shape, strides, strides, a, b, out, 1)));
    EXPECT_EQ(out[0], -9);
    EXPECT_EQ(out[1], -9);
}

// Count 0, and a block of 0 (an empty tensor), write nothing.
TEST_F(BinaryIntegerTest, EmptyRangesWriteNothing) {
    const int a[1] = {5}, b[1] = {6};
    int out[1] = {-9};
    EXPECT_TRUE((ImplBinaryRhsScalar<ApplyBinaryCompute<3>, int, int>::Invoke(0, a, b, out, 4)));
    EXPECT_TRUE((ImplBinaryRhsBlock<ApplyBinaryCompute<3>, int, int>::Invoke(0, 0, a, b, out, 4)));
    const int zero[2] = {0, 3}, strides[2] = {3, 1};
    EXPECT_TRUE((ImplBinary5D<ApplyBinaryCompute<3>, int, int>(2, zero, strides, strides, a, b, out, 4)));
    EXPECT_EQ(out[0], -9);
}

// ---- NumPy and ONNX ---------------------------------------------------------------------

template<typename T>
void ExpectIntCase(const std::string& name, int kind, const test::NpyArray& a, const test::NpyArray& b,
                   const test::NpyArray& want) {
    const std::vector<T> av = a.As<T>(), bv = b.As<T>(), wv = want.As<T>();
    std::vector<T> out(wv.size());
    const auto shape = [](const test::NpyArray& x) { return std::vector<int>(x.shape.begin(), x.shape.end()); };
    ASSERT_TRUE(test::RunArmBinary(test::ArmPPContexts(2, CPUFeatureNeon), kind, shape(a), shape(b), av.data(),
                                   bv.data(), out.data()))
        << name;
    int bad = 0;
    for (size_t i = 0; i < wv.size() && bad < 10; ++i) {
        if (out[i] == wv[i]) continue;
        ++bad;
        ADD_FAILURE() << name << " at " << i << ": got " << +out[i] << ", want " << +wv[i];
    }
}

// NumPy's integer ufuncs where the rules agree (Add, Sub, Mul wrap, Max,
// Min), the script's Python model where they differ on purpose (truncating
// Div with x / 0 = 0, exact saturating Pow with negative exponents, the
// truncated midpoint), and ONNX's Pow, Max and Min node data.
TEST_F(BinaryIntegerTest, MatchesNumPyAndOnnxNodeData) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "binary_int.txt"));
    ASSERT_TRUE(manifest.good()) << "reference data missing";
    int cases = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream words(line);
        std::string name;
        int kind = -1;
        if (!(words >> name >> kind)) continue;
        test::NpyArray a, b, want;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_a.npy"), a));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_b.npy"), b));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_out.npy"), want));
        if (a.dtype == "|i1") {
            ExpectIntCase<signed char>(name, kind, a, b, want);
        } else if (a.dtype == "<i4") {
            ExpectIntCase<int>(name, kind, a, b, want);
        } else if (a.dtype == "<i8") {
            ExpectIntCase<long long>(name, kind, a, b, want);
        } else {
            ADD_FAILURE() << name << ": dtype " << a.dtype;
        }
        ++cases;
    }
    EXPECT_GE(cases, 3 * 8 * 6);
}

} // namespace binary_integer_test
} // namespace any
} // namespace uarm
} // namespace kova

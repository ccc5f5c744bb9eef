// Arg-max / arg-min on fp32 and fp16: ties resolved across the vector stages
// (16/32, 8/16, 4/8 lanes and the scalar tail), the grouping of inner
// positions, the documented NaN consequences of the comparison rules, and the
// refusals (other data kinds; an empty axis, which has no index to report).
// NaN-free data is checked against the reference kernel, whose answers agree
// with NumPy's argmax (first wins) and argmax of the reversed axis (last wins).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "DNN/Reference/URefCnnArgMaxMin.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/UArmCNNArgMaxMin.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRefCases.h"

namespace kova {
namespace arm_cnn_argmaxmin_test {

using uarm::ArmCNNArgMaxMin;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int64_t kUntouched = -7;

struct Variant {
    bool isMax;
    bool last;
};
constexpr Variant kVariants[] = {{true, true}, {true, false}, {false, true}, {false, false}};

std::vector<uint16_t> ToHalves(const std::vector<float>& values) {
    std::vector<uint16_t> halves;
    for (float v : values) halves.push_back(KvFloat::Float16(v).Bits());
    return halves;
}

// Runs the primitive on `values` (fp32, or rounded to fp16) and returns the
// indices, checking the output's guards.
std::vector<int64_t> RunArgMaxMin(const Variant& variant, bool half, int outer, int axis, int inner,
                                  const std::vector<float>& values) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ArmCNNArgMaxMin op;
    EXPECT_TRUE(op.Create(contexts.creation, variant.isMax, variant.last));
    test::GuardedBuffer<int64_t> out(static_cast<size_t>(outer) * inner, kUntouched);
    const std::vector<uint16_t> halves = ToHalves(values);
    const void* data = half ? static_cast<const void*>(halves.data()) : static_cast<const void*>(values.data());
    EXPECT_TRUE(op.Execute(contexts.execution, outer, axis, inner, data,
                           half ? StorageDataKindFloat16 : StorageDataKindFloat32, out.data()));
    EXPECT_TRUE(out.GuardsIntact("indices"));
    return out.values();
}

TEST(ArmCNNArgMaxMinTest, TiesGoToTheLastOrFirstIndex) {
    struct Case {
        const char* name;
        bool isMax;
        std::vector<float> row;
        int64_t lastWins;
        int64_t firstWins;
    };
    const Case cases[] = {
        {"max [1,3,3,2]", true, {1, 3, 3, 2}, 2, 1},
        {"min [2,1,5,1]", false, {2, 1, 5, 1}, 3, 1},
        // 43 = 32 + 8 + 3 (fp32: stage of 16 twice, 8, scalar tail; fp16:
        // stage of 32, stage of 8, scalar tail).
        {"max 43 equal", true, std::vector<float>(43, 1.5f), 42, 0},
        {"min 43 equal", false, std::vector<float>(43, -2.f), 42, 0},
        // Ties between one extreme in every stage: 0, 20 (16-stage), 36
        // (8-stage, fp32), 41 (4-stage), 43 (tail), of 44 values.
        {"max spread", true, {}, 43, 0},
    };
    for (Case c : cases) {
        if (c.row.empty()) {
            c.row.assign(44, 0.f);
            for (int k : {0, 20, 36, 41, 43}) c.row[k] = 9.f;
        }
        for (bool half : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (half ? " fp16" : " fp32"));
            const int axis = static_cast<int>(c.row.size());
            EXPECT_EQ(RunArgMaxMin({c.isMax, true}, half, 1, axis, 1, c.row)[0], c.lastWins);
            EXPECT_EQ(RunArgMaxMin({c.isMax, false}, half, 1, axis, 1, c.row)[0], c.firstWins);
        }
    }
}

// Random data with many ties over every stage combination of both paths,
// against the reference kernel.
TEST(ArmCNNArgMaxMinTest, MatchesReferenceOnNaNFreeData) {
    struct Shape {
        int outer, axis, inner;
    };
    std::vector<Shape> shapes;
    for (int axis : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 43, 48, 63, 64, 65, 100}) {
        shapes.push_back({2, axis, 1});
    }
    for (int inner : {2, 3, 4, 5, 8, 12, 16, 20, 24, 31, 32, 36, 47, 48, 64, 67}) {
        for (int axis : {1, 2, 5}) shapes.push_back({2, axis, inner});
    }
    // Axes walked in passes over chunks of columns (last pass full or
    // partial, one chunk or several, runs followed by the tails).
    for (int axis : {8, 9, 16, 21}) {
        for (int inner : {64, 576, 1024 + 47}) shapes.push_back({1, axis, inner});
    }
    std::mt19937 rng(40);
    for (const Shape& s : shapes) {
        for (int spread : {3, 1000}) { // 3 values: ties everywhere; 1000: few ties
            std::uniform_int_distribution<int> pick(-spread, spread);
            std::vector<float> values(static_cast<size_t>(s.outer) * s.axis * s.inner);
            for (float& v : values) v = static_cast<float>(pick(rng)) * 0.25f;
            for (const Variant& variant : kVariants) {
                for (bool half : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << s.outer << "x" << s.axis << "x" << s.inner << " spread " << spread
                                 << (variant.isMax ? " max" : " min") << (variant.last ? " last" : " first")
                                 << (half ? " fp16" : " fp32"));
                    std::vector<int64_t> expected(static_cast<size_t>(s.outer) * s.inner);
                    const std::vector<uint16_t> halves = ToHalves(values);
                    if (half) {
                        ASSERT_TRUE(uref::GeneralArgMaxMinImpl<KvFloat::NativeFloat16>(
                            expected.data(), halves.data(), s.outer, s.axis, s.inner, variant.isMax, variant.last));
                    } else {
                        ASSERT_TRUE(uref::GeneralArgMaxMinImpl<float>(expected.data(), values.data(), s.outer, s.axis,
                                                                      s.inner, variant.isMax, variant.last));
                    }
                    EXPECT_EQ(RunArgMaxMin(variant, half, s.outer, s.axis, s.inner, values), expected);
                }
            }
        }
    }
}

// NumPy's argmax / argmin (last wins through the reversed axis), fp32 and
// fp16, both paths.
TEST(ArmCNNArgMaxMinTest, MatchesNumPy) {
    const std::vector<test::RefCase> cases = test::LoadRefCases("argmaxmin", "argmax_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const test::RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool half = c.inputs[0].dtype == "<f2";
        std::vector<float> values;
        if (half) {
            for (uint16_t h : c.inputs[0].As<uint16_t>()) values.push_back(KvFloat::HalfBitsToFloat(h));
        } else {
            values = c.inputs[0].As<float>();
        }
        const Variant variant{c.Int("is_max") != 0, c.Int("last") != 0};
        EXPECT_EQ(RunArgMaxMin(variant, half, c.Int("outer"), c.Int("axis"), c.Int("inner"), values),
                  c.outputs[0].As<int64_t>());
    }
}

// NaN is not special-cased: the comparison rules decide, and the vector
// block update differs from the scalar rule. The reference kernel resolves
// NaN differently, so these answers are pinned here rather than compared.
TEST(ArmCNNArgMaxMinTest, NaNFollowsTheComparisonRules) {
    struct Case {
        const char* name;
        Variant variant;
        std::vector<float> row;
        int64_t expected;
    };
    // Rows shorter than 4 run through the scalar rule alone.
    const Case cases[] = {
        {"max: a NaN state is replaced by the next value", {true, false}, {kNaN, 1, 2}, 2},
        {"max: a NaN candidate is taken", {true, false}, {1, 2, kNaN}, 2},
        {"min: a NaN candidate is never taken", {false, false}, {1, kNaN, 0}, 2},
        {"min: a NaN state is never replaced", {false, true}, {kNaN, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        for (bool half : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (half ? " fp16" : " fp32"));
            EXPECT_EQ(RunArgMaxMin(c.variant, half, 1, static_cast<int>(c.row.size()), 1, c.row)[0], c.expected);
        }
    }
}

// innerSize 20 on an axis of 2 whose second line is NaN: the positions that
// go through the block update answer differently from those that go through
// the scalar rule, which shows the grouping. fp32 groups 16 + 4 positions;
// fp16 groups 16 and takes the last 4 one at a time.
TEST(ArmCNNArgMaxMinTest, InnerPositionsGroupByLaneCount) {
    std::vector<float> values(40, 1.f);
    for (int i = 20; i < 40; ++i) values[i] = kNaN;

    // fp32 arg-min, last wins: the block update moves the index to NaN, the
    // scalar rule would not; all 20 positions are in groups.
    EXPECT_EQ(RunArgMaxMin({false, true}, false, 1, 2, 20, values), std::vector<int64_t>(20, 1));
    // The same with innerSize 3: no group fits, every position is scalar.
    std::vector<float> narrow = {1, 1, 1, kNaN, kNaN, kNaN};
    EXPECT_EQ(RunArgMaxMin({false, true}, false, 1, 2, 3, narrow), std::vector<int64_t>(3, 0));

    // fp16 arg-max, first wins: the block update keeps the number, the scalar
    // rule takes the NaN.
    std::vector<int64_t> expected(20, 0);
    for (int i = 16; i < 20; ++i) expected[i] = 1;
    EXPECT_EQ(RunArgMaxMin({true, false}, true, 1, 2, 20, values), expected);
}

TEST(ArmCNNArgMaxMinTest, AxisOfOneGivesIndexZeroOnBothPaths) {
    const std::vector<float> values = {5, -1, 3, 2, 8, 0};
    for (const Variant& variant : kVariants) {
        for (bool half : {false, true}) {
            EXPECT_EQ(RunArgMaxMin(variant, half, 6, 1, 1, values), std::vector<int64_t>(6, 0));
            EXPECT_EQ(RunArgMaxMin(variant, half, 2, 1, 3, values), std::vector<int64_t>(6, 0));
        }
    }
}

// Refusals leave the output as it was so the caller's fallback starts clean.
TEST(ArmCNNArgMaxMinTest, RefusesOtherKindsAndAnEmptyAxis) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ArmCNNArgMaxMin op;
    ASSERT_TRUE(op.Create(contexts.creation, true, false));
    const std::vector<int32_t> ints = {1, 2, 3, 4};
    for (int kind : {StorageDataKindInt32, StorageDataKindInt8, StorageDataKindFloat64}) {
        SCOPED_TRACE(testing::Message() << "data kind " << kind);
        test::GuardedBuffer<int64_t> out(2, kUntouched);
        EXPECT_FALSE(op.Execute(contexts.execution, 1, 2, 2, ints.data(), kind, out.data()));
        EXPECT_EQ(out.values(), std::vector<int64_t>(2, kUntouched));
        EXPECT_TRUE(out.GuardsIntact("indices"));
    }
    // An empty axis has no index: refused before any element is read (the
    // data pointer is null), on both paths and both kinds.
    for (int inner : {1, 4}) {
        for (int kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
            test::GuardedBuffer<int64_t> out(static_cast<size_t>(2) * inner, kUntouched);
            EXPECT_FALSE(op.Execute(contexts.execution, 2, 0, inner, nullptr, kind, out.data()));
            EXPECT_EQ(out.values(), std::vector<int64_t>(out.size(), kUntouched));
        }
    }
}

TEST(ArmCNNArgMaxMinTest, CreateReplacesAndMoveTransfers) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const std::vector<float> row = {1, 3, 3, 0};
    ArmCNNArgMaxMin op;
    EXPECT_FALSE(op.IsCreated());
    op.Destroy(); // nothing to release
    ASSERT_TRUE(op.Create(contexts.creation, true, false));
    ASSERT_TRUE(op.Create(contexts.creation, false, true)); // now arg-min, last wins
    ArmCNNArgMaxMin moved(std::move(op));
    EXPECT_FALSE(op.IsCreated());
    ASSERT_TRUE(moved.IsCreated());
    int64_t index = kUntouched;
    ASSERT_TRUE(moved.Execute(contexts.execution, 1, 4, 1, row.data(), StorageDataKindFloat32, &index));
    EXPECT_EQ(index, 3);
    moved.Destroy();
    EXPECT_FALSE(moved.IsCreated());
}

TEST(ArmCNNArgMaxMinDeathTest, ExecuteBeforeCreateIsAFatalCheck) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const ArmCNNArgMaxMin op;
    const float value = 1.f;
    int64_t index = 0;
    KV_EXPECT_CHECK_FAILURE(op.Execute(contexts.execution, 1, 1, 1, &value, StorageDataKindFloat32, &index),
                            "mPtr != nullptr");
}

} // namespace arm_cnn_argmaxmin_test
} // namespace kova

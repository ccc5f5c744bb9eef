// Every selectable element-wise kind converted, run on the CoreML stand-in
// and compared with the reference kernels on the same random data (fp32
// tolerance). Inputs stay inside each function's domain; CoreML's inverse
// adds 1e-6 to its input, so the reciprocal runs on [0.5, 2], where that is
// far below the tolerance.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_element_wise_values_test {

using namespace kova;
using namespace kova::dnn;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::ConvertByKindRule;
using kova::ucml::test::CoremlConversionTester;
using kova::ucml::test::CoremlTestFolder;

// fp32 whole numbers in [-2, 2], a fixed pattern per seed.
CPUTensor WholeNumbers(const std::vector<int>& shape, int seed) {
    // The element count is the product of the shape's sizes; an empty shape gives a count of 1,
    // one scalar value.
    int64_t count = 1;
    for (const int size : shape) count *= size;
    std::vector<float> values(static_cast<size_t>(count));
    // With a non-negative seed the remainder lies in 0..4, so values run from -2 to 2 and repeat
    // every five elements; for seed 1 the first three are (0 + 3) % 5 - 2 = 1, (7 + 3) % 5 - 2 =
    // -2 and (14 + 3) % 5 - 2 = 0.
    for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>((i * 7 + seed * 3) % 5 - 2);
    return kova::test::MakeTensorOf(shape, StorageDataKindFloat32, values);
}

// One activation case: a trace label, the activation kind, the two parameters stored with it as
// alpha and beta, and the range the random input is drawn from.
struct ActivationCase {
    const char* what;
    int kind;
    float alpha, beta;
    float low, high;
};

TEST(CoremlElementWiseValues, Activations) {
    // Several kinds appear twice, once with plain and once with other alpha and beta, so both
    // parameter paths are compared; Threshold and ThrReLU at 0.25 get inputs on both sides of it
    // within [-1, 1].
    const ActivationCase cases[] = {
        {"None", ActivationKindNone, 0, 0, -2, 2},
        {"Abs", ActivationKindAbs, 0, 0, -2, 2},
        {"Clip", ActivationKindClip, -0.5f, 0.75f, -2, 2},
        {"HardSigmoid", ActivationKindHardSigmoid, 0.2f, 0.5f, -4, 4},
        {"HardSwish", ActivationKindHardSwish, 0.2f, 0.5f, -4, 4},
        {"HSigmoid", ActivationKindHSigmoid, 0, 0, -5, 5},
        {"HSwish", ActivationKindHSwish, 0, 0, -5, 5},
        {"LeakyReLU", ActivationKindLeakyReLU, 0.1f, 0, -2, 2},
        {"Linear", ActivationKindLinear, 2.0f, -0.5f, -2, 2},
        {"ReLU", ActivationKindReLU, 0, 0, -2, 2},
        {"ReLUN as clip", ActivationKindReLUN, 0, 1.5f, -3, 3},
        {"SELU", ActivationKindSELU, 1.6733f, 1.0507f, -3, 3},
        {"SELU of scale 1", ActivationKindSELU, 0.5f, 1.0f, -3, 3},
        {"Sigmoid", ActivationKindSigmoid, 0, 0, -4, 4},
        {"SoftPlus", ActivationKindSoftPlus, 1, 1, -4, 4},
        {"SoftPlus parametric", ActivationKindSoftPlus, 1.5f, 0.5f, -4, 4},
        {"SoftSign", ActivationKindSoftSign, 0, 0, -4, 4},
        {"Swish", ActivationKindSwish, 1, 0, -4, 4},
        {"Tanh", ActivationKindTanh, 1, 1, -2, 2},
        {"Tanh scaled", ActivationKindTanh, 1.7159f, 0.6667f, -2, 2},
        {"Threshold", ActivationKindThreshold, 0.25f, 0, -1, 1},
        {"ThrReLU", ActivationKindThrReLU, 0.25f, 0, -1, 1},
        {"GELU", ActivationKindGELU, 0, 0, -3, 3},
    };
    // Folder and tester are made inside the loop, so every case converts and runs a fresh
    // one-operator graph; SCOPED_TRACE tags any failure with the case's label.
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 11);
        // The input is [1, 3, 2, 4] fp32 with values in [c.low, c.high].
        const int x = t.AddInput("x", {1, 3, 2, 4}, StorageDataKindFloat32, c.low, c.high);
        const int y = t.AddOutput("y");
        // The three values fill the activation's kind, alpha and beta in that order.
        t.AddOperator(OperatorKindActivation, "act", {x}, {y}).params.ActivationParams = {c.kind, c.alpha, c.beta};
        // EXPECT rather than ASSERT, so one failing kind is reported and the loop still checks the
        // remaining ones.
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

TEST(CoremlElementWiseValues, PReLUTakesItsSlopesPerChannel) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path(), 3);
    const int x = t.AddInput("x", {1, 3, 2, 4}, StorageDataKindFloat32, -2.0f, 2.0f);
    // Three slopes, one for each of the input's three channels on axis 1; a negative slope and one
    // above 1 make a mix-up between channels show in the values.
    const int w = t.AddWeight(
        "slopes", kova::test::MakeTensorOf({3}, StorageDataKindFloat32, std::vector<float>{0.1f, -0.5f, 2.0f}));
    const int y = t.AddOutput("y");
    // The slopes go in as the operator's weight list, not as a second input.
    t.AddOperator(OperatorKindActivation, "prelu", {x}, {y}, {w}).params.ActivationParams = {ActivationKindPReLU, 0, 0};
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

TEST(CoremlElementWiseValues, ClampedReLUOnIos14) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path(), 5);
    t.StandIn().SetSystemVersion("14.0");
    const int x = t.AddInput("x", {1, 3, 2, 4}, StorageDataKindFloat32, -3.0f, 3.0f);
    const int y = t.AddOutput("y");
    // ReLUN with a non-zero alpha of 0.1, where the Activations case uses 0.
    t.AddOperator(OperatorKindActivation, "relun", {x}, {y}).params.ActivationParams = {ActivationKindReLUN, 0.1f,
                                                                                        1.5f};
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

// The approximate GELU forms CoreML offers against the exact one the CPU
// computes: within 1e-3 for the tanh form and 2.5e-2 for the sigmoid form
// (their largest deviations from the exact function are about 4.7e-4 and
// 2.1e-2).
TEST(CoremlElementWiseValues, ApproximateGeluStaysWithinItsBound) {
    // mode is the byte handed to the builder as geluMode; bound is the tolerance the CoreML output
    // must meet against the exact CPU result.
    struct Case {
        const char* what;
        uint8_t mode;
        double bound;
    };
    const Case cases[] = {{"tanh form", 1, 1e-3}, {"sigmoid form", 2, 2.5e-2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 9);
        const int x = t.AddInput("x", {2, 64}, StorageDataKindFloat32, -5.0f, 5.0f);
        const int y = t.AddOutput("y");
        t.AddOperator(OperatorKindActivation, "gelu", {x}, {y}).params.ActivationParams = {ActivationKindGELU, 0, 0};
        // The lambda below captures nothing, and a static local is reachable from it without a
        // capture; it is reassigned on every pass before Convert runs.
        static uint8_t mode = 0;
        mode = c.mode;
        // A hand-written rule replaces ConvertByKindRule so the layer's geluMode can be set
        // directly; it appends one activation layer for the operator. ASSERT stops the whole test
        // if conversion fails, since Predict would have no model to run.
        ASSERT_TRUE(t.Convert([](const DnnGraphRef& graph, const DnnOperator& op, CoremlModelBuilder& modelBuilder) {
            kova::ucml::CoremlActivationBuilder builder(modelBuilder, modelBuilder.Network()->add_layers());
            kova::ucml::CoremlActivationParams params;
            params.activationKind = ActivationKindGELU;
            params.geluMode = mode;
            // Inputs and outputs are wired before the parameters; && skips SetParams when wiring
            // fails, and the rule then returns false.
            return SetCoremlOpIO(graph, op, builder) && builder.SetParams(params, StorageDataKindAny, nullptr, 0);
        }));
        // Over inputs in [-5, 5] the approximate form must stay within c.bound of the exact CPU
        // GELU.
        EXPECT_TRUE(t.Predict(kova::test::Tolerance::Relative(0.0, c.bound)));
        // and not within the fp32 tolerance: the forms do differ.
        EXPECT_FALSE(t.Predict(kova::test::ToleranceFor(StorageDataKindFloat32)));
    }
}

struct UnaryCase {
    const char* what;
    int kind;
    float low, high;
};

TEST(CoremlElementWiseValues, Unary) {
    // The ranges keep every input in its function's domain: Acos, Asin and Atanh stay inside (-1,
    // 1), Acosh above 1, Sqrt and Log positive, Log1P above -1, and Tan within ±1.2, short of its
    // poles at ±π/2 ≈ ±1.571.
    const UnaryCase cases[] = {
        {"Abs", UnaryKindAbs, -2, 2},
        {"Neg", UnaryKindNeg, -2, 2},
        {"Ceil", UnaryKindCeil, -3, 3},
        {"Floor", UnaryKindFloor, -3, 3},
        {"Reciprocal", UnaryKindReciprocal, 0.5f, 2},
        {"Sqrt", UnaryKindSqrt, 0.1f, 4},
        {"Exp", UnaryKindExp, -2, 2},
        {"Log", UnaryKindLog, 0.1f, 4},
        {"Erf", UnaryKindErf, -2, 2},
        {"Acos", UnaryKindAcos, -0.9f, 0.9f},
        {"Acosh", UnaryKindAcosh, 1.1f, 4},
        {"Cos", UnaryKindCos, -3, 3},
        {"Cosh", UnaryKindCosh, -2, 2},
        {"Asin", UnaryKindAsin, -0.9f, 0.9f},
        {"Asinh", UnaryKindAsinh, -3, 3},
        {"Sin", UnaryKindSin, -3, 3},
        {"Sinh", UnaryKindSinh, -2, 2},
        {"Atan", UnaryKindAtan, -3, 3},
        {"Atanh", UnaryKindAtanh, -0.9f, 0.9f},
        {"Tan", UnaryKindTan, -1.2f, 1.2f},
        {"Tanh", UnaryKindTanh, -2, 2},
        {"ExpM1", UnaryKindExpM1, -2, 2},
        {"Log1P", UnaryKindLog1P, -0.5f, 3},
    };
    for (const UnaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 13);
        const int x = t.AddInput("x", {2, 3, 4}, StorageDataKindFloat32, c.low, c.high);
        const int y = t.AddOutput("y");
        // Only unaryKind is set; the rest of UnaryParams keeps whatever AddOperator gave it.
        t.AddOperator(OperatorKindUnary, "u", {x}, {y}).params.UnaryParams.unaryKind = c.kind;
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

TEST(CoremlElementWiseValues, BinaryArithmetic) {
    struct Case {
        const char* what;
        int kind;
        // Separate ranges for the two operands, so a divisor or a power's base can be kept
        // positive while the other operand spans negatives.
        float aLow, aHigh, bLow, bHigh;
    };
    // Div draws its divisor from [0.5, 2], away from zero, and Pow its base from [0.5, 2], so a
    // fractional exponent in [-2, 2] gives a real result.
    const Case cases[] = {
        {"Add", BinaryKindAdd, -2, 2, -2, 2},   {"Sub", BinaryKindSub, -2, 2, -2, 2},
        {"Mul", BinaryKindMul, -2, 2, -2, 2},   {"Div", BinaryKindDiv, -2, 2, 0.5f, 2},
        {"Pow", BinaryKindPow, 0.5f, 2, -2, 2}, {"Max", BinaryKindMax, -2, 2, -2, 2},
        {"Min", BinaryKindMin, -2, 2, -2, 2},   {"Mean", BinaryKindMean, -2, 2, -2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 17);
        const int a = t.AddInput("a", {2, 3, 4}, StorageDataKindFloat32, c.aLow, c.aHigh);
        // b of shape [3, 1] broadcasts against a of [2, 3, 4]: it lines up with the last two axes
        // and its size-1 axis stretches over 4, giving a [2, 3, 4] result.
        const int b = t.AddInput("b", {3, 1}, StorageDataKindFloat32, c.bLow, c.bHigh);
        const int y = t.AddOutput("y");
        t.AddOperator(OperatorKindBinary, "bin", {a, b}, {y}).params.BinaryParams.binaryKind = c.kind;
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

// Comparisons on whole numbers, so that equal values occur.
TEST(CoremlElementWiseValues, BinaryComparisons) {
    // The six comparison kinds, each run on its own graph; GetBinaryName labels the trace.
    const int kinds[] = {BinaryKindEqual,        BinaryKindNotEqual, BinaryKindGreater,
                         BinaryKindGreaterEqual, BinaryKindLess,     BinaryKindLessEqual};
    for (const int kind : kinds) {
        SCOPED_TRACE(GetBinaryName(kind));
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 19);
        // Seeds 1 and 2 give different repeating patterns of whole numbers in [-2, 2], and b's [3,
        // 4] broadcasts over a's leading axis, so equal and unequal pairs both occur.
        const int a = t.AddInput("a", WholeNumbers({2, 3, 4}, 1));
        const int b = t.AddInput("b", WholeNumbers({3, 4}, 2));
        // The comparison result is declared UInt8 rather than left at the default output kind.
        const int y = t.AddOutput("y", StorageDataKindUInt8);
        t.AddOperator(OperatorKindBinary, "cmp", {a, b}, {y}, {}, TensorLayoutKindNoLayout)
            .params.BinaryParams.binaryKind = kind;
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

// The right operand a weight: a constant layer feeds the binary layer.
TEST(CoremlElementWiseValues, BinaryWithAWeight) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path(), 23);
    const int x = t.AddInput("x", {2, 4});
    // Four values, one per element of x's last axis, broadcast over its two rows; the zero and the
    // negative value make a swapped operand order visible.
    const int w = t.AddWeight(
        "w", kova::test::MakeTensorOf({4}, StorageDataKindFloat32, std::vector<float>{0.5f, -1.0f, 2.0f, 0.0f}));
    const int y = t.AddOutput("y");
    // Sub is not symmetric: computing w - x instead of x - w would negate every value.
    t.AddOperator(OperatorKindBinary, "sub", {x}, {y}, {w}).params.BinaryParams.binaryKind = BinaryKindSub;
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

// Logic on the results of comparisons: a > 0 and (or, xor) b > 0.
TEST(CoremlElementWiseValues, BinaryLogic) {
    const int kinds[] = {BinaryKindAnd, BinaryKindOr, BinaryKindXor};
    for (const int kind : kinds) {
        SCOPED_TRACE(GetBinaryName(kind));
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 29);
        const int a = t.AddInput("a", {2, 6});
        const int b = t.AddInput("b", {2, 6});
        // One zero of shape [1], broadcast against every element; the same weight feeds both
        // comparisons.
        const int zero =
            t.AddWeight("zero", kova::test::MakeTensorOf({1}, StorageDataKindFloat32, std::vector<float>{0}));
        const int pa = t.AddOutput("pa", StorageDataKindUInt8);
        const int pb = t.AddOutput("pb", StorageDataKindUInt8);
        const int y = t.AddOutput("y", StorageDataKindUInt8);
        // pa = a > 0 and pb = b > 0, each a UInt8 mask; they are added before the logic operator
        // that reads them.
        t.AddOperator(OperatorKindBinary, "pa", {a}, {pa}, {zero}, TensorLayoutKindNoLayout)
            .params.BinaryParams.binaryKind = BinaryKindGreater;
        t.AddOperator(OperatorKindBinary, "pb", {b}, {pb}, {zero}, TensorLayoutKindNoLayout)
            .params.BinaryParams.binaryKind = BinaryKindGreater;
        // The logic kind combines the two masks, both UInt8, into a UInt8 result.
        t.AddOperator(OperatorKindBinary, "logic", {pa, pb}, {y}, {}, TensorLayoutKindNoLayout)
            .params.BinaryParams.binaryKind = kind;
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

TEST(CoremlElementWiseValues, ElementWiseWithAFusedActivation) {
    struct Case {
        const char* what;
        int kind;
        int activation;
    };
    const Case cases[] = {
        {"Sum", ElementWiseKindSum, ActivationKindNone},
        {"Prod", ElementWiseKindProd, ActivationKindNone},
        {"Max", ElementWiseKindMax, ActivationKindNone},
        {"Sum and ReLU", ElementWiseKindSum, ActivationKindReLU},
        {"Prod and HSwish", ElementWiseKindProd, ActivationKindHSwish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 31);
        const int a = t.AddInput("a", {1, 2, 3, 4}, StorageDataKindFloat32, -3.0f, 3.0f);
        const int b = t.AddInput("b", {1, 2, 3, 4}, StorageDataKindFloat32, -3.0f, 3.0f);
        // A third input, so the conversion handles more than two operands; with values in [-3, 3]
        // the Prod cases range over [-27, 27].
        const int d = t.AddInput("d", {1, 2, 3, 4}, StorageDataKindFloat32, -3.0f, 3.0f);
        const int y = t.AddOutput("y");
        DnnOpElementWiseParams& params =
            t.AddOperator(OperatorKindElementWise, "ew", {a, b, d}, {y}).params.ElementWiseParams;
        // The fused activation takes no parameters here, so its alpha and beta are 0.
        params.activation = {c.activation, 0.0f, 0.0f};
        params.elementWiseKind = c.kind;
        // Three coefficients of 1, as many as there are inputs.
        params.coeffs = {1.0f, 1.0f, 1.0f};
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

TEST(CoremlElementWiseValues, SoftmaxAndLogSoftmax) {
    struct Case {
        const char* what;
        int axis;
        int log;
    };
    // Axis -1 counts from the end and names axis 2 of [2, 3, 5], the size-5 axis; the log case
    // uses that same axis through a positive index.
    const Case cases[] = {{"last axis", -1, 0}, {"axis 1", 1, 0}, {"log, axis 2", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 37);
        const int x = t.AddInput("x", {2, 3, 5}, StorageDataKindFloat32, -3.0f, 3.0f);
        const int y = t.AddOutput("y");
        // The operator is unnamed; the fields are the axis, a fixed 1.0f and the log flag.
        t.AddOperator(OperatorKindSoftmax, "", {x}, {y}).params.SoftmaxParams = {c.axis, 1.0f, c.log};
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

TEST(CoremlElementWiseValues, ArgMaxAndArgMin) {
    struct Case {
        const char* what;
        uint8_t isMax, keepDims;
        int axis;
    };
    // On [2, 3, 5], "max, kept" over axis 1 gives [2, 1, 5], "max, removed" over axis 2 gives [2,
    // 3], and "min, removed" over axis -1, the same axis 2, gives [2, 3].
    const Case cases[] = {{"max, kept", 1, 1, 1}, {"max, removed", 1, 0, 2}, {"min, removed", 0, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 41);
        const int x = t.AddInput("x", {2, 3, 5});
        // The indices come out as Int64.
        const int y = t.AddOutput("y", StorageDataKindInt64);
        t.AddOperator(OperatorKindArgMaxMin, "arg", {x}, {y}, {}, TensorLayoutKindNoLayout).params.ArgMaxMinParams = {
            c.isMax, c.keepDims, 0, c.axis};
        EXPECT_TRUE(t.Check(&ConvertByKindRule));
    }
}

// The condition from a comparison: where(c > 0, a, b).
TEST(CoremlElementWiseValues, Where) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path(), 43);
    // c [2, 1, 4], a [2, 3, 4] and b [4] broadcast together to a [2, 3, 4] result; the condition c
    // > 0 is computed inside the graph.
    const int c = t.AddInput("c", {2, 1, 4});
    const int a = t.AddInput("a", {2, 3, 4});
    const int b = t.AddInput("b", {4});
    const int zero = t.AddWeight("zero", kova::test::MakeTensorOf({1}, StorageDataKindFloat32, std::vector<float>{0}));
    const int cond = t.AddOutput("cond", StorageDataKindUInt8);
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindBinary, "positive", {c}, {cond}, {zero}, TensorLayoutKindNoLayout)
        .params.BinaryParams.binaryKind = BinaryKindGreater;
    // Inputs in the order condition, value where true, value where false; no parameters are set.
    t.AddOperator(OperatorKindWhere, "where", {cond, a, b}, {y}, {}, TensorLayoutKindNoLayout);
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

TEST(CoremlElementWiseValues, ConstAndShape) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path(), 47);
    const int x = t.AddInput("x", {2, 3, 5});
    // w [2, 3, 1] matches x's [2, 3, 5] on the first two axes and broadcasts over the last.
    const int w = t.AddWeight(
        "w", kova::test::MakeTensorOf({2, 3, 1}, StorageDataKindFloat32, std::vector<float>{1, -2, 3, -4, 5, -6}));
    const int k = t.AddOutput("k");
    const int s = t.AddOutput("s");
    const int y = t.AddOutput("y", StorageDataKindInt64);
    // The Const operator has no inputs; it turns weight w into the fp32 tensor k.
    t.AddOperator(OperatorKindConst, "k", {}, {k}, {w}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
        StorageDataKindFloat32;
    // s = x + k keeps x's shape [2, 3, 5].
    t.AddOperator(OperatorKindBinary, "s", {x, k}, {s}).params.BinaryParams.binaryKind = BinaryKindAdd;
    // y is the shape of s as Int64, the three values 2, 3 and 5.
    t.AddOperator(OperatorKindShape, "", {s}, {y}, {}, TensorLayoutKindNoLayout).params.ShapeParams.dstDataKind =
        StorageDataKindInt64;
    // The model outputs are set to s and y only; k, the Const result, is not among them.
    t.SetModelOutputs({s, y});
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

} // namespace coreml_element_wise_values_test

// The data-movement kinds on CoreML (Concat, Split, Slice, Permute, Reshape,
// Flatten, Squeeze, Unsqueeze, Expand, Tile, DepthToSpace, SpaceToDepth):
// which operators are selected, the layers each conversion writes (read
// back as printed lines) together with their values on the CoreML stand-in
// against the CPU on random data (fp32 tolerance), and the refusals with
// their messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CoremlShapeKindTesting.h"
#include "DNN/DnnOpParams.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlExpandBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSplitBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSqueezeBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlTileBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_data_movement_conversion_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::dnn;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::ConvertByKindRule;
using kova::ucml::test::ConvertedLayers;
using kova::ucml::test::CoremlConversionTester;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::Int64Tensor;
using kova::ucml::test::RunShapeLayerCases;
using kova::ucml::test::RunShapeRefusalCases;
using kova::ucml::test::RunShapeSelectionCases;
using kova::ucml::test::ShapedOperand;
using kova::ucml::test::ShapeLayerCase;
using kova::ucml::test::ShapeRefusalCase;
using kova::ucml::test::ShapeSelectionCase;
using Strategy = DnnGraphPartitionStrategyCoreml;

// ---- Selection ----

TEST(CoremlDataMovementSelection, TakesWhatCoremlExpresses) {
    // Operator 0 is a Const producing operand 4.
    std::vector<DnnOperator> operators(1);
    // Only operator 0's kind is set; operand 4 names it as producer through ShapedOperand's last
    // argument, while operand 5 has -1 there and is treated as a model input.
    operators[0].kind = OperatorKindConst;
    std::vector<int> inputs, outputs;
    std::vector<DnnReadOnlyOperand> readOnly;
    // 0 x [1, 12, 4]; 1 y [1, 12, 4]; 2 a scalar; 3 of rank 1 and size 0;
    // 4 lengths from the Const; 5 lengths from a model input; 6 [12, 4].
    std::vector<DnnReadWriteOperand> readWrite = {ShapedOperand("x", {1, 12, 4}), ShapedOperand("y", {1, 12, 4}),
                                                  ShapedOperand("s", {}),         ShapedOperand("e", {0}),
                                                  ShapedOperand("k", {3}, 0),     ShapedOperand("lengths", {3}, -1),
                                                  ShapedOperand("o", {12, 4})};
    const DnnGraphRef graph(operators, inputs, outputs, readOnly, readWrite);
    // Leaves the operator's parameters at their defaults.
    auto none = [](DnnOperatorParams&) {};
    // The returned setter captures the points and axis by value, so it stays valid after this call
    // returns and can be stored in the case table.
    auto points = [](std::vector<int> p, int axis) {
        return [p, axis](DnnOperatorParams& params) {
            params.SplitParams.axis = axis;
            params.SplitParams.splitPoints.Set(static_cast<int>(p.size()), p.data());
        };
    };
    // A nonzero orders flag makes shapeOrOrders hold axis orders instead of a shape; the "reshape
    // by orders" case shows that form is not selected.
    auto reshape = [](std::vector<int> shape, uint16_t orders) {
        return [shape, orders](DnnOperatorParams& params) {
            params.ReshapeParams.useOrders = orders;
            params.ReshapeParams.shapeOrOrders.Set(static_cast<int>(shape.size()), shape.data());
        };
    };
    // Each case gives a name, the operator kind, input and output operand indices into readWrite,
    // a parameter setter, the strategy predicate and the expected answer; concat refuses a scalar
    // or a size-0 operand, and split refuses an axis outside [-3, 3) for rank 3.
    const std::vector<ShapeSelectionCase> cases = {
        {"concat of two", OperatorKindConcat, {0, 1}, {6}, none, &Strategy::CanSelectOpConcat, true},
        {"concat of one", OperatorKindConcat, {0}, {6}, none, &Strategy::CanSelectOpConcat, false},
        {"concat with a scalar", OperatorKindConcat, {0, 2}, {6}, none, &Strategy::CanSelectOpConcat, false},
        {"concat with a size 0", OperatorKindConcat, {3, 0}, {6}, none, &Strategy::CanSelectOpConcat, false},
        {"split at [4, 8]", OperatorKindSplit, {0}, {1, 6, 6}, points({4, 8}, 1), &Strategy::CanSelectOpSplit, true},
        {"split without points", OperatorKindSplit, {0}, {1, 6, 6}, points({}, 1), &Strategy::CanSelectOpSplit, false},
        {"split to one output", OperatorKindSplit, {0}, {1}, points({4}, 1), &Strategy::CanSelectOpSplit, false},
        {"split on axis -2", OperatorKindSplit, {0}, {1, 6}, points({4}, -2), &Strategy::CanSelectOpSplit, true},
        // An axis the input does not have stays on the CPU.
        {"split on axis 3 of rank 3",
         OperatorKindSplit,
         {0},
         {1, 6},
         points({4}, 3),
         &Strategy::CanSelectOpSplit,
         false},
        {"split on axis -4 of rank 3",
         OperatorKindSplit,
         {0},
         {1, 6},
         points({4}, -4),
         &Strategy::CanSelectOpSplit,
         false},
        {"split by lengths of a Const",
         OperatorKindSplit,
         {0, 4},
         {1, 6},
         points({}, 1),
         &Strategy::CanSelectOpSplit,
         true},
        {"split by lengths of a model input",
         OperatorKindSplit,
         {0, 5},
         {1, 6},
         points({}, 1),
         &Strategy::CanSelectOpSplit,
         false},
        {"slice of one input", OperatorKindSlice, {0}, {6}, none, &Strategy::CanSelectOpSlice, false},
        {"permute [0, 2, 1]",
         OperatorKindPermute,
         {0},
         {1},
         [](DnnOperatorParams& p) {
             // Orders for the rank-3 x swap its last two axes; without orders selection refuses,
             // although conversion of an unordered permute reverses the axes, as the layers test
             // shows.
             p.PermuteParams.orders = {0, 2, 1};
         },
         &Strategy::CanSelectOpPermute,
         true},
        {"permute without orders", OperatorKindPermute, {0}, {1}, none, &Strategy::CanSelectOpPermute, false},
        {"reshape [2, -1, 4]",
         OperatorKindReshape,
         {0},
         {1},
         reshape({2, -1, 4}, 0),
         &Strategy::CanSelectOpReshape,
         true},
        {"reshape [-1, -1]", OperatorKindReshape, {0}, {1}, reshape({-1, -1}, 0), &Strategy::CanSelectOpReshape, false},
        {"reshape by orders",
         OperatorKindReshape,
         {0},
         {1},
         reshape({0, 2, 1}, 1),
         &Strategy::CanSelectOpReshape,
         false},
        {"flatten to the end",
         OperatorKindFlatten,
         {0},
         {1},
         [](DnnOperatorParams& p) {
             // Flattening from axis 1 to the last axis (-1) is selected; {0, 1} below ends at axis
             // 1 and is not.
             p.FlattenParams = {1, -1};
         },
         &Strategy::CanSelectOpFlatten,
         true},
        {"flatten to axis 1",
         OperatorKindFlatten,
         {0},
         {1},
         [](DnnOperatorParams& p) {
             // An end axis other than -1 is refused, matching the "endAxis != -1" refusal message
             // in the refusal cases.
             p.FlattenParams = {0, 1};
         },
         &Strategy::CanSelectOpFlatten,
         false},
        {"squeeze to [12, 4]", OperatorKindSqueeze, {0}, {6}, none, &Strategy::CanSelectOpSqueeze, true},
        {"squeeze to a scalar", OperatorKindSqueeze, {0}, {2}, none, &Strategy::CanSelectOpSqueeze, false},
        {"unsqueeze", OperatorKindUnsqueeze, {0}, {1}, none, &Strategy::CanSelectOpUnsqueeze, true},
        {"unsqueeze of a scalar", OperatorKindUnsqueeze, {2}, {1}, none, &Strategy::CanSelectOpUnsqueeze, false},
        {"unsqueeze of two", OperatorKindUnsqueeze, {0, 1}, {1}, none, &Strategy::CanSelectOpUnsqueeze, false},
        {"expand of one", OperatorKindExpand, {0}, {1}, none, &Strategy::CanSelectOpExpand, true},
        {"expand of two", OperatorKindExpand, {0, 5}, {1}, none, &Strategy::CanSelectOpExpand, true},
        {"expand of three", OperatorKindExpand, {0, 5, 1}, {1}, none, &Strategy::CanSelectOpExpand, false},
        {"tile of one", OperatorKindTile, {0}, {1}, none, &Strategy::CanSelectOpTile, true},
        {"tile of none", OperatorKindTile, {}, {1}, none, &Strategy::CanSelectOpTile, false},
        {"depth-to-space block 2",
         OperatorKindDepthToSpace,
         {0},
         {1},
         [](DnnOperatorParams& p) {
             // Block size 2 with mode 1, the CRD form that converts to PIXEL_SHUFFLE in the layers
             // test.
             p.DepthToSpaceParams = {2, 1};
         },
         &Strategy::CanSelectOpDepthToSpace,
         true},
        {"depth-to-space block 1",
         OperatorKindDepthToSpace,
         {0},
         {1},
         [](DnnOperatorParams& p) {
             // Block size 1 is not selected.
             p.DepthToSpaceParams = {1, 1};
         },
         &Strategy::CanSelectOpDepthToSpace,
         false},
        {"space-to-depth", OperatorKindSpaceToDepth, {0}, {1}, none, &Strategy::CanSelectOpSpaceToDepth, true},
    };
    // Every case uses the same graph, so the operand indices above refer to the readWrite vector
    // built at the top of this test.
    RunShapeSelectionCases(graph, cases);
}

TEST(CoremlDataMovementSelection, SliceOnlyWithFiveInputsAndNoListInputs) {
    std::vector<DnnOperator> operators;
    std::vector<int> inputs, outputs;
    std::vector<DnnReadOnlyOperand> readOnly;
    std::vector<DnnReadWriteOperand> readWrite = {ShapedOperand("x", {4, 6})};
    const DnnGraphRef graph(operators, inputs, outputs, readOnly, readWrite);
    DnnOperator op;
    op.kind = OperatorKindSlice;
    op.inputs = {0};
    // Output and input share operand 0; the predicate looks at input counts and list flags, and
    // neither shape matters here.
    op.outputs = {0};
    // The lists in the parameters: one input, so not selected.
    EXPECT_FALSE(Strategy::CanSelectOpSlice(graph, op));
    // Lists as inputs (five of them) neither.
    op.inputs = {0, 0, 0, 0, 0};
    // Marks the starts as coming from inputs; even with five inputs the predicate still refuses,
    // consistent with Slice never being selected.
    op.params.SliceParams.startsIsInput = 1;
    EXPECT_FALSE(Strategy::CanSelectOpSlice(graph, op));
}

// ---- Layers written, and their values ----

DnnOperator& Split(CoremlConversionTester& t, const std::vector<int>& inputs, const std::vector<int>& outputs, int axis,
                   std::vector<int> points) {
    // No weights and no layout; the reference is returned so callers can set the operator's
    // shapeCalcMode afterwards.
    DnnOperator& op = t.AddOperator(OperatorKindSplit, "s", inputs, outputs, {}, TensorLayoutKindNoLayout);
    op.params.SplitParams.axis = axis;
    // Set copies count and data into the size-limited array; an empty vector leaves no points,
    // which means equal parts.
    op.params.SplitParams.splitPoints.Set(static_cast<int>(points.size()), points.data());
    return op;
}

TEST(CoremlDataMovementLayers, Split) {
    // Each case gives a name, a builder for the tester's graph and the printed lines expected for
    // the converted layers.
    RunShapeLayerCases({
        {"points [4, 8] on axis 1 of [1, 12, 4]",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {1, 12, 4});
             // Points 4 and 8 cut axis 1 of size 12 into sizes 4, 4 and 4.
             Split(t, {x}, {t.AddOutput("a"), t.AddOutput("b"), t.AddOutput("c")}, 1, {4, 8});
         },
         {"layer s split 1 sizes [4, 4, 4] in x:3[1, 12, 4] out a:3[1, 4, 4] b:3[1, 4, 4] c:3[1, 4, 4]"}},
        {"axis -2 is axis 1",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {1, 12, 4});
             // -2 on rank 3 is axis 1; point 5 gives sizes 5 and 12 - 5 = 7.
             Split(t, {x}, {t.AddOutput("a"), t.AddOutput("b")}, -2, {5});
         },
         {"layer s split 1 sizes [5, 7] in x:3[1, 12, 4] out a:3[1, 5, 4] b:3[1, 7, 4]"}},
        {"no points: as many parts as outputs",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {1, 12, 4});
             // Without points, 12 is divided by the three outputs, giving 4 each; the layer prints
             // "parts 3" instead of sizes.
             Split(t, {x}, {t.AddOutput("a"), t.AddOutput("b"), t.AddOutput("c")}, 1, {});
         },
         {"layer s split 1 parts 3 in x:3[1, 12, 4] out a:3[1, 4, 4] b:3[1, 4, 4] c:3[1, 4, 4]"}},
        {"lengths [2, 3, 7] of a Const: the layer reads the data only",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {1, 12, 4});
             // The lengths 2 + 3 + 7 add up to axis 1's size of 12.
             const int w = t.AddWeight("w", Int64Tensor({3}, {2, 3, 7}));
             const int lengths = t.AddOutput("lengths", StorageDataKindInt64);
             t.AddOperator(OperatorKindConst, "len", {}, {lengths}, {w}, TensorLayoutKindNoLayout)
                 .params.ConstParams.dstDataKind = StorageDataKindInt64;
             // The split reads the Const's output as its second input, yet the printed split layer
             // takes only x and carries the Const's values as fixed sizes [2, 3, 7].
             Split(t, {x, lengths}, {t.AddOutput("a"), t.AddOutput("b"), t.AddOutput("c")}, 1, {}).shapeCalcMode =
                 ShapeCalculationModeDynamic1;
         },
         {"layer len constant [3] {2, 3, 7} in out lengths:1[3]",
          "layer s split 1 sizes [2, 3, 7] in x:3[1, 12, 4] out a:3[1, 2, 4] b:3[1, 3, 4] c:3[1, 7, 4]"}},
    });
}

DnnOperator& Reshape(CoremlConversionTester& t, int x, int y, std::vector<int> shape) {
    DnnOperator& op = t.AddOperator(OperatorKindReshape, "r", {x}, {y}, {}, TensorLayoutKindNoLayout);
    op.params.ReshapeParams.shapeOrOrders.Set(static_cast<int>(shape.size()), shape.data());
    return op;
}

TEST(CoremlDataMovementLayers, ReshapePermuteFlattenSqueeze) {
    RunShapeLayerCases({
        {"reshape [2, 3, 4] to [2, -1, 4]: rank kept",
         [](CoremlConversionTester& t) {
             // -1 is inferred as 24 / (2 * 4) = 3; because the rank stays 3, the rank-preserving
             // reshape keeps the -1.
             Reshape(t, t.AddInput("x", {2, 3, 4}), t.AddOutput("y"), {2, -1, 4});
         },
         {"layer r rank-preserving-reshape [2, -1, 4] in x:3[2, 3, 4] out y:3[2, 3, 4]"}},
        {"reshape [2, 3, 4] to [6, 4]: static",
         [](CoremlConversionTester& t) {
             // Rank 3 becomes rank 2, so the static reshape is written with the full target shape.
             Reshape(t, t.AddInput("x", {2, 3, 4}), t.AddOutput("y"), {6, 4});
         },
         {"layer r reshape-static [6, 4] in x:3[2, 3, 4] out y:2[6, 4]"}},
        // A 0 copies the input's size: written as that size, which the
        // static reshape would not copy.
        {"reshape [2, 3, 4] to [0, 12]",
         [](CoremlConversionTester& t) {
             // The 0 takes size 2 from x's axis 0, so the static shape is written as [2, 12].
             Reshape(t, t.AddInput("x", {2, 3, 4}), t.AddOutput("y"), {0, 12});
         },
         {"layer r reshape-static [2, 12] in x:3[2, 3, 4] out y:2[2, 12]"}},
        {"reshape [2, 3, 4] to [0, -1, 2]",
         [](CoremlConversionTester& t) {
             // The 0 becomes 2 and the -1 stays, resolving to 24 / (2 * 2) = 6; the rank is kept
             // at 3.
             Reshape(t, t.AddInput("x", {2, 3, 4}), t.AddOutput("y"), {0, -1, 2});
         },
         {"layer r rank-preserving-reshape [2, -1, 2] in x:3[2, 3, 4] out y:3[2, 6, 2]"}},
        {"permute without orders on rank 4: reversed",
         [](CoremlConversionTester& t) {
             // Without orders on rank 4 the axes are reversed, giving [3, 2, 1, 0] and y of [4, 3,
             // 2, 1].
             t.AddOperator(OperatorKindPermute, "p", {t.AddInput("x", {1, 2, 3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout);
         },
         {"layer p transpose [3, 2, 1, 0] in x:4[1, 2, 3, 4] out y:4[4, 3, 2, 1]"}},
        {"permute [0, 2, 3, 1]",
         [](CoremlConversionTester& t) {
             // Output axis i takes x's axis orders[i], so [1, 2, 3, 4] becomes [1, 3, 4, 2].
             t.AddOperator(OperatorKindPermute, "p", {t.AddInput("x", {1, 2, 3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.PermuteParams.orders = {0, 2, 3, 1};
         },
         {"layer p transpose [0, 2, 3, 1] in x:4[1, 2, 3, 4] out y:4[1, 3, 4, 2]"}},
        {"flatten from axis 1",
         [](CoremlConversionTester& t) {
             // An empty operator name makes the layer name "Flatten"; merging axes 1 through the
             // last turns [2, 3, 4] into [2, 12].
             t.AddOperator(OperatorKindFlatten, "", {t.AddInput("x", {2, 3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.FlattenParams = {1, -1};
         },
         {"layer Flatten flatten 1 in x:3[2, 3, 4] out y:2[2, 12]"}},
        {"squeeze without axes: every size-1 axis",
         [](CoremlConversionTester& t) {
             // Axes 0 and 2 have size 1 and are removed, leaving [3, 4].
             t.AddOperator(OperatorKindSqueeze, "q", {t.AddInput("x", {1, 3, 1, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout);
         },
         {"layer q squeeze all in x:4[1, 3, 1, 4] out y:2[3, 4]"}},
        {"squeeze axes [0, -2]",
         [](CoremlConversionTester& t) {
             // -2 on rank 4 is axis 2; the axes are printed as given, without normalising.
             t.AddOperator(OperatorKindSqueeze, "q", {t.AddInput("x", {1, 3, 1, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.SqueezeParams.axes = {0, -2};
         },
         {"layer q squeeze [0, -2] in x:4[1, 3, 1, 4] out y:2[3, 4]"}},
        {"unsqueeze at [0, 3]",
         [](CoremlConversionTester& t) {
             // Axes 0 and 3 count in the rank-4 result, so [3, 4] becomes [1, 3, 4, 1]; an empty
             // name gives "Unsqueeze".
             t.AddOperator(OperatorKindUnsqueeze, "", {t.AddInput("x", {3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.UnsqueezeParams.axes = {0, 3};
         },
         {"layer Unsqueeze expand-dims [0, 3] in x:2[3, 4] out y:4[1, 3, 4, 1]"}},
        {"concat on axis 1",
         [](CoremlConversionTester& t) {
             const int a = t.AddInput("a", {2, 3, 2});
             const int b = t.AddInput("b", {2, 5, 2});
             // Sizes along axis 1 add up: 3 + 5 = 8.
             t.AddOperator(OperatorKindConcat, "c", {a, b}, {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout)
                 .params.ConcatParams.axis = 1;
         },
         {"layer c concat 1 in a:3[2, 3, 2] b:3[2, 5, 2] out y:3[2, 8, 2]"}},
    });
}

// A channel-first rearrangement: its shapes follow the operator's logical
// layout, so the layout is given for its operands too.
DnnOperator& Rearrangement(CoremlConversionTester& t, int kind, const std::string& name, int x, int y) {
    // No layout argument is given, so the operator keeps its default physical layout; the input
    // and output layouts are set to the same value.
    DnnOperator& op = t.AddOperator(kind, name, {x}, {y});
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    return op;
}

TEST(CoremlDataMovementLayers, ExpandTileAndRearrangements) {
    RunShapeLayerCases({
        {"expand [3, 1] by an s64 shape [1, 3, 1]",
         [](CoremlConversionTester& t) {
             // The shape arrives as an s64 weight and becomes the static broadcast target; [3, 1]
             // broadcasts to [1, 3, 1].
             const int x = t.AddInput("x", {3, 1});
             const int w = t.AddWeight("shape", Int64Tensor({3}, {1, 3, 1}));
             t.AddOperator(OperatorKindExpand, "e", {x}, {t.AddOutput("y")}, {w}, TensorLayoutKindNoLayout);
         },
         {"layer e broadcast-to [1, 3, 1] in x:2[3, 1] out y:3[1, 3, 1]"}},
        {"expand [3, 1] to [2, 3, 4]",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {3, 1});
             // The size-1 last axis widens to 4 and a leading 2 is added, giving [2, 3, 4].
             const int w = t.AddWeight("shape", Int64Tensor({3}, {2, 3, 4}));
             t.AddOperator(OperatorKindExpand, "e", {x}, {t.AddOutput("y")}, {w}, TensorLayoutKindNoLayout);
         },
         {"layer e broadcast-to [2, 3, 4] in x:2[3, 1] out y:3[2, 3, 4]"}},
        {"tile by s64 reps [2, 1, 1, 1]",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {1, 2, 3, 2});
             // Each size is multiplied by its repetition, so only axis 0 changes: 1 * 2 = 2.
             const int w = t.AddWeight("reps", Int64Tensor({4}, {2, 1, 1, 1}));
             t.AddOperator(OperatorKindTile, "t", {x}, {t.AddOutput("y")}, {w}, TensorLayoutKindNoLayout);
         },
         {"layer t tile [2, 1, 1, 1] in x:4[1, 2, 3, 2] out y:4[2, 2, 3, 2]"}},
        {"tile by [1, 3, 2]",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {2, 1, 3});
             // Sizes multiply per axis: [2 * 1, 1 * 3, 3 * 2] = [2, 3, 6].
             const int w = t.AddWeight("reps", Int64Tensor({3}, {1, 3, 2}));
             t.AddOperator(OperatorKindTile, "t", {x}, {t.AddOutput("y")}, {w}, TensorLayoutKindNoLayout);
         },
         {"layer t tile [1, 3, 2] in x:3[2, 1, 3] out y:3[2, 3, 6]"}},
        {"depth-to-space CRD block 2: pixel shuffle",
         [](CoremlConversionTester& t) {
             // Channels 8 / (2 * 2) = 2, height 2 * 2 = 4 and width 3 * 2 = 6; mode 1 prints as
             // PIXEL_SHUFFLE.
             Rearrangement(t, OperatorKindDepthToSpace, "d", t.AddInput("x", {1, 8, 2, 3}), t.AddOutput("y"))
                 .params.DepthToSpaceParams = {2, 1};
         },
         {"layer d reorganize PIXEL_SHUFFLE 2 in x:4[1, 8, 2, 3] out y:4[1, 2, 4, 6]"}},
        {"depth-to-space DCR block 2",
         [](CoremlConversionTester& t) {
             // Mode 0 prints as DEPTH_TO_SPACE, and batch 2 passes through unchanged.
             Rearrangement(t, OperatorKindDepthToSpace, "d", t.AddInput("x", {2, 8, 2, 3}), t.AddOutput("y"))
                 .params.DepthToSpaceParams = {2, 0};
         },
         {"layer d reorganize DEPTH_TO_SPACE 2 in x:4[2, 8, 2, 3] out y:4[2, 2, 4, 6]"}},
        {"space-to-depth block 2",
         [](CoremlConversionTester& t) {
             // Channels 3 * 2 * 2 = 12, height 4 / 2 = 2 and width 6 / 2 = 3; an empty name gives
             // "SpaceToDepth".
             Rearrangement(t, OperatorKindSpaceToDepth, "", t.AddInput("x", {1, 3, 4, 6}), t.AddOutput("y"))
                 .params.SpaceToDepthParams.blockSize = 2;
         },
         {"layer SpaceToDepth reorganize SPACE_TO_DEPTH 2 in x:4[1, 3, 4, 6] out y:4[1, 12, 2, 3]"}},
    });
}

// The shape (repetitions) from a second input: a Const's values here.
TEST(CoremlDataMovementLayers, ShapesFromASecondInput) {
    // Adds an s64 weight, an s64 output k and a Const that writes it, then returns k's index for
    // the next operator's second input.
    auto constant = [](CoremlConversionTester& t, const std::vector<int64_t>& values) {
        const int w = t.AddWeight("w", Int64Tensor({static_cast<int>(values.size())}, values));
        const int k = t.AddOutput("k", StorageDataKindInt64);
        t.AddOperator(OperatorKindConst, "k", {}, {k}, {w}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
            StorageDataKindInt64;
        return k;
    };
    RunShapeLayerCases({
        {"expand [3, 1] to [2, 3, 4]",
         [constant](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {3, 1});
             const int k = constant(t, {2, 3, 4});
             // With the shape as a second input in Dynamic1 mode, the layer becomes
             // broadcast-to-dynamic and reads k at run time instead of holding the values.
             t.AddOperator(OperatorKindExpand, "e", {x, k}, {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout)
                 .shapeCalcMode = ShapeCalculationModeDynamic1;
         },
         {"layer k constant [3] {2, 3, 4} in out k:1[3]",
          "layer e broadcast-to-dynamic in x:2[3, 1] k:1[3] out y:3[2, 3, 4]"}},
        {"tile [2, 1, 3] by [2, 3, 1]",
         [constant](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {2, 1, 3});
             const int k = constant(t, {2, 3, 1});
             // The reps are read from k, so the tile prints an empty list; [2, 1, 3] times [2, 3,
             // 1] gives [4, 3, 3].
             t.AddOperator(OperatorKindTile, "t", {x, k}, {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout)
                 .shapeCalcMode = ShapeCalculationModeDynamic1;
         },
         {"layer k constant [3] {2, 3, 1} in out k:1[3]", "layer t tile [] in x:3[2, 1, 3] k:1[3] out y:3[4, 3, 3]"}},
        {"reshape [2, 3, 4] to [4, 6]",
         [constant](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {2, 3, 4});
             const int k = constant(t, {4, 6});
             DnnOperator& op =
                 t.AddOperator(OperatorKindReshape, "r", {x, k}, {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout);
             // Takes the shape from input 1, giving reshape-dynamic; 2 * 3 * 4 = 24 = 4 * 6.
             op.params.ReshapeParams.useDynamicShapeOrOrders = 1;
             op.shapeCalcMode = ShapeCalculationModeDynamic1;
         },
         {"layer k constant [2] {4, 6} in out k:1[2]", "layer r reshape-dynamic in x:3[2, 3, 4] k:1[2] out y:2[4, 6]"}},
    });
}

// Slice is never selected, but its conversion computes what the CPU does:
// listed axes normalised, their ids taken as given.
TEST(CoremlDataMovementLayers, SliceConversionMatchesTheCpu) {
    RunShapeLayerCases({
        {"axes [0, -1], starts [1, -5], ends [3, 100], steps [1, 2]",
         [](CoremlConversionTester& t) {
             DnnOpSliceParams& p = t.AddOperator(OperatorKindSlice, "sl", {t.AddInput("x", {4, 6})}, {t.AddOutput("y")},
                                                 {}, TensorLayoutKindNoLayout)
                                       .params.SliceParams;
             // Axis 0 runs from 1 to 3 with step 1, so it keeps 2 rows.
             p.starts = {1, -5};
             // On axis 1 of size 6, start -5 means 1 and end 100 is clamped to 6; step 2 keeps 1,
             // 3 and 5, so 3 columns, while the layer keeps -5 and 100 as given.
             p.ends = {3, 100};
             p.axes = {0, -1};
             p.steps = {1, 2};
         },
         {"layer sl slice begin [1, -5] end [3, 100] strides [1, 2] masks [0, 0] [0, 0] in x:2[4, 6] out "
          "y:2[2, 3]"}},
        {"axis 1 only, backwards",
         [](CoremlConversionTester& t) {
             DnnOpSliceParams& p = t.AddOperator(OperatorKindSlice, "sl", {t.AddInput("x", {2, 5, 3})},
                                                 {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout)
                                       .params.SliceParams;
             // Only axis 1 is listed; the other axes are filled with begin 0, end at their size
             // and stride 1, as the printed begin [0, 4, 0] and end [2, 0, 3] show.
             p.starts = {4};
             p.ends = {0};
             p.axes = {1};
             // Going backwards from 4 with step -2, stopping before 0, keeps indices 4 and 2, so
             // axis 1 has size 2.
             p.steps = {-2};
         },
         {"layer sl slice begin [0, 4, 0] end [2, 0, 3] strides [1, -2, 1] masks [0, 0, 0] [0, 0, 0] in "
          "x:3[2, 5, 3] out y:3[2, 2, 3]"}},
    });
}

// ---- Refusals ----

void SplitOfThree(CoremlConversionTester& t) {
    // A split of three parts that converts; each refusal case below changes one thing in it.
    const int x = t.AddInput("x", {1, 12, 4});
    Split(t, {x}, {t.AddOutput("a"), t.AddOutput("b"), t.AddOutput("c")}, 1, {4, 8});
}

void SetPoints(DnnOperator& op, std::vector<int> points) {
    op.params.SplitParams.splitPoints.Set(static_cast<int>(points.size()), points.data());
}

TEST(CoremlDataMovementRefusals, NameTheFaultOrSayNothing) {
    // Each case builds a graph, changes its operator and lists the messages expected; cases with
    // {} expect the refusal without a message.
    RunShapeRefusalCases({
        {"split points [4, 4]",
         SplitOfThree,
         [](DnnOperator& op) {
             // Points [4, 4] leave an empty middle part, which is refused with nothing logged.
             SetPoints(op, {4, 4});
         },
         {}},
        {"split points [4, 12]",
         SplitOfThree,
         [](DnnOperator& op) {
             // A point at 12 equals the axis size and leaves the last part empty; this one is
             // refused with a message.
             SetPoints(op, {4, 12});
         },
         {"[CoreML] Split op illegal splitPoint"}},
        {"split points [4, 8] for two outputs",
         SplitOfThree,
         [](DnnOperator& op) { op.outputs.pop_back(); },
         {"[CoreML] Illegal number of splitPoints"}},
        {"split axis 3 of rank 3", SplitOfThree, [](DnnOperator& op) { op.params.SplitParams.axis = 3; }, {}},
        {"reshape [-1, -1]",
         [](CoremlConversionTester& t) {
             // Built with a valid shape so that only the change below makes the conversion refuse.
             Reshape(t, t.AddInput("x", {2, 3, 4}), t.AddOutput("y"), {6, 4});
         },
         [](DnnOperator& op) {
             // Two -1 sizes cannot both be inferred.
             op.params.ReshapeParams.shapeOrOrders = {-1, -1};
         },
         {"[CoreML] Empty shape or more than one -1 is illegal"}},
        {"reshape of a dynamic shape with one input",
         [](CoremlConversionTester& t) {
             Reshape(t, t.AddInput("x", {2, 3, 4}), t.AddOutput("y"), {6, 4});
         },
         [](DnnOperator& op) { op.params.ReshapeParams.useDynamicShapeOrOrders = 1; },
         {"[CoreML] Reshape dynamic requires two inputs"}},
        {"permute order value 4 on rank 4",
         [](CoremlConversionTester& t) {
             t.AddOperator(OperatorKindPermute, "p", {t.AddInput("x", {1, 2, 3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout);
         },
         [](DnnOperator& op) {
             // 4 lies outside [0, 4) for a rank-4 input.
             op.params.PermuteParams.orders = {0, 1, 2, 4};
         },
         {"[CoreML] Permute op order MUST in [0, input dim)"}},
        {"unsqueeze without axes",
         [](CoremlConversionTester& t) {
             t.AddOperator(OperatorKindUnsqueeze, "u", {t.AddInput("x", {3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.UnsqueezeParams.axes = {0};
         },
         [](DnnOperator& op) { op.params.UnsqueezeParams.axes = {}; },
         {}},
        {"flatten of [2, 3, 4] from axis 2: rank 3",
         [](CoremlConversionTester& t) {
             // Merging axes 2 through the last of [2, 3, 4] leaves rank 3, and only a rank-2
             // result is converted.
             t.AddOperator(OperatorKindFlatten, "f", {t.AddInput("x", {2, 3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.FlattenParams = {2, -1};
         },
         [](DnnOperator&) {},
         {"[CoreML] Flatten to dim != 2 is NOT supported by CoreML"}},
        {"flatten to axis 1",
         [](CoremlConversionTester& t) {
             t.AddOperator(OperatorKindFlatten, "f", {t.AddInput("x", {2, 3, 4})}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.FlattenParams = {1, -1};
         },
         [](DnnOperator& op) { op.params.FlattenParams.endAxis = 1; },
         {"[CoreML] Flatten endAxis != -1 is NOT supported by CoreML"}},
        {"depth-to-space block 1",
         [](CoremlConversionTester& t) {
             Rearrangement(t, OperatorKindDepthToSpace, "d", t.AddInput("x", {1, 8, 2, 3}), t.AddOutput("y"))
                 .params.DepthToSpaceParams = {2, 1};
         },
         [](DnnOperator& op) { op.params.DepthToSpaceParams.blockSize = 1; },
         {}},
    });
}

// The builders' own refusals where no CPU operator reaches them.
class CoremlDataMovementBuilders : public ::testing::Test {
protected:
    // The model builder has to be initialised before NewLayer asks it for its network.
    void SetUp() override { ASSERT_TRUE(mModelBuilder.Initialize()); }

    // A fresh layer reading x of `shape` and writing y.
    cml::NeuralNetworkLayer* Layer(const std::vector<int>& shape, kova::ucml::CoremlLayerBuilder& builder) {
        // EXPECT is used instead of ASSERT because this helper returns a value; the same shape is
        // given to input x and output y.
        EXPECT_TRUE(builder.AddInput("x", static_cast<int>(shape.size()), shape.data()));
        EXPECT_TRUE(builder.AddOutput("y", static_cast<int>(shape.size()), shape.data()));
        return builder.Layer();
    }
    // Each call appends a new layer, so every builder in a test writes to its own layer.
    cml::NeuralNetworkLayer* NewLayer() { return mModelBuilder.Network()->add_layers(); }

    // Members are built in declaration order: the folder, then the platform in its work directory,
    // which is then installed before the model builder exists; reordering them would break that
    // chain.
    CoremlTestFolder mFolder;
    kova::ucml::test::CoremlStandIn mStandIn{mFolder / "work"};
    kova::ucml::test::ScopedCoremlPlatform mInstalled{&mStandIn};
    CoremlModelBuilder mModelBuilder;
    // Collects logged errors so a test can check the single message a refusal writes.
    kova::dnn::test::LogCapture mLog;

public:
    // The system version is set once the members exist but before SetUp runs Initialize.
    CoremlDataMovementBuilders() { mStandIn.SetSystemVersion("13.0"); }
};

TEST_F(CoremlDataMovementBuilders, ExpandShapeWeights) {
    const int64_t shape[] = {1, 3, 1};
    kova::ucml::CoremlExpandBuilder expand(mModelBuilder, NewLayer());
    Layer({3, 1}, expand);
    ASSERT_TRUE(expand.SetParams());
    // An s64 shape is accepted and becomes the static broadcast target [1, 3, 1].
    ASSERT_TRUE(expand.AddWeight(StorageDataKindInt64, shape, 3));
    EXPECT_EQ(std::vector<uint64_t>(expand.Layer()->broadcasttostatic().targetshape().begin(),
                                    expand.Layer()->broadcasttostatic().targetshape().end()),
              (std::vector<uint64_t>{1, 3, 1}));
    EXPECT_TRUE(mLog.Errors().empty());

    const float floats[] = {1, 3, 1};
    kova::ucml::CoremlExpandBuilder fp32(mModelBuilder, NewLayer());
    Layer({3, 1}, fp32);
    ASSERT_TRUE(fp32.SetParams());
    // fp32 shape values are refused with the message below.
    EXPECT_FALSE(fp32.AddWeight(StorageDataKindFloat32, floats, 3));
    EXPECT_EQ(mLog.SingleError(), "[CoreML] Illegal data kind for ExpandLayer's weight");

    // A 0 ends the shape with a refusal; the sizes before it stay.
    const int32_t zero[] = {2, 0, 4};
    kova::ucml::CoremlExpandBuilder withZero(mModelBuilder, NewLayer());
    Layer({1}, withZero);
    ASSERT_TRUE(withZero.SetParams());
    EXPECT_FALSE(withZero.AddWeight(StorageDataKindInt32, zero, 3));
    // Only the 2 that precedes the 0 remains in the target shape.
    EXPECT_EQ(withZero.Layer()->broadcasttostatic().targetshape_size(), 1);
}

TEST_F(CoremlDataMovementBuilders, TileTakesS64RepsOnly) {
    const int32_t s32[] = {2, 1, 1, 1};
    kova::ucml::CoremlTileBuilder tile(mModelBuilder, NewLayer());
    Layer({1, 2, 3, 2}, tile);
    ASSERT_TRUE(tile.SetParams());
    // Repetitions must be s64; the s32 array is refused.
    EXPECT_FALSE(tile.AddWeight(StorageDataKindInt32, s32, 4));
    EXPECT_EQ(mLog.SingleError(), "[CoreML] Illegal data kind for TileLayer's weight");
    // Fewer reps than axes, and a repetition of 0.
    const int64_t three[] = {2, 1, 1};
    // Three repetitions for a rank-4 input are refused, and so is a repetition of 0 on the next
    // line.
    EXPECT_FALSE(tile.AddWeight(StorageDataKindInt64, three, 3));
    const int64_t zero[] = {2, 0, 1, 1};
    EXPECT_FALSE(tile.AddWeight(StorageDataKindInt64, zero, 4));
}

TEST_F(CoremlDataMovementBuilders, SplitAndSqueezeForms) {
    // A split of two inputs is refused with its message.
    kova::ucml::CoremlSplitBuilder split(mModelBuilder, NewLayer());
    Layer({1, 12, 4}, split);
    const int shape[] = {3};
    ASSERT_TRUE(split.AddInput("n", 1, shape));
    // With the extra input n the layer has two inputs, and SetParams refuses with the message
    // below.
    EXPECT_FALSE(split.SetParams({1, 12, {}}));
    EXPECT_EQ(mLog.SingleError(), "[CoreML] Split with > 1 inputs is NOT supported by CoreML");

    kova::ucml::CoremlSqueezeBuilder all(mModelBuilder, NewLayer());
    // Null axes with a count of 0 select squeeze-all.
    ASSERT_TRUE(all.SetParams(nullptr, 0));
    EXPECT_TRUE(all.Layer()->squeeze().squeezeall());
    const int axes[] = {1, -1};
    kova::ucml::CoremlSqueezeBuilder some(mModelBuilder, NewLayer());
    // With two axes given, squeeze-all stays off and both axes are written.
    ASSERT_TRUE(some.SetParams(axes, 2));
    EXPECT_FALSE(some.Layer()->squeeze().squeezeall());
    EXPECT_EQ(some.Layer()->squeeze().axes_size(), 2);
}

} // namespace coreml_data_movement_conversion_test

// The gather, scatter, padding, resize and reduction kinds on CoreML: which
// operators are selected (and which stay on the CPU because the layer would
// compute something else), the layers each conversion writes (read back as
// printed lines) with their values on the CoreML stand-in against the CPU
// on random data (fp32 tolerance), and the refusals with their messages.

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
#include "Vendor/Apple/CoreML/Builders/UCoremlPadBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlResize2dBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlScatterEltsBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_gather_pad_reduce_conversion_test {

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

// Fills a pad's mode and its begin and end amounts, one per axis, and resets the constant to fp32
// 0; callers that need another constant or constant kind overwrite those fields after the call.
void SetPads(DnnOpPadParams& p, int mode, std::vector<long long> begin, std::vector<long long> end) {
    p.boundaryMode = mode;
    // padsB and padsE each take their length from their own vector, so begin and end lists of
    // different lengths reach the operator as given, as the "pad lists of two lengths" case needs.
    p.padsB.Set(static_cast<int>(begin.size()), begin.data());
    p.padsE.Set(static_cast<int>(end.size()), end.data());
    p.constantDataKind = StorageDataKindFloat32;
    p.floatConstant = 0.0f;
}

// ---- Selection ----

TEST(CoremlGatherPadReduceSelection, TakesWhatCoremlComputesAlike) {
    // The graph has no operators of its own; it supplies only operands whose shapes the selection
    // checks read.
    std::vector<DnnOperator> operators;
    std::vector<int> inputs, outputs;
    std::vector<DnnReadOnlyOperand> readOnly;
    // 0 x [1, 2, 4, 6]; 1 [16]; 2 a scalar; 3 [2, 4, 6].
    std::vector<DnnReadWriteOperand> readWrite = {ShapedOperand("x", {1, 2, 4, 6}), ShapedOperand("v", {16}),
                                                  ShapedOperand("s", {}), ShapedOperand("r3", {2, 4, 6})};
    const DnnGraphRef graph(operators, inputs, outputs, readOnly, readWrite);
    // Leaves the operator's parameters as they are.
    auto none = [](DnnOperatorParams&) {};
    // Builds a setter for a scatter over axis 1 with sum reduction; the two flags say whether the
    // indices and the updates come as inputs, 0 meaning a constant.
    auto scatter = [](uint16_t indices, uint16_t updates) {
        return [indices, updates](DnnOperatorParams& p) {
            p.ScatterElementsParams = {1, ReduceKindSum, indices, updates};
        };
    };
    auto pad = [](int mode, int kind, std::vector<long long> b, std::vector<long long> e) {
        // The setter captures its lists by value, as it runs after the factory has returned;
        // SetPads runs first, then the constant kind is overwritten.
        return [mode, kind, b, e](DnnOperatorParams& p) {
            SetPads(p.PadParams, mode, b, e);
            p.PadParams.constantDataKind = kind;
        };
    };
    // Fields are kind, output height and width, align-corners flag, half-pixel flag and zoom for
    // height and width; the same size and zoom go to both axes, and an output of -1 leaves the
    // size to the zoom.
    auto resize = [](int kind, int outH, float zoom, int align, int half) {
        return [=](DnnOperatorParams& p) { p.Resize2DParams = {kind, outH, outH, align, half, zoom, zoom}; };
    };
    // Each case gives a label, the operator kind, its input and output operand indices, a
    // parameter setter, the selection check to call and whether it should select.
    const std::vector<ShapeSelectionCase> cases = {
        {"gather to [16]", OperatorKindGather, {0}, {1}, none, &Strategy::CanSelectOpGather, true},
        {"gather to a scalar", OperatorKindGather, {0}, {2}, none, &Strategy::CanSelectOpGather, false},
        {"gather of three inputs", OperatorKindGather, {0, 1, 1}, {1}, none, &Strategy::CanSelectOpGather, false},
        {"gather elements", OperatorKindGatherElements, {0}, {1}, none, &Strategy::CanSelectOpGatherElements, true},
        {"scatter of three inputs",
         OperatorKindScatterElements,
         {0, 1, 1},
         {1},
         scatter(1, 1),
         &Strategy::CanSelectOpScatterElements,
         true},
        // The layer takes its indices and updates as inputs only.
        {"scatter with constant indices",
         OperatorKindScatterElements,
         {0, 1},
         {1},
         scatter(0, 1),
         &Strategy::CanSelectOpScatterElements,
         false},
        {"scatter with constant updates",
         OperatorKindScatterElements,
         {0, 1},
         {1},
         scatter(1, 0),
         &Strategy::CanSelectOpScatterElements,
         false},
        {"pad reflect",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeReflect, 0, {0, 0, 1, 2}, {0, 0, 3, 4}),
         &Strategy::CanSelectOpPad,
         true},
        {"pad edge",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeEdge, 0, {0, 0, 1}, {0, 1, 0}),
         &Strategy::CanSelectOpPad,
         true},
        // CoreML's reflecting and replicating layer takes rank 3 or more.
        {"pad edge of two axes",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeEdge, 0, {0, 1}, {1, 0}),
         &Strategy::CanSelectOpPad,
         false},
        {"pad constant fp32",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeConstant, StorageDataKindFloat32, {0, 1}, {1, 0}),
         &Strategy::CanSelectOpPad,
         true},
        {"pad constant fp16",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeConstant, StorageDataKindFloat16, {0, 1}, {1, 0}),
         &Strategy::CanSelectOpPad,
         true},
        {"pad constant s32",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeConstant, StorageDataKindInt32, {0, 1}, {1, 0}),
         &Strategy::CanSelectOpPad,
         false},
        {"pad mode 2", OperatorKindPad, {0}, {0}, pad(2, 0, {0, 0, 1}, {0, 1, 0}), &Strategy::CanSelectOpPad, false},
        {"pad of one axis",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeEdge, 0, {1}, {1}),
         &Strategy::CanSelectOpPad,
         false},
        {"pad lists of two lengths",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeEdge, 0, {0, 0, 1}, {1, 0}),
         &Strategy::CanSelectOpPad,
         false},
        {"pad amounts from an input",
         OperatorKindPad,
         {0},
         {0},
         [](DnnOperatorParams& p) {
             // The same amounts as "pad edge", which is selected; only the dynamic flag below
             // makes the difference.
             SetPads(p.PadParams, PadBoundaryModeEdge, {0, 0, 1}, {0, 1, 0});
             p.PadParams.useDynamicPads = 1;
         },
         &Strategy::CanSelectOpPad,
         false},
        // CoreML's amounts are unsigned: a crop stays on the CPU.
        {"pad of -1",
         OperatorKindPad,
         {0},
         {0},
         pad(PadBoundaryModeEdge, 0, {0, 0, -1}, {0, 1, 0}),
         &Strategy::CanSelectOpPad,
         false},
        {"bilinear by size, corners aligned",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindBilinear, 8, 0, 1, 0),
         &Strategy::CanSelectOpResize2D,
         true},
        {"bilinear by size, half-pixel",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindBilinear, 8, 0, 0, 1),
         &Strategy::CanSelectOpResize2D,
         true},
        // No layer samples i * in / out (the upsample layer's bilinear modes
        // are aligned corners and half-pixel centres), nor both at once.
        {"bilinear by size, neither",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindBilinear, 8, 0, 0, 0),
         &Strategy::CanSelectOpResize2D,
         false},
        {"bilinear by size, both",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindBilinear, 8, 0, 1, 1),
         &Strategy::CanSelectOpResize2D,
         false},
        {"bilinear zoom 2, half-pixel",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindBilinear, -1, 2.0f, 0, 1),
         &Strategy::CanSelectOpResize2D,
         true},
        {"nearest zoom 2",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindNearest, -1, 2.0f, 0, 0),
         &Strategy::CanSelectOpResize2D,
         true},
        {"nearest zoom 3, half-pixel",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindNearest, -1, 3.0f, 0, 1),
         &Strategy::CanSelectOpResize2D,
         true},
        // The layer's factors are whole numbers.
        {"nearest zoom 2.5",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindNearest, -1, 2.5f, 0, 0),
         &Strategy::CanSelectOpResize2D,
         false},
        {"bilinear zoom 1.5, half-pixel",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindBilinear, -1, 1.5f, 0, 1),
         &Strategy::CanSelectOpResize2D,
         false},
        // Nearest rounds with aligned corners, and takes no fractional factors.
        {"nearest zoom 2, corners aligned",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindNearest, -1, 2.0f, 1, 0),
         &Strategy::CanSelectOpResize2D,
         false},
        {"nearest by size",
         OperatorKindResize2D,
         {0},
         {0},
         resize(ResizeKindNearest, 8, 0, 0, 0),
         &Strategy::CanSelectOpResize2D,
         false},
        {"resize of rank 3",
         OperatorKindResize2D,
         {3},
         {0},
         resize(ResizeKindBilinear, 8, 0, 1, 0),
         &Strategy::CanSelectOpResize2D,
         false},
        {"resize of two inputs",
         OperatorKindResize2D,
         {0, 1},
         {0},
         resize(ResizeKindBilinear, 8, 0, 1, 0),
         &Strategy::CanSelectOpResize2D,
         false},
        {"reduce sum of squares",
         OperatorKindReduce,
         {0},
         {1},
         [](DnnOperatorParams& p) { p.ReduceParams.reduceKind = ReduceKindSumSquare; },
         &Strategy::CanSelectOpReduce,
         true},
        {"reduce kind 10",
         OperatorKindReduce,
         {0},
         {1},
         [](DnnOperatorParams& p) { p.ReduceParams.reduceKind = ReduceKindCount; },
         &Strategy::CanSelectOpReduce,
         false},
    };
    RunShapeSelectionCases(graph, cases);
}

// ---- Layers written, and their values ----

DnnOperator& Gather(CoremlConversionTester& t, int kind, const std::string& name, const std::vector<int>& inputs,
                    int output, const std::vector<int>& weights, int axis) {
    DnnOperator& op = t.AddOperator(kind, name, inputs, {output}, weights, TensorLayoutKindNoLayout);
    if (kind == OperatorKindGather) {
        // The second field is 1 when no weight is given, meaning the indices arrive as the second
        // input, and 0 when they come from the weight.
        op.params.GatherParams = {axis, weights.empty() ? 1 : 0};
    } else {
        op.params.GatherElementsParams = {axis, weights.empty() ? 1 : 0};
    }
    return op;
}

TEST(CoremlGatherPadReduceLayers, GatherAndScatter) {
    RunShapeLayerCases({
        {"a constant scalar index: gathered, then squeezed",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {10, 16});
             // A scalar index of shape {} holding 3; the conversion writes it as a one-element
             // constant, gathers along axis 0, then squeezes axis 0 to return to the scalar
             // index's rank.
             const int w = t.AddWeight("i", Int64Tensor({}, {3}));
             Gather(t, OperatorKindGather, "g", {x}, t.AddOutput("y"), {w}, 0);
         },
         {"layer _const_0_ constant [1] {3} in out _const_0_:1[1]",
          "layer g gather 0 in x:2[10, 16] _const_0_:1[1] out _epilogue_1_:2[]",
          "layer g's sequeeze squeeze [0] in _epilogue_1_:2[] out y:1[]"}},
        {"constant indices [3]: no squeeze",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {10, 16});
             // Three indices, one of them negative; the constant layer holds them as given, and
             // gathering rows of [10, 16] gives [3, 16] with no squeeze.
             const int w = t.AddWeight("i", Int64Tensor({3}, {9, 0, -2}));
             Gather(t, OperatorKindGather, "g", {x}, t.AddOutput("y"), {w}, 0);
         },
         {"layer _const_0_ constant [3] {9, 0, -2} in out _const_0_:1[3]",
          "layer g gather 0 in x:2[10, 16] _const_0_:1[3] out y:2[3, 16]"}},
        {"indices of an input, axis 1",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {4, 6, 2});
             // Indices [2, 3] drawn from [0, 5], inside axis 1 of size 6; the output [4, 2, 3, 2]
             // is x's shape with axis 1 replaced by the indices' shape. Unnamed, the layer is
             // called Gather.
             const int i = t.AddInput("i", {2, 3}, StorageDataKindInt32, 0, 5);
             Gather(t, OperatorKindGather, "", {x, i}, t.AddOutput("y"), {}, 1);
         },
         {"layer Gather gather 1 in x:3[4, 6, 2] i:2[2, 3] out y:4[4, 2, 3, 2]"}},
        {"gather elements by constant indices",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {2, 4});
             // Indices [2, 3] in [-1, 3] against axis 1 of size 4; gather-along-axis gives the
             // indices' shape [2, 3].
             const int w = t.AddWeight("i", Int64Tensor({2, 3}, {3, 0, 1, 2, 2, -1}));
             Gather(t, OperatorKindGatherElements, "ge", {x}, t.AddOutput("y"), {w}, 1);
         },
         {"layer _const_0_ constant [2, 3] {3, 0, 1, 2, 2, -1} in out _const_0_:2[2, 3]",
          "layer ge gather-along-axis 1 in x:2[2, 4] _const_0_:2[2, 3] out y:2[2, 3]"}},
        {"gather elements by an input, axis 0",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {3, 4});
             // Indices [2, 4] in [0, 2] against axis 0 of size 3; unnamed, the layer is called
             // GatherElts.
             const int i = t.AddInput("i", {2, 4}, StorageDataKindInt32, 0, 2);
             Gather(t, OperatorKindGatherElements, "", {x, i}, t.AddOutput("y"), {}, 0);
         },
         {"layer GatherElts gather-along-axis 0 in x:2[3, 4] i:2[2, 4] out y:2[2, 4]"}},
    });
}

TEST(CoremlGatherPadReduceLayers, ScatterModes) {
    struct Case {
        int reduction;
        const char* mode;
    };
    // Sum, Prod and None map to the add, multiply and update modes of the scatter layer.
    const Case cases[] = {
        {ReduceKindSum, "SCATTER_ADD"}, {ReduceKindProd, "SCATTER_MUL"}, {ReduceKindNone, "SCATTER_UPDATE"}};
    std::vector<ShapeLayerCase> layerCases;
    for (const Case& c : cases) {
        // Copied out so the lambda captures the reduction by value and each case keeps its own.
        const int reduction = c.reduction;
        layerCases.push_back({c.mode,
                              [reduction](CoremlConversionTester& t) {
                                  const int x = t.AddInput("x", {3, 5});
                                  // Indices in [-5, 4] against axis 1 of size 5, so negative
                                  // indices are passed along with positive ones.
                                  const int i = t.AddInput("i", {3, 2}, StorageDataKindInt32, -5, 4);
                                  const int u = t.AddInput("u", {3, 2});
                                  // Axis 1, the reduction, and both indices and updates as inputs,
                                  // the form the selection accepts.
                                  t.AddOperator(OperatorKindScatterElements, "sc", {x, i, u}, {t.AddOutput("y")}, {},
                                                TensorLayoutKindNoLayout)
                                      .params.ScatterElementsParams = {1, reduction, 1, 1};
                              },
                              {std::string("layer sc scatter-along-axis 1 ") + c.mode +
                               " in x:2[3, 5] i:2[3, 2] u:2[3, 2] out y:2[3, 5]"}});
    }
    RunShapeLayerCases(layerCases);
}

// Adds input x of the given shape, output y and one pad operator between them, and returns its
// parameters for the caller to fill.
DnnOpPadParams& Pad(CoremlConversionTester& t, const std::vector<int>& shape) {
    return t
        .AddOperator(OperatorKindPad, "p", {t.AddInput("x", shape)}, {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout)
        .params.PadParams;
}

TEST(CoremlGatherPadReduceLayers, Pads) {
    RunShapeLayerCases({
        {"reflect [0, 0, 1, 2] / [0, 0, 3, 4]",
         [](CoremlConversionTester& t) {
             // On [1, 2, 4, 5] only the last two axes are padded: heights grow by 1 + 3 to 8 and
             // widths by 2 + 4 to 11.
             SetPads(Pad(t, {1, 2, 4, 5}), PadBoundaryModeReflect, {0, 0, 1, 2}, {0, 0, 3, 4});
         },
         {"layer p padding reflection {1, 3} {2, 4} in x:4[1, 2, 4, 5] out y:4[1, 2, 8, 11]"}},
        {"edge [0, 0, 1, 2] / [0, 0, 3, 4]",
         [](CoremlConversionTester& t) {
             // The same amounts in edge mode give the replication layer in place of reflection.
             SetPads(Pad(t, {1, 2, 4, 5}), PadBoundaryModeEdge, {0, 0, 1, 2}, {0, 0, 3, 4});
         },
         {"layer p padding replication {1, 3} {2, 4} in x:4[1, 2, 4, 5] out y:4[1, 2, 8, 11]"}},
        {"constant 0.5 on the last two axes",
         [](CoremlConversionTester& t) {
             DnnOpPadParams& p = Pad(t, {2, 3, 4});
             // Axis 0 is left alone, so [2, 3, 4] grows to [2, 3 + 1 + 3, 4 + 2 + 0] = [2, 7, 6]
             // and the padding layer is written.
             SetPads(p, PadBoundaryModeConstant, {0, 1, 2}, {0, 3, 0});
             p.floatConstant = 0.5f;
         },
         {"layer p padding constant 0.5 {1, 3} {2, 0} in x:3[2, 3, 4] out y:3[2, 7, 6]"}},
        {"constant 0.5 of a rank-2 input: every axis",
         [](CoremlConversionTester& t) {
             DnnOpPadParams& p = Pad(t, {3, 4});
             // On a rank-2 input the constant pad is written as a constant-pad layer over every
             // axis: [3 + 1 + 2, 4 + 0 + 3] = [6, 7].
             SetPads(p, PadBoundaryModeConstant, {1, 0}, {2, 3});
             p.floatConstant = 0.5f;
         },
         {"layer p constant-pad 0.5 [1, 2, 0, 3] in x:2[3, 4] out y:2[6, 7]"}},
        {"constant 0.5 with padsB[1] = 1: every axis",
         [](CoremlConversionTester& t) {
             DnnOpPadParams& p = Pad(t, {1, 2, 4, 5});
             // padsB[1] = 1 touches axis 1, not only the last two, so the constant-pad layer over
             // every axis is written; axis 1 grows from 2 to 3.
             SetPads(p, PadBoundaryModeConstant, {0, 1, 1, 2}, {0, 0, 3, 4});
             p.floatConstant = 0.5f;
         },
         {"layer p constant-pad 0.5 [0, 0, 1, 0, 1, 3, 2, 4] in x:4[1, 2, 4, 5] out y:4[1, 3, 8, 11]"}},
    });
}

// Adds a Resize2D operator named name between input x and output y, sets its input and output
// layouts to its physcLayout, then returns the parameters for the caller to assign.
DnnOpResize2DParams& Resize(CoremlConversionTester& t, const std::string& name, const std::vector<int>& shape) {
    DnnOperator& op = t.AddOperator(OperatorKindResize2D, name, {t.AddInput("x", shape)}, {t.AddOutput("y")});
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    return op.params.Resize2DParams;
}

TEST(CoremlGatherPadReduceLayers, Resizes) {
    RunShapeLayerCases({
        {"bilinear to 8 x 12, half-pixel",
         [](CoremlConversionTester& t) {
             // 4 x 6 to 8 x 12 is a factor of 8 / 4 = 2 and 12 / 6 = 2, written as fractional
             // factors in the half-pixel mode.
             Resize(t, "r", {1, 2, 4, 6}) = {ResizeKindBilinear, 8, 12, 0, 1, 0.0f, 0.0f};
         },
         {"layer r upsample BILINEAR ALIGN_CORNERS_FALSE fractional [2, 2] in x:4[1, 2, 4, 6] out y:4[1, 2, 8, 12]"}},
        {"bilinear to 5 x 7, corners aligned",
         [](CoremlConversionTester& t) {
             // Aligned corners from 3 x 4 to 5 x 7: the factors are 5 / 3 ≈ 1.66667 and 7 / 4 =
             // 1.75.
             Resize(t, "r", {1, 2, 3, 4}) = {ResizeKindBilinear, 5, 7, 1, 0, 0.0f, 0.0f};
         },
         {"layer r upsample BILINEAR ALIGN_CORNERS_TRUE fractional [1.66667, 1.75] in x:4[1, 2, 3, 4] out "
          "y:4[1, 2, 5, 7]"}},
        {"bilinear to 6 x 6 from 4 x 4, half-pixel (a factor of 1.5)",
         [](CoremlConversionTester& t) {
             // 6 / 4 = 1.5 per axis, a fractional factor the size path writes, while a zoom of 1.5
             // is refused in selection.
             Resize(t, "r", {1, 1, 4, 4}) = {ResizeKindBilinear, 6, 6, 0, 1, 0.0f, 0.0f};
         },
         {"layer r upsample BILINEAR ALIGN_CORNERS_FALSE fractional [1.5, 1.5] in x:4[1, 1, 4, 4] out "
          "y:4[1, 1, 6, 6]"}},
        {"bilinear zoom 2, half-pixel",
         [](CoremlConversionTester& t) {
             // A zoom gives whole-number factors, and 3 x 4 becomes 6 x 8.
             Resize(t, "r", {1, 2, 3, 4}) = {ResizeKindBilinear, -1, -1, 0, 1, 2.0f, 2.0f};
         },
         {"layer r upsample BILINEAR ALIGN_CORNERS_FALSE factors [2, 2] in x:4[1, 2, 3, 4] out y:4[1, 2, 6, 8]"}},
        {"unnamed nearest zoom 2 x 3",
         [](CoremlConversionTester& t) {
             // Different zooms per axis: 3 x 4 becomes 6 x 12; unnamed, the layer is called
             // Nearest.
             Resize(t, "", {1, 2, 3, 4}) = {ResizeKindNearest, -1, -1, 0, 0, 2.0f, 3.0f};
         },
         {"layer Nearest upsample NN DEFAULT factors [2, 3] in x:4[1, 2, 3, 4] out y:4[1, 2, 6, 12]"}},
        {"nearest zoom 3, half-pixel",
         [](CoremlConversionTester& t) {
             // The half-pixel flag leaves the nearest layer in its DEFAULT mode, as it is without
             // the flag.
             Resize(t, "r", {1, 2, 3, 4}) = {ResizeKindNearest, -1, -1, 0, 1, 3.0f, 3.0f};
         },
         {"layer r upsample NN DEFAULT factors [3, 3] in x:4[1, 2, 3, 4] out y:4[1, 2, 9, 12]"}},
    });
}

// What the refused resizes would compute: the plain bilinear (i * in / out)
// converts to the half-pixel layer, and a zoom of 2.5 to a factor of 2.
TEST(CoremlGatherPadReduceLayers, RefusedResizesWouldComputeSomethingElse) {
    {
        SCOPED_TRACE("bilinear 32 x 32 to 64 x 64 without either flag");
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 3);
        // Neither align-corners nor half-pixel is set; selection refuses this, yet converting
        // directly still writes a layer.
        Resize(t, "r", {1, 1, 32, 32}) = {ResizeKindBilinear, 64, 64, 0, 0, 0.0f, 0.0f};
        // Converting directly goes past selection, so the layer it would write can be read back.
        ASSERT_TRUE(t.Convert(&ConvertByKindRule));
        EXPECT_EQ(ConvertedLayers(t),
                  std::vector<std::string>{"layer r upsample BILINEAR ALIGN_CORNERS_FALSE fractional [2, 2] in "
                                           "x:4[1, 1, 32, 32] out y:4[1, 1, 64, 64]"});
        // Its values miss the CPU's at the fp32 tolerance, and the selection check below refuses
        // the operator.
        EXPECT_FALSE(t.Predict(kova::test::ToleranceFor(StorageDataKindFloat32)));
        EXPECT_FALSE(Strategy::CanSelectOpResize2D(t.Graph(), t.Graph().Operators()[0]));
    }
    {
        SCOPED_TRACE("nearest zoom 2.5");
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), 3);
        // The graph's output is 4 × 2.5 = 10 per side, while a factor of 2 scales 4 only to 8.
        Resize(t, "r", {1, 1, 4, 4}) = {ResizeKindNearest, -1, -1, 0, 0, 2.5f, 2.5f};
        ASSERT_TRUE(t.Convert(&ConvertByKindRule));
        EXPECT_EQ(ConvertedLayers(t), std::vector<std::string>{"layer r upsample NN DEFAULT factors [2, 2] in "
                                                               "x:4[1, 1, 4, 4] out y:4[1, 1, 10, 10]"});
        EXPECT_FALSE(t.Predict(kova::test::ToleranceFor(StorageDataKindFloat32)));
        EXPECT_FALSE(Strategy::CanSelectOpResize2D(t.Graph(), t.Graph().Operators()[0]));
    }
}

// Adds a reduce operator on a random [1, 2, 3, 4] fp32 input in [low, high], by default [-1, 1],
// with the given kind, axes, keepDims and noopWithEmptyAxis, and returns its parameters.
DnnOpReduceParams& Reduce(CoremlConversionTester& t, const std::string& name, int kind, std::vector<int> axes,
                          int keepDims, int noop, float low = -1.0f, float high = 1.0f) {
    DnnOpReduceParams& p =
        t.AddOperator(OperatorKindReduce, name, {t.AddInput("x", {1, 2, 3, 4}, StorageDataKindFloat32, low, high)},
                      {t.AddOutput("y")}, {}, TensorLayoutKindNoLayout)
            .params.ReduceParams;
    p.reduceKind = kind;
    p.keepDims = static_cast<int16_t>(keepDims);
    p.noopWithEmptyAxis = static_cast<int16_t>(noop);
    // An empty axes vector leaves the axes list empty, which the no-axes cases rely on.
    p.axes.Set(static_cast<int>(axes.size()), axes.data());
    return p;
}

TEST(CoremlGatherPadReduceLayers, Reductions) {
    // Without axes, noopWithEmptyAxis decides the layer: set, the input passes through as a linear
    // layer named r_act; clear, every axis is reduced to a one-element output, and an unnamed
    // operator's layer is called Reduce.
    RunShapeLayerCases({
        {"mean over [2, 3], kept",
         [](CoremlConversionTester& t) {
             // Axes 2 and 3 kept as size 1: [1, 2, 3, 4] becomes [1, 2, 1, 1].
             Reduce(t, "r", ReduceKindMean, {2, 3}, 1, 0);
         },
         {"layer r reduce-mean axes [2, 3] keep in x:4[1, 2, 3, 4] out y:4[1, 2, 1, 1]"}},
        {"sum without axes, passed through: a linear layer",
         [](CoremlConversionTester& t) { Reduce(t, "r", ReduceKindSum, {}, 0, 1); },
         {"layer r_act linear 1 0 in x:4[1, 2, 3, 4] out y:4[1, 2, 3, 4]"}},
        {"sum without axes: every axis",
         [](CoremlConversionTester& t) { Reduce(t, "r", ReduceKindSum, {}, 0, 0); },
         {"layer r reduce-sum axes [] all in x:4[1, 2, 3, 4] out y:1[1]"}},
        // The CPU gives a scalar without axes whatever keepDims says.
        {"unnamed max without axes, keepDims set",
         [](CoremlConversionTester& t) { Reduce(t, "", ReduceKindMax, {}, 1, 0); },
         {"layer Reduce reduce-max axes [] all in x:4[1, 2, 3, 4] out y:1[1]"}},
    });
}

// Every reduction kind over a middle and the last axis, on positive data
// (log-sum takes a log of the sum).
TEST(CoremlGatherPadReduceLayers, EveryReductionKind) {
    // Runs every kind below ReduceKindCount, each over two axis lists.
    for (int kind = 0; kind < ReduceKindCount; ++kind) {
        // One axis given directly, and two axes with one counted from the end; only the first axis
        // goes into the trace label.
        for (const std::vector<int>& axes : {std::vector<int>{1}, std::vector<int>{-1, 0}}) {
            SCOPED_TRACE(std::to_string(kind) + " over " + std::to_string(axes[0]));
            CoremlTestFolder folder;
            CoremlConversionTester t(folder.Path(), 5 + kind);
            // keepDims is 1 for the single axis and 0 for the pair, so both output forms are
            // compared; inputs in [0.5, 2] stay positive.
            Reduce(t, "r", kind, axes, axes.size() == 1 ? 1 : 0, 0, 0.5f, 2.0f);
            EXPECT_TRUE(t.Check(&ConvertByKindRule));
        }
    }
}

// ---- Refusals ----

TEST(CoremlGatherPadReduceRefusals, NameTheFaultOrSayNothing) {
    // Each case builds a graph, then a second lambda changes the operator it built; the last field
    // lists the expected error messages, empty where the refusal logs nothing.
    const std::vector<ShapeRefusalCase> cases = {
        {"reflect with padsB[1] = 1",
         [](CoremlConversionTester& t) {
             // Built valid; setting padsB[1] afterwards brings axis 1 into a reflecting pad, which
             // the padding layer does not cover.
             SetPads(Pad(t, {1, 2, 4, 5}), PadBoundaryModeReflect, {0, 0, 1, 2}, {0, 0, 3, 4});
         },
         [](DnnOperator& op) { op.params.PadParams.padsB[1] = 1; },
         {"[CoreML] Non-constant padding layer with dim >= 3 is NOT supported"}},
        {"constant of kind s32",
         [](CoremlConversionTester& t) {
             // Built as a valid fp32 constant pad, then given an integer constant kind.
             SetPads(Pad(t, {1, 2, 4, 5}), PadBoundaryModeConstant, {0, 0, 1, 2}, {0, 0, 3, 4});
         },
         [](DnnOperator& op) { op.params.PadParams.constantDataKind = StorageDataKindInt32; },
         {"[CoreML] Padding layer ONLY supports floating-point constants"}},
        {"resize with neither size nor zoom",
         [](CoremlConversionTester& t) {
             // Built with a zoom of 2, then every size and zoom is set to 0, so neither way of
             // giving the output size is left.
             Resize(t, "r", {1, 2, 3, 4}) = {ResizeKindNearest, -1, -1, 0, 0, 2.0f, 2.0f};
         },
         [](DnnOperator& op) { op.params.Resize2DParams = {ResizeKindNearest, 0, 0, 0, 0, 0.0f, 0.0f}; },
         {"[CoreML] Resize2d illegal params"}},
        {"resize kind 2",
         [](CoremlConversionTester& t) {
             // Built valid, then given a resize kind outside the two used elsewhere here; the
             // kind-10 reduce case below prints its kind as a number in the message.
             Resize(t, "r", {1, 2, 3, 4}) = {ResizeKindNearest, -1, -1, 0, 0, 2.0f, 2.0f};
         },
         [](DnnOperator& op) { op.params.Resize2DParams.resizeKind = 2; },
         {"[CoreML] Resize2d resizeKind is NOT supported by CoreML"}},
        {"reduce kind 10",
         [](CoremlConversionTester& t) { Reduce(t, "r", ReduceKindSum, {1}, 0, 0); },
         [](DnnOperator& op) { op.params.ReduceParams.reduceKind = ReduceKindCount; },
         {"[CoreML] Reduce 10 is NOT supported by CoreML"}},
        {"scatter with constant indices",
         [](CoremlConversionTester& t) {
             // The indices stay in the input list while the changed flag marks them as constant;
             // this refusal logs nothing.
             const int x = t.AddInput("x", {3, 5});
             const int i = t.AddInput("i", {3, 2}, StorageDataKindInt32, 0, 4);
             const int u = t.AddInput("u", {3, 2});
             t.AddOperator(OperatorKindScatterElements, "sc", {x, i, u}, {t.AddOutput("y")}, {},
                           TensorLayoutKindNoLayout)
                 .params.ScatterElementsParams = {1, ReduceKindSum, 1, 1};
         },
         [](DnnOperator& op) { op.params.ScatterElementsParams.indicesIsInput = 0; },
         {}},
        {"gather of dynamic indices without their input",
         [](CoremlConversionTester& t) {
             const int x = t.AddInput("x", {4, 6});
             const int i = t.AddInput("i", {2}, StorageDataKindInt32, 0, 5);
             // The change drops the indices input while the parameters still take the indices from
             // an input; no message is expected.
             Gather(t, OperatorKindGather, "g", {x, i}, t.AddOutput("y"), {}, 1);
         },
         [](DnnOperator& op) { op.inputs.pop_back(); },
         {}},
    };
    RunShapeRefusalCases(cases);
}

// The builders where no CPU operator reaches them.
class CoremlGatherPadReduceBuilders : public ::testing::Test {
protected:
    CoremlGatherPadReduceBuilders() { mStandIn.SetSystemVersion("13.0"); }
    // Initialized in SetUp, where a failed ASSERT_TRUE keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(mModelBuilder.Initialize()); }

    // Each builder gets a fresh layer appended to the model builder's network.
    cml::NeuralNetworkLayer* NewLayer() { return mModelBuilder.Network()->add_layers(); }

    CoremlTestFolder mFolder;
    kova::ucml::test::CoremlStandIn mStandIn{mFolder / "work"};
    kova::ucml::test::ScopedCoremlPlatform mInstalled{&mStandIn};
    CoremlModelBuilder mModelBuilder;
};

TEST_F(CoremlGatherPadReduceBuilders, ResizeFactors) {
    const int shape[] = {1, 3, 32, 32};
    kova::ucml::CoremlResize2dBuilder bySize(mModelBuilder, NewLayer());
    ASSERT_TRUE(bySize.AddInput("x", 4, shape));
    kova::ucml::CoremlResize2dParams params;
    params.resizeKind = ResizeKindBilinear;
    params.inputHeight = 32;
    params.inputWidth = 32;
    params.outputHeight = 64;
    params.outputWidth = 64;
    // 32 to 64 on both axes gives fractional factors [2, 2]; with alignCorners left unset the mode
    // is ALIGN_CORNERS_FALSE.
    ASSERT_TRUE(bySize.SetParams(params));
    const cml::UpsampleLayerParams& upsample = bySize.Layer()->upsample();
    EXPECT_EQ(std::vector<float>(upsample.fractionalscalingfactor().begin(), upsample.fractionalscalingfactor().end()),
              (std::vector<float>{2.0f, 2.0f}));
    EXPECT_EQ(upsample.linearupsamplemode(), cml::UpsampleLayerParams_LinearUpsampleMode_ALIGN_CORNERS_FALSE);

    // The same params with alignCorners set, on a new builder and layer, switch the mode to
    // ALIGN_CORNERS_TRUE.
    params.alignCorners = true;
    kova::ucml::CoremlResize2dBuilder aligned(mModelBuilder, NewLayer());
    ASSERT_TRUE(aligned.AddInput("x", 4, shape));
    ASSERT_TRUE(aligned.SetParams(params));
    EXPECT_EQ(aligned.Layer()->upsample().linearupsamplemode(),
              cml::UpsampleLayerParams_LinearUpsampleMode_ALIGN_CORNERS_TRUE);

    // Zooms are truncated to whole factors: 2.5 gives 2.
    params.outputHeight = params.outputWidth = -1;
    params.zoomHeight = params.zoomWidth = 2.5f;
    kova::ucml::CoremlResize2dBuilder byZoom(mModelBuilder, NewLayer());
    ASSERT_TRUE(byZoom.AddInput("x", 4, shape));
    ASSERT_TRUE(byZoom.SetParams(params));
    EXPECT_EQ(std::vector<uint64_t>(byZoom.Layer()->upsample().scalingfactor().begin(),
                                    byZoom.Layer()->upsample().scalingfactor().end()),
              (std::vector<uint64_t>{2, 2}));
}

TEST_F(CoremlGatherPadReduceBuilders, ScatterNeedsThreeInputsAndAKnownReduction) {
    const int shape[] = {3, 5};
    // With only two inputs SetParams fails, even with a known reduction and both flags set.
    kova::ucml::CoremlScatterEltsBuilder two(mModelBuilder, NewLayer());
    ASSERT_TRUE(two.AddInput("x", 2, shape));
    ASSERT_TRUE(two.AddInput("i", 2, shape));
    EXPECT_FALSE(two.SetParams({1, ReduceKindSum, true, true}));

    kova::ucml::CoremlScatterEltsBuilder three(mModelBuilder, NewLayer());
    for (const char* name : {"x", "i", "u"}) ASSERT_TRUE(three.AddInput(name, 2, shape));
    // Max is not among the reductions the layer takes, and a false indices flag is refused as
    // well.
    EXPECT_FALSE(three.SetParams({1, ReduceKindMax, true, true}));
    EXPECT_FALSE(three.SetParams({1, ReduceKindSum, false, true}));
    // Axis -1 is stored as given, and Prod selects SCATTER_MUL.
    ASSERT_TRUE(three.SetParams({-1, ReduceKindProd, true, true}));
    EXPECT_EQ(three.Layer()->scatteralongaxis().mode(), cml::SCATTER_MUL);
    EXPECT_EQ(three.Layer()->scatteralongaxis().axis(), -1);
}

// Pads: a second input (the amounts at run time) only for a constant pad,
// which then has no amounts of its own; a non-constant pad needs the last
// two axes.
TEST_F(CoremlGatherPadReduceBuilders, PadInputsAndAxes) {
    const int shape[] = {1, 2, 4, 5};
    // One dimension of 8 for the amounts input: a begin and an end for each of x's four axes.
    const int amounts[] = {8};
    kova::ucml::CoremlPadParams constant;
    constant.mode = PadBoundaryModeConstant;
    constant.constant = 1.5f;
    kova::ucml::CoremlPadBuilder twoInputs(mModelBuilder, NewLayer());
    ASSERT_TRUE(twoInputs.AddInput("x", 4, shape));
    ASSERT_TRUE(twoInputs.AddInput("pads", 1, amounts));
    // The constant pad accepts the second input and keeps its value of 1.5, with the
    // given-output-size mode off.
    ASSERT_TRUE(twoInputs.SetParams(constant));
    ASSERT_TRUE(twoInputs.Layer()->has_constantpad());
    EXPECT_EQ(twoInputs.Layer()->constantpad().value(), 1.5f);
    EXPECT_FALSE(twoInputs.Layer()->constantpad().padtogivenoutputsizemode());
    EXPECT_EQ(twoInputs.Layer()->constantpad().padamounts_size(), 0);

    struct Refusal {
        const char* name;
        int inputs;
        std::vector<int64_t> pads;
        const char* message;
    };
    // Each refusal pairs a reflect setup with the single error it must log.
    const Refusal refusals[] = {
        {"reflect with a second input", 2, {0, 0, 1, 1}, "[CoreML] Non-constant padding layer ONLY supports one input"},
        {"reflect over one axis", 1, {1}, "[CoreML] Non-constant padding layer with dim < 2 is NOT supported"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        kova::ucml::CoremlPadParams params;
        params.mode = PadBoundaryModeReflect;
        // The same amounts on both sides; a one-value list means one axis.
        params.padsB = r.pads;
        params.padsE = r.pads;
        kova::ucml::CoremlPadBuilder pad(mModelBuilder, NewLayer());
        ASSERT_TRUE(pad.AddInput("x", 4, shape));
        if (r.inputs == 2) {
            ASSERT_TRUE(pad.AddInput("pads", 1, amounts));
        }
        // Collects what SetParams logs, so the one error can be compared with the expected
        // message.
        dnn::test::LogCapture log;
        EXPECT_FALSE(pad.SetParams(params));
        EXPECT_EQ(log.SingleError(), r.message);
    }
}

TEST_F(CoremlGatherPadReduceBuilders, ResizeTakesOneInput) {
    const int shape[] = {1, 3, 8, 8};
    const int sizes[] = {2};
    kova::ucml::CoremlResize2dBuilder resize(mModelBuilder, NewLayer());
    ASSERT_TRUE(resize.AddInput("x", 4, shape));
    // A second input of sizes makes SetParams fail even with valid heights and widths.
    ASSERT_TRUE(resize.AddInput("sizes", 1, sizes));
    kova::ucml::CoremlResize2dParams params;
    params.inputHeight = params.inputWidth = 8;
    params.outputHeight = params.outputWidth = 16;
    dnn::test::LogCapture log;
    EXPECT_FALSE(resize.SetParams(params));
    EXPECT_EQ(log.SingleError(), "[CoreML] Resize2d ONLY supports one input in CoreML");
}

} // namespace coreml_gather_pad_reduce_conversion_test

// Resize2D, Rnn, Scale, Slice (with NormalizeSliceParams), SpaceToDepth and
// Split: validation and data-kind messages, shapes (Slice and Split against
// ONNX shape inference, made at build time), costs, description texts and
// layout conversion.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "DNN/GraphOps/OpSlice.h"
#include "DNN/GraphOps/OpTestHarness.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace dnn {
namespace dnn_resize_slice_split_test {

using namespace test;
using kova::test::LoadNpy;
using kova::test::NpyArray;
using kova::test::TestDataPath;
using Longs = SliceParamsArray;

// NormalizeSliceParams reads these two extremes as open ends, as the table rows below show.
constexpr long long kI64Max = std::numeric_limits<long long>::max();
constexpr long long kI64Min = std::numeric_limits<long long>::min();

// An operator whose operands all live in `layout`.
DnnOperator InLayout(DnnOperator op, int layout) {
    // Only the layout kind varies; the device is always CPU and the storage kind 0.
    op.inLayouts = {DnnPhyscLayout(layout, DeviceKindCPU, 0)};
    op.outLayouts = {DnnPhyscLayout(layout, DeviceKindCPU, 0)};
    op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, 0);
    return op;
}

// By default operand 0 is the input and operand 1 the output, in NCHW; the dynamic-size test
// passes a second input and another output.
DnnOperator ResizeOp(DnnOpResize2DParams p, std::vector<int> inputs = {0}, int output = 1) {
    DnnOperator op = InLayout(MakeOp(OperatorKindResize2D, std::move(inputs), {output}), TensorLayoutKindNCHW);
    op.params.Resize2DParams = p;
    return op;
}

// Runs the data-kind rule over four fp32 operands; returns the single error.
std::string DataKindError(const DnnOperator& op) {
    // Every operand is fp32 of shape {2}, so only the input and output counts can fail the rule;
    // four operands cover the highest index the rows use.
    std::vector<DnnReadWriteOperand> rw(4, RW(StorageDataKindFloat32, {2}));
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    int dataKind = -1;
    // The calculator writes the operator's resulting data kind through this pointer.
    DnnDataKindCalculator calc(operands, &dataKind);
    LogCapture log;
    // Every row passed in is expected to be refused.
    EXPECT_FALSE(op.AcceptVisitor(calc));
    return log.SingleError();
}

// Converts `op` from its current layout to `target`; the result of the visit.
bool Convert(DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands, const DnnPhyscLayout& target) {
    // The visit runs on a copy of the operands, so only op itself is changed.
    std::vector<DnnReadWriteOperand> rw = operands;
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef ref(rw, ro);
    DnnPhyscLayouts layouts;
    DnnPhyscLayoutsConverter converter(layouts, target, ref);
    // PreVisit must succeed before the visit; only the visit's result is returned.
    EXPECT_TRUE(converter.PreVisit(op));
    return op.AcceptVisitor(converter);
}

TEST(DnnResizeSliceSplit, ValidatorMessages) {
    // hiddenSize 1 makes this base record valid. Each lambda takes a copy and breaks one field, so
    // the rows don't disturb each other or the final Validate that expects success.
    DnnOpRnnParams rnn{};
    rnn.hiddenSize = 1;
    const struct {
        std::function<bool()> validate;
        const char* error;
    } rows[] = {
        {[] {
             // The first field is resizeKind; 2 is outside the kinds.
             return DnnParamsValidator<DnnOpResize2DParams>::Validate(DnnOpResize2DParams{2, 1, 1, 0, 0, 0, 0});
         },
         "Illegal parameter: resizeKind MUST in [0, ResizeKindCount)"},
        {[=]() mutable {
             rnn.hiddenSize = 0;
             return DnnParamsValidator<DnnOpRnnParams>::Validate(rnn);
         },
         "Illegal parameter: Hidden size should >= 1"},
        {[=]() mutable {
             rnn.direction = 3;
             return DnnParamsValidator<DnnOpRnnParams>::Validate(rnn);
         },
         "Illegal parameter: direction MUST in [0, RnnDirectionKindCount)"},
        {[=]() mutable {
             rnn.backwardActivation.constB = std::numeric_limits<float>::quiet_NaN();
             return DnnParamsValidator<DnnOpRnnParams>::Validate(rnn);
         },
         "Illegal parameter: constB should be a finite number"},
        {[] {
             // Scale records are {axis, numAxes, hasBias}. Axis 8 is one past the range, while
             // axis -8 passes, so the next row fails only on numAxes 9.
             return DnnParamsValidator<DnnOpScaleParams>::Validate(DnnOpScaleParams{8, 1, 0});
         },
         "Illegal parameter: axis MUST in [-MaxTensorDim, MaxTensorDim)"},
        {[] {
             return DnnParamsValidator<DnnOpScaleParams>::Validate(DnnOpScaleParams{-8, 9, 0});
         },
         "Illegal parameter: numAxes MUST in [-1, MaxTensorDim]"},
        {[] {
             // Only ends is set, so starts is empty, below the (0, ...] range.
             DnnOpSliceParams p{};
             p.ends = Shape{1};
             return DnnParamsValidator<DnnOpSliceParams>::Validate(p);
         },
         "Illegal parameter: starts dimension MUST in (0, MaxTensorDim]"},
        {[] {
             DnnOpSliceParams p{};
             p.starts = Shape{1};
             return DnnParamsValidator<DnnOpSliceParams>::Validate(p);
         },
         "Illegal parameter: ends dimension MUST in (0, MaxTensorDim]"},
        {[] { return DnnParamsValidator<DnnOpSpaceToDepthParams>::Validate(DnnOpSpaceToDepthParams{0}); },
         "Illegal parameter: blockSize should > 0"},
    };
    for (const auto& row : rows) {
        LogCapture log;
        EXPECT_FALSE(row.validate());
        EXPECT_EQ(log.SingleError(), row.error);
    }
    LogCapture log;
    EXPECT_TRUE(DnnParamsValidator<DnnOpRnnParams>::Validate(rnn));
    // Lists that come as inputs are not examined; Split takes any record.
    DnnOpSliceParams dynamic{};
    dynamic.startsIsInput = dynamic.endsIsInput = 1;
    EXPECT_TRUE(DnnParamsValidator<DnnOpSliceParams>::Validate(dynamic));
    EXPECT_TRUE(DnnParamsValidator<DnnOpSplitParams>::Validate(DnnOpSplitParams{-20, {}}));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(DnnResizeSliceSplit, DataKindCounts) {
    DnnOperator slice = MakeOp(OperatorKindSlice, {0}, {1});
    // With ends and steps marked as inputs, Slice expects 1 + 2 = 3 inputs but has only one.
    slice.params.SliceParams.endsIsInput = 1;
    slice.params.SliceParams.stepsIsInput = 1;
    const struct {
        DnnOperator op;
        const char* error;
    } rows[] = {
        {MakeOp(OperatorKindResize2D, {0, 1, 2}, {3}), "Resize2D op #inputs != [1,2]"},
        {MakeOp(OperatorKindResize2D, {0}, {1, 2}), "Resize2D op #outputs != 1"},
        {MakeOp(OperatorKindScale, {}, {1}), "Scale op #inputs != 1 or 2"},
        {MakeOp(OperatorKindScale, {0}, {}), "Scale op #outputs != 1"},
        {slice, "Slice op #inputs != 3"},
        {MakeOp(OperatorKindSlice, {0}, {1, 2}), "Slice op #outputs != 1"},
        {MakeOp(OperatorKindSpaceToDepth, {0, 1}, {2}), "SpaceToDepth op #inputs != 1"},
        {MakeOp(OperatorKindSpaceToDepth, {0}, {1, 2}), "SpaceToDepth op #outputs != 1"},
        {MakeOp(OperatorKindSplit, {0, 1, 2}, {3}), "Split op #inputs != 1 or 2"},
        {MakeOp(OperatorKindSplit, {0}, {}), "Split op #outputs < 1"},
    };
    // Streaming the kind names the failing operator in the report.
    for (const auto& row : rows) EXPECT_EQ(DataKindError(row.op), row.error) << row.op.kind;
}

TEST(DnnResizeSliceSplit, SliceDataKindIsAnyWithTypedOutput) {
    // The output starts as StorageDataKindAny; the rule types it from the fp32 input.
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindFloat32, {2}), RW(StorageDataKindAny, {1})};
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    int dataKind = -1;
    DnnDataKindCalculator calc(operands, &dataKind);
    ASSERT_TRUE(MakeOp(OperatorKindSlice, {0}, {1}).AcceptVisitor(calc));
    // Slice reports Any as its own kind while still giving the output the input's kind.
    EXPECT_EQ(dataKind, StorageDataKindAny);
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindFloat32);
    // Rnn applies the common rule without count checks.
    DnnDataKindCalculator rnnCalc(operands, &dataKind);
    ASSERT_TRUE(MakeOp(OperatorKindRnn, {0}, {1}).AcceptVisitor(rnnCalc));
    EXPECT_EQ(dataKind, StorageDataKindFloat32);
}

TEST(DnnResizeSliceSplit, Resize2DShapes) {
    // The zoom path rounds the single-precision product up (ceil), where ONNX
    // Resize with scales rounds down: 1.5 × 3 gives 5 here, 4 there.
    const struct {
        Shape in;
        DnnOpResize2DParams p;
        Shape out;
        const char* error; // nullptr: success
    } rows[] = {
        {{1, 3, 3, 3}, {0, 0, 0, 0, 0, 1.5f, 0.5f}, {1, 3, 5, 2}, nullptr},
        {{1, 3, 8, 8}, {1, 16, 4, 1, 0, 0, 0}, {1, 3, 16, 4}, nullptr},
        {{1, 3, 8, 8}, {1, 16, 0, 0, 0, 2.0f, 2.0f}, {1, 3, 16, 16}, nullptr},
        {{1, 3, 8, 8}, {0, 0, 0, 0, 0, 0, 0}, {}, "Resize2D op illegal parameters"},
        {{1, 3, 8, 8}, {0, 0, 0, 0, 0, 2.0f, -1.0f}, {}, "Resize2D op illegal parameters"},
        {{1, 1, 3, 8, 8}, {0, 4, 4, 0, 0, 0, 0}, {}, "Resize2D op unsupported tensor dim: 5"},
        {{1, 0, 8, 8}, {0, 4, 4, 0, 0, 0, 0}, {}, "Resize2D op empty input"},
        // A factor whose product leaves the int range is refused, not wrapped.
        {{1, 3, 8, 8}, {0, 0, 0, 0, 0, 1e30f, 1.0f}, {}, "Resize2D op illegal output size"},
        {{1, 3, 8, 8},
         {0, 0, 0, 0, 0, std::numeric_limits<float>::infinity(), 1.0f},
         {},
         "Resize2D op illegal output size"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.in));
        ExpectOneInputShape(row.in, ResizeOp(row.p), row.out, row.error);
    }
}

TEST(DnnResizeSliceSplit, Resize2DLayouts) {
    OpHarness g;
    // Operand 1's starting shape is replaced by shaping.
    g.rw = {RW(StorageDataKindFloat32, {1, 8, 8, 3}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    DnnOperator op = InLayout(MakeOp(OperatorKindResize2D, {0}, {1}), TensorLayoutKindNHWC);
    // NHWC {1,8,8,3}: H 8 × 2.0 = 16, W 8 × 0.5 = 4, and C stays last.
    op.params.Resize2DParams = DnnOpResize2DParams{0, 0, 0, 0, 0, 2.0f, 0.5f};
    ASSERT_TRUE(g.ShapeInPlace(op, false));
    EXPECT_EQ(g.Out(1), (Shape{1, 16, 4, 3}));
    // A channel-blocked layout is read through its logical layout (NCHW).
    op.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHWcB, DeviceKindCPU, 0)};
    op.outLayouts = op.inLayouts;
    // Only the logical shape is set, and the result {1,3,16,4} follows it rather than the physical
    // NHWC shape kept in operand 0.
    g.ws.RWOperand(0).tensorParams.logicShape = Shape{1, 3, 8, 8};
    ASSERT_TRUE(g.ShapeInPlace(op, false));
    EXPECT_EQ(g.Out(1), (Shape{1, 3, 16, 4}));
    // Without a layout there is no H or W to read or write.
    op.inLayouts.clear();
    op.outLayouts.clear();
    LogCapture log;
    EXPECT_FALSE(g.ShapeInPlace(op, false));
    EXPECT_EQ(log.SingleError(), "Resize2D op illegal input layout");
    // Fixed sizes need no input H or W, so the refusal now names the output layout instead.
    op.params.Resize2DParams = DnnOpResize2DParams{0, 4, 4, 0, 0, 0, 0};
    log.Clear();
    EXPECT_FALSE(g.ShapeInPlace(op, false));
    EXPECT_EQ(log.SingleError(), "Resize2D op illegal output layout");
}

TEST(DnnResizeSliceSplit, Resize2DDynamicSize) {
    OpHarness g;
    // Operands: 0 input {1,3,8,8}, 1 s64 sizes, 2 fp32 factors, 3 output, and 4 an s64 list of
    // only three entries.
    g.rw = {RW(StorageDataKindFloat32, {1, 3, 8, 8}), RW(StorageDataKindInt64, {4}), RW(StorageDataKindFloat32, {4}),
            RW(StorageDataKindFloat32, {7}), RW(StorageDataKindInt64, {3})};
    ASSERT_TRUE(g.Init());
    ASSERT_TRUE(g.SetValues<int64_t>(1, {1, 3, 224, 224}));
    // Factors {1,1,1.5,0.5} give H 8 × 1.5 = 12 and W 8 × 0.5 = 4, the {1,3,12,4} expected below.
    ASSERT_TRUE(g.SetValues<float>(2, {1.0f, 1.0f, 1.5f, 0.5f}));
    ASSERT_TRUE(g.SetValues<int64_t>(4, {1, 3, 224}));
    // Sizes of -1 or zooms of -1 mark the values as read from the second input; the texts call
    // them dynamic.
    const DnnOpResize2DParams sizes{1, -1, -1, 0, 0, 0, 0};
    const DnnOpResize2DParams zooms{1, 0, 0, 0, 0, -1.0f, -1.0f};
    const struct {
        DnnOpResize2DParams p;
        int sizeInput;
        int mode;
        Shape out;
        const char* error; // nullptr: success; "" fails without a log line
    } rows[] = {
        {sizes, 1, 1, {1, 3, 224, 224}, nullptr},
        {zooms, 2, 1, {1, 3, 12, 4}, nullptr},
        {sizes, 2, 1, {}, ""}, // sizes need s64
        {zooms, 1, 1, {}, ""}, // factors need fp32
        {sizes, 4, 1, {}, ""}, // fewer than four entries
        {DnnOpResize2DParams{1, 0, 0, 0, 0, 2.0f, 2.0f}, 2, 1, {}, "Resize2D op illegal parameters"},
        {sizes, 1, 0, {}, "Resize2D op illegal shapeCalcMode for a size input"},
    };
    for (const auto& row : rows) {
        // The second input is whichever size operand the row names, and the output is operand 3.
        DnnOperator op = ResizeOp(row.p, {0, row.sizeInput}, 3);
        // Each row sets its own mode; mode 0 is refused once a size input is present.
        op.shapeCalcMode = row.mode;
        LogCapture log;
        const bool ok = g.ShapeInPlace(op, false);
        if (row.error) {
            EXPECT_FALSE(ok);
            if (*row.error)
                EXPECT_EQ(log.SingleError(), row.error);
            else
                EXPECT_TRUE(log.Errors().empty());
        } else {
            ASSERT_TRUE(ok) << log.SingleError();
            EXPECT_EQ(g.Out(3), row.out);
        }
    }
}

TEST(DnnResizeSliceSplit, Resize2DCostsAndDescriptions) {
    for (int kind : {ResizeKindBilinear, ResizeKindNearest}) {
        OpHarness g;
        g.rw = {RW(StorageDataKindFloat32, {1, 3, 4, 4}), RW(StorageDataKindFloat32, {7})};
        ASSERT_TRUE(g.Init());
        // {1,3,4,4} to 8×8 gives 1·3·8·8 = 192 output elements. Bilinear counts 768 = 4·192 MACs
        // and nearest counts none. Bytes are (48 input + 192 output elements) × 4 bytes.
        ASSERT_TRUE(g.ShapeInPlace(ResizeOp(DnnOpResize2DParams{kind, 8, 8, 0, 0, 0, 0}), true));
        EXPECT_EQ(g.stats.numMacc, kind == ResizeKindBilinear ? 768 : 0);
        EXPECT_EQ(g.stats.numBytes, (48 + 192) * 4);
    }
    const struct {
        DnnOpResize2DParams p;
        // The fourth field chooses the A or NA suffix; the fifth is set in the second row and
        // still prints NA. Zooms print with one decimal, so 0.25 shows as 0.2. Kind 5 prints as
        // Invalid, and with no sizes or zooms nothing follows the bar.
        const char* text;
    } rows[] = {
        {{1, 224, 112, 1, 0, 0, 0}, "Resize2DBilinearA|outH=224, outW=112"},
        {{0, 0, 0, 0, 1, 2.0f, 0.25f}, "Resize2DNearestNA|zoomH=2.0, zoomW=0.2"},
        {{0, -1, -1, 0, 0, 0, 0}, "Resize2DNearestNA|dynamic outH/W"},
        {{1, 0, 0, 0, 0, -1.0f, -1.0f}, "Resize2DBilinearNA|dynamic zoomH/W"},
        {{0, 0, 0, 0, 0, 0, 0}, "Resize2DNearestNA|"},
        {{5, 2, 2, 0, 0, 0, 0}, "Resize2DInvalidNA|outH=2, outW=2"},
    };
    for (const auto& row : rows) EXPECT_EQ(Describe(ResizeOp(row.p)), row.text);
}

// Forward uses ReLU and backward Tanh, so the comparison, multiply and transcendental counts show
// which directions ran. Sequence lengths are switched on and come as an input only when asked.
DnnOperator RnnOp(int direction, bool seqLensIsInput, std::vector<int> inputs, std::vector<int> outputs) {
    DnnOperator op = MakeOp(OperatorKindRnn, std::move(inputs), std::move(outputs));
    DnnOpRnnParams& p = op.params.RnnParams;
    p = DnnOpRnnParams{};
    p.forwardActivation.activationKind = ActivationKindReLU;
    p.backwardActivation.activationKind = ActivationKindTanh;
    p.hiddenSize = 16;
    p.hasSequenceLens = 1;
    p.sequenceLensIsInput = seqLensIsInput ? 1 : 0;
    p.direction = direction;
    return op;
}

TEST(DnnResizeSliceSplit, RnnShapesAndCosts) {
    // [seqLen 5, batch 2, input 10], hidden 16: numMacc = 5·2·16·(10+16) per
    // direction; each activation over [5, 1, 2, 16] = 160 elements (ReLU one
    // comparison, Tanh two multiplications and one transcendental each).
    const struct {
        int direction;
        Shape out0, out1;
        int64_t macc, comp, mul, trans;
    } rows[] = {
        {RnnDirectionKindBidirectional, {5, 2, 2, 16}, {2, 2, 16}, 8320, 160, 320, 160},
        {RnnDirectionKindForward, {5, 1, 2, 16}, {1, 2, 16}, 4160, 160, 0, 0},
        {RnnDirectionKindBackward, {5, 1, 2, 16}, {1, 2, 16}, 4160, 0, 320, 160},
    };
    for (const auto& row : rows) {
        OpHarness g;
        // Operand 0 is [seq 5, batch 2, input 10]; operands 1 and 2 receive the full output and
        // the last state.
        g.rw = {RW(StorageDataKindFloat32, {5, 2, 10}), RW(StorageDataKindFloat32, {7}),
                RW(StorageDataKindFloat32, {7})};
        ASSERT_TRUE(g.Init());
        // hasSequenceLens is set but the lengths are not an input here, so one input suffices.
        ASSERT_TRUE(g.ShapeInPlace(RnnOp(row.direction, false, {0}, {1, 2}), true));
        EXPECT_EQ(g.Out(1), row.out0);
        EXPECT_EQ(g.Out(2), row.out1);
        EXPECT_EQ(g.stats.numMacc, row.macc);
        EXPECT_EQ(g.stats.numComp, row.comp);
        EXPECT_EQ(g.stats.numMul, row.mul);
        EXPECT_EQ(g.stats.numTrans, row.trans);
        EXPECT_EQ(g.stats.numBytes, 0);
    }
    EXPECT_EQ(Describe(RnnOp(RnnDirectionKindBidirectional, false, {0}, {1})), "Rnn|dir=Bidirectional, hiddenSize=16");
}

TEST(DnnResizeSliceSplit, RnnRefusals) {
    OpHarness g;
    // Operand 1 holds s32 lengths, operand 3 has an empty sequence axis and operand 4 is rank 2.
    g.rw = {RW(StorageDataKindFloat32, {5, 2, 10}), RW(StorageDataKindInt32, {2}), RW(StorageDataKindFloat32, {7}),
            RW(StorageDataKindFloat32, {0, 2, 10}), RW(StorageDataKindFloat32, {5, 20})};
    ASSERT_TRUE(g.Init());
    const struct {
        DnnOperator op;
        const char* error; // "" fails without a log line
    } rows[] = {
        // Lengths given as an extra input count as one more input.
        {RnnOp(0, true, {0}, {2}), "Rnn op #inputs != 2"},
        {RnnOp(0, false, {0, 1}, {2}), "Rnn op #inputs != 1"},
        {RnnOp(0, false, {0}, {}), "Rnn op illegal #outputs"},
        {RnnOp(0, false, {3}, {2}), "Rnn op empty input"},
        {RnnOp(0, false, {4}, {2}), ""},
    };
    for (const auto& row : rows) {
        LogCapture log;
        EXPECT_FALSE(g.ShapeInPlace(row.op, false));
        if (*row.error)
            EXPECT_EQ(log.SingleError(), row.error);
        else
            EXPECT_TRUE(log.Errors().empty());
    }
    LogCapture log;
    // With the lengths as operand 1, the two-input form shapes without any error.
    EXPECT_TRUE(g.ShapeInPlace(RnnOp(0, true, {0, 1}, {2}), false));
    EXPECT_TRUE(log.Errors().empty());
}

// Only the data kind and the logical shape are set; nothing else of the operand is read by these
// tests.
DnnReadOnlyOperand Weight(const Shape& shape) {
    DnnReadOnlyOperand w;
    w.tensorParams.dataKind = StorageDataKindFloat32;
    w.tensorParams.logicShape = shape;
    return w;
}

DnnOperator ScaleOp(DnnOpScaleParams p, std::vector<int> inputs, std::vector<int> weights) {
    // The output is always operand 3.
    DnnOperator op = MakeOp(OperatorKindScale, std::move(inputs), {3}, std::move(weights));
    op.params.ScaleParams = p;
    return op;
}

TEST(DnnResizeSliceSplit, ScaleShapes) {
    // Operands: 0 input [2, 3, 4], 1 one-element scale, 2 scale [3, 4], 3 output.
    // Weights: 0 [12], 1 [3], 2 [1], 3 [3, 4].
    const struct {
        DnnOperator op;
        const char* error; // nullptr: success
    } rows[] = {
        {ScaleOp({1, -1, 0}, {0}, {0}), nullptr},
        {ScaleOp({1, 1, 1}, {0}, {1, 1}), nullptr},
        {ScaleOp({-2, -1, 1}, {0}, {0, 0}), nullptr},
        {ScaleOp({1, 1, 0}, {0}, {0}), "Scale op illegal scale size"},
        {ScaleOp({1, -1, 0}, {0}, {3}), "Scale op illegal scale dim"},
        {ScaleOp({1, 1, 1}, {0}, {1, 0}), "Scale op illegal bias size"},
        {ScaleOp({1, 1, 1}, {0}, {1, 3}), "Scale op illegal bias dim"},
        {ScaleOp({1, 3, 0}, {0}, {0}), "Scale op numAxes out of range"},
        {ScaleOp({1, -2, 0}, {0}, {0}), "Scale op numAxes < -1"},
        {ScaleOp({1, 1, 1}, {0}, {1}), "Scale op #weights != 2"},
        {ScaleOp({1, 1, 0}, {0}, {}), "Scale op #weights != 1"},
        // A scalar second input fits any input; its bias has one element.
        {ScaleOp({0, 1, 1}, {0, 1}, {2}), nullptr},
        {ScaleOp({1, 1, 0}, {0, 2}, {}), nullptr},
        {ScaleOp({0, 1, 0}, {0, 2}, {}), "Scale op illegal inputs[1] size"},
        {ScaleOp({2, 1, 0}, {0, 2}, {}), "Scale op inputs[1] dim out of range"},
        {ScaleOp({1, 1, 1}, {0, 2}, {0}), nullptr},
        {ScaleOp({1, 1, 1}, {0, 2}, {1}), "Scale op illegal bias size"},
        {ScaleOp({1, 1, 1}, {0, 2}, {}), "Scale op #weights != 1"},
        {ScaleOp({1, 1, 0}, {0, 2}, {0}), "Scale op #weights != 0"},
        // An axis below -rank names no axis (the record allows down to -8).
        {ScaleOp({-4, 1, 0}, {0}, {1}), "Scale op illegal axis"},
    };
    for (const auto& row : rows) {
        OpHarness g;
        g.rw = {RW(StorageDataKindFloat32, {2, 3, 4}), RW(StorageDataKindFloat32, {1}),
                RW(StorageDataKindFloat32, {3, 4}), RW(StorageDataKindFloat32, {7})};
        g.ro = {Weight({12}), Weight({3}), Weight({1}), Weight({3, 4})};
        ASSERT_TRUE(g.Init());
        LogCapture log;
        const bool ok = g.ShapeInPlace(row.op, true);
        if (row.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.SingleError(), row.error) << Describe(row.op);
        } else {
            ASSERT_TRUE(ok) << log.SingleError() << " " << Describe(row.op);
            EXPECT_EQ(g.Out(3), (Shape{2, 3, 4}));
            const bool bias = row.op.params.ScaleParams.hasBias;
            // 2·3·4 = 24 elements: with a bias each is a MAC, without one each is a plain
            // multiply.
            EXPECT_EQ(g.stats.numMacc, bias ? 24 : 0);
            EXPECT_EQ(g.stats.numMul, bias ? 0 : 24);
            EXPECT_EQ(g.stats.numBytes, 0);
        }
    }
    OpHarness empty;
    // Operand 0 is {2,0} and operand 2 has rank 0; neither can be scaled.
    empty.rw = {RW(StorageDataKindFloat32, {2, 0}), RW(StorageDataKindFloat32, {0}), RW(StorageDataKindFloat32, {}),
                RW(StorageDataKindFloat32, {7})};
    empty.ro = {Weight({2})};
    ASSERT_TRUE(empty.Init());
    const struct {
        DnnOperator op;
        const char* error;
    } refusals[] = {
        {ScaleOp({0, 1, 0}, {0}, {0}), "Scale op empty inputs[0]"},
        {ScaleOp({0, 1, 0}, {2}, {0}), "Scale op illegal inputs[0] dim"},
    };
    for (const auto& row : refusals) {
        LogCapture log;
        EXPECT_FALSE(empty.ShapeInPlace(row.op, false));
        EXPECT_EQ(log.SingleError(), row.error);
    }
}

TEST(DnnResizeSliceSplit, ScaleDescriptionAndLayouts) {
    EXPECT_EQ(Describe(ScaleOp({1, 2, 1}, {0}, {0, 1})), "Scale|axis=1, numAxes=2, hasBias=true");
    // With a scale input, numAxes is left out of the text.
    EXPECT_EQ(Describe(ScaleOp({-1, 2, 0}, {0, 1}, {})), "Scale|axis=-1, hasBias=false");
    // Four rank-4 operands, so axis 1 is NCHW's channel axis.
    const std::vector<DnnReadWriteOperand> rw(4, RW(StorageDataKindFloat32, {1, 2, 3, 4}));
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    {
        // The channel axis of NCHW is the last axis of NHWC.
        DnnOperator op = InLayout(ScaleOp({1, 1, 0}, {0}, {0}), TensorLayoutKindNCHW);
        ASSERT_TRUE(Convert(op, rw, nhwc));
        EXPECT_EQ(op.params.ScaleParams.axis, 3);
    }
    const struct {
        DnnOperator op;
        DnnPhyscLayout target;
        bool accepted;
    } rows[] = {
        {InLayout(ScaleOp({1, 2, 0}, {0}, {0}), TensorLayoutKindNCHW), nhwc, false},
        {InLayout(ScaleOp({1, 1, 0}, {0, 1}, {}), TensorLayoutKindNCHW), nhwc, false},
        {InLayout(ScaleOp({1, 2, 0}, {0}, {0}), TensorLayoutKindNCHW),
         DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat16), true},
        {InLayout(ScaleOp({1, 1, 0}, {0}, {0}), TensorLayoutKindNCHW),
         DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindInt8), false},
    };
    for (const auto& row : rows) {
        DnnOperator op = row.op;
        EXPECT_EQ(Convert(op, rw, row.target), row.accepted);
        // The axis stays 1 in every row, accepted or not.
        EXPECT_EQ(op.params.ScaleParams.axis, 1);
    }
}

TEST(DnnResizeSliceSplit, SliceAgainstOnnxShapeInference) {
    NpyArray table;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "slice_shapes.npy"), table));
    ASSERT_EQ(table.shape.size(), 2u);
    // Each table row holds six values: axis length, start, end, step, expected size and expected
    // first index.
    const std::vector<int64_t> v = table.As<int64_t>();
    std::map<std::tuple<long long, long long, long long, long long>, long long> onnx;
    // Indexes ONNX's sizes by (length, start, end, step), so a row can be compared with the result
    // of another end.
    for (size_t row = 0; row + 6 <= v.size(); row += 6)
        onnx[std::make_tuple(v[row], v[row + 1], v[row + 2], v[row + 3])] = v[row + 4];
    int compared = 0;
    for (int64_t row = 0; row < table.shape[0]; ++row) {
        const int64_t* r = &v[static_cast<size_t>(row) * 6];
        const long long d = r[0], start = r[1], end = r[2], step = r[3], size = r[4], first = r[5];
        Longs outStarts, outSteps, outShape;
        LogCapture log;
        // One sliced axis, axis 0, on an input of shape {d}.
        const bool ok = NormalizeSliceParams(outStarts, outSteps, Longs{start}, Longs{end}, Longs{0}, Longs{step},
                                             Longs{d}, outShape);
        const std::string where = "d=" + std::to_string(d) + " start=" + std::to_string(start) +
                                  " end=" + std::to_string(end) + " step=" + std::to_string(step);
        if (step > 0 && end == kI64Min) {
            // ONNX clamps this end to 0 (an empty slice); an open low end
            // with a forward step is refused here.
            EXPECT_FALSE(ok) << where;
            EXPECT_EQ(log.SingleError(), "Slice op step is not negative");
            continue;
        }
        ASSERT_TRUE(ok) << where;
        EXPECT_EQ(outSteps[0], step) << where;
        if (step < 0 && end == kI64Max) {
            // Both int64 extremes are open ends here, so a backward slice
            // with the high one walks to the start of the axis like the low
            // one; ONNX clamps that end to d - 1, which leaves nothing.
            EXPECT_EQ(outShape[0], d == 0 ? 0 : onnx.at(std::make_tuple(d, start, kI64Min, step))) << where;
            continue;
        }
        if (d == 0) {
            // An empty axis yields nothing, also backwards; ONNX's shape
            // inference gives such a backward slice one element.
            EXPECT_EQ(outShape[0], 0) << where;
            continue;
        }
        EXPECT_EQ(outShape[0], size) << where;
        // Rows whose first entry is negative have no start to compare.
        if (first >= 0) {
            EXPECT_EQ(outStarts[0], first) << where;
        }
        ++compared;
    }
    // At least 1000 rows must reach the full comparison, not only the special cases.
    EXPECT_GT(compared, 1000);
}

TEST(DnnResizeSliceSplit, NormalizeSliceParamsCases) {
    // Outputs cover every axis; axes not sliced get start 0 and step 1. For example, start 1 with
    // an open end on axis 1 of {4,6} gives starts {0,1} and shape {4,5}. Start -1 becomes 4 on
    // length 5, and a step of -1 down to the low open end takes all 5 elements. 0..5 by 2 takes 0,
    // 2, 4. Axis 3 on rank 2 wraps to 1, and kI64Max is odd, so it wraps to 1 while kI64Max - 1
    // wraps to 0. The silent rows have a starts count that disagrees with the rank, with ends, or
    // with an empty shape.
    const struct {
        Longs starts, ends, axes, steps, inShape;
        Longs outStarts, outSteps, outShape;
        const char* error; // nullptr: success; "" fails without a log line
    } rows[] = {
        {{1}, {kI64Max}, {1}, {}, {4, 6}, {0, 1}, {1, 1}, {4, 5}, nullptr},
        {{-1}, {kI64Min}, {0}, {-1}, {5}, {4}, {-1}, {5}, nullptr},
        {{0}, {5}, {0}, {2}, {5}, {0}, {2}, {3}, nullptr},
        {{4}, {0}, {0}, {2}, {5}, {4}, {2}, {0}, nullptr},
        // Extra steps beyond the sliced axes are ignored; axes at or above
        // the rank wrap around (ONNX refuses them).
        {{1}, {3}, {3}, {1, 0, 0}, {4, 6}, {0, 1}, {1, 1}, {4, 2}, nullptr},
        // The most negative step walks one element; no overflow on |step|.
        {{4}, {kI64Min}, {0}, {kI64Min}, {5}, {4}, {kI64Min}, {1}, nullptr},
        {{0}, {kI64Max}, {0}, {kI64Max}, {5}, {0}, {kI64Max}, {1}, nullptr},
        // Axes from an s64 tensor reach the int64 extremes: the wrap is
        // (axis + rank) mod rank taken exactly, never an overflowing sum.
        {{1}, {3}, {kI64Max}, {}, {4, 6}, {0, 1}, {1, 1}, {4, 2}, nullptr},
        {{1}, {3}, {kI64Max - 1}, {}, {4, 6}, {1, 0}, {1, 1}, {2, 6}, nullptr},
        {{0, 0}, {2, 2}, {1, -1}, {}, {4, 6}, {}, {}, {}, "Slice op duplicated axes"},
        {{0, 0}, {2, 2}, {1, -3}, {}, {4, 6}, {}, {}, {}, "Slice op illegal axes"},
        {{0}, {2}, {0}, {0}, {4}, {}, {}, {}, "Slice op zero step"},
        {{0}, {kI64Min}, {0}, {1}, {4}, {}, {}, {}, "Slice op step is not negative"},
        {{0, 0}, {2, 2}, {}, {}, {4, 5, 6}, {}, {}, {}, ""},
        {{0}, {2, 2}, {0}, {}, {4}, {}, {}, {}, ""},
        {{0}, {2}, {0}, {}, {}, {}, {}, {}, ""},
    };
    for (const auto& row : rows) {
        Longs outStarts, outSteps, outShape;
        LogCapture log;
        const bool ok =
            NormalizeSliceParams(outStarts, outSteps, row.starts, row.ends, row.axes, row.steps, row.inShape, outShape);
        // An empty error text marks a refusal that must log nothing.
        if (row.error) {
            EXPECT_FALSE(ok);
            if (*row.error)
                EXPECT_EQ(log.SingleError(), row.error);
            else
                EXPECT_TRUE(log.Errors().empty());
            continue;
        }
        ASSERT_TRUE(ok) << log.SingleError();
        EXPECT_EQ(outStarts, row.outStarts);
        EXPECT_EQ(outSteps, row.outSteps);
        EXPECT_EQ(outShape, row.outShape);
    }
}

// Empty axes or steps leave those parts unset in the record.
DnnOperator SliceOp(const Shape& starts, const Shape& ends, const Shape& axes, const Shape& steps) {
    DnnOperator op = MakeOp(OperatorKindSlice, {0}, {1});
    op.params.SliceParams = DnnOpSliceParams{};
    op.params.SliceParams.starts = starts;
    op.params.SliceParams.ends = ends;
    op.params.SliceParams.axes = axes;
    op.params.SliceParams.steps = steps;
    return op;
}

TEST(DnnResizeSliceSplit, SliceOperatorShapes) {
    OpHarness g;
    // Operands: 0 input {4,6}, 1 output, 2 s32 INT32_MAX, 3 s64 -1, 4 fp32 1.0 (a wrong kind for
    // every list), 5 s32 INT32_MIN, 6 empty {0,6}, and 7 s64 axis 0.
    g.rw = {RW(StorageDataKindFloat32, {4, 6}), RW(StorageDataKindFloat32, {7}), RW(StorageDataKindInt32, {1}),
            RW(StorageDataKindInt64, {1}),      RW(StorageDataKindFloat32, {1}), RW(StorageDataKindInt32, {1}),
            RW(StorageDataKindFloat32, {0, 6}), RW(StorageDataKindInt64, {1})};
    ASSERT_TRUE(g.Init());
    ASSERT_TRUE(g.SetValues<int64_t>(7, {0}));
    ASSERT_TRUE(g.SetValues<int32_t>(2, {INT32_MAX}));
    ASSERT_TRUE(g.SetValues<int64_t>(3, {-1}));
    ASSERT_TRUE(g.SetValues<float>(4, {1.0f}));
    ASSERT_TRUE(g.SetValues<int32_t>(5, {INT32_MIN}));
    // The record's int32 open end widens to the 64-bit open end.
    ASSERT_TRUE(g.ShapeInPlace(SliceOp({1}, {INT32_MAX}, {1}, {}), true));
    EXPECT_EQ(g.Out(1), (Shape{4, 5}));
    // 24 input plus 4·5 = 20 output elements, at 4 bytes each.
    EXPECT_EQ(g.stats.numBytes, (24 + 20) * 4);
    // Start -1 is 5 on axis 1, and the low open end with step -2 visits 5, 3 and 1, giving a width
    // of 3.
    ASSERT_TRUE(g.ShapeInPlace(SliceOp({-1}, {INT32_MIN}, {1}, {-2}), false));
    EXPECT_EQ(g.Out(1), (Shape{4, 3}));

    const struct {
        int startsInput, endsInput, axesInput, stepsInput;
        Shape out;
        const char* error;
    } rows[] = {
        {0, 2, 0, 0, {4, 5}, nullptr}, // s32 open end from a tensor
        {0, 3, 0, 0, {4, 4}, nullptr}, // s64 end -1
        {0, 5, 0, 3, {4, 2}, nullptr}, // s32 INT32_MIN end with step -1: back from 1 to the start
        {0, 0, 7, 0, {3, 6}, nullptr}, // axes (0) from a tensor replace the record's (1)
        {4, 0, 0, 0, {}, "Slice op illegal starts"},
        {0, 4, 0, 0, {}, "Slice op illegal ends"},
        {0, 0, 4, 0, {}, "Slice op illegal axes"},
        {0, 2, 0, 4, {}, "Slice op illegal steps"},
    };
    for (const auto& row : rows) {
        DnnOperator op = SliceOp({1}, {6}, {1}, {});
        DnnOpSliceParams& p = op.params.SliceParams;
        op.inputs = {0};
        // Inputs are appended in the order starts, ends, axes, steps, each only when its flag is
        // set.
        if (row.startsInput) {
            p.startsIsInput = 1;
            op.inputs.push_back(row.startsInput);
        }
        if (row.endsInput) {
            p.endsIsInput = 1;
            op.inputs.push_back(row.endsInput);
        }
        if (row.axesInput) {
            p.axesIsInput = 1;
            op.inputs.push_back(row.axesInput);
        }
        if (row.stepsInput) {
            p.stepsIsInput = 1;
            op.inputs.push_back(row.stepsInput);
        }
        LogCapture log;
        const bool ok = g.ShapeInPlace(op, false);
        if (row.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.SingleError(), row.error);
        } else {
            ASSERT_TRUE(ok) << log.SingleError();
            EXPECT_EQ(g.Out(1), row.out);
        }
    }
    LogCapture log;
    DnnOperator empty = SliceOp({0}, {1}, {}, {});
    empty.inputs = {6};
    EXPECT_FALSE(g.ShapeInPlace(empty, false));
    EXPECT_EQ(log.SingleError(), "Slice op empty input");
    // A flag set without its input: the counts disagree, silently.
    log.Clear();
    DnnOperator missing = SliceOp({0}, {1}, {}, {});
    missing.params.SliceParams.axesIsInput = 1;
    EXPECT_FALSE(g.ShapeInPlace(missing, false));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(DnnResizeSliceSplit, SliceDescriptionsAndLayouts) {
    EXPECT_EQ(Describe(SliceOp({0, 0}, {2, 4}, {}, {})), "Slice|starts=(0,0), ends=(2,4)");
    EXPECT_EQ(Describe(SliceOp({0}, {2}, {2, 3}, {1, -1})), "Slice|starts=(0), ends=(2), axes=(2,3), steps=(1,-1)");
    // Parts that come as inputs are left out of the text.
    DnnOperator endsOnly = SliceOp({0}, {-1}, {1}, {});
    endsOnly.params.SliceParams.startsIsInput = 1;
    endsOnly.params.SliceParams.axesIsInput = 1;
    EXPECT_EQ(Describe(endsOnly), "Slice|ends=(-1)");

    // Two rank-4 operands, input and output.
    const std::vector<DnnReadWriteOperand> rw(2, RW(StorageDataKindFloat32, {1, 2, 3, 4}));
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, 0);
    {
        // C and W of NCHW (axes 1 and -1) are axes 3 and 2 of NHWC.
        DnnOperator op = InLayout(SliceOp({0, 0}, {1, 1}, {1, -1}, {}), TensorLayoutKindNCHW);
        ASSERT_TRUE(Convert(op, rw, nhwc));
        EXPECT_EQ(op.params.SliceParams.axes, (Shape{3, 2}));
    }
    const struct {
        DnnOperator op;
        DnnPhyscLayout target;
        bool accepted;
        Shape axes;
    } rows[] = {
        {InLayout(SliceOp({0}, {1}, {1}, {}), TensorLayoutKindNCHW),
         DnnPhyscLayout(TensorLayoutKindNCHWcB, 1, 0),
         true,
         {1}},
        {InLayout(SliceOp({0}, {1}, {}, {}), TensorLayoutKindNCHW), nhwc, true, {}},
        {InLayout(SliceOp({0}, {1}, {-5}, {}), TensorLayoutKindNCHW), nhwc, false, {-5}},
    };
    for (const auto& row : rows) {
        DnnOperator op = row.op;
        EXPECT_EQ(Convert(op, rw, row.target), row.accepted);
        EXPECT_EQ(op.params.SliceParams.axes, row.axes);
    }
    DnnOperator dynamicAxes = InLayout(SliceOp({0}, {1}, {1}, {}), TensorLayoutKindNCHW);
    // Axes read from an input cannot be remapped, so the move is refused.
    dynamicAxes.params.SliceParams.axesIsInput = 1;
    EXPECT_FALSE(Convert(dynamicAxes, rw, nhwc));
}

TEST(DnnResizeSliceSplit, SpaceToDepth) {
    const struct {
        Shape in;
        int layout, blockSize;
        Shape out;
        const char* error;
    } rows[] = {
        {{1, 3, 4, 6}, TensorLayoutKindNCHW, 2, {1, 12, 2, 3}, nullptr},
        {{1, 4, 6, 3}, TensorLayoutKindNHWC, 2, {1, 2, 3, 12}, nullptr},
        {{1, 3, 5, 6}, TensorLayoutKindNCHW, 2, {}, "SpaceToDepth op illegal height or width"},
        {{1, 3, 4, 6}, TensorLayoutKindNoLayout, 2, {}, "SpaceToDepth op illegal input layout"},
        // blockSize² × C beyond the int range is refused, not wrapped.
        {{1, 1 << 20, 4096, 4096}, TensorLayoutKindNCHW, 4096, {}, "SpaceToDepth op illegal output size"},
        // Empty H and W divide by any block size, so nothing bounds it:
        // blockSize² × C then leaves even 64 bits.
        {{1, 3, 0, 0}, TensorLayoutKindNCHW, INT32_MAX, {}, "SpaceToDepth op illegal output size"},
    };
    for (const auto& row : rows) {
        OpHarness g;
        g.rw = {RW(StorageDataKindFloat32, row.in), RW(StorageDataKindFloat32, {7})};
        ASSERT_TRUE(g.Init());
        DnnOperator op = InLayout(MakeOp(OperatorKindSpaceToDepth, {0}, {1}), row.layout);
        op.params.SpaceToDepthParams.blockSize = row.blockSize;
        LogCapture log;
        const bool ok = g.ShapeInPlace(op, true);
        if (row.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.SingleError(), row.error);
        } else {
            ASSERT_TRUE(ok) << log.SingleError();
            EXPECT_EQ(g.Out(1), row.out);
            // 72 elements in and 72 out, at 4 bytes each.
            EXPECT_EQ(g.stats.numBytes, 2 * 72 * 4);
        }
    }
    DnnOperator op = MakeOp(OperatorKindSpaceToDepth, {0}, {1});
    op.params.SpaceToDepthParams.blockSize = 2;
    EXPECT_EQ(Describe(op), "SpaceToDepth|blockSize=2");
}

DnnOperator SplitOp(int axis, const Shape& points, int outputs, std::vector<int> inputs = {0}) {
    std::vector<int> outs;
    // Outputs are operands 2, 3, ..., after the input and the lengths operand that SplitGraph lays
    // out.
    for (int k = 0; k < outputs; ++k) outs.push_back(2 + k);
    DnnOperator op = MakeOp(OperatorKindSplit, std::move(inputs), outs);
    op.params.SplitParams.axis = axis;
    op.params.SplitParams.splitPoints = points;
    return op;
}

// Operand 0 is the [2, L] input, 1 the lengths, 2.. the outputs.
void SplitGraph(OpHarness& g, int L, int outputs, int lengthsKind, int lengthsCount) {
    // The lengths operand varies in kind and count, so each row can make it s64 or s32 and size it
    // to hold its values.
    g.rw = {RW(StorageDataKindFloat32, {2, L}), RW(lengthsKind, {lengthsCount})};
    for (int k = 0; k < outputs; ++k) g.rw.push_back(RW(StorageDataKindFloat32, {7}));
}

TEST(DnnResizeSliceSplit, SplitAgainstOnnxShapeInference) {
    NpyArray table;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "split_shapes.npy"), table));
    const std::vector<int64_t> v = table.As<int64_t>();
    for (int64_t row = 0; row < table.shape[0]; ++row) {
        // Each row holds ten values: L, the output count k, the lengths count n, the lengths from
        // index 3, ONNX's verdict at 6 and up to three output lengths from 7.
        const int64_t* r = &v[static_cast<size_t>(row) * 10];
        const int L = static_cast<int>(r[0]), k = static_cast<int>(r[1]), n = static_cast<int>(r[2]);
        const bool onnxOk = r[6] != 0;
        const std::string where = "L=" + std::to_string(L) + " outputs=" + std::to_string(k);
        auto expectLengths = [&](OpHarness& g) {
            for (int i = 0; i < k && i < 3; ++i)
                EXPECT_EQ(g.Out(2 + i), (Shape{2, static_cast<int>(r[7 + i])})) << where;
        };
        // With no lengths, the last axis is split evenly into k outputs, or refused with the
        // #outputs message where ONNX refuses.
        if (n == 0) {
            OpHarness g;
            SplitGraph(g, L, k, StorageDataKindInt64, 1);
            ASSERT_TRUE(g.Init());
            LogCapture log;
            const bool ok = g.ShapeInPlace(SplitOp(-1, {}, k), false);
            EXPECT_EQ(ok, onnxOk) << where;
            if (ok)
                expectLengths(g);
            else
                EXPECT_EQ(log.SingleError(), "Split op illegal #outputs");
            continue;
        }
        // Lengths as split points: the cumulative offsets of all but the last.
        Shape points;
        int offset = 0;
        // Lengths 2, 5, 3 give points 2 and 7; the last length is left implied by L.
        for (int i = 0; i + 1 < n; ++i) points.PushBack(offset += static_cast<int>(r[3 + i]));
        bool zeroLength = false;
        // Records whether any length is zero, which the run-time lengths input refuses.
        for (int i = 0; i < n; ++i) zeroLength = zeroLength || r[3 + i] == 0;
        // Split points cannot express lengths that miss the axis length.
        if (onnxOk) {
            OpHarness g;
            SplitGraph(g, L, k, StorageDataKindInt64, 1);
            ASSERT_TRUE(g.Init());
            LogCapture log;
            const bool ok = g.ShapeInPlace(SplitOp(1, points, k), false);
            // Split points keep the last output non-empty, where ONNX allows
            // a zero-length last piece; other pieces may be empty.
            const bool lastEmpty = r[3 + n - 1] == 0;
            if (!lastEmpty) {
                ASSERT_TRUE(ok) << where << " " << log.SingleError();
                expectLengths(g);
            } else {
                EXPECT_FALSE(ok) << where;
            }
        }
        {
            OpHarness g;
            SplitGraph(g, L, k, StorageDataKindInt64, n);
            ASSERT_TRUE(g.Init());
            ASSERT_TRUE(g.SetValues<int64_t>(1, std::vector<int64_t>(r + 3, r + 3 + n)));
            DnnOperator op = SplitOp(1, {}, k, {0, 1});
            // Lengths from an input need shapeCalcMode 1; mode 0 is refused with its own message.
            op.shapeCalcMode = 1;
            LogCapture log;
            const bool ok = g.ShapeInPlace(op, false);
            // Lengths given at run time must each be at least 1.
            if (onnxOk && !zeroLength) {
                ASSERT_TRUE(ok) << where << " " << log.SingleError();
                expectLengths(g);
            } else {
                EXPECT_FALSE(ok) << where;
                EXPECT_EQ(log.SingleError(),
                          zeroLength ? "Split op illegal splitLength" : "Split op illegal sum of splitLength");
            }
        }
    }
}

TEST(DnnResizeSliceSplit, SplitRefusals) {
    const struct {
        int outputs, lengthsKind, mode;
        Shape points;
        std::vector<int64_t> lengths; // empty: one input
        int axis;
        const char* error; // "" fails without a log line
    } rows[] = {
        {3, StorageDataKindInt64, 0, {2, 7}, {}, 1, nullptr},
        {3, StorageDataKindInt64, 0, {2, 10}, {}, 1, "Split op illegal splitPoint"},
        {2, StorageDataKindInt64, 0, {2, 7}, {}, 1, "Split op illegal #splitPoints"},
        // Points out of order would give an output a negative length.
        {3, StorageDataKindInt64, 0, {7, 2}, {}, 1, "Split op illegal splitPoint"},
        {3, StorageDataKindInt64, 0, {-2, 7}, {}, 1, "Split op illegal splitPoint"},
        {2, StorageDataKindInt32, 1, {}, {4, 6}, 1, "Split op illegal dataKind of splitLengths"},
        {2, StorageDataKindInt64, 0, {}, {4, 6}, 1, "Split op illegal shapeCalcMode"},
        {1, StorageDataKindInt64, 1, {}, {4, 6}, 1, ""},      // more lengths than outputs
        {3, StorageDataKindInt64, 1, {}, {4, 6}, 1, nullptr}, // the third output is not written
        // A length beyond the axis is refused before it reaches a 32-bit shape.
        {2, StorageDataKindInt64, 1, {}, {(int64_t(1) << 32) + 4, 6}, 1, "Split op illegal sum of splitLength"},
        {2, StorageDataKindInt64, 0, {}, {}, -3, "Split op illegal axis"},
    };
    for (const auto& row : rows) {
        OpHarness g;
        SplitGraph(g, 10, row.outputs, row.lengthsKind, row.lengths.empty() ? 1 : static_cast<int>(row.lengths.size()));
        ASSERT_TRUE(g.Init());
        DnnOperator op = SplitOp(row.axis, row.points, row.outputs);
        if (!row.lengths.empty()) {
            op.inputs = {0, 1};
            // The only s32 row always holds {4,6}.
            if (row.lengthsKind == StorageDataKindInt64)
                ASSERT_TRUE(g.SetValues<int64_t>(1, row.lengths));
            else
                ASSERT_TRUE(g.SetValues<int32_t>(1, {4, 6}));
        }
        op.shapeCalcMode = row.mode;
        LogCapture log;
        const bool ok = g.ShapeInPlace(op, true);
        // Split reports no bytes even when costs are requested.
        EXPECT_EQ(g.stats.numBytes, 0);
        if (!row.error) {
            ASSERT_TRUE(ok) << log.SingleError();
            continue;
        }
        EXPECT_FALSE(ok);
        if (*row.error)
            EXPECT_EQ(log.SingleError(), row.error);
        else
            EXPECT_TRUE(log.Errors().empty());
    }
    {
        OpHarness g;
        SplitGraph(g, 10, 3, StorageDataKindInt64, 1);
        ASSERT_TRUE(g.Init());
        ASSERT_TRUE(g.ShapeInPlace(SplitOp(1, {2, 7}, 3), false));
        EXPECT_EQ(g.Out(2), (Shape{2, 2}));
        EXPECT_EQ(g.Out(3), (Shape{2, 5}));
        EXPECT_EQ(g.Out(4), (Shape{2, 3}));
        EXPECT_EQ(Describe(SplitOp(1, {2, 7}, 3)), "Split|");
    }
    OpHarness empty;
    // Operand 0 is {0,4}, so there is nothing to split.
    empty.rw = {RW(StorageDataKindFloat32, {0, 4}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(empty.Init());
    LogCapture log;
    EXPECT_FALSE(empty.ShapeInPlace(MakeOp(OperatorKindSplit, {0}, {1}), false));
    EXPECT_EQ(log.SingleError(), "Split op empty input");
}

TEST(DnnResizeSliceSplit, LayoutAnswers) {
    const std::vector<DnnReadWriteOperand> rw(4, RW(StorageDataKindFloat32, {1, 2, 3, 4}));
    const DnnPhyscLayout int8NHWC(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindInt8);
    {
        // Unlike Softmax and Scale, Split moves its axis into an int8 target.
        DnnOperator split = InLayout(SplitOp(1, {}, 2), TensorLayoutKindNCHW);
        ASSERT_TRUE(Convert(split, rw, int8NHWC));
        EXPECT_EQ(split.params.SplitParams.axis, 3);
        // With no inputs there is no axis to move, and the move is refused.
        DnnOperator noInputs = InLayout(SplitOp(1, {}, 2, {}), TensorLayoutKindNCHW);
        EXPECT_FALSE(Convert(noInputs, rw, int8NHWC));
    }
    const struct {
        DnnOperator op;
        bool accepted;
    } rows[] = {
        {InLayout(ResizeOp(DnnOpResize2DParams{}), TensorLayoutKindNCHW), true},
        {InLayout(MakeOp(OperatorKindSpaceToDepth, {0}, {1}), TensorLayoutKindNCHW), true},
        {InLayout(RnnOp(0, false, {0}, {1}), TensorLayoutKindNCHW), false},
    };
    for (const auto& row : rows) {
        DnnOperator op = row.op;
        EXPECT_EQ(Convert(op, rw, int8NHWC), row.accepted) << op.kind;
    }
    // Rnn refuses even its own layout.
    DnnOperator rnn = InLayout(RnnOp(0, false, {0}, {1}), TensorLayoutKindNCHW);
    EXPECT_FALSE(Convert(rnn, rw, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, 0)));
}

} // namespace dnn_resize_slice_split_test
} // namespace dnn
} // namespace kova

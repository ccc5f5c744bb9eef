// Whole-model data kinds and static shapes of a model that went through a
// .kova file, with the cost counters summed over its operators.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace dnn_model_shape_test {

using test::FilterAxis;
using test::LogCapture;
using test::MakeOp;
using Shape = DnnSizeLimitedArray<int, 8>;

DnnReadWriteOperand RW(const char* name, int dataKind, Shape shape) {
    DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape = shape;
    return operand;
}

DnnReadOnlyOperand RO(const char* name, Shape shape) {
    DnnReadOnlyOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    operand.tensorParams.logicShape = shape;
    return operand;
}

DnnOperator InNCHW(DnnOperator op) {
    op.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, 0)};
    op.outLayouts = op.inLayouts;
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, 0);
    return op;
}

// x [1,3,8,8] -> Conv2D 3x3 s1 p1 (3 -> 4, bias, ReLU) -> Sigmoid -> Add(., b [1,4,1,1]) -> y
// Model inputs: x (position 0), b (position 1).
DnnModel ConvSigmoidAdd(int inputDataKind) {
    DnnModel m;
    m.name = "conv-sigmoid-add";
    m.AddOperand(RW("x", inputDataKind, {1, 3, 8, 8}));
    m.AddOperand(RW("conv", 0, {}));
    m.AddOperand(RW("sigmoid", 0, {}));
    m.AddOperand(RW("b", inputDataKind, {1, 4, 1, 1}));
    m.AddOperand(RW("y", 0, {}));
    m.AddOperand(RO("w", {4, 3, 3, 3}));
    m.AddOperand(RO("bias", {4}));
    DnnOperator conv = InNCHW(MakeOp(OperatorKindConv2D, {0}, {1}, {0, 1}));
    DnnOpConv2DParams& p = conv.params.Conv2DParams;
    p.filter2DParams.height = FilterAxis(3, 1, 1, 1, 1);
    p.filter2DParams.width = FilterAxis(3, 1, 1, 1, 1);
    p.inputC = 3;
    p.outputC = 4;
    p.groups = 1;
    p.hasBias = 1;
    p.activation.activationKind = ActivationKindReLU;
    EXPECT_EQ(m.AddOperator(conv), 0);
    DnnOperator sigmoid = MakeOp(OperatorKindActivation, {1}, {2});
    sigmoid.params.ActivationParams.activationKind = ActivationKindSigmoid;
    EXPECT_EQ(m.AddOperator(sigmoid), 1);
    DnnOperator add = MakeOp(OperatorKindBinary, {2, 3}, {4});
    add.params.BinaryParams.binaryKind = BinaryKindAdd;
    EXPECT_EQ(m.AddOperator(add), 2);
    m.SetInputsAndOutputs({0, 3}, {4});
    EXPECT_TRUE(m.Link(false));
    return m;
}

// The model as a reader gets it back from its file.
DnnModel ThroughFile(const DnnModel& m) {
    KvStream::SequentialOutputMem out;
    EXPECT_TRUE(m.SaveBin(out));
    KvStream::SequentialInputMem in;
    EXPECT_TRUE(in.Open(out.GetData(), out.GetSize()));
    DnnModel back;
    EXPECT_TRUE(back.LoadBin(in, true));
    return back;
}

CPUTensor TensorOfShape(Shape shape) {
    CPUTensor t;
    t.SetShape(shape);
    t.SetDataKind(StorageDataKindFloat32);
    return t;
}

OpStats Sum(const std::vector<DnnOperator>& operators) {
    OpStats sum;
    for (const DnnOperator& op : operators) sum.Accum(1, op.opStats);
    return sum;
}

void ExpectStatsEq(const OpStats& a, const OpStats& b) {
    EXPECT_EQ(a.numMacc, b.numMacc);
    EXPECT_EQ(a.numComp, b.numComp);
    EXPECT_EQ(a.numAdd, b.numAdd);
    EXPECT_EQ(a.numDiv, b.numDiv);
    EXPECT_EQ(a.numMul, b.numMul);
    EXPECT_EQ(a.numTrans, b.numTrans);
    EXPECT_EQ(a.numBytes, b.numBytes);
}

TEST(DnnModelDataKind, AnyFloatSettledThenPropagated) {
    DnnModel m = ThroughFile(ConvSigmoidAdd(StorageDataKindAnyFloat));
    ASSERT_TRUE(m.ReplaceAnyFloatForInputsAndOpParams(StorageDataKindFloat16));
    for (int input : m.inputs) {
        EXPECT_EQ(m.readWriteOperands[input].tensorParams.dataKind, StorageDataKindFloat16);
        EXPECT_EQ(m.readWriteOperands[input].physcLayout.dataKind, StorageDataKindFloat16);
    }
    std::vector<int> order;
    ASSERT_TRUE(m.FillExecutionOrder(order, false));
    LogCapture log;
    ASSERT_TRUE(m.CalculateDataKind(order, StorageDataKindFloat16));
    EXPECT_TRUE(log.Errors().empty());
    for (const DnnReadWriteOperand& operand : m.readWriteOperands) {
        SCOPED_TRACE(operand.name);
        EXPECT_EQ(operand.tensorParams.dataKind, StorageDataKindFloat16);
    }
    for (const DnnOperator& op : m.operators) EXPECT_EQ(op.physcLayout.dataKind, StorageDataKindFloat16);
}

TEST(DnnModelDataKind, ReplaceAnyFloatInProducedKinds) {
    // Cast, Const and ConstOfShape name the kind they produce; only "fp*" is settled.
    DnnModel m;
    m.AddOperand(RW("x", StorageDataKindFloat32, {2}));
    for (int i = 0; i < 4; ++i) m.AddOperand(RW("out", 0, {}));
    DnnOperator toAny = MakeOp(OperatorKindCast, {0}, {1});
    toAny.params.CastParams.toDataKind = StorageDataKindAnyFloat;
    DnnOperator toS8 = MakeOp(OperatorKindCast, {0}, {2});
    toS8.params.CastParams.toDataKind = StorageDataKindInt8;
    DnnOperator constant = MakeOp(OperatorKindConst, {}, {3});
    constant.params.ConstParams.dstDataKind = StorageDataKindAnyFloat;
    DnnOperator filled = MakeOp(OperatorKindConstOfShape, {0}, {4});
    filled.params.ConstOfShapeParams.dataKind = StorageDataKindAnyFloat;
    m.operators = {toAny, toS8, constant, filled};
    m.inputs = {0};
    m.outputs = {1, 2, 3, 4};
    ASSERT_TRUE(m.ReplaceAnyFloatForInputsAndOpParams(StorageDataKindFloat16));
    EXPECT_EQ(m.operators[0].params.CastParams.toDataKind, StorageDataKindFloat16);
    EXPECT_EQ(m.operators[1].params.CastParams.toDataKind, StorageDataKindInt8);
    EXPECT_EQ(m.operators[2].params.ConstParams.dstDataKind, StorageDataKindFloat16);
    EXPECT_EQ(m.operators[3].params.ConstOfShapeParams.dataKind, StorageDataKindFloat16);
    // The input was already concrete: its physical data kind follows it.
    EXPECT_EQ(m.readWriteOperands[0].physcLayout.dataKind, StorageDataKindFloat32);

    m.inputs = {7};
    EXPECT_FALSE(m.ReplaceAnyFloatForInputsAndOpParams(StorageDataKindFloat16));
    EXPECT_FALSE(DnnModel().ReplaceAnyFloatForInputsAndOpParams(StorageDataKindFloat16));
}

TEST(DnnModelDataKind, CastToAnyFloatTakesTheReplacement) {
    // x (fp32) -> Cast to "fp*" -> Sigmoid: both outputs become the replacement.
    DnnModel m;
    m.AddOperand(RW("x", StorageDataKindFloat32, {2}));
    m.AddOperand(RW("cast", 0, {}));
    m.AddOperand(RW("y", 0, {}));
    DnnOperator cast = MakeOp(OperatorKindCast, {0}, {1});
    cast.params.CastParams.toDataKind = StorageDataKindAnyFloat;
    m.AddOperator(cast);
    m.AddOperator(MakeOp(OperatorKindActivation, {1}, {2}));
    m.SetInputsAndOutputs({0}, {2});
    ASSERT_TRUE(m.Link(false));
    ASSERT_TRUE(m.CalculateDataKind({}, StorageDataKindFloat16));
    EXPECT_EQ(m.readWriteOperands[1].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(m.readWriteOperands[2].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(m.operators[1].physcLayout.dataKind, StorageDataKindFloat16);
    // An order entry that names no operator ends the walk.
    EXPECT_FALSE(m.CalculateDataKind({0, 2}, StorageDataKindFloat16));
}

TEST(DnnModelShape, StaticShapesAndCountersOfAReloadedModel) {
    DnnModel m = ThroughFile(ConvSigmoidAdd(StorageDataKindFloat32));
    std::vector<int> order;
    ASSERT_TRUE(m.FillExecutionOrder(order, false));
    // Byte counts need the element sizes: data kinds come first, as in compilation.
    ASSERT_TRUE(m.CalculateDataKind(order, StorageDataKindFloat32));
    DnnDevice<DnnDeviceKindCPU> cpu;
    const std::map<int, CPUTensor> inputTensors = {{0, TensorOfShape({2, 3, 10, 10})}};
    LogCapture log;
    ASSERT_TRUE(m.CalculateShape(order, cpu, true, inputTensors));
    EXPECT_TRUE(log.Errors().empty());

    // A 3x3 window with one pixel of padding on each side keeps 10x10; the
    // broadcast of [1,4,1,1] against [2,4,10,10] is [2,4,10,10].
    const std::vector<std::pair<const char*, Shape>> expected = {{"x", {2, 3, 10, 10}},
                                                                 {"conv", {2, 4, 10, 10}},
                                                                 {"sigmoid", {2, 4, 10, 10}},
                                                                 {"b", {1, 4, 1, 1}},
                                                                 {"y", {2, 4, 10, 10}}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(m.readWriteOperands[i].name, expected[i].first);
        EXPECT_EQ(m.readWriteOperands[i].tensorParams.logicShape, expected[i].second);
    }

    // Convolution: N x outC x outH x outW x inC x kH x kW multiply-adds;
    // bytes of x (600 fp32), the output (800), weights (108) and bias (4).
    const OpStats& conv = m.operators[0].opStats;
    EXPECT_EQ(conv.numMacc, 2 * 4 * 10 * 10 * 3 * 3 * 3);
    EXPECT_EQ(conv.numBytes, (600 + 800 + 108 + 4) * 4);
    for (const DnnOperator& op : m.operators) EXPECT_GT(op.opStats.numBytes, 0);
    ExpectStatsEq(m.opStats, Sum(m.operators));

    // A second calculation starts the sum afresh instead of adding to it.
    const OpStats first = m.opStats;
    ASSERT_TRUE(m.CalculateShape(order, cpu, true, inputTensors));
    ExpectStatsEq(m.opStats, first);

    // Without counters the sum stays as it was.
    ASSERT_TRUE(m.CalculateShape(order, cpu, false, {{0, TensorOfShape({1, 3, 4, 4})}}));
    EXPECT_EQ(m.readWriteOperands[4].tensorParams.logicShape, (Shape{1, 4, 4, 4}));
    ExpectStatsEq(m.opStats, first);
}

TEST(DnnModelShape, EmptyOrderTakesTheStaticPathWhateverTheModes) {
    DnnModel m = ConvSigmoidAdd(StorageDataKindFloat32);
    m.operators[1].shapeCalcMode = 1;
    DnnDevice<DnnDeviceKindCPU> cpu;
    LogCapture log;
    // (An order that reaches the operator runs the model on the device's
    // reference kernels: tested with the kernels, tests/DNN/Reference.)
    EXPECT_TRUE(m.CalculateShape({}, cpu, true, {}));
    EXPECT_EQ(m.readWriteOperands[4].tensorParams.logicShape, (Shape{1, 4, 8, 8}));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(DnnModelShape, CounterSumOfHugeShapesHoldsAtTheLimit) {
    // Two Sigmoids over [2^30, 2^29] fp32: 2^61 bytes per operand, 2^62 per
    // operator; the model's sum 2^63 does not fit and must not wrap negative
    // (a negative sum would fail the check of whoever adds it up next).
    DnnModel m;
    m.AddOperand(RW("x", StorageDataKindFloat32, {1 << 30, 1 << 29}));
    m.AddOperand(RW("s1", 0, {}));
    m.AddOperand(RW("s2", 0, {}));
    for (int i = 0; i < 2; ++i) {
        DnnOperator sigmoid = MakeOp(OperatorKindActivation, {i}, {i + 1});
        sigmoid.params.ActivationParams.activationKind = ActivationKindSigmoid;
        ASSERT_EQ(m.AddOperator(sigmoid), i);
    }
    m.SetInputsAndOutputs({0}, {2});
    ASSERT_TRUE(m.Link(false));
    ASSERT_TRUE(m.CalculateDataKind({}, StorageDataKindFloat32));
    DnnDevice<DnnDeviceKindCPU> cpu;
    ASSERT_TRUE(m.CalculateShape({}, cpu, true, {}));
    const int64_t perOperator = int64_t(1) << 62;
    EXPECT_EQ(m.operators[0].opStats.numBytes, perOperator);
    EXPECT_EQ(m.operators[1].opStats.numBytes, perOperator);
    EXPECT_EQ(m.opStats.numBytes, INT64_MAX);
    EXPECT_EQ(m.opStats.numTrans, int64_t(1) << 60); // 2^59 elements each
}

TEST(DnnModelShape, OperandBytesOfOneOperatorHoldAtTheLimit) {
    // One Sigmoid over [2^30, 2^30] fp32: input and output are 2^62 bytes
    // each, so the operator's own byte sum does not fit in int64.
    DnnModel m;
    m.AddOperand(RW("x", StorageDataKindFloat32, {1 << 30, 1 << 30}));
    m.AddOperand(RW("y", 0, {}));
    DnnOperator sigmoid = MakeOp(OperatorKindActivation, {0}, {1});
    sigmoid.params.ActivationParams.activationKind = ActivationKindSigmoid;
    ASSERT_EQ(m.AddOperator(sigmoid), 0);
    m.SetInputsAndOutputs({0}, {1});
    ASSERT_TRUE(m.Link(false));
    ASSERT_TRUE(m.CalculateDataKind({}, StorageDataKindFloat32));
    DnnDevice<DnnDeviceKindCPU> cpu;
    ASSERT_TRUE(m.CalculateShape({}, cpu, true, {}));
    EXPECT_EQ(m.operators[0].opStats.numBytes, INT64_MAX);
    EXPECT_EQ(m.opStats.numBytes, INT64_MAX);
}

TEST(DnnModelShape, RefusalsOfTheWholeModelWalks) {
    DnnDevice<DnnDeviceKindCPU> cpu;
    struct Case {
        const char* name;
        void (*edit)(DnnModel&);
        const char* error; // "" when the refusal logs nothing
    };
    const std::vector<Case> cases = {
        {"order names no operator", nullptr, ""},
        {"input operand out of range", [](DnnModel& m) { m.operators[2].inputs[1] = 9; },
         "Illegal input operand index for operator: 2"},
        {"output operand out of range", [](DnnModel& m) { m.operators[1].outputs[0] = -1; },
         "Illegal output operand index for operator: 1"},
        {"weight out of range", [](DnnModel& m) { m.operators[0].weights[1] = 2; },
         "Illegal weight index for operator: 0"},
        {"layout list shorter than the inputs",
         [](DnnModel& m) {
             m.operators[2].inLayouts = {DnnPhyscLayout(), DnnPhyscLayout(), DnnPhyscLayout()};
         },
         "Illegal parameter: Number of operator input PhyscLayouts MUST BE 0 or 1 or #inputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DnnModel m = ConvSigmoidAdd(StorageDataKindFloat32);
        std::vector<int> order = {0, 1, 2};
        if (c.edit) {
            c.edit(m);
        } else {
            order = {0, 3};
        }
        LogCapture log;
        EXPECT_FALSE(m.CalculateDataKind(order, StorageDataKindFloat32));
        EXPECT_FALSE(m.CalculateShape(order, cpu, true, {}));
        if (*c.error) {
            ASSERT_EQ(log.Errors().size(), 2u);
            EXPECT_EQ(log.Errors()[0], c.error);
            EXPECT_EQ(log.Errors()[1], c.error);
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
    }
    // A model input position beyond the inputs is not an input: ignored.
    DnnModel m = ConvSigmoidAdd(StorageDataKindFloat32);
    EXPECT_TRUE(m.CalculateShape({}, cpu, false, {{5, TensorOfShape({1, 1})}}));
    EXPECT_FALSE(DnnModel().CalculateShape({}, cpu, true, {}));
    EXPECT_FALSE(DnnModel().CalculateDataKind({}, StorageDataKindFloat32));
}

} // namespace dnn_model_shape_test
} // namespace dnn
} // namespace kova

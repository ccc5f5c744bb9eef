// A model whose shapes depend on operand values (Shape -> Gather -> Reshape)
// gets them from a shape-only run on the reference fp32 channel-first kernels
// the calculation registers on the device; only shapes are written back.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnModel.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace shape_run_test {

using Shape = DnnSizeLimitedArray<int, 8>;

DnnReadWriteOperand RW(const char* name, int dataKind, Shape shape) {
    DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape = shape;
    return operand;
}

DnnOperator Op(int kind, std::vector<int> inputs, std::vector<int> outputs, std::vector<int> weights = {}) {
    DnnOperator op;
    op.kind = kind;
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.weights = std::move(weights);
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, 0);
    return op;
}

// x [2,3,4] -> Shape -> s -> Gather(indices {2, 1, 0}) -> g; Reshape(x, g) -> y:
// y takes x's sizes reversed, which only the values of g tell.
DnnModel ReversedShapeModel(Shape stored = {2, 3, 4}) {
    DnnModel m;
    m.name = "reversed-shape";
    m.AddOperand(RW("x", StorageDataKindFloat32, stored));
    m.AddOperand(RW("s", StorageDataKindInt64, {}));
    m.AddOperand(RW("g", StorageDataKindInt64, {}));
    m.AddOperand(RW("y", StorageDataKindFloat32, {}));
    DnnReadOnlyOperand indices;
    indices.name = "indices";
    indices.tensorParams.dataKind = StorageDataKindInt64;
    indices.tensorParams.logicShape = {3};
    const int64_t order[3] = {2, 1, 0};
    EXPECT_TRUE(indices.data.Create(sizeof(order), 64));
    std::memcpy(indices.data.Data(), order, sizeof(order));
    m.AddOperand(indices);

    DnnOperator shape = Op(OperatorKindShape, {0}, {1});
    shape.params.ShapeParams.dstDataKind = StorageDataKindInt64;
    m.AddOperator(shape);
    DnnOperator gather = Op(OperatorKindGather, {1}, {2}, {0});
    gather.params.GatherParams = {0, 0};
    m.AddOperator(gather);
    DnnOperator reshape = Op(OperatorKindReshape, {0, 2}, {3});
    reshape.params.ReshapeParams.useOrders = 0;
    reshape.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    reshape.shapeCalcMode = 1;
    m.AddOperator(reshape);
    m.SetInputsAndOutputs({0}, {3});
    EXPECT_TRUE(m.Link(false));
    return m;
}

// x (int64, `stored`) -> Reshape(x, x) -> y: the input's own values are the
// target shape, so a shape-only run must hold them.
DnnModel SelfShapedModel(Shape stored) {
    DnnModel m;
    m.name = "self-shaped";
    m.AddOperand(RW("x", StorageDataKindInt64, stored));
    m.AddOperand(RW("y", StorageDataKindInt64, {}));
    DnnOperator reshape = Op(OperatorKindReshape, {0, 0}, {1});
    reshape.params.ReshapeParams.useOrders = 0;
    reshape.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    reshape.shapeCalcMode = 1;
    m.AddOperator(reshape);
    m.SetInputsAndOutputs({0}, {1});
    EXPECT_TRUE(m.Link(false));
    return m;
}

// x -> Activation -> a; a -> Shape -> s -> Gather(indices {2, 1, 0}) -> g;
// Reshape(a, g) -> y: a large input computed on by an operator whose values
// no shape needs.
DnnModel ActivatedReversedShapeModel(Shape stored) {
    DnnModel m;
    m.name = "activated-reversed-shape";
    m.AddOperand(RW("x", StorageDataKindFloat32, stored));
    m.AddOperand(RW("a", StorageDataKindFloat32, {}));
    m.AddOperand(RW("s", StorageDataKindInt64, {}));
    m.AddOperand(RW("g", StorageDataKindInt64, {}));
    m.AddOperand(RW("y", StorageDataKindFloat32, {}));
    DnnReadOnlyOperand indices;
    indices.name = "indices";
    indices.tensorParams.dataKind = StorageDataKindInt64;
    indices.tensorParams.logicShape = {3};
    const int64_t order[3] = {2, 1, 0};
    EXPECT_TRUE(indices.data.Create(sizeof(order), 64));
    std::memcpy(indices.data.Data(), order, sizeof(order));
    m.AddOperand(indices);

    DnnOperator relu = Op(OperatorKindActivation, {0}, {1});
    relu.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32);
    relu.params.ActivationParams.activationKind = ActivationKindReLU;
    m.AddOperator(relu);
    DnnOperator shape = Op(OperatorKindShape, {1}, {2});
    shape.params.ShapeParams.dstDataKind = StorageDataKindInt64;
    m.AddOperator(shape);
    DnnOperator gather = Op(OperatorKindGather, {2}, {3}, {0});
    gather.params.GatherParams = {0, 0};
    m.AddOperator(gather);
    DnnOperator reshape = Op(OperatorKindReshape, {1, 3}, {4});
    reshape.params.ReshapeParams.useOrders = 0;
    reshape.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    reshape.shapeCalcMode = 1;
    m.AddOperator(reshape);
    m.SetInputsAndOutputs({0}, {4});
    EXPECT_TRUE(m.Link(false));
    return m;
}

CPUTensor InputOfShape(const std::vector<int>& shape) {
    return ::kova::test::MakeTensor(shape, StorageDataKindFloat32);
}

TEST(RefShapeRun, ValueDependentShapesComeFromAShapeOnlyRun) {
    DnnModel m = ReversedShapeModel();
    std::vector<int> order;
    ASSERT_TRUE(m.FillExecutionOrder(order, false));
    DnnCpuDevice device;
    device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
    ASSERT_TRUE(device.GetCpuImpl()->Initialize());

    struct Case {
        std::vector<int> input; // empty: the stored shape
        Shape expected;
    };
    for (const Case& c : {Case{{}, {4, 3, 2}}, Case{{5, 1, 6}, {6, 1, 5}}, Case{{7, 2, 1}, {1, 2, 7}}}) {
        std::map<int, CPUTensor> inputs;
        if (!c.input.empty()) inputs[0] = InputOfShape(c.input);
        ASSERT_TRUE(m.CalculateShape(order, device, true, inputs));
        EXPECT_EQ(m.readWriteOperands[1].tensorParams.logicShape, (Shape{3}));
        EXPECT_EQ(m.readWriteOperands[3].tensorParams.logicShape, c.expected);
    }
    // The run leaves the kernels that shape calculations keep: Shape on any
    // layout, and none of the heavy channel-first fp32 kinds.
    DnnOperator probe = Op(OperatorKindShape, {0}, {1});
    EXPECT_NE(std::unique_ptr<DnnKernelBase>(device.CreateKernel(probe)), nullptr);
    probe = Op(OperatorKindConv2D, {0}, {1});
    probe.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    EXPECT_EQ(std::unique_ptr<DnnKernelBase>(device.CreateKernel(probe)), nullptr);
}

// The sizes a file writes cost it nothing: a shape-only run holds no more
// tensor memory than the weights and the caller's inputs justify (sixteen
// times their bytes, at least 32 MiB). Only the values that decide shapes
// take memory: a stored input of 40 MiB whose values give the shape is
// refused with an ERROR line, one whose shape alone matters runs, and so
// does the same size given by the caller.
TEST(RefShapeRun, TensorMemoryIsBoundedByWhatTheFileAndInputsJustify) {
    struct Case {
        const char* what;
        DnnModel (*model)(Shape);
        Shape stored;
        std::vector<int> given; // empty: none
        bool runs;
        const char* error; // a part of the ERROR line of a refusal
    };
    const Case cases[] = {
        {"a stored 40 MiB input whose values give the shape", SelfShapedModel, {1024, 640, 8}, {}, false,
         "above the workspace limit of 33554432 bytes"},
        {"a stored 4 PiB input whose values give the shape", SelfShapedModel, {1 << 20, 1 << 20, 1 << 10}, {}, false,
         "Model input 0 has no tensor"},
        {"a stored 40 MiB input whose shape alone matters", ReversedShapeModel, {1024, 640, 16}, {}, true, ""},
        {"a given 40 MiB input", ReversedShapeModel, {2, 3, 4}, {1024, 640, 16}, true, ""},
        {"a stored 4 MiB input", ReversedShapeModel, {1024, 64, 16}, {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DnnModel m = c.model(c.stored);
        std::vector<int> order;
        ASSERT_TRUE(m.FillExecutionOrder(order, false));
        DnnCpuDevice device;
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        ASSERT_TRUE(device.GetCpuImpl()->Initialize());
        std::map<int, CPUTensor> inputs;
        if (!c.given.empty()) inputs[0] = InputOfShape(c.given);
        LogCapture log;
        ASSERT_EQ(m.CalculateShape(order, device, false, inputs), c.runs);
        if (c.runs) continue;
        bool named = false;
        for (const std::string& e : log.Errors()) named |= e.find(c.error) != e.npos;
        EXPECT_TRUE(named) << log.SingleError();
    }
}

// Small weights, a large input: a shape-only run computes the values that
// decide shapes (Shape -> Gather) and only shapes the rest, so an input of
// 48 MiB and the activation over it (which the workspace limit of 32 MiB
// could never hold twice) still get their shapes, stored or given.
TEST(RefShapeRun, LargeInputsWithSmallWeightsGetTheirShapes) {
    const Shape large = {1, 768, 16384};
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "given" : "stored");
        DnnModel m = ActivatedReversedShapeModel(large);
        std::vector<int> order;
        ASSERT_TRUE(m.FillExecutionOrder(order, false));
        DnnCpuDevice device;
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        ASSERT_TRUE(device.GetCpuImpl()->Initialize());
        std::map<int, CPUTensor> inputs;
        if (given) inputs[0] = InputOfShape({1, 768, 16384});
        LogCapture log;
        ASSERT_TRUE(m.CalculateShape(order, device, false, inputs)) << log.SingleError();
        EXPECT_EQ(m.readWriteOperands[1].tensorParams.logicShape, large);
        EXPECT_EQ(m.readWriteOperands[4].tensorParams.logicShape, (Shape{16384, 768, 1}));
    }
}

} // namespace shape_run_test
} // namespace test
} // namespace dnn
} // namespace kova

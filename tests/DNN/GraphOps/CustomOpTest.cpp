// The Custom kind hands every question to the operator's custom-operator
// object: validation of the type ID, forwarding of data kinds, shapes, texts
// and layout changes, the interface's defaults, and silent refusal without
// an object.

#include <gtest/gtest.h>

#include <string>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace custom_op_test {

// Overrides only what every custom operator must: the shape rule, which
// records how it was called.
class PlainCustomOp : public DnnCustomOperator<65279> {
public:
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats,
                        bool accumulate) const override {
        ++calls;
        lastAccumulate = accumulate;
        stats.numMul += 7;
        workspace.RWOperand(op.outputs[0]).tensorParams.logicShape = Shape{9};
        return shapeAnswer;
    }
    mutable int calls = 0;
    mutable bool lastAccumulate = false;
    bool shapeAnswer = true;
};

// Overrides the texts, the data kinds and the layout change.
class DescribedCustomOp : public DnnCustomOperator<1234> {
public:
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return false; }
    void GetTypeString(std::string& s) const override { s = "Described"; }
    void GetDescString(std::string& s) const override { s = "k=3"; }
    bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const override {
        operands.RWOperand(op.outputs[0]).tensorParams.dataKind = StorageDataKindInt8;
        dataKind = StorageDataKindUInt8;
        return true;
    }
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override {
        seenTarget = layout;
        seenInLayouts = layouts.inLayouts.size();
        return layout.layoutKind == TensorLayoutKindNHWC;
    }
    DnnPhyscLayout seenTarget;
    size_t seenInLayouts = 0;
};

TEST(CustomOps, TypeIDValidation) {
    struct Case {
        int id;
        bool ok;
    };
    for (const Case& c : {Case{-1, false}, Case{INT32_MIN, false}, Case{0, true}, Case{65279, true}}) {
        LogCapture log;
        EXPECT_EQ(DnnParamsValidator<DnnOpCustomParams>::Validate(DnnOpCustomParams{c.id}), c.ok) << c.id;
        if (!c.ok) {
            EXPECT_EQ(log.SingleError(), "Illegal parameter: customOpTypeID should be >= 0");
        }
    }
}

TEST(CustomOps, WithoutObjectEveryMemberRefusesSilently) {
    OpHarness h;
    const int x = h.AddRW({2, 3}), y = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindCustom, {x}, {y});
    op.params.CustomParams.customOpTypeID = 65279;
    LogCapture log;
    int opKind = -1;
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_FALSE(h.Shape(op));
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    EXPECT_FALSE(h.Convert(op, nchw, nhwc));
    // The formatter fails too and leaves both texts alone.
    DnnOpInfoFormatter formatter;
    EXPECT_FALSE(op.AcceptVisitor(formatter));
    EXPECT_EQ(formatter.TypeString(), "");
    EXPECT_TRUE(log.Errors().empty());
}

TEST(CustomOps, InterfaceDefaults) {
    OpHarness h;
    const int x = h.AddRW({2, 3}, StorageDataKindFloat16), y = h.AddRW({});
    auto* object = new PlainCustomOp();
    DnnOperator op{DnnCustomOperatorPtr(object)};
    op.inputs = {x};
    op.outputs = {y};
    EXPECT_EQ(op.params.CustomParams.customOpTypeID, 65279);

    // Without a type string of its own, the operator is named by its type ID.
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Custom operator (TypeID = 65279)"), std::string()));
    // Input 0's data kind, for the output and the operator.
    int opKind = -1;
    ASSERT_TRUE(h.DataKind(op, opKind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(opKind, StorageDataKindFloat16);
    // Every layout change refused; the operator keeps its layout.
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    op.physcLayout = nchw;
    DnnOperandsRef operands(h.rw, h.ro);
    EXPECT_FALSE(op.ConvertPhyscLayouts(DnnPhyscLayouts(), nhwc, operands));
    EXPECT_TRUE(op.physcLayout == nchw);

    // The shape rule is the object's, called with the calculator's workspace,
    // counters and accumulate flag; its answer is the member's.
    ASSERT_TRUE(h.Shape(op));
    EXPECT_EQ(object->calls, 1);
    EXPECT_TRUE(object->lastAccumulate);
    EXPECT_EQ(h.stats.numMul, 7);
    EXPECT_TRUE(h.Out(y) == Shape({9}));
    OpStats stats;
    EXPECT_TRUE(op.CalculateShape(h.ws, stats, false));
    EXPECT_FALSE(object->lastAccumulate);
    object->shapeAnswer = false;
    EXPECT_FALSE(h.Shape(op));
}

TEST(CustomOps, OverriddenMembersAreForwarded) {
    OpHarness h;
    const int x = h.AddRW({2, 3}, StorageDataKindFloat32), y = h.AddRW({});
    auto* object = new DescribedCustomOp();
    DnnOperator op{DnnCustomOperatorPtr(object)};
    op.inputs = {x};
    op.outputs = {y};
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Described"), std::string("k=3")));
    int opKind = -1;
    ASSERT_TRUE(h.DataKind(op, opKind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_EQ(opKind, StorageDataKindUInt8);

    // A change the object accepts installs the target layouts in the operator.
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    DnnPhyscLayout ncdhw(TensorLayoutKindNCDHW, DeviceKindCPU, StorageDataKindFloat32);
    DnnPhyscLayouts target;
    target.inLayouts = {nhwc, nhwc};
    target.outLayouts = {nhwc};
    op.physcLayout = nchw;
    DnnOperandsRef operands(h.rw, h.ro);
    ASSERT_TRUE(op.ConvertPhyscLayouts(target, nhwc, operands));
    EXPECT_TRUE(object->seenTarget == nhwc);
    EXPECT_EQ(object->seenInLayouts, 2u);
    EXPECT_TRUE(op.physcLayout == nhwc);
    EXPECT_EQ(op.inLayouts.size(), 2u);
    EXPECT_FALSE(op.ConvertPhyscLayouts(target, ncdhw, operands));
    EXPECT_TRUE(op.physcLayout == nhwc);
}

} // namespace custom_op_test
} // namespace test
} // namespace dnn
} // namespace kova

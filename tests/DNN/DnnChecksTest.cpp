// Broken internal invariants of the graph layer end the process through the
// check-failure handler. None of these can be reached from model data: the
// model validation rejects what would lead here.

#include <gtest/gtest.h>

#include <vector>

#include "DNN/KvDnnOperatorVisitor.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

namespace kova {
namespace dnn {
namespace dnn_checks_test {

TEST(DnnChecks, LayoutListIndexPastTheEntries) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    const DnnPhyscLayouts::List list = {DnnPhyscLayout(1, 0, 0), DnnPhyscLayout(2, 0, 0), DnnPhyscLayout(6, 0, 0)};
    KV_EXPECT_CHECK_FAILURE(DnnPhyscLayouts::LayoutAtIndex(3, list), "i < N");
}

TEST(DnnChecks, PhysicalShapeOfAnUnknownLayoutKind) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    DnnReadWriteOperand op;
    op.physcLayout.layoutKind = 21;
    TensorShape shape;
    KV_EXPECT_CHECK_FAILURE(op.ToPhyscShape(shape), "layoutKind >= 0 && layoutKind < TensorLayoutKindCount");
}

TEST(DnnChecks, CustomOperatorWithoutObject) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    KV_EXPECT_CHECK_FAILURE(DnnOperator{DnnCustomOperatorPtr()}, "spCustomOp.Get()");
    DnnOperator op;
    KV_EXPECT_CHECK_FAILURE(op = DnnCustomOperatorPtr(), "spCustomOp.Get()");
}

TEST(DnnChecks, DefaultDataKindWithoutOutputs) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    std::vector<DnnReadWriteOperand> rw(1);
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    int result = -1;
    DnnDataKindCalculator calculator(operands, &result);
    DnnOperator op;
    op.kind = OperatorKindActivation;
    op.inputs = {0};
    KV_EXPECT_CHECK_FAILURE(calculator.DefaultCalculate(op), "outputs.size() >= 1");
}

TEST(DnnChecks, NegativeCostRows) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    OpStats sum;
    OpStats row;
    row.numTrans = -1;
    KV_EXPECT_CHECK_FAILURE(sum.Accum(1, row), "rhs.numTrans >= 0");
    OpStats act;
    KV_EXPECT_CHECK_FAILURE(DnnShapeCalculator::AccumActivationStats(act, {21, 0.0f, 0.0f}, TensorShape{2}),
                            "activationKind >= 0 && activationKind < ActivationKindCount");
}

} // namespace dnn_checks_test
} // namespace dnn
} // namespace kova

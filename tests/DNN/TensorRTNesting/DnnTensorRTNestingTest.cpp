// With a creator registered for the TensorRT operator, a model whose
// TensorRT sub-model holds another TensorRT operator loads, up to a few
// levels; deeper nesting, which a hostile file could repeat until the stack
// runs out, is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DNN/DnnTestGraph.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphOps/OpTensorRT.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace dnn_tensor_rtnesting_test {

DnnReadWriteOperand Operand() {
    DnnReadWriteOperand op;
    op.tensorParams.dataKind = StorageDataKindFloat32;
    op.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, 4};
    return op;
}

// A model of one operator from operand 0 to operand 1: a Softmax at depth
// 0, otherwise a TensorRT operator over the model of the depth below.
DnnModel Nested(int depth) {
    DnnModel m;
    m.readWriteOperands = {Operand(), Operand()};
    m.inputs = {0};
    m.outputs = {1};
    if (depth == 0) {
        DnnOperator softmax = test::MakeOp(OperatorKindSoftmax, {0}, {1});
        softmax.params.SoftmaxParams = DnnOpSoftmaxParams{-1, 1.0f, 0};
        m.operators = {softmax};
        return m;
    }
    OpTensorRT* object = new OpTensorRT();
    DnnOperator op{DnnCustomOperatorPtr(object)};
    object->GetParams().subModel = Nested(depth - 1);
    object->GetParams().modelOperandIndices = {0, 1};
    object->GetParams().subModelOperandIndices = {0, 1};
    op.inputs = {0};
    op.outputs = {1};
    m.operators = {op};
    return m;
}

TEST(DnnTensorRTNesting, DepthIsBounded) {
    DnnOperator::RegisterCustomOp<OpTensorRT>();
    for (int depth = 1; depth <= 6; ++depth) {
        KvStream::SequentialOutputMem out;
        ASSERT_TRUE(Nested(depth).SaveBin(out));
        KvStream::SequentialInputMem in;
        ASSERT_TRUE(in.Open(out.GetData(), out.GetSize()));
        test::LogCapture log;
        DnnModel back;
        EXPECT_EQ(back.LoadBin(in, true), depth <= 4) << "depth " << depth;
    }
}

} // namespace dnn_tensor_rtnesting_test
} // namespace dnn
} // namespace kova

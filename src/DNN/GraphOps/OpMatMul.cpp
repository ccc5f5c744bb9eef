// MatMul operator: NumPy matmul of two operands, each a read-write input or a weight.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/DnnMatMulSizes.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {
size_t DynamicCount(const DnnOpMatMulParams& p) {
    return (p.dynamicA != 0) + (p.dynamicB != 0);
}
} // namespace

bool DnnDataKindCalculator::VisitMatMulParams(const DnnOperator& op) {
    const size_t n = DynamicCount(op.params.MatMulParams);
    if (op.inputs.size() != n) {
        KV_LOGE << "MatMul op #inputs != " << n;
        return false;
    }
    if (op.weights.size() != 2 - n) {
        KV_LOGE << "MatMul op #weights != " << 2 - n;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "MatMul op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitMatMulParams(const DnnOperator& op) {
    const DnnOpMatMulParams& p = op.params.MatMulParams;
    const size_t n = DynamicCount(p);
    if (op.inputs.size() != n || op.weights.size() != 2 - n || op.outputs.size() != 1) return false;
    size_t nextInput = 0, nextWeight = 0;
    auto operand = [&](bool dynamic) -> const DnnTensorParams& {
        return dynamic ? mWorkspace.RWOperand(op.inputs[nextInput++]).tensorParams
                       : mWorkspace.ROOperand(op.weights[nextWeight++]).tensorParams;
    };
    const DnnTensorParams& lhs = operand(p.dynamicA != 0);
    const DnnTensorParams& rhs = operand(p.dynamicB != 0);
    if (lhs.IsEmpty() || rhs.IsEmpty()) {
        KV_LOGE << "MatMul op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& a = lhs.logicShape;
    const DnnSizeLimitedArray<int, 8>& b = rhs.logicShape;
    DnnSizeLimitedArray<int, 8> shape;
    int batchA = 1, batchB = 1, batch = 1, M = 1, N = 1, K = 1;
    // One rule for every rank: a batch that broadcasts into the other
    // operand's (a linear layer on a 4-D input: (B, H, M, K) x (1, 1, K, N))
    // is accepted, batches that broadcast against each other are not.
    if (!CalcMatMulSizes(shape, batchA, batchB, batch, M, N, K, a, b)) {
        if (a.Size() == 4 && b.Size() == 4) KV_LOGE << "MatMul op incompatible shapes";
        return false;
    }
    const int64_t batchCount = batch;
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) {
        mpStats->numMacc += CostMul(CostMul(CostMul(batchCount, M), N), K);
        AccumActivationStats(*mpStats, p.activation, shape);
    }
    return true;
}

bool DnnOpInfoFormatter::VisitMatMulParams(const DnnOperator&) {
    mTypeString = "MatMul";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitMatMulParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

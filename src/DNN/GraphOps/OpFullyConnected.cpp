// FullyConnected operator: rows of numInputs values times a numInputs x numOutputs weight.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Needs exactly one input and one output.
bool DnnDataKindCalculator::VisitFullyConnectedParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "FullyConnected op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "FullyConnected op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

// The input is split at the axis into leading (outer) and trailing (inner) sizes. The inner
// product must equal numInputs, and the output keeps the leading axes plus numOutputs. For input
// 2x3x4x5 with axis 1, outer is 2 and inner is 60, so numInputs must be 60 and the output is [2,
// numOutputs].
bool DnnShapeCalculator::VisitFullyConnectedParams(const DnnOperator& op) {
    const DnnOpFullyConnectedParams& p = op.params.FullyConnectedParams;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    if (op.weights.empty()) {
        KV_LOGE << "FullyConnected op #weight < 1";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    const DnnTensorParams& weight = mWorkspace.ROOperand(op.weights[0]).tensorParams;
    // For int8 storage the quantisation parameters of input, output and weight are checked, and
    // every weight zero point must be 0.
    if (op.physcLayout.dataKind == StorageDataKindInt8) {
        if (!CheckQuantizedOperands("FullyConnected", input, output, &weight)) return false;
        if (!weight.quantParams.AssertAllZeroPointsAreZeros()) {
            KV_LOGE << "FullyConnected op requires zeroPoints to be zeros for weight";
            return false;
        }
    }
    if (input.IsEmpty()) {
        KV_LOGE << "FullyConnected op empty input";
        return false;
    }
    const int r = input.logicShape.Size();
    // Rank 0 or a rank above MaxTensorDim is refused without a log.
    if (r < 1 || r > MaxTensorDim) return false;
    // An axis below -r has no position in the input.
    const int n = (p.axis + r) % r;
    // For r = 4, axis -1 gives 3, axis 5 gives 1 and axis -4 gives 0 (all axes flattened, outer
    // 1). Axis -5 gives -1, because the C++ remainder keeps the sign, and is caught here.
    if (n < 0) {
        KV_LOGE << "FullyConnected op illegal axis";
        return false;
    }
    int64_t outer = 1, inner = 1;
    for (int i = 0; i < n; ++i) outer = CostMul(outer, input.logicShape[i]);
    for (int i = n; i < r; ++i) inner = CostMul(inner, input.logicShape[i]);
    if (p.numInputs != inner) {
        KV_LOGE << "FullyConnected op illegal weight shape";
        return false;
    }
    // The kernels read numInputs x numOutputs weights and numOutputs biases.
    if (weight.ElementCount() != CostMul(p.numInputs, p.numOutputs)) {
        KV_LOGE << "FullyConnected op illegal weight shape";
        return false;
    }
    // A bias is needed only with hasBias: a second weight with exactly numOutputs elements.
    if (p.hasBias && (op.weights.size() < 2 || mWorkspace.ROOperand(op.weights[1]).tensorParams.ElementCount() !=
                                                   static_cast<int64_t>(p.numOutputs))) {
        KV_LOGE << "FullyConnected op illegal bias shape";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    for (int i = 0; i < n; ++i) shape.PushBack(input.logicShape[i]);
    shape.PushBack(p.numOutputs);
    output.logicShape = shape;
    if (mAccumulate) {
        // Multiply-accumulates are outer x numOutputs x numInputs: outer 2, 60 inputs and 10
        // outputs give 1200.
        mpStats->numMacc += CostMul(CostMul(outer, p.numOutputs), p.numInputs);
        AccumActivationStats(*mpStats, p.activation, output.logicShape);
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitFullyConnectedParams(const DnnOperator& op) {
    const DnnOpFullyConnectedParams& p = op.params.FullyConnectedParams;
    mTypeString = "FullyConnected" + FusedActivationSuffix(p.activation);
    // For example "numIn=60, numOut=10".
    mDescString = "numIn=" + std::to_string(p.numInputs) + ", numOut=" + std::to_string(p.numOutputs);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitFullyConnectedParams(DnnOperator&) {
    // A change from non-int8 to int8 storage is accepted whatever the layout kind; any other
    // change is accepted only when the layout kind stays the same.
    if (mTargetLayout.dataKind == StorageDataKindInt8 && mSourceLayout.dataKind != StorageDataKindInt8) return true;
    return mTargetLayout.layoutKind == mSourceLayout.layoutKind;
}

} // namespace dnn
} // namespace kova

// BatchNorm operator: inference-time normalisation with stored statistics.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitBatchNormParams(const DnnOperator& op) {
    const DnnOpBatchNormParams& p = op.params.BatchNormParams;
    // One data input plus one for each of scale, bias, mean and variance marked dynamic; each
    // comparison adds 0 or 1, so dynamicScale and dynamicMean set gives 1 + 1 + 1 = 3 inputs, and
    // none set gives only the data input.
    const size_t expected =
        1u + (p.dynamicScale != 0) + (p.dynamicBias != 0) + (p.dynamicMean != 0) + (p.dynamicVariance != 0);
    if (op.inputs.size() != expected) {
        KV_LOGE << "BatchNorm op #inputs != " << expected;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "BatchNorm op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitBatchNormParams(const DnnOperator& op) {
    // Only the stored-statistics path is handled: with useGlobalStats zero the op is refused
    // before any operand is read.
    if (op.params.BatchNormParams.useGlobalStats == 0) {
        KV_LOGE << "BatchNorm training not support yet";
        return false;
    }
    if (op.outputs.size() != 1 || op.inputs.empty()) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "BatchNorm op empty input";
        return false;
    }
    // The output copies the whole tensor params of inputs[0]; the extra dynamic inputs are not
    // compared with it here.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitBatchNormParams(const DnnOperator& op) {
    mTypeString = "BatchNorm";
    mDescString = "axis=" + std::to_string(op.params.BatchNormParams.axis);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitBatchNormParams(DnnOperator& op) {
    // A move into int8 from a non-int8 source is refused; otherwise the stored axis is rewritten
    // for the target layout by ConvertAxisParam.
    if (mTargetLayout.dataKind == StorageDataKindInt8 && mSourceLayout.dataKind != StorageDataKindInt8) return false;
    return ConvertAxisParam(*this, op, op.params.BatchNormParams.axis, true);
}

} // namespace dnn
} // namespace kova

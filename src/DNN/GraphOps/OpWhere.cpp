// Where operator: element-wise choice between inputs 1 and 2 by the boolean
// condition of input 0, all three broadcast together.

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitWhereParams(const DnnOperator& op) {
    if (op.inputs.size() != 3) {
        KV_LOGE << "Where op #inputs != 3";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Where op #outputs != 1";
        return false;
    }
    *mpDataKind = StorageDataKindAny;
    if (mOperands.RWOperand(op.inputs[0]).tensorParams.dataKind != StorageDataKindUInt8) {
        KV_LOGE << "Where op condition MUST BE bool!";
        return false;
    }
    const int kind = mOperands.RWOperand(op.inputs[1]).tensorParams.dataKind;
    if (mOperands.RWOperand(op.inputs[2]).tensorParams.dataKind != kind) {
        KV_LOGE << "Where op incompatible input data types!";
        return false;
    }
    *mpDataKind = kind;
    if (kind > 12) return false;
    // The output takes the values' kind; the condition's kind plays no part in it.
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = kind;
    return true;
}

bool DnnShapeCalculator::VisitWhereParams(const DnnOperator& op) {
    if (op.inputs.size() != 3 || op.outputs.size() != 1) return false;
    const DnnTensorParams& cond = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& x = mWorkspace.RWOperand(op.inputs[1]).tensorParams;
    const DnnTensorParams& y = mWorkspace.RWOperand(op.inputs[2]).tensorParams;
    DnnSizeLimitedArray<int, 8> values, shape;
    // Broadcasts the two values first and then that result against the condition; either step
    // failing gives the same error.
    if (!values.SetToBroadcast(x.logicShape, y.logicShape) || !shape.SetToBroadcast(values, cond.logicShape)) {
        KV_LOGE << "Where op incompatible shapes";
        return false;
    }
    // Only the logic shape is set; the data kind comes from the data-kind pass.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    return true;
}

bool DnnOpInfoFormatter::VisitWhereParams(const DnnOperator&) {
    mTypeString = "Where";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitWhereParams(DnnOperator&) {
    // Returning false declines any layout conversion for Where.
    return false;
}

} // namespace dnn
} // namespace kova

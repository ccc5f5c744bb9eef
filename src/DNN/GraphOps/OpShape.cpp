// Shape operator: the input's sizes as a one-dimensional s32 or s64 tensor.

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {
// The shape pass accepts only these two kinds; the data-kind pass below writes any kind it is
// given.
bool IsShapeDataKind(int kind) {
    return kind == StorageDataKindInt32 || kind == StorageDataKindInt64;
}
} // namespace

bool DnnDataKindCalculator::VisitShapeParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Shape op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Shape op #outputs != 1";
        return false;
    }
    // The output kind comes from the record, not from the input, and it is not validated here.
    const int kind = op.params.ShapeParams.dstDataKind;
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = kind;
    *mpDataKind = kind;
    return true;
}

bool DnnShapeCalculator::VisitShapeParams(const DnnOperator& op) {
    if (!IsShapeDataKind(op.params.ShapeParams.dstDataKind) || op.inputs.size() != 1 || op.outputs.size() != 1) {
        return false;
    }
    const int rank = mWorkspace.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // The output holds plain sizes, so quantize params carried over from earlier passes are
    // cleared.
    output.ClearQuantizeParams();
    // The output is rank 1 with one entry per input axis. Example: input [1, 3, 224, 224] gives
    // output [4].
    output.logicShape = DnnSizeLimitedArray<int, 8>{rank};
    return true;
}

bool DnnOpInfoFormatter::VisitShapeParams(const DnnOperator& op) {
    mTypeString = "Shape";
    mDescString = std::string("(") + GetStorageDataKindName(op.params.ShapeParams.dstDataKind) + ")";
    return true;
}

bool DnnPhyscLayoutsConverter::VisitShapeParams(DnnOperator&) {
    // The conversion is refused for every layout.
    return false;
}

} // namespace dnn
} // namespace kova

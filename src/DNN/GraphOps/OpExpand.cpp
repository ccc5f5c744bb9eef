// Expand operator: broadcasts the input to a target shape (aligned at the
// last axis, as in NumPy); the target is the only weight (one input) or the
// second input.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitExpandParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Expand op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Expand op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitExpandParams(const DnnOperator& op) {
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Expand op empty input";
        return false;
    }
    DnnSizeLimitedArray<int, 8> target;
    bool read = false;
    if (op.inputs.size() == 1) {
        if (op.weights.size() != 1) return false;
        // Shape calculation reads the target at every run: it must not have
        // been released after compilation.
        KV_CHECK(!op.mCanReleaseWeightsData);
        CPUTensor tensor;
        if (!mWorkspace.ROOperand(op.weights[0]).ShareTo(tensor, true)) return false;
        read = ReadDynamicIntList(tensor, target) || tensor.Rank() == 0;
    } else {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Expand op illegal shapeCalcMode";
            return false;
        }
        const CPUTensor& tensor = mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]);
        if (tensor.Rank() == 0) {
            // Only a scalar holding its value is the empty target: a tensor
            // without values (its producer has not run, or it lives on
            // another device) would silently give the input's own shape.
            read = HasReadableValues(tensor);
        } else if (tensor.ElementCount() == 0) {
            target.PushBack(0);
            read = true;
        } else {
            read = ReadDynamicIntList(tensor, target);
        }
    }
    // A negative target size would broadcast into a negative output size.
    for (int i = 0; read && i < target.Size(); ++i) read = target[i] >= 0;
    if (!read) {
        KV_LOGE << "Expand op illegal shape";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    if (!shape.SetToBroadcast(input.logicShape, target)) return false;
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitExpandParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    mDescString.clear();
    return true;
}

// The kernels broadcast in the stored axis order only.
bool DnnPhyscLayoutsConverter::VisitExpandParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

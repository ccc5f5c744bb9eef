// Gather operator: whole slices of the data along one axis, picked by an
// index tensor whose shape takes the place of that axis.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpGather.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Needs two inputs with dynamic indices and one without; static indices also need exactly one
// weight, and there must be one output. The weight count is not checked in the dynamic case.
// Data-kind calculation passes log = true and shape calculation passes false.
bool CheckGatherOperandCounts(const char* name, const DnnOperator& op, int useDynamicIndices, bool log) {
    const size_t inputCount = useDynamicIndices ? 2 : 1;
    if (op.inputs.size() != inputCount) {
        if (log) KV_LOGE << name << " op #inputs != " << inputCount;
        return false;
    }
    if (!useDynamicIndices && op.weights.size() != 1) {
        if (log) KV_LOGE << name << " op #weights != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        if (log) KV_LOGE << name << " op #outputs != 1";
        return false;
    }
    return true;
}

const DnnTensorParams& GatherIndicesParams(const DnnOperator& op, int useDynamicIndices,
                                           const DnnWorkspace& workspace) {
    // Dynamic indices come from the read-write operands and static ones from the read-only
    // operands.
    if (useDynamicIndices) return workspace.RWOperand(op.inputs[1]).tensorParams;
    return workspace.ROOperand(op.weights[0]).tensorParams;
}

bool DnnDataKindCalculator::VisitGatherParams(const DnnOperator& op) {
    if (!CheckGatherOperandCounts("Gather", op, op.params.GatherParams.useDynamicIndices, true)) return false;
    return DefaultCalculate(op);
}

// The output is the data axes before the axis, then all index axes, then the data axes after it.
// Data 5x6x7, indices 2x3 and axis 1 give [5,2,3,7].
bool DnnShapeCalculator::VisitGatherParams(const DnnOperator& op) {
    const DnnOpGatherParams& p = op.params.GatherParams;
    if (!CheckGatherOperandCounts("Gather", op, p.useDynamicIndices, false)) return false;
    const DnnTensorParams& data = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& indices = GatherIndicesParams(op, p.useDynamicIndices, mWorkspace);
    if (data.IsEmpty() || indices.IsEmpty()) {
        KV_LOGE << "Gather op empty input";
        return false;
    }
    const int n = data.logicShape.Size();
    if (n < 1 || n > MaxTensorDim) return false;
    const int u = indices.logicShape.Size();
    // The output rank is u + n - 1, so scalar indices (u = 0) drop the axis: data 5x6x7 with axis
    // 1 gives [5,7].
    if (u + n - 1 > MaxTensorDim) {
        KV_LOGE << "Gather op illegal output dimension";
        return false;
    }
    // (axis + n) mod n: an axis from n up wraps, one below -n has no
    // position and is refused.
    int axis = 0;
    // With n = 3, axis -1 gives 2 and axis 4 gives 1.
    if (!WrapAxis(axis, p.axis, n)) {
        KV_LOGE << "Gather op illegal axis";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    for (int i = 0; i < axis; ++i) shape.PushBack(data.logicShape[i]);
    for (int i = 0; i < u; ++i) shape.PushBack(indices.logicShape[i]);
    for (int i = axis + 1; i < n; ++i) shape.PushBack(data.logicShape[i]);
    // Only the logic shape is written to the output.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitGatherParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    // Shows the record's axis as stored, not wrapped.
    mDescString = "axis=" + std::to_string(op.params.GatherParams.axis);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitGatherParams(DnnOperator&) {
    // Every layout conversion is refused.
    return false;
}

} // namespace dnn
} // namespace kova

// GatherElements operator: single elements of the data along one axis,
// picked by an index tensor of the output's shape.

#include <string>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpGather.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitGatherElementsParams(const DnnOperator& op) {
    if (!CheckGatherOperandCounts("GatherElements", op, op.params.GatherElementsParams.useDynamicIndices, true)) {
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitGatherElementsParams(const DnnOperator& op) {
    const DnnOpGatherElementsParams& p = op.params.GatherElementsParams;
    if (!CheckGatherOperandCounts("GatherElements", op, p.useDynamicIndices, false)) return false;
    const DnnTensorParams& data = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& indices = GatherIndicesParams(op, p.useDynamicIndices, mWorkspace);
    if (data.IsEmpty() || indices.IsEmpty()) {
        KV_LOGE << "GatherElements op empty input";
        return false;
    }
    const int rank = data.logicShape.Size();
    if (rank < 1 || rank > MaxTensorDim) return false;
    // Every output element is read from the data at its own coordinates with
    // one of them replaced by its index: indices of another rank, or an axis
    // below -rank (one from rank up wraps), describe no element.
    if (indices.logicShape.Size() != rank) {
        KV_LOGE << "GatherElements op illegal indices dimension";
        return false;
    }
    int axis = 0;
    if (!WrapAxis(axis, p.axis, rank)) {
        KV_LOGE << "GatherElements op illegal axis";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = indices.logicShape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitGatherElementsParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    mDescString = "axis=" + std::to_string(op.params.GatherElementsParams.axis);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitGatherElementsParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

// GatherND operator: slices of the data picked by index tuples. The kind
// validates and takes part in data-kind inference, but has no shape rule:
// any shape calculation that reaches it fails.

#include "DNN/GraphOps/OpGather.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitGatherNDParams(const DnnOperator& op) {
    if (!CheckGatherOperandCounts("GatherND", op, op.params.GatherNDParams.useDynamicIndices, true)) return false;
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitGatherNDParams(const DnnOperator&) {
    return false;
}

bool DnnOpInfoFormatter::VisitGatherNDParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitGatherNDParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

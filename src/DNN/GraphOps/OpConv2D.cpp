// Conv2D operator: data kinds, shapes and costs, description, layout conversion.

#include "DNN/GraphOps/OpConvolution.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

// The false flag has no effect here: the output takes the data kind of the single input.
bool DnnDataKindCalculator::VisitConv2DParams(const DnnOperator& op) {
    return CalcDataKindForConv2DOrTranspose(op, false, mOperands.first, *mpDataKind);
}

// The false flag makes the shared rule size the output with the plain rule and count
// multiply-accumulates over output positions.
bool DnnShapeCalculator::VisitConv2DParams(const DnnOperator& op) {
    return CalcShapeForConv2DOrTranspose(op, false, *mpStats, mAccumulate, mWorkspace);
}

// Builds both strings from the Conv2DParams record.
bool DnnOpInfoFormatter::VisitConv2DParams(const DnnOperator& op) {
    FormatConv2D(op, op.params.Conv2DParams, mTypeString, mDescString);
    return true;
}

// Returns true and leaves the operator as it is.
bool DnnPhyscLayoutsConverter::VisitConv2DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

// Conv3D operator: data kinds, shapes and costs, description, layout conversion.

#include "DNN/GraphOps/OpConvolution.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

// The false flag has no effect here: the output takes the data kind of the single input.
bool DnnDataKindCalculator::VisitConv3DParams(const DnnOperator& op) {
    return CalcDataKindForConv3DOrTranspose(op, false, mOperands.first, *mpDataKind);
}

// The false flag makes the shared rule size the output with the plain rule and count
// multiply-accumulates over output positions.
bool DnnShapeCalculator::VisitConv3DParams(const DnnOperator& op) {
    return CalcShapeForConv3DOrTranspose(op, false, *mpStats, mAccumulate, mWorkspace);
}

// Builds both strings from the Conv3DParams record.
bool DnnOpInfoFormatter::VisitConv3DParams(const DnnOperator& op) {
    FormatConv3D(op, op.params.Conv3DParams, mTypeString, mDescString);
    return true;
}

// Returns true and leaves the operator as it is.
bool DnnPhyscLayoutsConverter::VisitConv3DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

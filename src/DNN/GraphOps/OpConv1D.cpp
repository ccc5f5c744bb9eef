// Conv1D operator: data kinds, shapes and costs, description, layout conversion.

#include "DNN/GraphOps/OpConvolution.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitConv1DParams(const DnnOperator& op) {
    // The helper is shared with the transposed form; the false argument, passed the same way in
    // the shape visit, picks this op's path.
    return CalcDataKindForConv1DOrTranspose(op, false, mOperands.first, *mpDataKind);
}

bool DnnShapeCalculator::VisitConv1DParams(const DnnOperator& op) {
    return CalcShapeForConv1DOrTranspose(op, false, *mpStats, mAccumulate, mWorkspace);
}

bool DnnOpInfoFormatter::VisitConv1DParams(const DnnOperator& op) {
    FormatConv1D(op, op.params.Conv1DParams, mTypeString, mDescString);
    return true;
}

// Any layout conversion is accepted with no change to the op's params.
bool DnnPhyscLayoutsConverter::VisitConv1DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

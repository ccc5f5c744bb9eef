// Conv2DTranspose operator: data kinds, shapes and costs, description, layout conversion.

#include "DNN/GraphOps/OpConvolution.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

// Passes true for the transposed kind, but the data-kind rule ignores that flag: the output takes
// the data kind of the single input.
bool DnnDataKindCalculator::VisitConv2DTransposeParams(const DnnOperator& op) {
    return CalcDataKindForConv2DOrTranspose(op, true, mOperands.first, *mpDataKind);
}

// The true flag makes the shared rule size the output with the transposed rule and count
// multiply-accumulates over input positions.
bool DnnShapeCalculator::VisitConv2DTransposeParams(const DnnOperator& op) {
    return CalcShapeForConv2DOrTranspose(op, true, *mpStats, mAccumulate, mWorkspace);
}

// Reads the Conv2DTransposeParams record, which has the same type as the plain 2D record.
bool DnnOpInfoFormatter::VisitConv2DTransposeParams(const DnnOperator& op) {
    FormatConv2D(op, op.params.Conv2DTransposeParams, mTypeString, mDescString);
    return true;
}

// Returns true and leaves the operator as it is.
bool DnnPhyscLayoutsConverter::VisitConv2DTransposeParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

// Pooling3D operator: parameters and data kinds only; its shapes are left
// to the kernels that support it.

#include "DNN/GraphOps/OpPooling.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitPooling3DParams(const DnnOperator& op) {
    return CheckPoolingOperandCounts(op) && DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitPooling3DParams(const DnnOperator& op) {
    return op.inputs.size() == 1 && op.outputs.size() == 1;
}

bool DnnOpInfoFormatter::VisitPooling3DParams(const DnnOperator&) {
    return true;
}

bool DnnPhyscLayoutsConverter::VisitPooling3DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

// Softmax operator: softmax or log-softmax along one axis; the output mirrors
// the input.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Softmax reaches the graph passes through one visitor method per pass. The data-kind pass
// requires exactly one input and one output. Shape calculation checks the axis, copies the input's
// tensor parameters to the output and can accumulate per-element costs. The formatter prints axis
// and beta, and the layout converter rewrites the axis in place when the physical layout kind
// changes.
bool DnnDataKindCalculator::VisitSoftmaxParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Softmax op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Softmax op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitSoftmaxParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Softmax op empty input";
        return false;
    }
    // A rank-0 input has no axis to name, so it is refused before the axis is wrapped.
    if (input.logicShape.Size() == 0) return false;
    int axis = 0;
    if (!WrapAxis(axis, op.params.SoftmaxParams.axis, input.logicShape.Size())) {
        // Below -rank the axis has no position in this input.
        KV_LOGE << "Softmax op illegal axis";
        return false;
    }
    // Softmax does not change the shape, so the output takes the input's whole parameter set, data
    // kind included, not just its shape.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) {
        // The per-element cost is one compare, two adds and one divide. Log-softmax adds a second
        // transcendental to the one plain softmax needs.
        OpStats perElement;
        perElement.numComp = 1;
        perElement.numAdd = 2;
        perElement.numDiv = 1;
        perElement.numTrans = op.params.SoftmaxParams.logSoftmax ? 2 : 1;
        // The per-element counts are scaled by the input's element count, so a 2×10 input adds ten
        // times the single-element figures twenty times over.
        mpStats->Accum(CostElements(input.logicShape), perElement);
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitSoftmaxParams(const DnnOperator& op) {
    mTypeString = "Softmax";
    std::ostringstream os;
    os << "axis=" << op.params.SoftmaxParams.axis << ", beta=" << op.params.SoftmaxParams.beta;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitSoftmaxParams(DnnOperator& op) {
    // A conversion to an int8 target is refused unless the source is already int8.
    if (mTargetLayout.dataKind == StorageDataKindInt8 && mSourceLayout.dataKind != StorageDataKindInt8) return false;
    // When the layout kind is unchanged the axis already fits, and the rank is not needed.
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    if (op.inputs.empty()) return false;
    const int rank = mOperands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int axis = 0;
    // The axis is only overwritten after ConvertAxis succeeds, so a refused conversion leaves the
    // record's axis as it was.
    if (!ConvertAxis(axis, op.params.SoftmaxParams.axis, rank)) return false;
    op.params.SoftmaxParams.axis = axis;
    return true;
}

} // namespace dnn
} // namespace kova

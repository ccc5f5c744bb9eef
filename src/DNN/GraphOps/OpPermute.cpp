// Permute operator: output axis k takes input axis orders[k]; no orders
// reverse the axes.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Exactly one input and one output.
bool DnnDataKindCalculator::VisitPermuteParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Permute op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Permute op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitPermuteParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    // The output's layout must be a logic layout, because orders index logical axes.
    if (!IsOutput0LogicLayout(op)) {
        KV_LOGE << "Permute op illegal output layout";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Permute op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& in = input.logicShape;
    const DnnSizeLimitedArray<int, 8>& orders = op.params.PermuteParams.orders;
    const int rank = in.Size();
    // orders is either empty (reverse all axes) or has one entry per input axis.
    if (orders.Size() != 0 && orders.Size() != rank) {
        KV_LOGE << "Permute op illegal dim of orders";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    shape.SetSize(rank);
    bool used[MaxTensorDim] = {};
    for (int k = 0; k < rank; ++k) {
        // With no orders, the axes are reversed. For example, (2, 3, 4) becomes (4, 3, 2).
        if (orders.Empty()) {
            shape[k] = in[rank - 1 - k];
            continue;
        }
        // Output axis k takes the size of input axis orders[k]. For example, orders (0, 2, 1) on
        // (2, 3, 4) gives (2, 4, 3).
        const int axis = orders[k];
        if (axis < 0 || axis >= rank) {
            KV_LOGE << "Permute op order MUST in [0, input dim)";
            return false;
        }
        // An axis taken twice (and so another never) is no permutation: the
        // kernels would read one axis twice and write too few elements.
        if (used[axis]) {
            KV_LOGE << "Permute op order repeats an axis";
            return false;
        }
        used[axis] = true;
        shape[k] = in[axis];
    }
    // Only the output shape is written. Other fields of the output record are left as they were.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    // Only byte traffic is counted, since a permute does no arithmetic.
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitPermuteParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    std::ostringstream os;
    // The orders array is streamed as a whole. An empty array shows the reversing case.
    os << "orders=" << op.params.PermuteParams.orders;
    mDescString = os.str();
    return true;
}

// Accepted only when the source and target layout kinds are equal, so orders never needs to be
// rewritten.
bool DnnPhyscLayoutsConverter::VisitPermuteParams(DnnOperator&) {
    return mTargetLayout.layoutKind == mSourceLayout.layoutKind;
}

} // namespace dnn
} // namespace kova

// Flatten operator: merges the run of axes startAxis..endAxis (inclusive)
// into one; a run that ends just before it starts inserts an axis of size 1.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitFlattenParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Flatten op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Flatten op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitFlattenParams(const DnnOperator& op) {
    const DnnOpFlattenParams& p = op.params.FlattenParams;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Flatten op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& in = input.logicShape;
    const int rank = in.Size();
    int start = p.startAxis, end = p.endAxis;
    // A scalar has no axis to normalise for: its axes are taken as they stand.
    // An axis below -rank has no position in the input.
    if (rank > 0 && !(WrapAxis(start, p.startAxis, rank) && WrapAxis(end, p.endAxis, rank))) {
        KV_LOGE << "Flatten op illegal axes";
        return false;
    }
    const int64_t outRank = static_cast<int64_t>(rank) - (static_cast<int64_t>(end) - start);
    if (outRank < 1 || outRank > MaxTensorDim) {
        KV_LOGE << "Flatten op empty output dim";
        return false;
    }
    // The run must lie inside the input and may end at most one axis before
    // it starts; anything else names axes the input does not have.
    if (start < 0 || start > end + 1 || end >= rank) {
        KV_LOGE << "Flatten op illegal axes";
        return false;
    }
    int64_t merged = 1;
    for (int k = start; k <= end; ++k) {
        merged *= in[k]; // both factors below 2^31: no 64-bit overflow
        if (merged > INT32_MAX) {
            KV_LOGE << "Flatten op illegal output size";
            return false;
        }
    }
    DnnSizeLimitedArray<int, 8> shape;
    for (int k = 0; k < start; ++k) shape.PushBack(in[k]);
    shape.PushBack(static_cast<int>(merged));
    for (int k = end + 1; k < rank; ++k) shape.PushBack(in[k]);
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    return true;
}

bool DnnOpInfoFormatter::VisitFlattenParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    std::ostringstream os;
    os << "startAxis=" << op.params.FlattenParams.startAxis << ", endAxis=" << op.params.FlattenParams.endAxis;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitFlattenParams(DnnOperator&) {
    return mTargetLayout.layoutKind == mSourceLayout.layoutKind;
}

} // namespace dnn
} // namespace kova

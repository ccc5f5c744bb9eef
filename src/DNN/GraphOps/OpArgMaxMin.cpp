// ArgMaxMin operator: the index of the largest (or smallest) element along
// one axis, as s64; the axis is kept with size 1 or removed.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitArgMaxMinParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "ArgMaxMin op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "ArgMaxMin op #outputs != 1";
        return false;
    }
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = StorageDataKindInt64;
    *mpDataKind = StorageDataKindAny;
    return true;
}

bool DnnShapeCalculator::VisitArgMaxMinParams(const DnnOperator& op) {
    const DnnOpArgMaxMinParams& p = op.params.ArgMaxMinParams;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "ArgMaxMin op empty input";
        return false;
    }
    const int rank = input.logicShape.Size();
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    if (rank == 0) {
        output = input;
    } else {
        // (axis + rank) mod rank: an axis from rank up wraps, one below
        // -rank has no position and is refused.
        int axis = 0;
        if (!WrapAxis(axis, p.axis, rank)) {
            KV_LOGE << "ArgMaxMin op illegal axis";
            return false;
        }
        DnnSizeLimitedArray<int, 8> shape;
        for (int i = 0; i < rank; ++i) {
            if (i != axis) {
                shape.PushBack(input.logicShape[i]);
            } else if (p.keepDims) {
                shape.PushBack(1);
            }
        }
        output.logicShape = shape;
    }
    output.dataKind = StorageDataKindInt64;
    if (mAccumulate) mpStats->numComp += CostElements(input.logicShape);
    return true;
}

bool DnnOpInfoFormatter::VisitArgMaxMinParams(const DnnOperator& op) {
    const DnnOpArgMaxMinParams& p = op.params.ArgMaxMinParams;
    mTypeString = p.isArgMax ? "ArgMax" : "ArgMin";
    std::ostringstream os;
    os << "keepDims=" << static_cast<int>(p.keepDims) << ", axes=" << p.axis;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitArgMaxMinParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

// Squeeze operator: removes axes of size 1, named by the record, by a second
// input, or (neither) every axis of size 1.

#include <set>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnUtilities.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Squeeze is checked and shaped here. The axes to drop come from the record, or from a second
// input when the record names none, or, when there are no axes at all, every axis of size 1 is
// dropped. The output keeps the input's remaining dimensions in order. The formatter prints only
// the record's axes. Physical layout conversion is always refused.
bool DnnDataKindCalculator::VisitSqueezeParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Squeeze op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Squeeze op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitSqueezeParams(const DnnOperator& op) {
    const DnnOpSqueezeParams& p = op.params.SqueezeParams;
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    // The output must be in a logic layout, because the result is written as a plain logic shape.
    if (!IsOutput0LogicLayout(op)) {
        KV_LOGE << "Squeeze op illegal output layout";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Squeeze op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& inShape = input.logicShape;
    const int rank = inShape.Size();
    DnnSizeLimitedArray<int, 8> axes = p.axes;
    // The second input is read only when the record has no axes, so record axes take precedence
    // over a dynamic list.
    if (axes.Empty() && op.inputs.size() == 2) {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Squeeze op illegal shapeCalcMode";
            return false;
        }
        // The dynamic axes are read from the second input, synchronised to the CPU, which requires
        // shapeCalcMode 1.
        if (!ReadDynamicIntList(mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]), axes)) {
            KV_LOGE << "Squeeze op illegal axes";
            return false;
        }
    }
    DnnSizeLimitedArray<int, 8> shape;
    if (!axes.Empty()) {
        std::set<int> dropped;
        // DnnCorrectAxes turns the named axes into positions within the rank, or fails, for
        // example for an axis beyond it.
        if (!DnnCorrectAxes(dropped, axes, rank)) {
            KV_LOGE << "Squeeze op illegal axis";
            return false;
        }
        // Every named axis must have size 1. Squeezing {2, 3} at axis 0 is refused rather than
        // dropping real data.
        for (int axis : dropped) {
            if (inShape[axis] != 1) {
                KV_LOGE << "Squeeze op input shape[" << axis << "] must be 1";
                return false;
            }
        }
        // For example, {1, 3, 1, 5} with axes {0} gives {3, 1, 5}.
        for (int i = 0; i < rank; ++i) {
            if (!dropped.count(i)) shape.PushBack(inShape[i]);
        }
    } else {
        // Without axes, {1, 3, 1, 5} gives {3, 5}, and an all-ones shape gives an empty, rank-0
        // shape.
        for (int i = 0; i < rank; ++i) {
            if (inShape[i] != 1) shape.PushBack(inShape[i]);
        }
    }
    // Only the logic shape is written. The output's other tensor parameters are not set here.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    return true;
}

bool DnnOpInfoFormatter::VisitSqueezeParams(const DnnOperator& op) {
    mTypeString = "Squeeze";
    mDescString.clear();
    const DnnSizeLimitedArray<int, 8>& axes = op.params.SqueezeParams.axes;
    // Dynamic axes come from an input at run time, so the description can show only axes stored in
    // the record.
    if (!axes.Empty()) {
        std::ostringstream os;
        os << "axes=" << axes;
        mDescString = os.str();
    }
    return true;
}

// Squeeze refuses every physical layout conversion, so the operator keeps its source layout.
bool DnnPhyscLayoutsConverter::VisitSqueezeParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

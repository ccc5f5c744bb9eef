// Unsqueeze operator: inserts axes of size 1, named by the record or by a
// second input.

#include <set>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {
// With no axes in the record they come from a second input, so two inputs are expected; otherwise
// one.
size_t ExpectedUnsqueezeInputs(const DnnOperator& op) {
    return op.params.UnsqueezeParams.axes.Empty() ? 2 : 1;
}
} // namespace

bool DnnDataKindCalculator::VisitUnsqueezeParams(const DnnOperator& op) {
    const size_t expected = ExpectedUnsqueezeInputs(op);
    if (op.inputs.size() != expected) {
        KV_LOGE << "Unsqueeze op #inputs != " << expected;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Unsqueeze op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitUnsqueezeParams(const DnnOperator& op) {
    if (op.inputs.size() != ExpectedUnsqueezeInputs(op) || op.outputs.size() != 1) return false;
    if (!IsOutput0LogicLayout(op)) {
        KV_LOGE << "Unsqueeze op illegal output layout";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Unsqueeze op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& inShape = input.logicShape;
    DnnSizeLimitedArray<int, 8> axes = op.params.UnsqueezeParams.axes;
    if (axes.Empty()) {
        // Axes read from an input are accepted only under shapeCalcMode 1.
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Unsqueeze op illegal shapeCalcMode";
            return false;
        }
        if (!ReadDynamicIntList(mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]), axes)) {
            KV_LOGE << "Unsqueeze op illegal axes";
            return false;
        }
    }
    // The set drops duplicate axes and sorts them, so axes [0, 0] insert one axis and the output
    // rank counts distinct values only.
    const std::set<int> values(axes.begin(), axes.end());
    const int outRank = inShape.Size() + static_cast<int>(values.size());
    if (outRank > 8) {
        KV_LOGE << "Unsqueeze op illetal output dimension";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    shape.SetSize(outRank);
    // Zero marks a slot still to fill; inserted axes become 1.
    for (int i = 0; i < outRank; ++i) shape[i] = 0;
    for (int value : values) {
        if (value < -outRank || value >= outRank) {
            KV_LOGE << "Unsqueeze op illegal axis";
            return false;
        }
        // Negative axes count from the end of the output rank: input [3, 4] with axes {0, -1}
        // gives outRank 4 and positions 0 and 3.
        const int pos = value < 0 ? value + outRank : value;
        // A negative and a non-negative value naming one position.
        if (shape[pos] == 1) return false;
        shape[pos] = 1;
    }
    // The slots left at zero take the input sizes in order; there are exactly as many as the input
    // rank, so next never passes its end. The example above gives [1, 3, 4, 1].
    for (int i = 0, next = 0; i < outRank; ++i) {
        if (shape[i] == 0) shape[i] = inShape[next++];
    }
    // Only the logic shape is written; the output's other parameters stay as they were.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    return true;
}

bool DnnOpInfoFormatter::VisitUnsqueezeParams(const DnnOperator& op) {
    mTypeString = "Unsqueeze";
    mDescString.clear();
    const DnnSizeLimitedArray<int, 8>& axes = op.params.UnsqueezeParams.axes;
    // Axes that come from a second input do not appear in the description.
    if (!axes.Empty()) {
        std::ostringstream os;
        os << "axes=" << axes;
        mDescString = os.str();
    }
    return true;
}

bool DnnPhyscLayoutsConverter::VisitUnsqueezeParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

// Bias operator: adds a bias that covers a run of axes (a weight or a second input).

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// One or two inputs are accepted; with one input the bias comes from a weight, which is checked
// only in the shape pass.
bool DnnDataKindCalculator::VisitBiasParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Bias op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Bias op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitBiasParams(const DnnOperator& op) {
    const DnnOpBiasParams& p = op.params.BiasParams;
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Bias op empty inputs[0]";
        return false;
    }
    const int r = input.logicShape.Size();
    if (r < 1 || r > MaxTensorDim) {
        KV_LOGE << "Bias op illegal inputs[0] dim";
        return false;
    }
    // An axis below -r has no position in the input: refused rather than
    // used as a negative index.
    const int a = (p.axis + r) % r;
    // C++ % keeps the dividend's sign: with r = 4, axis -5 gives -1 % 4 = -1 and is caught here,
    // while axis 5 gives 9 % 4 = 1 and passes.
    if (a < 0) {
        KV_LOGE << "Bias op illegal axis";
        return false;
    }
    if (op.inputs.size() == 2) {
        const DnnTensorParams& bias = mWorkspace.RWOperand(op.inputs[1]).tensorParams;
        if (bias.IsEmpty()) {
            KV_LOGE << "Bias op empty inputs[1]";
            return false;
        }
        const int g = bias.logicShape.Size();
        if (g < 1 || g > MaxTensorDim) {
            KV_LOGE << "Bias op illegal inputs[1] dim";
            return false;
        }
        // A single-element bias fits any input; otherwise its g sizes must equal the input's sizes
        // from axis a on. With input [2,3,4,5] and a = 1, bias [3,4] passes, while bias [3,4,5,6]
        // fails because 1 + 4 > 4.
        if (bias.ElementCount() != 1) {
            if (a + g > r) {
                KV_LOGE << "Bias op inputs[1] dim out of range";
                return false;
            }
            for (int j = 0; j < g; ++j) {
                if (bias.logicShape[j] != input.logicShape[a + j]) {
                    KV_LOGE << "Bias op illegal inputs[1] size";
                    return false;
                }
            }
        }
    } else {
        // numAxes -1 means every axis from a to the end; anything lower has no meaning and is
        // refused.
        if (p.numAxes < -1) {
            KV_LOGE << "Bias op numAxes < -1";
            return false;
        }
        if (a + p.numAxes > r) {
            KV_LOGE << "Bias op numAxes out of range";
            return false;
        }
        // e is one past the last covered axis. With input [2,3,4,5], a = 1 and numAxes 2, e = 3
        // and n = 3 * 4 = 12, so the weight must be a rank-1 tensor of 12 values.
        const int e = p.numAxes == -1 ? r : a + p.numAxes;
        int64_t n = 1;
        for (int i = a; i < e; ++i) n = CostMul(n, input.logicShape[i]);
        if (op.weights.empty()) {
            KV_LOGE << "Bias op illegal bias dim";
            return false;
        }
        const DnnTensorParams& bias = mWorkspace.ROOperand(op.weights[0]).tensorParams;
        if (bias.logicShape.Size() != 1) {
            KV_LOGE << "Bias op illegal bias dim";
            return false;
        }
        if (bias.logicShape[0] != n) {
            KV_LOGE << "Bias op illegal bias size";
            return false;
        }
    }
    // Only logicShape is assigned to the output; the cost is one add per input element.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = input.logicShape;
    if (mAccumulate) mpStats->numAdd += CostElements(input.logicShape);
    return true;
}

bool DnnOpInfoFormatter::VisitBiasParams(const DnnOperator& op) {
    const DnnOpBiasParams& p = op.params.BiasParams;
    mTypeString = "Bias";
    mDescString = "axis=" + std::to_string(p.axis);
    if (op.inputs.size() == 1) mDescString += ", numAxes=" + std::to_string(p.numAxes);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitBiasParams(DnnOperator& op) {
    DnnOpBiasParams& p = op.params.BiasParams;
    if (mTargetLayout.dataKind == StorageDataKindInt8 && mSourceLayout.dataKind != StorageDataKindInt8) return false;
    // With the same layout kind there is nothing to rewrite. Across layouts only the one-input,
    // single-axis form is converted, by remapping axis; a bias over several axes or given as a
    // second input is refused.
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    if (op.inputs.size() != 1 || p.numAxes != 1) return false;
    return ConvertAxisParam(*this, op, p.axis, false);
}

} // namespace dnn
} // namespace kova

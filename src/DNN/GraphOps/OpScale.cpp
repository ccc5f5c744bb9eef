// Scale operator: multiplies a slice of axes by a scale (a weight, or the
// second input) and optionally adds a bias weight.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// A rank-1 weight of `length` elements; logs "<what> dim" or "<what> size".
bool CheckVectorWeight(const DnnReadOnlyOperand& weight, int64_t length, const char* what) {
    const DnnSizeLimitedArray<int, 8>& shape = weight.tensorParams.logicShape;
    // The weight must be exactly rank 1, so a [1, n] weight is refused even when it holds n
    // elements.
    if (shape.Size() != 1) {
        KV_LOGE << "Scale op illegal " << what << " dim";
        return false;
    }
    if (shape[0] != length) {
        KV_LOGE << "Scale op illegal " << what << " size";
        return false;
    }
    return true;
}

} // namespace

// Only the operand counts are checked here; the weight count and the shapes are checked in the
// shape pass.
bool DnnDataKindCalculator::VisitScaleParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Scale op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Scale op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitScaleParams(const DnnOperator& op) {
    const DnnOpScaleParams& p = op.params.ScaleParams;
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    // With two inputs, inputs[1] carries the scale and numAxes is not used.
    const bool scaleIsInput = op.inputs.size() == 2;
    // The scale is a weight with one input; the bias is always a weight.
    const size_t expectedWeights = (scaleIsInput ? 0 : 1) + (p.hasBias ? 1 : 0);
    if (op.weights.size() != expectedWeights) {
        KV_LOGE << "Scale op #weights != " << expectedWeights;
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Scale op empty inputs[0]";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& inShape = input.logicShape;
    const int r = inShape.Size();
    // The rank must lie in 1..8.
    if (r < 1 || r > 8) {
        KV_LOGE << "Scale op illegal inputs[0] dim";
        return false;
    }
    int a = 0;
    if (!WrapAxis(a, p.axis, r)) {
        // An axis below -rank would otherwise index before the shape.
        KV_LOGE << "Scale op illegal axis";
        return false;
    }
    if (!scaleIsInput) {
        // numAxes -1 runs to the last axis. numAxes 0 gives n = 1, so the weights then hold one
        // element.
        if (p.numAxes < -1) {
            KV_LOGE << "Scale op numAxes < -1";
            return false;
        }
        // Example: rank 4, axis 1, numAxes 3 ends at axis 4 and passes; numAxes 4 is refused.
        if (a + p.numAxes > r) {
            KV_LOGE << "Scale op numAxes out of range";
            return false;
        }
        const int end = p.numAxes == -1 ? r : a + p.numAxes;
        int64_t n = 1;
        // Example: input [2, 3, 4, 5], axis 1, numAxes 2 gives n = 3 × 4 = 12, so the scale and
        // bias must each be [12].
        for (int i = a; i < end; ++i) n = CostMul(n, inShape[i]);
        if (!CheckVectorWeight(mWorkspace.ROOperand(op.weights[0]), n, "scale")) return false;
        if (p.hasBias && !CheckVectorWeight(mWorkspace.ROOperand(op.weights[1]), n, "bias")) return false;
    } else {
        const DnnTensorParams& scale = mWorkspace.RWOperand(op.inputs[1]).tensorParams;
        if (scale.IsEmpty()) {
            KV_LOGE << "Scale op empty inputs[1]";
            return false;
        }
        const DnnSizeLimitedArray<int, 8>& scaleShape = scale.logicShape;
        const int q = scaleShape.Size();
        if (q < 1 || q > 8) {
            KV_LOGE << "Scale op illegal inputs[1] dim";
            return false;
        }
        const int64_t scaleCount = CostElements(scaleShape);
        // A one-element scale is a scalar and fits any input.
        if (scaleCount > 1) {
            // A scale of more than one element must match the input's sizes axis by axis from `a`
            // on. Example: input [2, 3, 4, 5], axis 1: scale [3, 4] passes, while scale [4] fails
            // and scale [3, 4, 5, 6] runs past the rank.
            if (a + q > r) {
                KV_LOGE << "Scale op inputs[1] dim out of range";
                return false;
            }
            for (int i = 0; i < q; ++i) {
                if (scaleShape[i] != inShape[a + i]) {
                    KV_LOGE << "Scale op illegal inputs[1] size";
                    return false;
                }
            }
        }
        // The bias length follows the scale's element count, so a one-element scale takes a
        // one-element bias.
        if (p.hasBias && !CheckVectorWeight(mWorkspace.ROOperand(op.weights[0]), scaleCount, "bias")) return false;
    }
    // Only the logic shape is copied from the input; the output's other params stay as they were.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = inShape;
    if (mAccumulate) {
        const int64_t n = CostElements(inShape);
        (p.hasBias ? mpStats->numMacc : mpStats->numMul) += n;
    }
    return true;
}

bool DnnOpInfoFormatter::VisitScaleParams(const DnnOperator& op) {
    const DnnOpScaleParams& p = op.params.ScaleParams;
    mTypeString = "Scale";
    std::ostringstream os;
    os << "axis=" << p.axis;
    if (op.inputs.size() == 1) os << ", numAxes=" << p.numAxes;
    os << ", hasBias=" << (p.hasBias ? "true" : "false");
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitScaleParams(DnnOperator& op) {
    // An int8 target is accepted only from an int8 source.
    if (mTargetLayout.dataKind == StorageDataKindInt8 && mSourceLayout.dataKind != StorageDataKindInt8) return false;
    // The same layout kind needs no change to the axis.
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    // Only a single scaled axis has one place in every layout.
    if (op.inputs.size() != 1 || op.params.ScaleParams.numAxes != 1) return false;
    const int rank = mOperands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int axis = 0;
    // On failure the record's axis is left unchanged; on success the converted axis replaces it.
    if (!ConvertAxis(axis, op.params.ScaleParams.axis, rank)) return false;
    op.params.ScaleParams.axis = axis;
    return true;
}

} // namespace dnn
} // namespace kova

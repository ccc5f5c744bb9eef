// ElementWise operator: Max, Prod or weighted Sum of two or more inputs of one shape.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {
// Per-element cost of one pairwise step, indexed by elementWiseKind. The rows are Max, Prod and
// Sum, and each adds one comparison, multiply or add. The kind must be below ElementWiseKindCount,
// which shape calculation checks before it calls this.
const OpStats& ElementWiseStats(int kind) {
    static const OpStats kStats[ElementWiseKindCount] = {
        // numMacc, numComp, numAdd, numDiv, numMul, numTrans, numBytes
        {0, 1, 0, 0, 0, 0, 0}, // Max
        {0, 0, 0, 0, 1, 0, 0}, // Prod
        {0, 0, 1, 0, 0, 0, 0}, // Sum
    };
    return kStats[kind];
}
} // namespace

// Needs at least two inputs and exactly one output.
bool DnnDataKindCalculator::VisitElementWiseParams(const DnnOperator& op) {
    if (op.inputs.size() < 2) {
        KV_LOGE << "Eltwise op #inputs < 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Eltwise op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitElementWiseParams(const DnnOperator& op) {
    const DnnOpElementWiseParams& p = op.params.ElementWiseParams;
    if (op.inputs.size() < 2 || op.outputs.size() != 1) return false;
    // The unsigned cast also refuses negative kinds: -1 becomes a huge value, which keeps the
    // kStats index in range.
    if (static_cast<unsigned>(p.elementWiseKind) >= static_cast<unsigned>(ElementWiseKindCount)) {
        KV_LOGE << "Eltwise op illegal operation";
        return false;
    }
    const int numCoeffs = p.coeffs.mSize;
    // There are either no coefficients or one per input: three inputs accept 0 or 3 coefficients
    // and refuse 2.
    if (numCoeffs < 0 || (numCoeffs != 0 && static_cast<size_t>(numCoeffs) != op.inputs.size())) {
        KV_LOGE << "Eltwise op illegal #coeffs";
        return false;
    }
    // Coefficients on Max or Prod only raise a warning, and the shape is still computed.
    if (p.elementWiseKind != ElementWiseKindSum && numCoeffs > 0) {
        KV_LOGW << "Eltwise op #coeffs > 0 for non-sum operation";
    }
    const DnnTensorParams& first = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (first.IsEmpty()) {
        KV_LOGE << "Eltwise op empty input";
        return false;
    }
    // Each further input must match the first exactly in data kind and logic shape, so there is no
    // broadcasting.
    for (size_t i = 1; i < op.inputs.size(); ++i) {
        const DnnTensorParams& other = mWorkspace.RWOperand(op.inputs[i]).tensorParams;
        if (other.dataKind != first.dataKind || other.logicShape != first.logicShape) {
            KV_LOGE << "Eltwise op incompatible input shapes";
            return false;
        }
    }
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // Only the logic shape is written to the output.
    output.logicShape = first.logicShape;
    if (mAccumulate) {
        // n inputs take n-1 pairwise steps per element. Three inputs of shape 2x4 give 8 * 2 = 16
        // steps, each costing the kind's row; fused activation and byte counts come after.
        const int64_t count = CostMul(CostElements(output.logicShape), static_cast<int64_t>(op.inputs.size() - 1));
        mpStats->Accum(count, ElementWiseStats(p.elementWiseKind));
        AccumActivationStats(*mpStats, p.activation, output.logicShape);
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitElementWiseParams(const DnnOperator& op) {
    const DnnOpElementWiseParams& p = op.params.ElementWiseParams;
    mTypeString =
        std::string("ElementWise") + GetElementWiseName(p.elementWiseKind) + FusedActivationSuffix(p.activation);
    mDescString.clear();
    const int count = p.coeffs.mSize;
    // Coefficients are listed only for a count in [1, MaxSerializableArraySize), for example ",
    // coeffs=(1,0.5)"; otherwise the description stays empty.
    if (count >= 1 && count < MaxSerializableArraySize) {
        std::ostringstream desc;
        desc << ", coeffs=(";
        for (int i = 0; i < count; ++i) desc << (i ? "," : "") << p.coeffs.mData[i];
        desc << ")";
        mDescString = desc.str();
    }
    return true;
}

bool DnnPhyscLayoutsConverter::VisitElementWiseParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

// Pad operator: widens (or, with negative pads, narrows) every axis by the
// pads before and after it; the pads are in the record or, at run time, in
// a second input of s64 values.

#include <cstdint>
#include <vector>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

namespace {

size_t ExpectedInputs(const DnnOpPadParams& p) {
    return 1 + (p.useDynamicPads ? 1 : 0) + (p.useDynamicConstant ? 1 : 0);
}

constexpr int kMaxDynamicPads = 2 * MaxTensorDim;

// The pads of every axis: the run-time tensor's first half before, second
// half after; or the record's lists. False after logging, or silently.
bool ReadPads(DnnWorkspace& workspace, const DnnOperator& op, int& count, int64_t (&before)[MaxTensorDim],
              int64_t (&after)[MaxTensorDim]) {
    const DnnOpPadParams& p = op.params.PadParams;
    if (p.useDynamicPads) {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Dynamic Pad op illegal shapeCalcMode";
            return false;
        }
        int64_t values[kMaxDynamicPads];
        int read = 0;
        if (!ReadRuntimeInt64List("Pad", workspace.SyncGetCpuTensorBImpl(op.inputs[1]), kMaxDynamicPads, values,
                                  read)) {
            return false;
        }
        count = read / 2;
        for (int i = 0; i < count; ++i) {
            before[i] = values[i];
            after[i] = values[count + i];
        }
        return true;
    }
    if (op.shapeCalcMode != 0) {
        KV_LOGE << "Static Pad op illegal shapeCalcMode";
        return false;
    }
    count = p.padsB.Size();
    if (count < 0 || count > MaxTensorDim) return false;
    for (int i = 0; i < count; ++i) {
        before[i] = p.padsB[i];
        after[i] = i < p.padsE.Size() && i < MaxTensorDim ? p.padsE[i] : 0;
    }
    return true;
}

} // namespace

bool DnnDataKindCalculator::VisitPadParams(const DnnOperator& op) {
    const size_t inputs = ExpectedInputs(op.params.PadParams);
    if (op.inputs.size() != inputs) {
        KV_LOGE << "Pad op #inputs != " << inputs;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Pad op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitPadParams(const DnnOperator& op) {
    if (op.inputs.size() != ExpectedInputs(op.params.PadParams) || op.outputs.size() != 1) return false;
    int count = 0;
    int64_t before[MaxTensorDim] = {}, after[MaxTensorDim] = {};
    if (!ReadPads(mWorkspace, op, count, before, after)) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Pad op empty input";
        return false;
    }
    if (count != input.logicShape.Size()) {
        KV_LOGE << "Pad op wrong pads";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    shape.SetSize(count);
    for (int k = 0; k < count; ++k) {
        // Pads are 64-bit in the record and the run-time tensor: one that
        // does not fit 32 bits, or a size that goes negative or past 32 bits,
        // is refused rather than wrapped into a plausible shape.
        if (before[k] < INT32_MIN || before[k] > INT32_MAX || after[k] < INT32_MIN || after[k] > INT32_MAX) {
            KV_LOGE << "Pad op pads out of int32 range";
            return false;
        }
        const int64_t size = input.logicShape[k] + before[k] + after[k];
        if (size < 0 || size > INT32_MAX) {
            KV_LOGE << "Pad op illegal output size";
            return false;
        }
        shape[k] = static_cast<int>(size);
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitPadParams(const DnnOperator& op) {
    mTypeString =
        std::string(GetOperatorName(op.kind)) + "(" + GetPadBoundaryModeName(op.params.PadParams.boundaryMode) + ")";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitPadParams(DnnOperator& op) {
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    if (op.inputs.empty() || op.inputs.size() > 3 || op.outputs.size() != 1) return false;
    if (!FloatOperandsFitTarget(*this, op)) return false;
    int target = 0, source = 0;
    if (!GetLogicLayoutKinds(target, source)) return false;
    if (target == source) return true;
    DnnOpPadParams& p = op.params.PadParams;
    if (p.useDynamicPads) return false;
    const int rank = mOperands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    // positions[i]: where the axis at position i of the current layout sits
    // in the target layout.
    std::vector<int> positions;
    if (!GetTransposeAxes(positions, target, source, rank)) return false;
    if (p.padsB.Size() != rank || p.padsE.Size() != rank || positions.size() != static_cast<size_t>(rank)) {
        return false;
    }
    DnnSizeLimitedArray<long long, 8> padsB = p.padsB, padsE = p.padsE;
    for (int i = 0; i < rank; ++i) {
        const int to = positions[i];
        if (to < 0 || to >= rank) return false;
        padsB[to] = p.padsB[i];
        padsE[to] = p.padsE[i];
    }
    p.padsB = padsB;
    p.padsE = padsE;
    return true;
}

} // namespace dnn
} // namespace kova

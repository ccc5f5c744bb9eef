// Tile operator: repeats the tensor along every axis; the repeats are the
// only weight (one input) or the second input.

#include <cstdint>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitTileParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Tile op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Tile op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitTileParams(const DnnOperator& op) {
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Tile op empty input";
        return false;
    }
    DnnSizeLimitedArray<int, 8> repeats;
    bool read = false;
    if (op.inputs.size() == 1) {
        if (op.weights.size() != 1) return false;
        // Shape calculation reads the repeats at every run: they must not
        // have been released after compilation.
        KV_CHECK(!op.mCanReleaseWeightsData);
        CPUTensor tensor;
        if (!mWorkspace.ROOperand(op.weights[0]).ShareTo(tensor, false)) return false;
        read = ReadDynamicIntList(tensor, repeats);
    } else {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Tile op illegal shapeCalcMode";
            return false;
        }
        read = ReadDynamicIntList(mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]), repeats);
    }
    if (!read) {
        KV_LOGE << "Tile op illegal repeats";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& inShape = input.logicShape;
    if (repeats.Size() != inShape.Size()) {
        KV_LOGE << "Tile op dimension mismatch";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape = inShape;
    for (int i = 0; i < shape.Size(); ++i) {
        // 64-bit products: a size that does not fit a shape entry is refused
        // rather than wrapped, and so is a negative repeat.
        const int64_t size = static_cast<int64_t>(inShape[i]) * repeats[i];
        if (repeats[i] < 0 || size > INT32_MAX) {
            KV_LOGE << "Tile op illegal output size";
            return false;
        }
        shape[i] = static_cast<int>(size);
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitTileParams(const DnnOperator&) {
    mTypeString = "Tile";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitTileParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova

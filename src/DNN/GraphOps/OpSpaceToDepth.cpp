// SpaceToDepth operator: moves blockSize × blockSize spatial blocks into the
// channel axis.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitSpaceToDepthParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "SpaceToDepth op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "SpaceToDepth op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitSpaceToDepthParams(const DnnOperator& op) {
    const int blockSize = op.params.SpaceToDepthParams.blockSize;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << "SpaceToDepth op illegal input/output layout";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& inShape = mWorkspace.RWOperand(op.inputs[0]).tensorParams.logicShape;
    const DnnLogicLayout inLayout(inLogic);
    int N = 0, C = 0, H = 0, W = 0;
    if (!inLayout.GetN(N, inShape) || !inLayout.GetC(C, inShape) || !inLayout.GetH(H, inShape) ||
        !inLayout.GetW(W, inShape)) {
        KV_LOGE << "SpaceToDepth op illegal input layout";
        return false;
    }
    if (blockSize < 1) {
        // Records are validated when read; one built in memory may not be.
        KV_LOGE << "Illegal parameter: blockSize should > 0";
        return false;
    }
    if (H % blockSize != 0 || W % blockSize != 0) {
        KV_LOGE << "SpaceToDepth op illegal height or width";
        return false;
    }
    // blockSize² × C checked: a channel count that does not fit a shape
    // entry is refused rather than wrapped. Empty H and W divide by any
    // block size, so the product can leave even 64 bits.
    int64_t channels = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(blockSize) * blockSize, static_cast<int64_t>(C), &channels) ||
        channels > INT32_MAX || channels < INT32_MIN) {
        KV_LOGE << "SpaceToDepth op illegal output size";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape = inShape;
    const DnnLogicLayout outLayout(outLogic);
    if (!outLayout.SetN(N, shape) || !outLayout.SetC(static_cast<int>(channels), shape) ||
        !outLayout.SetH(H / blockSize, shape) || !outLayout.SetW(W / blockSize, shape)) {
        KV_LOGE << "SpaceToDepth op illegal output layout";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitSpaceToDepthParams(const DnnOperator& op) {
    mTypeString = "SpaceToDepth";
    mDescString = "blockSize=" + std::to_string(op.params.SpaceToDepthParams.blockSize);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitSpaceToDepthParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

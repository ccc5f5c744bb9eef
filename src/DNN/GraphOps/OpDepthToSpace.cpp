// DepthToSpace operator: every b x b channels become one channel of a b times
// higher and wider image; DCR and CRD differ only in the channel order the
// kernels read.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitDepthToSpaceParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "DepthToSpace op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "DepthToSpace op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitDepthToSpaceParams(const DnnOperator& op) {
    const DnnOpDepthToSpaceParams& p = op.params.DepthToSpaceParams;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << "DepthToSpace op illegal input/output layout";
        return false;
    }
    if (p.depthToSpaceKind != DepthToSpaceKindDCR && p.depthToSpaceKind != DepthToSpaceKindCRD) {
        KV_LOGE << "DepthToSpace op illegal depthToSpaceKind";
        return false;
    }
    const DnnLogicLayout inLayout(inLogic), outLayout(outLogic);
    const DnnSizeLimitedArray<int, 8>& in = mWorkspace.RWOperand(op.inputs[0]).tensorParams.logicShape;
    int N = 0, C = 0, H = 0, W = 0;
    if (!inLayout.GetN(N, in) || !inLayout.GetC(C, in) || !inLayout.GetH(H, in) || !inLayout.GetW(W, in)) {
        KV_LOGE << "DepthToSpace op illegal input layout";
        return false;
    }
    // b x b and the scaled sizes in 64 bits: a large block size can neither
    // wrap the divisor to zero nor the output sizes to small ones.
    const int64_t b = p.blockSize;
    if (b < 1) {
        KV_LOGE << "DepthToSpace op illegal blockSize";
        return false;
    }
    const int64_t blockArea = b * b;
    if (C % blockArea != 0) {
        KV_LOGE << "DepthToSpace op illegal depth";
        return false;
    }
    const int64_t outH = H * b, outW = W * b;
    if (outH > INT32_MAX || outW > INT32_MAX || outH < INT32_MIN || outW < INT32_MIN) {
        KV_LOGE << "DepthToSpace op illegal output size";
        return false;
    }
    // Axes the layout does not name (the depth of a 3-D layout) keep the
    // input's size.
    DnnSizeLimitedArray<int, 8> shape = in;
    if (!outLayout.SetN(N, shape) || !outLayout.SetC(static_cast<int>(C / blockArea), shape) ||
        !outLayout.SetH(static_cast<int>(outH), shape) || !outLayout.SetW(static_cast<int>(outW), shape)) {
        KV_LOGE << "DepthToSpace op illegal output layout";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitDepthToSpaceParams(const DnnOperator& op) {
    const DnnOpDepthToSpaceParams& p = op.params.DepthToSpaceParams;
    mTypeString = std::string(GetOperatorName(op.kind)) + GetDepthToSpaceName(p.depthToSpaceKind);
    std::ostringstream os;
    os << "blockSize=" << p.blockSize;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitDepthToSpaceParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

#include "Foundation/KvTensorShape.h"

namespace kova {
namespace dnn {

bool ShareStorageAsDense(CPUTensor& view, const CPUStorage& source) {
    TensorStride<ResourceKindBuffer> strides = view.Strides();
    if (!CalcDenseStrides(strides.Data(), view.Shape())) return false;
    view.Strides() = strides;
    view.GetStorage() = source;
    return true;
}

bool ViewAsAlias(CPUTensor& out, const CPUTensor& in) {
    if (out.ElementCount() != in.ElementCount() || out.DataKind() != in.DataKind()) return false;
    return ShareStorageAsDense(out, in.GetStorage());
}

void MarkWeightsReleasable(const DnnOperator& op) {
    const_cast<DnnOperator&>(op).mCanReleaseWeightsData = true;
}

bool ReadsInputInOwnLayout(const DnnOperator& op, int64_t kindKey) {
    uint32_t opKey = 0;
    if (!DnnKernelKey::KindKeyOf(op, opKey) || opKey != static_cast<uint32_t>(kindKey)) return false;
    const int input = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    return input == 0 || input == op.physcLayout.layoutKind;
}

const DnnSizeLimitedArray<int, 8>& RunShapeOf(const DnnWorkspace& workspace, int idx) {
    const std::vector<DnnReadWriteOperand>& operands = workspace.ShapeManager().mReadWriteOperands;
    KV_CHECK(idx >= 0 && static_cast<size_t>(idx) < operands.size());
    return operands[static_cast<size_t>(idx)].tensorParams.logicShape;
}

} // namespace dnn
} // namespace kova

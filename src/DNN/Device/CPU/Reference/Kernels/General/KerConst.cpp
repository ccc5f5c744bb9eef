#include "DNN/Device/CPU/Reference/Kernels/General/KerConst.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerConst::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.outputs.size() == 1);
    const int dstDataKind = op.params.ConstParams.dstDataKind;
    CPUTensor constant;
    const bool isFloat = dstDataKind == StorageDataKindFloat16 || dstDataKind == StorageDataKindFloat32;
    const bool ok =
        isFloat ? LoadWeightTo(constant, 0, static_cast<EStorageDataKind>(dstDataKind)) : ShareWeightTo(constant, 0);
    // Only the float kinds convert: any other weight must carry the kind asked for.
    if (!ok || constant.DataKind() != dstDataKind) return false;
    mConstant = constant;
    return true;
}

bool KerConst::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // The view must not reach past the constant's bytes.
    if (out.ElementCount() != mConstant.ElementCount() || out.DataKind() != mConstant.DataKind()) return false;
    return ShareStorageAsDense(out, mConstant.GetStorage());
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

/*
 * Runs the channel-last DepthToSpace. Compile builds the reference helper once from the record's
 * parameters. Execute passes the input and output tensors to it unchanged, with no packing check.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerDepthToSpace.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

bool KerDepthToSpace::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mDepthToSpace.Create(uref::RefCnnDepthToSpaceParams(op.params.DepthToSpaceParams));
}

bool KerDepthToSpace::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mDepthToSpace.Execute(out, in);
}

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova

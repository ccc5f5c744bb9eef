/*
 * Runs a unary element-wise operator. Compile builds the unary helper once from the record's
 * parameters. Execute passes the packed input and output to that helper.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnary.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerUnary::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mUnary.Create(uref::RefCnnUnary<0>::Params(op.params.UnaryParams));
}

bool KerUnary::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Both tensors must be fully packed before the helper touches them.
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    return mUnary.Execute(out, in);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

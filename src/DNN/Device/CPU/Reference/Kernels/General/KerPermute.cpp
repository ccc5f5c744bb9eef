/*
 * Permute kernel. Compile copies the operator's axis order into the algorithm after checking that
 * it holds at most 8 entries. Execute transposes input 0 into the fully packed output with that
 * order.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerPermute.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerPermute::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnSizeLimitedArray<int, 8>& orders = op.params.PermuteParams.orders;
    if (orders.Size() < 0 || orders.Size() > 8) return false;
    // Copied once here; Execute reads only this copy.
    mPermute.orders = orders;
    return true;
}

bool KerPermute::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(out.IsFullyPacked());
    return mPermute.Execute(out, in);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

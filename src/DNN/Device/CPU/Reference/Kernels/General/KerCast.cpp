/*
 * Checks the Cast target kind and builds the conversion when compiling, then converts input 0 into
 * the output on each run.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerCast.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerCast::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const int toDataKind = op.params.CastParams.toDataKind;
    // Only target kinds from StorageDataKindAnyFloat through StorageDataKindFloat64, in enum
    // order, are accepted; any other kind fails Compile.
    if (toDataKind < StorageDataKindAnyFloat || toDataKind > StorageDataKindFloat64) return false;
    return mCast.Create(uref::RefCnnCast<0>::Params(op.params.CastParams));
}

bool KerCast::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mCast.Execute(out, in);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

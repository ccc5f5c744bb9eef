/*
 * Copies the ArgMaxMin flags and axis into the algorithm when compiling. On each run it writes the
 * index of the chosen extreme along that axis of input 0 to the output.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerArgMaxMin.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerArgMaxMin::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpArgMaxMinParams& p = op.params.ArgMaxMinParams;
    // Nonzero integer flags become booleans; the axis is copied without a range check here.
    mArgMaxMin.isMax = p.isArgMax != 0;
    mArgMaxMin.keepDims = p.keepDims != 0;
    mArgMaxMin.selectLastIndex = p.selectLastIndex != 0;
    mArgMaxMin.axis = p.axis;
    return true;
}

bool KerArgMaxMin::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mArgMaxMin.Execute(out, in);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

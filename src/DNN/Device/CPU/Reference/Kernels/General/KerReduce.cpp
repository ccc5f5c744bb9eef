/*
 * Reduce kernel. Compile checks for one input and one output and builds the algorithm from the
 * operator's reduce record. Execute runs it from input 0 into the output.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerReduce.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerReduce::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mReduce.Create(uref::RefCnnReduce<0>::Params(op.params.ReduceParams));
}

bool KerReduce::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // The algorithm may take scratch memory from the workspace's temp storage.
    return mReduce.Execute(out, in, workspace.CpuTempStorageManager());
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

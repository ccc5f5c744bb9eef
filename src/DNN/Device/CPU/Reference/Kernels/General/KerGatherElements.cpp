/*
 * GatherElements kernel. Compile shares weight 0 as the index tensor unless indices arrive as
 * input 1, checks that the input count matches that choice, and builds the algorithm. Execute
 * picks the index tensor the same way and gathers from input 0 into the output.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerGatherElements.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

namespace {

size_t ExpectedInputs(const DnnOpGatherElementsParams& p) {
    return p.useDynamicIndices != 0 ? 2 : 1;
}

} // namespace

bool KerGatherElements::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const DnnOpGatherElementsParams& p = op.params.GatherElementsParams;
    // mIndices stays empty when indices are dynamic; Execute never reads it then.
    if (p.useDynamicIndices == 0 && !ShareWeightTo(mIndices, 0)) return false;
    const size_t expectedNumInputs = ExpectedInputs(p);
    KV_CHECK(op.inputs.size() == expectedNumInputs && op.outputs.size() == 1);
    return mGather.Create(uref::RefCnnGatherElements<0>::Params(p));
}

bool KerGatherElements::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpGatherElementsParams& p = op.params.GatherElementsParams;
    if (op.inputs.size() != ExpectedInputs(p)) return false;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& indices = p.useDynamicIndices != 0 ? workspace.CpuTensorB(op.inputs[1]) : mIndices;
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mGather.Execute(out, in, indices);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

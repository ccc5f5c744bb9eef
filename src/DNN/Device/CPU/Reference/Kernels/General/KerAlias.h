#pragma once

// The kernels whose output is their input under another shape (Reshape,
// Flatten, Squeeze, Unsqueeze): the output is a view, no bytes move. Inputs
// past the first (a target shape, an axes list) serve shape inference only.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

// MaxInputs: the most inputs the operator kind takes (0: any number).
template<int Kind, int MaxInputs>
class KerAliasOf : public DnnKernel<Kind, 0> {
public:
    // Records that the output operand lives in the input's memory.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override {
        const DnnOperator& op = this->Operator();
        KV_CHECK(!op.inputs.empty() && (MaxInputs == 0 || int(op.inputs.size()) <= MaxInputs) &&
                 op.outputs.size() == 1);
        return this->RequireRWOperandAlias(op.outputs[0], op.inputs[0]);
    }
    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = this->Operator();
        const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
        CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
        KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
        return ViewAsAlias(out, in);
    }
};

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// Binary: one element-wise operation of two operands with broadcasting. The
// second operand is input 1 or, for a one-input operator, weight 0 loaded
// once in input 0's data kind (shared when it has that kind, converted
// between the float kinds otherwise). The channel-blocked kernel re-lays that
// constant into the blocked layout when it compiles.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBinary_a.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

// What the Binary kernels of every layout share; they differ in the
// algorithm and in how they make a one-input operator's constant.
template<typename Algorithm>
class KerBinaryBase : public DnnKernel<OperatorKindBinary, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override {
        const DnnOperator& op = Operator();
        const size_t numInputs = op.inputs.size();
        KV_CHECK((numInputs == 1 || numInputs == 2) && op.outputs.size() == 1);
        if (numInputs == 1 && !MakeConstant(operands.RWOperand(op.inputs[0]))) return false;
        return mBinary.Create(typename Algorithm::Params(op.params.BinaryParams));
    }

    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        const CPUTensor& in0 = workspace.CpuTensorB(op.inputs[0]);
        const CPUTensor& in1 = op.inputs.size() == 1 ? mConstant : workspace.CpuTensorB(op.inputs[1]);
        CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
        KV_CHECK(in0.IsFullyPacked() && in1.IsFullyPacked() && out.IsFullyPacked());
        return mBinary.Execute(out, in0, in1);
    }

    const CPUTensor& Constant() const { return mConstant; }

protected:
    // Makes mConstant from weight 0 for the operator's only input.
    virtual bool MakeConstant(const DnnReadWriteOperand& input) = 0;

    Algorithm mBinary;
    CPUTensor mConstant; // the second operand of a one-input operator
};

class KerBinary : public KerBinaryBase<uref::RefCnnBinary<0>> {
protected:
    bool MakeConstant(const DnnReadWriteOperand& input) override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

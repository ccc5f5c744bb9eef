#pragma once

// Const: the operator's output is a view of the constant the kernel holds
// (weight 0, shared, or converted to fp16 / fp32 when the operator asks).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerConst : public DnnKernel<OperatorKindConst, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    const CPUTensor& Constant() const { return mConstant; }

protected:
    CPUTensor mConstant;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindConst, KerConst)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// Unary: one element-wise function (abs, neg, sqrt, not, ...) of the input.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnUnary_a.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerUnary : public DnnKernel<OperatorKindUnary, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnUnary<0> mUnary;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindUnary, KerUnary)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

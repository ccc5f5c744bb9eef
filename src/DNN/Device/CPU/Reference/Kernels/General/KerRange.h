#pragma once

// Range: start, start + delta, ... below limit, from three scalar inputs.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnRange.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerRange : public DnnKernel<OperatorKindRange, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnRange mRange;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindRange, KerRange)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

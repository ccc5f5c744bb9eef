#pragma once

// Permute: transposes the input by the operator's axis order (none: all axes
// reversed).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnPermute.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerPermute : public DnnKernel<OperatorKindPermute, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnPermute mPermute;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindPermute, KerPermute)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// Flatten: the output is the input under the flattened shape (a view, no bytes
// move).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerFlatten : public DnnKernel<OperatorKindFlatten, 0> {
public:
    // Records that the output operand lives in the input's memory.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindFlatten, KerFlatten)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

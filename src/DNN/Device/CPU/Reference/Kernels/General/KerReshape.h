#pragma once

// Reshape: the output is the input under the output's shape (a view, no bytes move);
// the target-shape input serves shape inference only.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerReshape : public DnnKernel<OperatorKindReshape, 0> {
public:
    // Records that the output operand lives in the input's memory.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindReshape, KerReshape)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// ConstOfShape: fills the output (its shape already computed) with the
// operator's value; the optional shape input is not read.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerConstOfShape : public DnnKernel<OperatorKindConstOfShape, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindConstOfShape, KerConstOfShape)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

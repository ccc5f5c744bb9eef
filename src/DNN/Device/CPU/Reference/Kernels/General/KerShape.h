#pragma once

// Shape: writes the sizes of the input tensor as s32 or s64 values.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerShape : public DnnKernel<OperatorKindShape, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindShape, KerShape)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

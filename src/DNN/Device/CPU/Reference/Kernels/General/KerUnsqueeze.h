#pragma once

// Unsqueeze: the output is the input with size-1 axes inserted (a view, no
// bytes move). The axes, from the record or from a second input (ONNX opset
// 13), serve shape inference only.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerUnsqueeze : public DnnKernel<OperatorKindUnsqueeze, 0> {
public:
    // Records that the output operand lives in the input's memory.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindUnsqueeze, KerUnsqueeze)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

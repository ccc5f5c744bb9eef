#pragma once

// Expand: broadcasts the input to the output's shape (the target-shape input
// serves shape inference only).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnExpand.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerExpand : public DnnKernel<OperatorKindExpand, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnExpand mExpand;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindExpand, KerExpand)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// ArgMaxMin: the s64 index of the largest or smallest element along an axis.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnArgMaxMin.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerArgMaxMin : public DnnKernel<OperatorKindArgMaxMin, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnArgMaxMin mArgMaxMin;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindArgMaxMin, KerArgMaxMin)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

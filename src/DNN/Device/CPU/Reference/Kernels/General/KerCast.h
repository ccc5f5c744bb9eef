#pragma once

// Cast: converts every element to the operator's data kind.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnCast_a.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerCast : public DnnKernel<OperatorKindCast, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnCast<0> mCast;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindCast, KerCast)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

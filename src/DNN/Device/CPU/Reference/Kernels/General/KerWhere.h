#pragma once

// Where: x where the condition holds, else y, with broadcasting.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnWhere_a.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerWhere : public DnnKernel<OperatorKindWhere, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnWhere mWhere;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindWhere, KerWhere)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

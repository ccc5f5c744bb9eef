#pragma once

// Reduce: one reduction (sum, mean, max, ...) over the operator's axes.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnReduce.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerReduce : public DnnKernel<OperatorKindReduce, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnReduce<0> mReduce;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindReduce, KerReduce)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

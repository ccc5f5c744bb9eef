#pragma once

// ScatterND: the data with the updates written (replaced, multiplied or added)
// at the index tuples.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnScatterND.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerScatterND : public DnnKernel<OperatorKindScatterND, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnScatterND mScatter;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindScatterND, KerScatterND)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

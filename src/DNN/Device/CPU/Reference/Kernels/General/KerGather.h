#pragma once

// Gather: elements of input 0 picked by an index tensor, which is weight 0 or,
// when the operator says so, input 1.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnGather.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerGather : public DnnKernel<OperatorKindGather, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnGather<0> mGather;
    CPUTensor mIndices; // the indices weight, shared
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindGather, KerGather)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

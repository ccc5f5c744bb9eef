#pragma once

// GatherElements: elements of input 0 picked by an index tensor, which is weight 0 or,
// when the operator says so, input 1.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnGatherElts.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerGatherElements : public DnnKernel<OperatorKindGatherElements, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnGatherElements<0> mGather;
    CPUTensor mIndices; // the indices weight, shared
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindGatherElements, KerGatherElements)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

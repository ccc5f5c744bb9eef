#pragma once

// Split: cuts the input along one axis into the outputs (their sizes are
// already set; a second input with the split sizes serves shape inference
// only). One body for the any-layout and channel-blocked families.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnSplit.h"

namespace kova {
namespace dnn {

template<int Family>
class KerSplitOf : public DnnKernel<OperatorKindSplit, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnSplit<Family> mSplit;
};

extern template class KerSplitOf<0>;
extern template class KerSplitOf<7>;
extern template class KerSplitOf<8>;

namespace CpuRefB {
class KerSplit : public KerSplitOf<0> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindSplit, KerSplit)
} // namespace CpuRefB

} // namespace dnn
} // namespace kova

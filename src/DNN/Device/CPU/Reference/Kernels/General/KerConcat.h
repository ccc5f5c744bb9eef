#pragma once

// Concat: joins the inputs along one axis. One body serves the any-layout
// family and the channel-blocked ones (the algorithm knows the layouts); an
// output without memory (an empty result) is done without work.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnConcat.h"

namespace kova {
namespace dnn {

template<int Family>
class KerConcatOf : public DnnKernel<OperatorKindConcat, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnConcat<Family> mConcat;
};

extern template class KerConcatOf<0>;
extern template class KerConcatOf<7>;
extern template class KerConcatOf<8>;

namespace CpuRefB {
class KerConcat : public KerConcatOf<0> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindConcat, KerConcat)
} // namespace CpuRefB

} // namespace dnn
} // namespace kova

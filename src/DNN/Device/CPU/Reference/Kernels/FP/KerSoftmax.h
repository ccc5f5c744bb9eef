#pragma once

// Softmax (or log-softmax) along one axis of an fp32 or fp16 tensor of any
// layout; scratch comes from the workspace's temporary storage.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnSoftmax.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerSoftmax : public DnnKernel<OperatorKindSoftmax, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnSoftmax<T> mSoftmax;
};

extern template class KerSoftmax<float>;
extern template class KerSoftmax<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindSoftmax, KerSoftmax)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// Scale and Bias on fp32 and fp16 tensors of any layout: the scale (or bias)
// is a run-time input when the operator has two inputs, else weight 0; a
// Scale's own bias is the next weight (weight 0 when the scale is an input).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBias.h"
#include "DNN/Reference/URefCnnScale.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerScale : public DnnKernel<OperatorKindScale, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnScale<0, T> mScale;
    CPUTensor mScaleTensor;
    CPUTensor mBiasTensor;
};

template<typename T>
class KerBias : public DnnKernel<OperatorKindBias, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnBias<0, T> mBias;
    CPUTensor mBiasTensor;
};

extern template class KerScale<float>;
extern template class KerScale<KvFloat::Float16>;
extern template class KerBias<float>;
extern template class KerBias<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindScale, KerScale)
KOVA_CPUREF_FP_REGISTERER(OperatorKindBias, KerBias)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

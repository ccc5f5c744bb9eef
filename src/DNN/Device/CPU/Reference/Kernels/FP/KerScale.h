#pragma once

// Scale and Bias on fp32 and fp16 tensors. On tensors of any layout (family
// 0) the scale (or bias) is a run-time input when the operator has two
// inputs, else weight 0; a Scale's own bias is the next weight (weight 0 when
// the scale is an input). On channel-blocked tensors (family 7) the scale and
// the bias are always weights (one value per logical channel): an operator
// that brings one as a second input does not compile there.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBias.h"
#include "DNN/Reference/URefCnnScale.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerScaleOf : public DnnKernel<OperatorKindScale, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnScale<Family, T> mScale;
    CPUTensor mScaleTensor;
    CPUTensor mBiasTensor;
};

template<int Family, typename T>
class KerBiasOf : public DnnKernel<OperatorKindBias, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnBias<Family, T> mBias;
    CPUTensor mBiasTensor;
};

extern template class KerScaleOf<0, float>;
extern template class KerScaleOf<0, KvFloat::Float16>;
extern template class KerScaleOf<7, float>;
extern template class KerScaleOf<7, KvFloat::Float16>;
extern template class KerBiasOf<0, float>;
extern template class KerBiasOf<0, KvFloat::Float16>;
extern template class KerBiasOf<7, float>;
extern template class KerBiasOf<7, KvFloat::Float16>;

namespace CpuRefB {
template<typename T>
class KerScale : public KerScaleOf<0, T> {};
template<typename T>
class KerBias : public KerBiasOf<0, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindScale, KerScale)
KOVA_CPUREF_FP_REGISTERER(OperatorKindBias, KerBias)
} // namespace CpuRefB

} // namespace dnn
} // namespace kova

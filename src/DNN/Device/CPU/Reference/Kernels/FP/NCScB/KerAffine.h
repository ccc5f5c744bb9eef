#pragma once

// Bias, Scale and LpNorm on channel-blocked tensors in fp32 and fp16. Unlike
// the any-layout kernels, the bias and the scale are always weights (one
// value per logical channel, loaded in the kernel's element type): an
// operator that brings one as a second input does not compile here.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBias.h"
#include "DNN/Reference/URefCnnLpNorm.h"
#include "DNN/Reference/URefCnnScale.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

template<typename T>
class KerBias : public DnnKernel<OperatorKindBias, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnBias<7, T> mBias;
    CPUTensor mBiasTensor;
};

template<typename T>
class KerScale : public DnnKernel<OperatorKindScale, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnScale<7, T> mScale;
    CPUTensor mScaleTensor;
    CPUTensor mBiasTensor;
};

template<typename T>
class KerLpNorm : public DnnKernel<OperatorKindLpNorm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnLpNorm<7, T> mLpNorm;
};

extern template class KerBias<float>;
extern template class KerBias<KvFloat::Float16>;
extern template class KerScale<float>;
extern template class KerScale<KvFloat::Float16>;
extern template class KerLpNorm<float>;
extern template class KerLpNorm<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindBias, KerBias)
KOVA_CPUREF_FP_REGISTERER(OperatorKindScale, KerScale)
KOVA_CPUREF_FP_REGISTERER(OperatorKindLpNorm, KerLpNorm)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

#pragma once

// FullyConnected and MatMul on fp32 and fp16 tensors of any layout, with the
// fused activation run in place on the output. Constant operands are held by
// the kernel in its element type (fp32 weights shared by the fp32 kernel,
// converted once by the fp16 kernel), so the model may free its copy.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnFullCon.h"
#include "DNN/Reference/URefCnnMatMul.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerFullCon : public DnnKernel<OperatorKindFullyConnected, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnFullCon<T> mFullCon;
    typename uref::RefCnnFullCon<T>::Params mFullConParams;
    CPUTensor mWeight;
    CPUTensor mBiasTensor;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

template<typename T>
class KerMatMul : public DnnKernel<OperatorKindMatMul, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnMatMul<T> mMatMul;
    CPUTensor mA; // the constant left operand, when it is one
    CPUTensor mB; // the constant right operand, when it is one
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

extern template class KerFullCon<float>;
extern template class KerFullCon<KvFloat::Float16>;
extern template class KerMatMul<float>;
extern template class KerMatMul<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindFullyConnected, KerFullCon)
KOVA_CPUREF_FP_REGISTERER(OperatorKindMatMul, KerMatMul)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

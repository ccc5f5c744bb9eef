#pragma once

// LSTM, GRU and simple RNN on fp32 and fp16 tensors of any layout. The
// weights follow the operator's order: W, R, then (LSTM) the peepholes, the
// bias, and the sequence lengths, initial hidden state and (LSTM) initial
// cell state that are not run-time inputs, each only when the operator has
// it. Weights are held in the element type (fp32 shared by the fp32 kernels,
// converted once by the fp16 ones); sequence lengths keep their own kind.
// Sequence lengths reach the algorithm as a tensor, which refuses a tensor
// that is not N signed 32-bit values instead of reading past its end.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnGru.h"
#include "DNN/Reference/URefCnnLstm.h"
#include "DNN/Reference/URefCnnRnn.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerGru : public DnnKernel<OperatorKindGru, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
    bool LoadParams(const DnnOpGruParams& p);

protected:
    uref::RefCnnGru<T> mGru;
    CPUTensor mW;
    CPUTensor mR;
    CPUTensor mBiasTensor;
    CPUTensor mSequenceLens;
    CPUTensor mInitialH;
};

template<typename T>
class KerLstm : public DnnKernel<OperatorKindLstm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
    bool LoadParams(const DnnOpLstmParams& p);

protected:
    uref::RefCnnLstm<T> mLstm;
    CPUTensor mW;
    CPUTensor mR;
    CPUTensor mP;
    CPUTensor mBiasTensor;
    CPUTensor mSequenceLens;
    CPUTensor mInitialH;
    CPUTensor mInitialC;
};

template<typename T>
class KerRnn : public DnnKernel<OperatorKindRnn, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;
    bool LoadParams(const DnnOpRnnParams& p);

protected:
    uref::RefCnnRnn<T> mRnn;
    CPUTensor mW;
    CPUTensor mR;
    CPUTensor mBiasTensor;
    CPUTensor mSequenceLens;
    CPUTensor mInitialH;
};

extern template class KerGru<float>;
extern template class KerGru<KvFloat::Float16>;
extern template class KerLstm<float>;
extern template class KerLstm<KvFloat::Float16>;
extern template class KerRnn<float>;
extern template class KerRnn<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindGru, KerGru)
KOVA_CPUREF_FP_REGISTERER(OperatorKindLstm, KerLstm)
KOVA_CPUREF_FP_REGISTERER(OperatorKindRnn, KerRnn)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

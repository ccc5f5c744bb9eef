#pragma once

// Gru and Lstm on the NEON recurrent cells for fp32 and fp16 tensors of any
// layout, with no fallback. The base (reference) Compile loads the weights;
// Compile then packs them into the cell, with X's compile-time extents as
// sizing hints. Execute reads seqLength and the batch size from X at every
// run and hands the cell the run-time inputs in the order sequence lengths,
// initial h, initial c, skipping those absent or constant (constant ones
// come from the base's tensors); every tensor is checked against the sizes
// the cell will read or write before it runs, and the input size must stay
// the compiled one.
//
// A Forward or Backward layer takes the activations of the first direction
// (the reference kernel gives a Backward layer those of the second). The
// fp16 kernels round alpha, beta and the clip to half first; the cells
// compute in fp32 and round their outputs once.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerRecurrent.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_h.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerGru : public CpuRefB::KerGru<T> {
public:
    using Base = CpuRefB::KerGru<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmRNNGRU<T> mGru;
    int mInputSize = 0;
};

template<typename T>
class KerLstm : public CpuRefB::KerLstm<T> {
public:
    using Base = CpuRefB::KerLstm<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmRNNLSTM<T> mLstm;
    int mInputSize = 0;
};

extern template class KerGru<float>;
extern template class KerGru<KvFloat::Float16>;
extern template class KerLstm<float>;
extern template class KerLstm<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindGru, KerGru)
KOVA_ARM_FP_REGISTERER(OperatorKindLstm, KerLstm)

} // namespace ArmB
} // namespace dnn
} // namespace kova

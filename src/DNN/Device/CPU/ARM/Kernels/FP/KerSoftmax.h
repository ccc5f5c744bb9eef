#pragma once

// Softmax and log-softmax on NEON for fp32 and fp16 tensors of any layout,
// with no fallback. The tensor is cut at the axis into outer x axis x inner
// and handed to the primitive dense; the sizes are read from the tensors at
// every run. An axis outside [-rank, rank) names no axis and is refused at
// Compile. precise = not allowApproximateActivations: the primitive's fast
// exponential serves the approximate form.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerSoftmax.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerSoftmax : public CpuRefB::KerSoftmax<T> {
public:
    using Base = CpuRefB::KerSoftmax<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNSoftmax<T> mSoftmax;
};

extern template class KerSoftmax<float>;
extern template class KerSoftmax<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindSoftmax, KerSoftmax)

} // namespace ArmB
} // namespace dnn
} // namespace kova

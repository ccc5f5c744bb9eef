#pragma once

// ElementWise (Max, Prod, Sum of two or more inputs, optional coefficients
// and fused activation) on NEON for fp32 and fp16 tensors, with no
// fallback: inputs of unequal element counts, unpacked tensors or a
// primitive that refuses fail the run or the compilation. The primitive sees
// flat arrays; a fused PReLU with one slope per channel takes slope i mod
// count for element i, which is the channel's only when the channel axis is
// the innermost non-trivial one (channel-last, or nothing after the channel
// axis): other per-channel slopes are refused at Compile. The fp16 kernel
// needs half-precision arithmetic.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerElementWise : public CpuRefB::KerElementWise<T> {
public:
    using Base = CpuRefB::KerElementWise<T>;

    explicit KerElementWise(ETensorLayoutKind layoutKind = TensorLayoutKindNoLayout) : Base(layoutKind) {}

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNElementWise<T> mPrimitive;
    // Fused PReLU slopes the primitive holds (0 for other kinds).
    int32_t mWeightCount = 0;
};

extern template class KerElementWise<float>;
extern template class KerElementWise<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindElementWise, KerElementWise)

} // namespace ArmB

namespace ArmNCS {
template<typename T>
class KerElementWise : public ArmB::KerElementWise<T> {
public:
    using Base = CpuRefNCS::KerElementWise<T>;
    KerElementWise() : ArmB::KerElementWise<T>(TensorLayoutKindNCS) {}
};
KOVA_ARM_FP_REGISTERER(OperatorKindElementWise, KerElementWise)
} // namespace ArmNCS

namespace ArmNSC {
template<typename T>
class KerElementWise : public ArmB::KerElementWise<T> {
public:
    using Base = CpuRefNSC::KerElementWise<T>;
    KerElementWise() : ArmB::KerElementWise<T>(TensorLayoutKindNSC) {}
};
KOVA_ARM_FP_REGISTERER(OperatorKindElementWise, KerElementWise)
} // namespace ArmNSC

} // namespace dnn
} // namespace kova

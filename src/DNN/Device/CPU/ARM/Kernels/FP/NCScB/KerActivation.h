#pragma once

// Activation of channel-blocked fp32 (blocks of 4) and fp16 (blocks of 8)
// tensors on NEON, with no fallback: the reference blocked kernel's compile
// step reads the activation (and the PReLU slopes), the primitive runs every
// case. Input and output are channel-first blocked with the element type's
// block size and the same N, C and S; PReLU takes one slope or one per
// channel; the fp16 kernel needs half-precision arithmetic. Anything else
// fails the compilation (the primitive would stop the process on it). The
// primitive keeps its own slopes: the reference copy is dropped after
// Compile. f(0) may be non-zero (Sigmoid, Clip above 0, ...): the padding
// lanes of the last block are zeroed after every run.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
class KerActivation : public CpuRefNCScB::KerActivation<T> {
public:
    using Base = CpuRefNCScB::KerActivation<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, when the run's sizes cannot be read or the
    // tensors do not hold the compiled channels in blocks.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNActivation<T, 4> mPrimitive;
    int mInputLayout = 0; // the input operand's layout kind, read at every run
    int mChannels = 0;
};

extern template class KerActivation<float>;
extern template class KerActivation<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindActivation, KerActivation)

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

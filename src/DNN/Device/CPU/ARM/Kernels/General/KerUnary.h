#pragma once

// Unary on NEON, with no fallback: a unary or data kind the primitive does
// not compute fails the run (Not runs on u8; the other kinds on s32, s64,
// fp32, and fp16 where the processor has half-precision arithmetic). On
// channel-blocked tensors the lanes past the real channel count are zeroed
// after the run, so a function that is not 0 at 0 (Exp, Log, Cos, ...) leaves
// no value there for a following blocked kernel to pick up.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"

namespace kova {
namespace dnn {
namespace ArmB {

class KerUnary : public CpuRefB::KerUnary {
public:
    using Base = CpuRefB::KerUnary;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNUnary mPrimitive;
};

KOVA_ARM_GE_REGISTERER(OperatorKindUnary, KerUnary)

} // namespace ArmB
} // namespace dnn
} // namespace kova

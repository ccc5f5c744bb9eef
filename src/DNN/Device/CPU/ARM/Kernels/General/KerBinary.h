#pragma once

// Binary on NEON with the primitive's own broadcasting; a data kind or shape
// the primitive does not compute runs the reference kernel. The second
// operand is input 1 or, for a one-input operator, the base's constant; it
// must have input 0's data kind.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"

namespace kova {
namespace dnn {

// The data kind of a Binary's second operand: input 1's operand, or the
// constant a one-input kernel made from its weight.
int SecondOperandDataKind(const DnnOperator& op, const DnnOperandsRef& operands, const CPUTensor& constant);

namespace ArmB {

class KerBinary : public CpuRefB::KerBinary {
public:
    using Base = CpuRefB::KerBinary;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNBinaryBfr mPrimitive;
};

KOVA_ARM_GE_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace ArmB
} // namespace dnn
} // namespace kova

#pragma once

// Where on NEON: the condition (u8), X and Y broadcast against each other
// and elements moved as bits; what the primitive does not take (more than
// five axes, elements of other sizes) runs the reference kernel.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"
#include "PP/ArmPP/ArmCNN/UArmCNNWhere.h"

namespace kova {
namespace dnn {
namespace ArmB {

class KerWhere : public CpuRefB::KerWhere {
public:
    using Base = CpuRefB::KerWhere;

    // Refuses a condition that is not u8 and X, Y and output of different kinds.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNWhere mPrimitive;
};

KOVA_ARM_GE_REGISTERER(OperatorKindWhere, KerWhere)

} // namespace ArmB
} // namespace dnn
} // namespace kova

#pragma once

// Permute on NEON (copies, transposes and batches of them after merging
// axes); what the primitive does not take runs the reference kernel. Tensors
// that are missing, not dense, or of another data kind or rank fail the run.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPermute.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPermute.h"

namespace kova {
namespace dnn {
namespace ArmB {

class KerPermute : public CpuRefB::KerPermute {
public:
    using Base = CpuRefB::KerPermute;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNPermute mPrimitive;
};

KOVA_ARM_GE_REGISTERER(OperatorKindPermute, KerPermute)

} // namespace ArmB
} // namespace dnn
} // namespace kova

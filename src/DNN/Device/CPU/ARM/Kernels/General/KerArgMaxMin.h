#pragma once

// ArgMaxMin on NEON for fp32 and fp16 inputs; every other input data kind,
// and anything the primitive refuses, runs the reference kernel.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerArgMaxMin.h"
#include "PP/ArmPP/ArmCNN/UArmCNNArgMaxMin.h"

namespace kova {
namespace dnn {
namespace ArmB {

class KerArgMaxMin : public CpuRefB::KerArgMaxMin {
public:
    using Base = CpuRefB::KerArgMaxMin;

    // Refuses an axis outside [-rank, rank) of the input's compile-time rank.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNArgMaxMin mPrimitive;
    int32_t mAxis = 0;
};

KOVA_ARM_GE_REGISTERER(OperatorKindArgMaxMin, KerArgMaxMin)

} // namespace ArmB
} // namespace dnn
} // namespace kova

#pragma once

// Concat: two or three inputs of one slice each along the axis, of at most
// eight bytes per slice, are interleaved on NEON; every other concatenation
// runs the reference kernel.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"

namespace kova {
namespace dnn {
namespace ArmB {

class KerConcat : public CpuRefB::KerConcat {
public:
    using Base = CpuRefB::KerConcat;

    // Refuses an axis outside [-rank, rank) of input 0's compile-time rank.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    int32_t mAxis = 0;
};

KOVA_ARM_GE_REGISTERER(OperatorKindConcat, KerConcat)

} // namespace ArmB
} // namespace dnn
} // namespace kova

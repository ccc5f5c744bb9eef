#pragma once

// The channel-blocked Binary on NEON, with no fallback: both operands of one
// rank (4 to 6) and data kind, a channel count of 1 broadcasting over every
// lane; what the primitive does not compute fails the run. The lanes past
// the output's real channel count are zeroed after the run (0 / 0 or Log-like
// results there would reach the next blocked convolution).

#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerBinary.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

class KerBinary : public CpuRefNCScB::KerBinary {
public:
    using Base = CpuRefNCScB::KerBinary;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNBinaryLayout<4> mPrimitive;
};

KOVA_ARM_GE_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

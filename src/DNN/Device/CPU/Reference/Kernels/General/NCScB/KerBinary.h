#pragma once

// The channel-blocked Binary: both operands in NCScB with the same block
// size (a channel count of 1 broadcasts). A one-input operator's weight is
// re-laid into NCScB once, into a buffer of the kernel's own; a scalar weight
// broadcasts over every axis.

#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "DNN/Reference/URefCnnBinary_NCScBa.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerBinary : public CpuRefB::KerBinaryBase<uref::RefCnnBinary<7>> {
protected:
    // The weight re-laid into NCScB.
    bool MakeConstant(const DnnReadWriteOperand& input) override;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

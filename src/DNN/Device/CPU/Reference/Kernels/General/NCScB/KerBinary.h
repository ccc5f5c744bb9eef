#pragma once

// The channel-blocked Binary: both operands in NCScB with the same block
// size (a channel count of 1 broadcasts). A one-input operator's weight is
// re-laid into NCScB once, into a buffer of the kernel's own; a scalar weight
// broadcasts over every axis.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBinary_NCScBa.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerBinary : public DnnKernel<OperatorKindBinary, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    const CPUTensor& Constant() const { return mConstant; }

protected:
    uref::RefCnnBinary<7> mBinary;
    CPUTensor mConstant; // the re-laid second operand of a one-input operator
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

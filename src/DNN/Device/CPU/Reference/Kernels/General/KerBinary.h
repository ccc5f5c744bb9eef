#pragma once

// Binary: one element-wise operation of two operands with broadcasting. The
// second operand is input 1 or, for a one-input operator, weight 0 loaded
// once in input 0's data kind (shared when it has that kind, converted
// between the float kinds otherwise). The channel-blocked kernel re-lays that
// constant into the blocked layout when it compiles.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBinary_a.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerBinary : public DnnKernel<OperatorKindBinary, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    const CPUTensor& Constant() const { return mConstant; }

protected:
    uref::RefCnnBinary<0> mBinary;
    CPUTensor mConstant; // the second operand of a one-input operator
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

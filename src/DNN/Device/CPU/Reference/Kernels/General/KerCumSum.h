#pragma once

// CumSum: running sums along an axis (inclusive or exclusive, forward or
// reversed). The axis is the record's or the first value of an s32/s64
// second input, read again on every run.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnCumSum.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerCumSum : public DnnKernel<OperatorKindCumSum, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnCumSum<0> mCumSum;
    int mAxis = 0;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindCumSum, KerCumSum)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

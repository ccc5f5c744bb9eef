#pragma once

// Slice: a strided sub-tensor of input 0. Starts, ends, axes and steps come
// from the operator's record or, as its flags say, from run-time inputs (in
// that order from input 1 on, read again on every run: rank-1 s64 or s32
// tensors of at most 8 values). An output without memory (an empty slice)
// is done without work.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/GraphOps/OpSlice.h"
#include "DNN/Reference/URefCnnSlice.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerSlice : public DnnKernel<OperatorKindSlice, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnSlice<0> mSlice;
    SliceParamsArray mStarts;
    SliceParamsArray mEnds;
    SliceParamsArray mAxes;
    SliceParamsArray mSteps;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindSlice, KerSlice)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// ReLayout: moves a tensor between two logical layouts (NCHW -> NHWC, ...) by
// an axis permutation, converting fp32 <-> fp16 on the way when the output's
// data kind asks for it. A same-layout pair, or one whose side is NoLayout,
// copies in place order. Other data-kind changes (the int8 quantise steps)
// belong to other back ends: Compile refuses them.

#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerReLayout : public DnnKernel<OperatorKindReLayout, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    DnnPhyscLayout mInLayout;
    DnnPhyscLayout mOutLayout;
    std::vector<int> mAxes; // output axis j takes input axis mAxes[j]; empty: no permutation exists
    int mInDataKind = 0;
    int mOutDataKind = 0;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindReLayout, KerReLayout)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

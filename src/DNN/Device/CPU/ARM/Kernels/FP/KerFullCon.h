#pragma once

// FullyConnected on the library's GEMM, with no fallback: the input split at
// `axis` into M rows of numInputs values, times the numInputs x numOutputs
// weight, plus the bias, the fused activation inside the GEMM. The GEMM is
// made once at Compile; the kernel then drops its weight, bias and slope
// copies (fp32 weight: when the GEMM said it no longer reads it). An axis
// outside [-rank, rank) and a weight or bias of another size than the
// operator's counts fail Compile; a run whose input does not split into rows
// of numInputs values, or whose output is not M x numOutputs, fails.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmGemmCalls.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFullCon.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerFullCon : public CpuRefB::KerFullCon<T> {
public:
    using Base = CpuRefB::KerFullCon<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    // Whether the kernel still holds its weight copy.
    bool HoldsWeight() const { return this->mWeight.IsCreated(); }

protected:
    ArmGemm<T> mGemm;
    int mAxisIndex = 0; // the split axis in [0, rank)
};

extern template class KerFullCon<float>;
extern template class KerFullCon<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindFullyConnected, KerFullCon)

} // namespace ArmB
} // namespace dnn
} // namespace kova

#pragma once

// MatMul on the library's GEMM, with no fallback: the batched product of
// numpy.matmul (sizes by CalcMatMulSizes, batches paired as
// ForEachMatMulBatch pairs them), the fused activation inside the GEMM.
//
// A constant B is packed once at Compile, one GEMM per B matrix, and the
// kernel then drops its copy of B (fp32: when every GEMM said it no longer
// reads it). A run-time B is multiplied by GEMMs created at every Execute
// from the current data; their list lives in the workspace's kernel data
// (one per workspace, so executions of one compilation run side by side),
// emptied by every Reshape. With one B matrix all A matrices go through one
// GEMM as one tall matrix, threaded inside the GEMM; with several, one
// single-threaded GEMM per B matrix, the B matrices spread over the threads.
// Products with nothing to compute (M, N or the batch 0) succeed untouched.

#include <vector>

#include "Foundation/KvSmartPointer.h"

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmGemmCalls.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFullCon.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerMatMul : public CpuRefB::KerMatMul<T> {
public:
    using Base = CpuRefB::KerMatMul<T>;
    // What a workspace's kernel data holds under the operator index when B is
    // a run-time input: the run's GEMMs (copies of the entry share them).
    using RunTimeGemms = KvSmartPointer::SharedPtr<std::vector<ArmGemm<T>>>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Reshape(DnnWorkspace& workspace) const override;
    bool Execute(DnnWorkspace& workspace) const override;

    // Whether the kernel still holds its copy of a constant B, and how many
    // GEMMs Compile prepared from it.
    bool HoldsConstantB() const { return this->mB.IsCreated(); }
    size_t PreparedGemmCount() const { return mGemmsPrepared ? mGemms.size() : 0; }

protected:
    std::vector<ArmGemm<T>> mGemms; // one per B matrix of a constant B
    int32_t mExact = 1;
    bool mGemmsPrepared = false;
    TensorShape mBShape; // the constant B's shape, kept when its data goes
};

extern template class KerMatMul<float>;
extern template class KerMatMul<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindMatMul, KerMatMul)

} // namespace ArmB
} // namespace dnn
} // namespace kova

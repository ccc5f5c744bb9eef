#pragma once

// MatMul on the library's GEMM, with no fallback: the batched product of
// numpy.matmul (sizes by CalcMatMulSizes, batches paired as
// ForEachMatMulBatch pairs them), the fused activation inside the GEMM.
//
// A constant B is packed once at Compile, one GEMM per B matrix, and the
// kernel then drops its copy of B (fp32: when every GEMM said it no longer
// reads it). A run-time B is multiplied by GEMMs created on the first run
// after a Reshape; every later run gives them the run's B matrices in the
// buffers they have, so a steady run allocates nothing. What a workspace
// keeps between runs (those GEMMs, and with several B matrices the pairing
// of output matrices with A and B matrices) lives in its kernel data, one
// state per workspace so that executions of one compilation run side by
// side; every Reshape replaces it with an empty one. With one B matrix all A
// matrices go through one GEMM as one tall matrix, threaded inside the GEMM;
// with several, one single-threaded GEMM per B matrix, the B matrices spread
// over the threads. Products with nothing to compute (M, N or the batch 0)
// succeed untouched.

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
    // What a workspace keeps for the kernel between runs, made for the
    // operand shapes `a` and `b`.
    struct RunState {
        TensorShape a, b;
        bool made = false;
        // A run-time B: one GEMM per B matrix, created on the first run
        // (one thread: GEMM 0 takes each B matrix in turn).
        std::vector<ArmGemm<T>> gemms;
        // Several B matrices: output matrix i pairs A matrix pairA[i] with B
        // matrix pairB[i]; B matrix j serves the output matrices
        // order[start[j]] ... order[start[j + 1] - 1], in increasing order.
        std::vector<int64_t> pairA, pairB;
        std::vector<int> start, order;
    };
    // The workspace's kernel data under the operator index holds one (copies
    // of the entry share it): for a run-time B from the first Reshape on, for
    // a constant B with several B matrices from the first run on.
    using RunStatePtr = KvSmartPointer::SharedPtr<RunState>;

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

#pragma once

// What the matrix-product kernels (MatMul, FullyConnected) share: the fused
// activation in the form the GEMM front ends take it, one creation and one
// run call over both element types, and the observer through which tests see
// every GEMM those kernels create and run.

#include <cstdint>

#include "DNN/KvDnnKernel.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
using ArmGemm = uarm::ArmBLASGEMM<T, T>;

// The fused activation as every GEMM receives it: kind, alpha, beta and, for
// PReLU, the slopes (count and data; the data stays the caller's).
template<typename T>
struct GemmActivation {
    int kind = 0;
    float alpha = 0.0f;
    float beta = 0.0f;
    int weightCount = 0;
    const T* weights = nullptr;
};

// From a reference kernel's activation object (kind 0 when nothing is fused).
// A PReLU slope tensor of rank 0 counts one value; no data below one value.
template<typename T>
GemmActivation<T> GemmActivationOf(const uref::RefCnnActivation<T>& activation, bool fused);

// One GEMM as it is created: its index in the kernel's list, the planning
// row count, the sizes, which B matrix it holds, whether it was made with a
// single-threaded context, and the activation weights it received. A GEMM
// given another B matrix in the buffers it has (ReplaceArmGemmB) is reported
// the same way with `replaced` set.
struct GemmCreation {
    int gemm = 0;
    int typicalM = 0;
    int n = 0;
    int k = 0;
    int64_t bMatrix = 0;
    bool singleThreaded = false;
    bool replaced = false;
    int actWeightCount = 0;
    const void* actWeights = nullptr;
};

// One GEMM run: the GEMM's index, the rows, and the A, B and output matrices.
struct GemmCall {
    int gemm = 0;
    int rows = 0;
    int64_t aMatrix = 0;
    int64_t bMatrix = 0;
    int64_t cMatrix = 0;
};

// Sees the GEMMs of the matrix-product kernels of the whole process (their
// parallel work items run on worker threads), one observer at a time.
// Callbacks come from any thread at once. OnExecute returning false makes
// that run fail as if the GEMM had failed; the GEMM then does not run.
class ArmGemmObserver {
public:
    virtual ~ArmGemmObserver() = default;
    virtual void OnCreate(const DnnKernelBase& kernel, const GemmCreation& creation) {}
    virtual bool OnExecute(const DnnKernelBase& kernel, const GemmCall& call) { return true; }
};

// Installs an observer for its lifetime (the previous one comes back after).
class ArmGemmObserverScope {
public:
    explicit ArmGemmObserverScope(ArmGemmObserver& observer);
    ~ArmGemmObserverScope();
    ArmGemmObserverScope(const ArmGemmObserverScope&) = delete;
    ArmGemmObserverScope& operator=(const ArmGemmObserverScope&) = delete;

private:
    ArmGemmObserver* mpPrevious;
};

// The creation context of GEMMs made while the kernel runs: the kernel's
// compile-time context (configuration, forced feature bits) over the run's
// scratch allocators.
uarm::CreationContext RunTimeCreationContext(const DnnKernelBase& kernel,
                                             const KvMemory::MtWorkspaceAllocator& allocators);

// Creates `gemm` over B (`creation.k` rows of `creation.n` values, ldb n)
// with `creation.typicalM` as planning hint; `bReleasable` comes back true
// when the GEMM no longer reads the caller's B (always for half precision).
// False, before the front end is called, where the front end would stop the
// process: a PReLU without exactly one slope or one per column, a half-
// precision GEMM on a context without half-precision arithmetic.
bool CreateArmGemm(const DnnKernelBase& kernel, ArmGemm<float>& gemm, uarm::CreationContext& context,
                   const GemmCreation& creation, const float* b, bool& bReleasable, bool hasBias, const float* bias,
                   const GemmActivation<float>& activation, int exact);
bool CreateArmGemm(const DnnKernelBase& kernel, ArmGemm<KvFloat::Float16>& gemm, uarm::CreationContext& context,
                   const GemmCreation& creation, const KvFloat::Float16* b, bool& bReleasable, bool hasBias,
                   const KvFloat::Float16* bias, const GemmActivation<KvFloat::Float16>& activation, int exact);

// Gives `gemm`, made by CreateArmGemm with `creation`'s sizes, another B
// (`creation.k` rows of `creation.n` values, ldb n), nothing allocated; its
// activation and bias stay. False for an empty GEMM.
bool ReplaceArmGemmB(const DnnKernelBase& kernel, ArmGemm<float>& gemm, uarm::ExecutionContext& context,
                     const GemmCreation& creation, const float* b);
bool ReplaceArmGemmB(const DnnKernelBase& kernel, ArmGemm<KvFloat::Float16>& gemm, uarm::ExecutionContext& context,
                     const GemmCreation& creation, const KvFloat::Float16* b);

// Runs `call.rows` rows of `gemm` (lda K, ldc N as the caller gives them).
template<typename T>
bool RunArmGemm(const DnnKernelBase& kernel, const ArmGemm<T>& gemm, uarm::ExecutionContext& context,
                const GemmCall& call, const T* a, int lda, T* c, int ldc);

extern template GemmActivation<float> GemmActivationOf(const uref::RefCnnActivation<float>&, bool);
extern template GemmActivation<KvFloat::Float16> GemmActivationOf(const uref::RefCnnActivation<KvFloat::Float16>&,
                                                                  bool);
extern template bool RunArmGemm(const DnnKernelBase&, const ArmGemm<float>&, uarm::ExecutionContext&,
                                const GemmCall&, const float*, int, float*, int);
extern template bool RunArmGemm(const DnnKernelBase&, const ArmGemm<KvFloat::Float16>&, uarm::ExecutionContext&,
                                const GemmCall&, const KvFloat::Float16*, int, KvFloat::Float16*, int);

} // namespace ArmB
} // namespace dnn
} // namespace kova

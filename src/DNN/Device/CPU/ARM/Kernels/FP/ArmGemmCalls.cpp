/*
 * Wraps ArmBLAS GEMM creation, B replacement and execution for both element types, and reports
 * each of these to one process-wide observer pointer. A creation first refuses what the front end
 * would abort on, then tells the observer, then creates. A run asks the observer first, and the
 * observer may stop it. ArmGemmObserverScope swaps the atomic pointer in and puts the previous
 * observer back when it ends, so scopes should end in reverse order. GemmActivationOf turns a
 * reference activation into the form CreateArmGemm takes.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmGemmCalls.h"

#include <atomic>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

namespace kova {
namespace dnn {
namespace ArmB {

namespace {

// Atomic because worker threads load it while a scope may store it. The acquire loads pair with
// the scope's release store and exchange, so an observer installed before a run is seen fully
// built.
std::atomic<ArmGemmObserver*> gpGemmObserver{nullptr};

// The slope count and data are taken from the activation actually handed to the front end,
// overriding whatever the caller put in `creation`. Replacements pass 0 and null because they
// carry no activation.
void NoteCreation(const DnnKernelBase& kernel, const GemmCreation& creation, int actWeightCount,
                  const void* actWeights) {
    ArmGemmObserver* observer = gpGemmObserver.load(std::memory_order_acquire);
    if (observer == nullptr) return;
    GemmCreation seen = creation;
    seen.actWeightCount = actWeightCount;
    seen.actWeights = actWeights;
    observer->OnCreate(kernel, seen);
}

// The GEMM front ends stop the process on a PReLU whose slope count is
// neither 1 nor the column count, and read a slope that is not there.
template<typename T>
bool ActivationFits(const GemmActivation<T>& activation, int n) {
    // Example with n = 16 columns: a slope count of 1 or 16 fits and 4 does not. Null data fails
    // even with a count of 1.
    if (activation.kind != ActivationKindPReLU) return true;
    return activation.weights != nullptr && (activation.weightCount == 1 || activation.weightCount == n);
}

} // namespace

// The exchange returns the observer that was installed until now in the same atomic step, and the
// destructor puts it back.
ArmGemmObserverScope::ArmGemmObserverScope(ArmGemmObserver& observer)
    : mpPrevious(gpGemmObserver.exchange(&observer, std::memory_order_acq_rel)) {}

ArmGemmObserverScope::~ArmGemmObserverScope() {
    gpGemmObserver.store(mpPrevious, std::memory_order_release);
}

// The kernel's compile-time context is copied and only its workspace allocator is replaced. GEMMs
// made during a run keep the kernel's configuration but take scratch memory from the run.
uarm::CreationContext RunTimeCreationContext(const DnnKernelBase& kernel,
                                             const KvMemory::MtWorkspaceAllocator& allocators) {
    // GetCreationContext only reads the kernel.
    uarm::CreationContext context = uarm::GetCreationContext(const_cast<DnnKernelBase&>(kernel));
    context.mWsAllocator = allocators;
    return context;
}

template<typename T>
GemmActivation<T> GemmActivationOf(const uref::RefCnnActivation<T>& activation, bool fused) {
    GemmActivation<T> out;
    // Unfused gives the default: kind 0, no slopes.
    if (!fused) return out;
    const uref::RefCnnActivationParams& params = activation.GetParams();
    out.kind = params.kind;
    out.alpha = params.alpha;
    out.beta = params.beta;
    if (params.kind == ActivationKindPReLU) {
        int count = 0;
        const T* weights = activation.GetWeightPtr(count);
        out.weightCount = count;
        // A zero count leaves the data null even if the pointer is set. ActivationFits then
        // refuses such a PReLU.
        out.weights = count > 0 ? weights : nullptr;
    }
    return out;
}

bool CreateArmGemm(const DnnKernelBase& kernel, ArmGemm<float>& gemm, uarm::CreationContext& context,
                   const GemmCreation& creation, const float* b, bool& bReleasable, bool hasBias, const float* bias,
                   const GemmActivation<float>& activation, int exact) {
    // Cleared first so that every early false return leaves it false.
    bReleasable = false;
    if (!ActivationFits(activation, creation.n)) return false;
    NoteCreation(kernel, creation, activation.weightCount, activation.weights);
    bool bCopied = false;
    const bool created = gemm.Create(context, creation.typicalM, creation.n, creation.k, false, false, b, creation.n,
                                     bCopied, hasBias, bias, activation.kind, activation.alpha, activation.beta,
                                     activation.weightCount, activation.weights, exact);
    // For fp32 the caller may release B only when the front end reports it copied B. Otherwise B
    // must outlive `gemm`.
    bReleasable = created && bCopied;
    return created;
}

bool CreateArmGemm(const DnnKernelBase& kernel, ArmGemm<KvFloat::Float16>& gemm, uarm::CreationContext& context,
                   const GemmCreation& creation, const KvFloat::Float16* b, bool& bReleasable, bool hasBias,
                   const KvFloat::Float16* bias, const GemmActivation<KvFloat::Float16>& activation, int exact) {
    bReleasable = false;
    // Half precision is checked against the context's CPU feature bits before anything else, so no
    // observer sees a refused fp16 creation.
    if ((context.mDeviceConfig.mCpuFeatures & uarm::CPUFeatureFP16) == 0) return false;
    if (!ActivationFits(activation, creation.n)) return false;
    NoteCreation(kernel, creation, activation.weightCount, activation.weights);
    const bool created = gemm.Create(context, creation.typicalM, creation.n, creation.k, b, creation.n, hasBias, bias,
                                     activation.kind, KvFloat::Float16(activation.alpha),
                                     KvFloat::Float16(activation.beta), activation.weightCount, activation.weights,
                                     exact);
    // A created fp16 GEMM never reads the caller's B again.
    bReleasable = created;
    return created;
}

bool ReplaceArmGemmB(const DnnKernelBase& kernel, ArmGemm<float>& gemm, uarm::ExecutionContext&,
                     const GemmCreation& creation, const float* b) {
    GemmCreation replaced = creation;
    replaced.replaced = true;
    NoteCreation(kernel, replaced, 0, nullptr);
    // The leading dimension of B is the column count n, as at creation.
    return gemm.ReplaceB(b, creation.n);
}

bool ReplaceArmGemmB(const DnnKernelBase& kernel, ArmGemm<KvFloat::Float16>& gemm, uarm::ExecutionContext& context,
                     const GemmCreation& creation, const KvFloat::Float16* b) {
    GemmCreation replaced = creation;
    replaced.replaced = true;
    NoteCreation(kernel, replaced, 0, nullptr);
    return gemm.ReplaceB(context, b, creation.n);
}

template<typename T>
bool RunArmGemm(const DnnKernelBase& kernel, const ArmGemm<T>& gemm, uarm::ExecutionContext& context,
                const GemmCall& call, const T* a, int lda, T* c, int ldc) {
    ArmGemmObserver* observer = gpGemmObserver.load(std::memory_order_acquire);
    // The observer is asked before the created check, so it sees calls on uncreated GEMMs too. A
    // refusal returns false without running.
    if (observer != nullptr && !observer->OnExecute(kernel, call)) return false;
    // An uncreated GEMM fails instead of executing.
    return gemm.IsCreated() && gemm.Execute(context, call.rows, a, lda, c, ldc);
}

// Explicit instantiations matching the extern declarations in the header.
template GemmActivation<float> GemmActivationOf(const uref::RefCnnActivation<float>&, bool);
template GemmActivation<KvFloat::Float16> GemmActivationOf(const uref::RefCnnActivation<KvFloat::Float16>&, bool);
template bool RunArmGemm(const DnnKernelBase&, const ArmGemm<float>&, uarm::ExecutionContext&, const GemmCall&,
                         const float*, int, float*, int);
template bool RunArmGemm(const DnnKernelBase&, const ArmGemm<KvFloat::Float16>&, uarm::ExecutionContext&,
                         const GemmCall&, const KvFloat::Float16*, int, KvFloat::Float16*, int);

} // namespace ArmB
} // namespace dnn
} // namespace kova

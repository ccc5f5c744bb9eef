#include "DNN/Device/CPU/ARM/Kernels/FP/KerMatMul.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "DNN/DnnMatMulSizes.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvSmartPointer.h"

namespace kova {
namespace dnn {
namespace ArmB {

namespace {

int ClampToInt(int64_t value) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(value, 1), INT_MAX));
}

} // namespace

template<typename T>
bool KerMatMul<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpMatMulParams& p = op.params.MatMulParams;
    const bool dynamicA = p.dynamicA != 0;
    const bool dynamicB = p.dynamicB != 0;
    const size_t inputCount = size_t(dynamicA) + size_t(dynamicB);
    // A fused PReLU's slope is the weight after the constant operands.
    const size_t slopeCount = p.activation.activationKind == ActivationKindPReLU ? 1 : 0;
    if (op.inputs.size() != inputCount || op.weights.size() != 2 - inputCount + slopeCount) return false;

    size_t nextInput = 0, nextWeight = 0;
    const auto operand = [&](bool dynamic) -> const DnnTensorParams& {
        return dynamic ? operands.RWOperand(op.inputs[nextInput++]).tensorParams
                       : operands.ROOperand(op.weights[nextWeight++]).tensorParams;
    };
    const DnnTensorParams& a = operand(dynamicA);
    const DnnTensorParams& b = operand(dynamicB);
    if (a.IsEmpty() || b.IsEmpty()) return false;
    DnnSizeLimitedArray<int, 8> outShape;
    int batchA, batchB, batch, M, N, K;
    if (!CalcMatMulSizes(outShape, batchA, batchB, batch, M, N, K, a.logicShape, b.logicShape)) return false;
    this->mThreadCount = ThreadsForOperatorWork(*this, operands, 2.0 * batch * M * double(N) * K);

    mExact = IsExactMath(options) ? 1 : 0;
    mGemmsPrepared = false;
    mGemms.clear();
    if (dynamicB) return true; // the GEMMs are made at every run, from the run's B

    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, this->ThreadCount()));
    const GemmActivation<T> activation = GemmActivationOf(this->mActivation, this->mHasActivation);
    const T* data = this->mB.template DataAs<const T>();
    bool releasable = true;
    mGemms.resize(static_cast<size_t>(batchB));
    if (batchB == 1) {
        GemmCreation creation;
        creation.typicalM = ClampToInt(batch == batchA ? int64_t(M) * batchA : int64_t(M));
        creation.n = N;
        creation.k = K;
        bool released = false;
        if (!CreateArmGemm(*this, mGemms[0], context, creation, data, released, false, nullptr, activation, mExact)) {
            return false;
        }
        releasable = released;
    } else if (batchB > 1) {
        std::vector<uarm::CreationContext> single = context.AsSingleThreadedContexts();
        if (single.empty()) return false;
        for (int j = 0; j < batchB; ++j) {
            GemmCreation creation;
            creation.gemm = j;
            creation.typicalM = ClampToInt(M);
            creation.n = N;
            creation.k = K;
            creation.bMatrix = j;
            creation.singleThreaded = true;
            bool released = false;
            if (!CreateArmGemm(*this, mGemms[size_t(j)], single[0], creation, data + int64_t(j) * K * N, released,
                               false, nullptr, activation, mExact)) {
                return false;
            }
            releasable = releasable && released;
        }
    }
    mBShape = this->mB.Shape();
    if (releasable) this->mB.Destroy();
    this->mActivation.Destroy(); // the GEMMs copied the slopes; the kind stays
    mGemmsPrepared = true;
    return true;
}

template<typename T>
bool KerMatMul<T>::Reshape(DnnWorkspace& workspace) const {
    if (mGemmsPrepared) return true;
    KvAny::Any& entry = workspace.KernelData()[this->OpIndex()];
    RunStatePtr* state = entry.Get<RunStatePtr>();
    if (state == nullptr) state = entry.Emplace<RunStatePtr>();
    if (state == nullptr) return false;
    // A new state: the GEMMs of the previous shapes go with the old one.
    *state = KvSmartPointer::MakeShared<RunState>();
    return state->Get() != nullptr;
}

namespace {

// Makes `state` fit operands of shapes `a` and `b` (the sizes CalcMatMulSizes
// gave for them): its GEMMs dropped and, with a run-time B, `batchB` empty
// ones in their place; with several B matrices, the pairing. Nothing when it
// was made for these shapes already (every steady run).
template<typename State, typename Shape>
void FitRunState(State& state, const Shape& a, const Shape& b, const Shape& outShape, int batch, int batchB,
                 bool runTimeB) {
    if (state.made && state.a == a && state.b == b) return;
    state.a = a;
    state.b = b;
    state.gemms.clear();
    if (runTimeB) state.gemms.resize(size_t(batchB));
    state.made = true;
    if (batchB <= 1) return;
    state.pairA.assign(size_t(batch), 0);
    state.pairB.assign(size_t(batch), 0);
    ForEachMatMulBatch(outShape, a, b, batch, [&](int i, int64_t matA, int64_t matB) {
        state.pairA[size_t(i)] = matA;
        state.pairB[size_t(i)] = matB;
        return true;
    });
    state.start.assign(size_t(batchB) + 1, 0);
    state.order.assign(size_t(batch), 0);
    for (int i = 0; i < batch; ++i) ++state.start[size_t(state.pairB[size_t(i)]) + 1];
    for (int j = 0; j < batchB; ++j) state.start[size_t(j) + 1] += state.start[size_t(j)];
    std::vector<int> fill(state.start.begin(), state.start.end() - 1);
    for (int i = 0; i < batch; ++i) state.order[size_t(fill[size_t(state.pairB[size_t(i)])]++)] = i;
}

} // namespace

template<typename T>
bool KerMatMul<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const DnnOpMatMulParams& p = op.params.MatMulParams;
    size_t nextInput = 0;
    const auto operand = [&](bool dynamic, const CPUTensor& constant) -> const CPUTensor& {
        return dynamic ? workspace.CpuTensorB(op.inputs[nextInput++]) : constant;
    };
    const CPUTensor& a = operand(p.dynamicA != 0, this->mA);
    const CPUTensor& b = operand(p.dynamicB != 0, this->mB);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // A constant B may be gone (its GEMMs hold it); its shape stays.
    const TensorShape& bShape = mGemmsPrepared ? mBShape : b.Shape();

    TensorShape outShape;
    int batchA, batchB, batch, M, N, K;
    if (!CalcMatMulSizes(outShape, batchA, batchB, batch, M, N, K, a.Shape(), bShape)) {
        return NotePrimitive(*this, false);
    }
    if (out.ElementCount() != int64_t(batch) * M * N) return NotePrimitive(*this, false);
    // Nothing to compute: an empty batch passes the size rule only with M or
    // N 0, and so does an empty output matrix.
    if (batch == 0 || M == 0 || N == 0) return NotePrimitive(*this, true);
    KV_CHECK(a.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(mGemmsPrepared || b.IsFullyPacked());
    if (mGemmsPrepared && mGemms.size() != size_t(batchB)) return NotePrimitive(*this, false);

    // The workspace's state: Reshape makes it for a run-time B; several
    // constant B matrices make theirs here.
    RunState* state = nullptr;
    if (!mGemmsPrepared || batchB > 1) {
        auto entry = workspace.KernelData().find(this->OpIndex());
        RunStatePtr* kept = entry != workspace.KernelData().end() ? entry->second.template Get<RunStatePtr>() : nullptr;
        if (kept == nullptr && mGemmsPrepared) {
            kept = workspace.KernelData()[this->OpIndex()].template Emplace<RunStatePtr>(
                KvSmartPointer::MakeShared<RunState>());
        }
        if (kept == nullptr || kept->Get() == nullptr) return NotePrimitive(*this, false);
        state = kept->Get();
        FitRunState(*state, a.Shape(), bShape, outShape, batch, batchB, !mGemmsPrepared);
    }

    const T* pA = a.template DataAs<const T>();
    const T* pB = mGemmsPrepared ? nullptr : b.template DataAs<const T>();
    T* pC = out.template DataAs<T>();
    const int threads = std::max(1, this->ThreadCount());
    const KvMemory::MtWorkspaceAllocator allocators = workspace.CpuTempAllocator().GrownTo(threads);
    uarm::CreationContext creation = RunTimeCreationContext(*this, allocators);
    uarm::ExecutionContext execution;
    execution.mWsAllocator = allocators;
    const GemmActivation<T> activation = GemmActivationOf(this->mActivation, this->mHasActivation);
    // Run-time GEMM `slot` over B matrix j: created with `context` on the
    // first run of the state, given B matrix j in its own buffers after.
    const auto takeB = [&](int slot, int64_t j, uarm::CreationContext& context, uarm::ExecutionContext& run,
                           bool singleThreaded) {
        GemmCreation what;
        what.gemm = slot;
        what.typicalM = M;
        what.n = N;
        what.k = K;
        what.bMatrix = j;
        what.singleThreaded = singleThreaded;
        ArmGemm<T>& gemm = state->gemms[size_t(slot)];
        if (gemm.IsCreated()) return ReplaceArmGemmB(*this, gemm, run, what, pB + j * K * N);
        bool released = false;
        return CreateArmGemm(*this, gemm, context, what, pB + j * K * N, released, false, nullptr, activation, mExact);
    };

    if (batchB == 1) {
        // Every A matrix against the one B: one tall product.
        const int numC = batch, numA = batchA;
        KV_CHECK(numC == numA);
        if (!mGemmsPrepared && !takeB(0, 0, creation, execution, false)) return NotePrimitive(*this, false);
        const int64_t rows = int64_t(M) * batch;
        if (rows > INT_MAX) return NotePrimitive(*this, false);
        GemmCall call;
        call.rows = static_cast<int>(rows);
        const ArmGemm<T>& gemm = mGemmsPrepared ? mGemms[0] : state->gemms[0];
        return NotePrimitive(*this, RunArmGemm(*this, gemm, execution, call, pA, K, pC, N));
    }

    // Several B matrices: output matrix i pairs A matrix pairA[i] with B
    // matrix pairB[i] as numpy.matmul does.
    const int workers = std::min(threads, allocators.GetMaxThreadCount());
    if (workers < 1) return NotePrimitive(*this, false);
    const auto runOne = [&](const ArmGemm<T>& gemm, int slot, int i, uarm::ExecutionContext& context) {
        GemmCall call;
        call.gemm = slot;
        call.rows = M;
        call.aMatrix = state->pairA[size_t(i)];
        call.bMatrix = state->pairB[size_t(i)];
        call.cMatrix = i;
        return RunArmGemm(*this, gemm, context, call, pA + call.aMatrix * M * K, K, pC + int64_t(i) * M * N, N);
    };

    if (threads == 1) {
        uarm::CreationContext singleCreation = creation.SingleThreaded(0);
        uarm::ExecutionContext singleExecution = execution.SingleThreaded(0);
        int64_t held = -1; // the B matrix run-time GEMM 0 holds in this run
        for (int i = 0; i < batch; ++i) {
            const int64_t j = state->pairB[size_t(i)];
            if (!mGemmsPrepared && held != j) {
                if (!takeB(0, j, singleCreation, singleExecution, true)) return NotePrimitive(*this, false);
                held = j;
            }
            const int slot = mGemmsPrepared ? int(j) : 0;
            const ArmGemm<T>& gemm = mGemmsPrepared ? mGemms[size_t(j)] : state->gemms[0];
            if (!runOne(gemm, slot, i, singleExecution)) return NotePrimitive(*this, false);
        }
        return NotePrimitive(*this, true);
    }

    // One work item per B matrix, over the output matrices it serves (in
    // increasing order); each item's GEMM and outputs are its own.
    std::atomic<int> computed{0};
    KvParallel::ParallelFor(workers, KvParallel::SchedulingKindGrain, 0, 0, batchB, 1, [&](int j) {
        const int t = std::max(0, *KvParallel::impl::ParallelThreadID());
        uarm::ExecutionContext single = execution.SingleThreaded(t);
        if (!mGemmsPrepared) {
            uarm::CreationContext singleCreation = creation.SingleThreaded(t);
            if (!takeB(j, j, singleCreation, single, true)) return;
        }
        const ArmGemm<T>& gemm = mGemmsPrepared ? mGemms[size_t(j)] : state->gemms[size_t(j)];
        for (int s = state->start[size_t(j)]; s < state->start[size_t(j) + 1]; ++s) {
            if (runOne(gemm, j, state->order[size_t(s)], single)) computed.fetch_add(1, std::memory_order_relaxed);
        }
    });
    return NotePrimitive(*this, computed.load() == batch);
}

template class KerMatMul<float>;
template class KerMatMul<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova

/*
 * Holds the fp32 LSTM implementation's setup and run, and the fp16 front that wraps it. Initialize
 * packs W and R, splits the peepholes per gate, builds one input-projection GEMM that carries the
 * summed bias and one recurrence GEMM per direction, and picks the routine each direction runs.
 * Execute projects every time step's input at once into a gates buffer. It then runs each
 * direction's recurrence through mSingleDirection on double-buffered h and c states, both
 * directions in parallel when threads allow. The fp16 Create and Execute widen their inputs to
 * fp32, call this implementation, and narrow Y, Y_h and Y_c back.
 */
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"

#include <algorithm>
#include <atomic>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/LSTM.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/RNNCellSetup.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmRNNLSTM::Initialize(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                                const float* alphas, const float* betas, const float* W, const float* R,
                                const float* bias, const float* peephole, int exact) {
    // A configured thread count of 0 still counts as one thread.
    mThreadCount = static_cast<int32_t>(std::max<uint32_t>(context.mDeviceConfig.mThreadCount, 1u));
    const int D = mDirection == 2 ? 2 : 1;
    mNumDirections = D;
    const int H = mHiddenSize, I = mInputSize, H4 = 4 * H;

    // Rejecting an activation kind here returns before any weights are packed.
    if (!ImplArmRNNAcceptKinds("LSTM", activationKinds, 3 * D, mActivationKinds)) return false;
    ImplArmRNNPackWeights(W, R, D, H4, H, I, mPackedW, mPackedR);

    mHasPeephole = peephole != nullptr;
    // Each gate's vector is sized D*H and zeroed whether or not a peephole array was passed.
    mPeepholeI.assign(size_t(D) * H, 0.f);
    mPeepholeO.assign(size_t(D) * H, 0.f);
    mPeepholeF.assign(size_t(D) * H, 0.f);
    if (mHasPeephole) {
        for (int d = 0; d < D; ++d) {
            // Direction d's block starts at d*3H in the order i, o, f. For example, with H = 2 and
            // d = 1, i takes offsets 6-7, o takes 8-9 and f takes 10-11.
            const float* P = peephole + size_t(d) * 3 * H;
            std::copy(P, P + H, mPeepholeI.data() + size_t(d) * H);
            std::copy(P + H, P + 2 * H, mPeepholeO.data() + size_t(d) * H);
            std::copy(P + 2 * H, P + 3 * H, mPeepholeF.data() + size_t(d) * H);
        }
    }
    // Without clipping, mClip becomes the largest finite float, whatever value was passed.
    if (!mHasClip) mClip = 3.40282347e+38f;

    // The summed bias goes into the input projection; the recurrence
    // products carry none.
    std::vector<float> inputBias(size_t(D) * H4, 0.f);
    if (bias != nullptr) std::copy(bias, bias + size_t(D) * H4, inputBias.begin());
    // Each product gets no more threads than give each a fair share of its
    // work: the whole input projection at once, and one step's recurrence
    // product, which reads the direction's recurrence weights.
    const int typicalRows = std::max(1, batchSize * seqLength);
    CreationContext projection = context;
    projection.mDeviceConfig.mThreadCount = static_cast<uint32_t>(
        ThreadsForComputeBoundWork(mThreadCount, 2.0 * typicalRows * (double(D) * H4) * double(I)));
    bool copied = true;
    if (!mInputGemm.Create(projection, typicalRows, D * H4, I, false, false, mPackedW.data(), D * H4, copied, true,
                           inputBias.data(), 0, 0.f, 0.f, 0, nullptr, exact))
        return false;
    // With two directions and at least two threads, each direction runs on its own thread. Each
    // recurrence GEMM is then given one thread.
    mDirectionsSideBySide = D == 2 && mThreadCount >= 2;
    CreationContext recurrence = context;
    recurrence.mDeviceConfig.mThreadCount = static_cast<uint32_t>(
        mDirectionsSideBySide ? 1 : ThreadsForMemoryBoundWork(mThreadCount, 4.0 * double(H4) * double(H)));
    mRecurGemms.clear();
    for (int d = 0; d < D; ++d) {
        // May read the packed block in place at every run: mPackedR lives as
        // long as the GEMM.
        mRecurGemms.emplace_back();
        if (!mRecurGemms.back().Create(recurrence, std::max(1, batchSize), H4, H, false, false,
                                       mPackedR.data() + size_t(d) * H * H4, H4, copied, false, nullptr, 0, 0.f, 0.f, 0,
                                       nullptr, exact))
            return false;
    }

    ImplArmRNNSetConstants(alphas, betas, 3 * D, mAlphas, mBetas, mAlphaVecs, mBetaVecs);

    mActScalar.clear();
    mActNeon.clear();
    bool defaults = true; // Sigmoid for f, Tanh for g and h, in every direction
    // Slot s%3 == 0 is f and must be Sigmoid (13); the g and h slots must be Tanh (17). With D = 2
    // the defaults are 13, 17, 17, 13, 17, 17.
    for (size_t s = 0; s < mActivationKinds.size(); ++s) defaults &= mActivationKinds[s] == (s % 3 == 0 ? 13 : 17);
    if (defaults) {
        // Only the all-defaults case gets this fixed specialization. Any other mix goes through
        // the function tables filled by UseGenericRoutine.
        mSingleDirection = &ImplArmRNNLSTM::SingleDirection<13, 17, 17>;
    } else {
        UseGenericRoutine();
    }
    return true;
}

bool ImplArmRNNLSTM::FillActivationTables() {
    return ImplArmRNNFillActivationTables(mActivationKinds, mActScalar, mActNeon);
}

void ImplArmRNNLSTM::UseGenericRoutine() {
    // The result is ignored because Initialize has already accepted every kind.
    FillActivationTables(); // the kinds were accepted by Initialize
    mSingleDirection = &ImplArmRNNLSTM::SingleDirection<-1, -1, -1>;
}

bool ImplArmRNNLSTM::UsesFastRoutine() const {
    return mSingleDirection == &ImplArmRNNLSTM::SingleDirection<13, 17, 17>;
}

bool ImplArmRNNLSTM::Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens,
                             const float* initialH, const float* initialC, float* Y, float* Y_h, float* Y_c,
                             const float* X) const {
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const int D = mNumDirections, H = mHiddenSize, B = batchSize, H4 = 4 * H;

    ImplArmRNNScratch<int> lensScratch(allocator, B);
    int* lens = lensScratch.Data();
    // A failed scratch allocation returns before any output is written.
    if (lens == nullptr) return false;
    // A negative T means a sequence length was rejected. Steps from T up to seqLength are
    // zero-filled at the end.
    const int T = RunLengths("LSTM", seqLength, B, seqLens, lens);
    if (T < 0) return false;

    // Row t*B + b holds the D*4H projected pre-activations, bias included, of step t and batch
    // entry b.
    ImplArmRNNScratch<float> gates(allocator, int64_t(T) * B * D * H4);
    if (gates.Data() == nullptr) return false;
    // The GEMM is not called when there are no rows.
    if (int64_t(T) * B > 0 && !mInputGemm.Execute(context, T * B, X, mInputSize, gates.Data(), D * H4)) return false;

    const int64_t stateCount = int64_t(D) * B * H;
    ImplArmRNNScratch<float> h0(allocator, stateCount), h1(allocator, stateCount);
    ImplArmRNNScratch<float> c0(allocator, stateCount), c1(allocator, stateCount);
    if (h0.Data() == nullptr || h1.Data() == nullptr || c0.Data() == nullptr || c1.Data() == nullptr) return false;
    // h0 and c0 receive the start state, and h1 and c1 are the second buffer of each pair. Both
    // pairs are shared by the directions, which write disjoint slices of them.
    ImplArmRNNStartState(h0.Data(), initialH, stateCount);
    ImplArmRNNStartState(c0.Data(), initialC, stateCount);
    float* const hBuffers[2] = {h0.Data(), h1.Data()};
    float* const cBuffers[2] = {c0.Data(), c1.Data()};

    // The directions write disjoint slices of the states and outputs.
    if (mDirectionsSideBySide) {
        std::atomic<bool> failed{false};
        // Two iterations, one per direction. Each worker builds a single-threaded context from its
        // parallel thread ID, so it allocates only from its own workspace.
        KvParallel::ParallelFor(2, KvParallel::SchedulingKindGrain, 1, 0, 2, 1, [&](int d) {
            ExecutionContext single = context.SingleThreaded(*KvParallel::impl::ParallelThreadID());
            if (!(this->*mSingleDirection)(single, T, d, B, lens, hBuffers, cBuffers, gates.Data(), Y, Y_h, Y_c))
                failed.store(true, std::memory_order_relaxed);
        });
        if (failed.load(std::memory_order_relaxed)) return false;
    } else {
        for (int d = 0; d < D; ++d) {
            if (!(this->*mSingleDirection)(context, T, d, B, lens, hBuffers, cBuffers, gates.Data(), Y, Y_h, Y_c))
                return false;
        }
    }

    // Each time step spans stateCount = D*B*H values of Y. With seqLength 5 and T 3, steps 3 and 4
    // are zeroed.
    if (seqLength > T) std::fill(Y + int64_t(T) * stateCount, Y + int64_t(seqLength) * stateCount, 0.f);
    return true;
}

} // namespace fp32

ArmRNNLSTM<KvFloat::Float16>::ArmRNNLSTM() = default;
ArmRNNLSTM<KvFloat::Float16>::~ArmRNNLSTM() {
    Destroy();
}

void ArmRNNLSTM<KvFloat::Float16>::Destroy() {
    mPtr.Reset();
}

bool ArmRNNLSTM<KvFloat::Float16>::Create(CreationContext& context, int batchSize, int seqLength,
                                          const int* activationKinds, const Half* alphas, const Half* betas,
                                          const Half* W, const Half* R, const Half* bias, const Half* peephole,
                                          bool useForget, bool hasClip, Half clip, int direction, int hiddenSize,
                                          int inputSize, int exact) {
    // Any earlier implementation is dropped first, so a failed Create leaves the object not
    // created.
    Destroy();
    const int D = direction == 2 ? 2 : 1;
    const int threads = static_cast<int>(std::max<uint32_t>(context.mDeviceConfig.mThreadCount, 1u));
    // H is 64-bit so that the element counts below are computed without int overflow.
    const int64_t H = hiddenSize;
    const std::vector<float> a = fp32::ImplArmRNNWidenToHeap(alphas, 3 * D, threads);
    const std::vector<float> b = fp32::ImplArmRNNWidenToHeap(betas, 3 * D, threads);
    const std::vector<float> w = fp32::ImplArmRNNWidenToHeap(W, D * 4 * H * inputSize, threads);
    const std::vector<float> r = fp32::ImplArmRNNWidenToHeap(R, D * 4 * H * H, threads);
    const std::vector<float> bs = fp32::ImplArmRNNWidenToHeap(bias, D * 4 * H, threads);
    const std::vector<float> p = fp32::ImplArmRNNWidenToHeap(peephole, D * 3 * H, threads);
    mPtr.Reset(new fp32::ImplArmRNNLSTM());
    // These fields must be set before Initialize, which reads the direction, sizes and clip from
    // them.
    mPtr->mUseForget = useForget;
    mPtr->mHasClip = hasClip;
    mPtr->mClip = clip.ToFloat();
    mPtr->mDirection = direction;
    mPtr->mHiddenSize = hiddenSize;
    mPtr->mInputSize = inputSize;
    if (!mPtr->Initialize(context, batchSize, seqLength, activationKinds, fp32::ImplArmRNNDataOrNull(a),
                          fp32::ImplArmRNNDataOrNull(b), fp32::ImplArmRNNDataOrNull(w), fp32::ImplArmRNNDataOrNull(r),
                          fp32::ImplArmRNNDataOrNull(bs), fp32::ImplArmRNNDataOrNull(p), exact)) {
        Destroy();
        return false;
    }
    return true;
}

bool ArmRNNLSTM<KvFloat::Float16>::Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens,
                                           const Half* initialH, const Half* initialC, Half* Y, Half* Y_h, Half* Y_c,
                                           const Half* X) const {
    // Execute requires a successful Create: mPtr is dereferenced without a check.
    const fp32::ImplArmRNNLSTM& impl = *mPtr;
    const int threads = impl.mThreadCount;
    const int64_t stateCount = int64_t(impl.mNumDirections) * batchSize * impl.mHiddenSize;
    const int64_t outputCount = int64_t(seqLength) * stateCount;
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const fp32::ImplArmRNNWidenedHalves x(context, X, int64_t(seqLength) * batchSize * impl.mInputSize, threads);
    const fp32::ImplArmRNNWidenedHalves h0(context, initialH, stateCount, threads);
    const fp32::ImplArmRNNWidenedHalves c0(context, initialC, stateCount, threads);
    fp32::ImplArmRNNScratch<float> y(allocator, outputCount);
    // A requested-null output still gets a one-element scratch so the null checks below pass. The
    // implementation itself receives null for it.
    fp32::ImplArmRNNScratch<float> yh(allocator, Y_h != nullptr ? stateCount : 1);
    fp32::ImplArmRNNScratch<float> yc(allocator, Y_c != nullptr ? stateCount : 1);
    if (!x.Ok() || !h0.Ok() || !c0.Ok() || y.Data() == nullptr || yh.Data() == nullptr || yc.Data() == nullptr)
        return false;
    if (!impl.Execute(context, seqLength, batchSize, seqLens, h0.Data(), c0.Data(), y.Data(),
                      Y_h != nullptr ? yh.Data() : nullptr, Y_c != nullptr ? yc.Data() : nullptr, x.Data()))
        return false;
    // Narrowing happens only after a successful run, so a failed Execute leaves the fp16 outputs
    // unwritten.
    fp32::ImplArmRNNConvert(context, Y, y.Data(), outputCount, threads);
    if (Y_h != nullptr) fp32::ImplArmRNNConvert(context, Y_h, yh.Data(), stateCount, threads);
    if (Y_c != nullptr) fp32::ImplArmRNNConvert(context, Y_c, yc.Data(), stateCount, threads);
    return true;
}

} // namespace uarm
} // namespace kova

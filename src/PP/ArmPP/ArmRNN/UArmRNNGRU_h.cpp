/*
 * Builds and runs the fp32 GRU, with the fp16 front on top of it. Initialize packs the weights,
 * splits the bias into input and recurrence halves, creates one input product for all steps and
 * directions plus per-direction recurrence products, then picks the per-direction routine: a
 * specialised one for the default kinds or a generic one driven by kernel tables. Execute projects
 * the input of every step once into a gates buffer, then runs each direction in turn over two
 * state buffers. The fp16 front widens into heap vectors at Create and into thread-0 scratch at
 * Execute, then narrows Y and Y_h.
 */
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_h.h"

#include <algorithm>

#include "PP/ArmPP/ArmRNN/Impl/FP32/GRU.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/RNNCellSetup.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmRNNGRU::Initialize(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                               const float* alphas, const float* betas, const float* W, const float* R,
                               const float* bias, int exact) {
    // A configured thread count of 0 still yields one thread.
    mThreadCount = static_cast<int32_t>(std::max<uint32_t>(context.mDeviceConfig.mThreadCount, 1u));
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    // Only direction 2 gives two directions; 0 and 1 give one.
    const int D = mDirection == 2 ? 2 : 1;
    mNumDirections = D;
    const int H = mHiddenSize, I = mInputSize, H3 = 3 * H;

    // Kinds are checked before any product or table is built; there are 2D of them, f then g for
    // each direction.
    if (!ImplArmRNNAcceptKinds("GRU", activationKinds, 2 * D, mActivationKinds)) return false;
    // G is 3H here; e.g. D=2, H=4, I=5 packs W into 5 rows of 24 and R into 2 blocks of 4 rows of
    // 12.
    ImplArmRNNPackWeights(W, R, D, H3, H, I, mPackedW, mPackedR);

    ImplArmRNNScratch<float> inputBias(allocator, int64_t(D) * H3);
    ImplArmRNNScratch<float> recurBias(allocator, int64_t(D) * H3);
    float* WB = inputBias.Data();
    float* RB = recurBias.Data();
    if (WB == nullptr || RB == nullptr) return false;
    // Zeroing first makes a null bias act as zero bias.
    std::fill(WB, WB + D * H3, 0.f);
    std::fill(RB, RB + D * H3, 0.f);
    if (bias != nullptr) {
        for (int d = 0; d < D; ++d) {
            // Each direction's 6H bias values hold the input half, then the recurrence half; e.g.
            // H=2, d=1 copies bias[12..18) into WB[6..12) and bias[18..24) into RB[6..12).
            std::copy(bias + size_t(d) * 2 * H3, bias + size_t(d) * 2 * H3 + H3, WB + d * H3);
            std::copy(bias + size_t(d) * 2 * H3 + H3, bias + size_t(d) * 2 * H3 + 2 * H3, RB + d * H3);
        }
    }
    // With clipping off, the passed clip is replaced by the largest finite float.
    if (!mHasClip) mClip = 3.40282347e+38f;

    bool copied = true;
    // One product covers every step of every direction: rows are batchSize*seqLength (at least 1),
    // columns D*3H, depth I, with WB added per column; e.g. B=2, seqLength=5, D=2, H=4 gives 10 x
    // 24.
    if (!mInputGemm.Create(context, std::max(1, batchSize * seqLength), D * H3, I, false, false, mPackedW.data(),
                           D * H3, copied, true, WB, 0, 0.f, 0.f, 0, nullptr, exact))
        return false;
    mRecurGemms.clear();
    mRecurGemmsZR.clear();
    mRecurGemmsH.clear();
    for (int d = 0; d < D; ++d) {
        const float* block = mPackedR.data() + size_t(d) * H * H3;
        // With the reset after the product, the whole 3H columns can be formed from the previous
        // state at once; otherwise the h columns need the reset-scaled state, so z and r (2H
        // columns) and h (H columns) get separate products.
        if (mLinearBeforeReset) {
            mRecurGemms.emplace_back();
            if (!mRecurGemms.back().Create(context, std::max(1, batchSize), H3, H, false, false, block, H3, copied,
                                           true, RB + d * H3, 0, 0.f, 0.f, 0, nullptr, exact))
                return false;
        } else {
            mRecurGemmsZR.emplace_back();
            if (!mRecurGemmsZR.back().Create(context, std::max(1, batchSize), 2 * H, H, false, false, block, H3, copied,
                                             true, RB + d * H3, 0, 0.f, 0.f, 0, nullptr, exact))
                return false;
            // May read the packed block in place at every run: mPackedR
            // lives as long as the GEMM.
            mRecurGemmsH.emplace_back();
            // Reads columns 2H..3H of the block with the row stride kept at 3H, and the matching
            // bias slice at RB + 2H.
            if (!mRecurGemmsH.back().Create(context, 1, H, H, false, false, block + 2 * H, H3, copied, true,
                                            RB + d * H3 + 2 * H, 0, 0.f, 0.f, 0, nullptr, exact))
                return false;
        }
    }

    ImplArmRNNSetConstants(alphas, betas, 2 * D, mAlphas, mBetas, mAlphaVecs, mBetaVecs);

    mActScalar.clear();
    mActNeon.clear();
    bool defaults = true; // Sigmoid for f and Tanh for g in every direction
    // Even entries must be 13 and odd ones 17; e.g. {13,17,13,17} takes the fast routine,
    // {13,17,13,3} the generic one.
    for (size_t s = 0; s < mActivationKinds.size(); ++s) defaults &= mActivationKinds[s] == (s % 2 == 0 ? 13 : 17);
    if (defaults) {
        mSingleDirection = mLinearBeforeReset ? &ImplArmRNNGRU::SingleDirection<13, 17, true>
                                              : &ImplArmRNNGRU::SingleDirection<13, 17, false>;
    } else {
        UseGenericRoutine();
    }
    return true;
}

bool ImplArmRNNGRU::FillActivationTables() {
    return ImplArmRNNFillActivationTables(mActivationKinds, mActScalar, mActNeon);
}

void ImplArmRNNGRU::UseGenericRoutine() {
    // The result is not checked because Initialize already rejected kinds without kernels.
    FillActivationTables(); // the kinds were accepted by Initialize
    mSingleDirection = mLinearBeforeReset ? &ImplArmRNNGRU::SingleDirection<-1, -1, true>
                                          : &ImplArmRNNGRU::SingleDirection<-1, -1, false>;
}

// True only while one of the two specialised member pointers is selected.
bool ImplArmRNNGRU::UsesFastRoutine() const {
    return mSingleDirection == &ImplArmRNNGRU::SingleDirection<13, 17, true> ||
           mSingleDirection == &ImplArmRNNGRU::SingleDirection<13, 17, false>;
}

bool ImplArmRNNGRU::Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens,
                            const float* initialH, float* Y, float* Y_h, const float* X) const {
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const int D = mNumDirections, H = mHiddenSize, B = batchSize, H3 = 3 * H;

    ImplArmRNNScratch<int> lensScratch(allocator, B);
    int* lens = lensScratch.Data();
    if (lens == nullptr) return false;
    // T is the longest run, seqLength itself without seqLens.
    const int T = RunLengths("GRU", seqLength, B, seqLens, lens);
    if (T < 0) return false;

    // Holds T*B rows of D*3H input projections, only as many steps as the longest run.
    ImplArmRNNScratch<float> gates(allocator, int64_t(T) * B * D * H3);
    if (gates.Data() == nullptr) return false;
    // An empty run (T or B zero) skips the product; X rows beyond T*B are never read.
    if (int64_t(T) * B > 0 && !mInputGemm.Execute(context, T * B, X, mInputSize, gates.Data(), D * H3)) return false;

    const int64_t stateCount = int64_t(D) * B * H;
    // Only state0 takes the initial state; state1 is left to the routine.
    ImplArmRNNScratch<float> state0(allocator, stateCount);
    ImplArmRNNScratch<float> state1(allocator, stateCount);
    if (state0.Data() == nullptr || state1.Data() == nullptr) return false;
    ImplArmRNNStartState(state0.Data(), initialH, stateCount);
    float* const buffers[2] = {state0.Data(), state1.Data()};

    // Directions run one after another over the same state buffers and gates.
    for (int d = 0; d < D; ++d) {
        if (!(this->*mSingleDirection)(context, T, d, B, lens, buffers, gates.Data(), Y, Y_h)) return false;
    }

    const int64_t stepValues = int64_t(D) * B * H;
    // Steps past the longest run are zeroed; e.g. seqLength 5 with lens {3,2} gives T=3 and zeroes
    // steps 3 and 4 of Y.
    if (seqLength > T) std::fill(Y + int64_t(T) * stepValues, Y + int64_t(seqLength) * stepValues, 0.f);
    return true;
}

} // namespace fp32

ArmRNNGRU<KvFloat::Float16>::ArmRNNGRU() = default;
ArmRNNGRU<KvFloat::Float16>::~ArmRNNGRU() {
    Destroy();
}

void ArmRNNGRU<KvFloat::Float16>::Destroy() {
    mPtr.Reset();
}

bool ArmRNNGRU<KvFloat::Float16>::Create(CreationContext& context, int batchSize, int seqLength,
                                         const int* activationKinds, const Half* alphas, const Half* betas,
                                         const Half* W, const Half* R, const Half* bias, bool linearBeforeReset,
                                         bool hasClip, Half clip, int direction, int hiddenSize, int inputSize,
                                         int exact) {
    // Any earlier layer is released before the widened copies are built.
    Destroy();
    const int D = direction == 2 ? 2 : 1;
    const int threads = static_cast<int>(std::max<uint32_t>(context.mDeviceConfig.mThreadCount, 1u));
    const int64_t H = hiddenSize;
    // Null arrays widen to empty vectors, which DataOrNull turns back into null, so Initialize
    // sees the same nulls as the fp32 front.
    const std::vector<float> a = fp32::ImplArmRNNWidenToHeap(alphas, 2 * D, threads);
    const std::vector<float> b = fp32::ImplArmRNNWidenToHeap(betas, 2 * D, threads);
    // H is 64-bit, so these counts are formed in 64 bits; e.g. D=2, H=4, I=5 widens 120 W, 96 R
    // and 48 bias values.
    const std::vector<float> w = fp32::ImplArmRNNWidenToHeap(W, D * 3 * H * inputSize, threads);
    const std::vector<float> r = fp32::ImplArmRNNWidenToHeap(R, D * 3 * H * H, threads);
    const std::vector<float> bs = fp32::ImplArmRNNWidenToHeap(bias, D * 6 * H, threads);
    mPtr.Reset(new fp32::ImplArmRNNGRU());
    mPtr->mLinearBeforeReset = linearBeforeReset;
    mPtr->mHasClip = hasClip;
    // Widened even when clipping is off; Initialize then overrides it.
    mPtr->mClip = clip.ToFloat();
    mPtr->mDirection = direction;
    mPtr->mHiddenSize = hiddenSize;
    mPtr->mInputSize = inputSize;
    if (!mPtr->Initialize(context, batchSize, seqLength, activationKinds, fp32::ImplArmRNNDataOrNull(a),
                          fp32::ImplArmRNNDataOrNull(b), fp32::ImplArmRNNDataOrNull(w), fp32::ImplArmRNNDataOrNull(r),
                          fp32::ImplArmRNNDataOrNull(bs), exact)) {
        Destroy();
        return false;
    }
    return true;
}

bool ArmRNNGRU<KvFloat::Float16>::Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens,
                                          const Half* initialH, Half* Y, Half* Y_h, const Half* X) const {
    // Dereferenced unchecked, so a successful Create must come first.
    const fp32::ImplArmRNNGRU& impl = *mPtr;
    const int threads = impl.mThreadCount;
    const int64_t stateCount = int64_t(impl.mNumDirections) * batchSize * impl.mHiddenSize;
    const int64_t outputCount = int64_t(seqLength) * stateCount;
    // X is widened for all seqLength steps, not just the longest run; the scratch is released in
    // reverse order when Execute returns.
    const fp32::ImplArmRNNWidenedHalves x(context, X, int64_t(seqLength) * batchSize * impl.mInputSize, threads);
    const fp32::ImplArmRNNWidenedHalves h0(context, initialH, stateCount, threads);
    fp32::ImplArmRNNScratch<float> y(context.mWsAllocator[0], outputCount);
    // Without Y_h only one float is taken.
    fp32::ImplArmRNNScratch<float> yh(context.mWsAllocator[0], Y_h != nullptr ? stateCount : 1);
    if (!x.Ok() || !h0.Ok() || y.Data() == nullptr || yh.Data() == nullptr) return false;
    // A null Y_h is passed on so the implementation writes no final state.
    if (!impl.Execute(context, seqLength, batchSize, seqLens, h0.Data(), y.Data(), Y_h != nullptr ? yh.Data() : nullptr,
                      x.Data()))
        return false;
    // The whole of Y is narrowed, including any zeroed steps past the longest run.
    fp32::ImplArmRNNConvert(context, Y, y.Data(), outputCount, threads);
    if (Y_h != nullptr) fp32::ImplArmRNNConvert(context, Y_h, yh.Data(), stateCount, threads);
    return true;
}

} // namespace uarm
} // namespace kova

/*
 * Forwards the fp32 GRU layer to one owned fp32::ImplArmRNNGRU. Create builds a fresh
 * implementation, sets its flags and sizes, then runs Initialize, and drops the implementation
 * again when Initialize fails, so IsCreated is true only for a fully built layer. Execute
 * dereferences the implementation unchecked, so it needs a successful Create first.
 */
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_f.h"

#include "PP/ArmPP/ArmRNN/Impl/FP32/GRU.h"

namespace kova {
namespace uarm {

ArmRNNGRU<float>::ArmRNNGRU() = default;
ArmRNNGRU<float>::~ArmRNNGRU() {
    Destroy();
}

void ArmRNNGRU<float>::Destroy() {
    mPtr.Reset();
}

bool ArmRNNGRU<float>::Create(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                              const float* alphas, const float* betas, const float* W, const float* R,
                              const float* bias, bool linearBeforeReset, bool hasClip, float clip, int direction,
                              int hiddenSize, int inputSize, int exact) {
    // Any earlier implementation is released first, so a failed Create leaves the layer not
    // created instead of keeping the old one.
    Destroy();
    mPtr.Reset(new fp32::ImplArmRNNGRU());
    // These fields must be set before Initialize, which reads the direction, sizes, clip and
    // reset-gate choice from them.
    mPtr->mLinearBeforeReset = linearBeforeReset;
    mPtr->mHasClip = hasClip;
    mPtr->mClip = clip;
    mPtr->mDirection = direction;
    mPtr->mHiddenSize = hiddenSize;
    mPtr->mInputSize = inputSize;
    if (!mPtr->Initialize(context, batchSize, seqLength, activationKinds, alphas, betas, W, R, bias, exact)) {
        Destroy();
        return false;
    }
    return true;
}

bool ArmRNNGRU<float>::Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens,
                               const float* initialH, float* Y, float* Y_h, const float* X) const {
    return mPtr->Execute(context, seqLength, batchSize, seqLens, initialH, Y, Y_h, X);
}

} // namespace uarm
} // namespace kova

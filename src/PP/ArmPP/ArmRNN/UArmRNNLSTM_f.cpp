/*
 * Forwards the fp32 LSTM layer to one owned fp32::ImplArmRNNLSTM. Create builds a fresh
 * implementation, sets the forget flag, clip, direction and sizes, then calls Initialize with the
 * weights, bias and peephole, and releases the implementation again if Initialize fails. Execute
 * dereferences it unchecked, so it needs a successful Create.
 */
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_f.h"

#include "PP/ArmPP/ArmRNN/Impl/FP32/LSTM.h"

namespace kova {
namespace uarm {

ArmRNNLSTM<float>::ArmRNNLSTM() = default;
ArmRNNLSTM<float>::~ArmRNNLSTM() {
    Destroy();
}

void ArmRNNLSTM<float>::Destroy() {
    mPtr.Reset();
}

bool ArmRNNLSTM<float>::Create(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                               const float* alphas, const float* betas, const float* W, const float* R,
                               const float* bias, const float* peephole, bool useForget, bool hasClip, float clip,
                               int direction, int hiddenSize, int inputSize, int exact) {
    // Releasing first means a failed Create leaves nothing created rather than the previous layer.
    Destroy();
    mPtr.Reset(new fp32::ImplArmRNNLSTM());
    mPtr->mUseForget = useForget;
    mPtr->mHasClip = hasClip;
    mPtr->mClip = clip;
    mPtr->mDirection = direction;
    mPtr->mHiddenSize = hiddenSize;
    mPtr->mInputSize = inputSize;
    // Initialize reads the fields set above, so they must be assigned before this call.
    if (!mPtr->Initialize(context, batchSize, seqLength, activationKinds, alphas, betas, W, R, bias, peephole,
                          exact)) {
        Destroy();
        return false;
    }
    return true;
}

bool ArmRNNLSTM<float>::Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens,
                                const float* initialH, const float* initialC, float* Y, float* Y_h, float* Y_c,
                                const float* X) const {
    return mPtr->Execute(context, seqLength, batchSize, seqLens, initialH, initialC, Y, Y_h, Y_c, X);
}

} // namespace uarm
} // namespace kova

// The fp32 channel-last convolution front end (see the header).

#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCf.h"

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DImplGEMM.h"

namespace kova {
namespace uarm {

// Maps each of the four chosen algorithms to a display name; any other value, None included, gives
// "none".
const char* ArmCNNConv2DNSCAlgoName(EArmCNNConv2DNSCAlgo algo) {
    switch (algo) {
    case ArmCNNConv2DNSCAlgoDepthwise: return "depthwise";
    case ArmCNNConv2DNSCAlgoExplGEMM: return "explicit GEMM";
    case ArmCNNConv2DNSCAlgoWinograd: return "Winograd";
    case ArmCNNConv2DNSCAlgoImplGEMM: return "implicit GEMM";
    default: return "none";
    }
}

ArmCNNConv2D<float, 1>::ArmCNNConv2D() = default;

// Unlike the int8 front end, the destructor also tears down the separate activation stage through
// Destroy.
ArmCNNConv2D<float, 1>::~ArmCNNConv2D() { Destroy(); }

void ArmCNNConv2D<float, 1>::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
    mAlgo = ArmCNNConv2DNSCAlgoNone;
}

// Worked example: kind 12 gives index 0, bit 0 of 0x137 is set, so it returns kFast[0] = 44. Kind
// 15 gives index 3, bit 3 is clear, so 15 comes back unchanged.
int ArmCNNConv2D<float, 1>::RemapActivationKind(int kind, int exact) {
    if (exact != 0) return kind;
    // Kinds 12 ... 20 with a fast form (bits 0, 1, 2, 4, 5 and 8 of kind - 12):
    // SELU, Sigmoid, SoftPlus, Swish, Tanh, GELU.
    static const int kFast[9] = {44, 45, 46, 15, 48, 49, 18, 19, 52};
    // A kind below 12 wraps to a huge unsigned index and fails the bound, so it is returned
    // unchanged.
    const unsigned index = static_cast<unsigned>(kind - 12);
    if (index < 9 && ((0x137u >> index) & 1u) != 0) return kFast[index];
    return kind;
}

EArmCNNConv2DNSCAlgo ArmCNNConv2D<float, 1>::ChooseAlgorithm(EArmCNNConvAlgoFlagBits algoFlags, uint32_t cpuFeatures,
                                                            int N, int ih, int iw, int inputC, int oh, int ow,
                                                            int outputC, int kh, int kw, int padT, int padB,
                                                            int padL, int padR, int sh, int sw, int dh, int dw,
                                                            int groups) {
    // Unlike the int8 rule, one group with one channel in and one out also counts as depthwise
    // here.
    if (groups == inputC && groups == outputC) return ArmCNNConv2DNSCAlgoDepthwise;
    // A 1x1 layer with 2 to 8 output channels skips this rule and falls to the later ones.
    if (padT == 0 && padB == 0 && padL == 0 && padR == 0 && kh == 1 && kw == 1 && sh == 1 && sw == 1 &&
        (outputC == 1 || outputC >= 9))
        return ArmCNNConv2DNSCAlgoExplGEMM;
    if (dh == 1 && dw == 1 && sh == 1 && sw == 1 && kh == 3 && kw == 3 && (algoFlags & ArmCNNConvAlgoWinogradBit) &&
        groups == 1 &&
        ((inputC >= 24 && outputC >= 32 && ih >= 3 && iw >= 3) || (iw >= 16 && ih >= 16 && inputC >= 9 && outputC >= 9)))
        return ArmCNNConv2DNSCAlgoWinograd;
    // Winograd needs groups == 1, so grouped layers that reach this point always take the explicit
    // GEMM.
    if (groups > 1) return ArmCNNConv2DNSCAlgoExplGEMM;
    // Megabytes of the image-to-column matrix the explicit GEMM would build.
    const double M = ((N * 4e-6) * (double(inputC) * oh)) * ((double(ow) * kh) * kw) / groups;
    if (M > 64.0) return ArmCNNConv2DNSCAlgoImplGEMM;
    const bool amx = (cpuFeatures & CPUFeatureAMX) != 0;
    const bool channels = (inputC >= 8 && outputC > 32) || (outputC > 8 && inputC >= 8 && amx);
    const bool filter = dh == dw && sh == sw && kh == kw && (kh == 2 || kh == 3 || (kh == 5 && amx));
    return channels && filter ? ArmCNNConv2DNSCAlgoExplGEMM : ArmCNNConv2DNSCAlgoImplGEMM;
}

// The implementation is first initialised with the activation fused; only if that fails is it
// initialised again without it, plus a separate activation stage.
bool ArmCNNConv2D<float, 1>::Create(CreationContext& ctx, EArmCNNConvAlgoFlagBits algoFlags, int N, int ih, int iw,
                                    int inputC, int oh, int ow, int outputC, int kh, int kw, int padT, int padB,
                                    int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                                    const float* weights, bool hasBias, const float* bias, int activationKind,
                                    float constA, float constB, int actWeightCount, const float* actWeight,
                                    int exact) {
    Destroy();
    // All later steps, including the separate activation stage, see the remapped kind.
    const int kind = RemapActivationKind(activationKind, exact);
    KV_CHECK(inputC % groups == 0 && outputC % groups == 0);
    // PReLU without a slope: every implementation that fuses it would read a
    // null pointer, and the separate stage would fail at the first run.
    if (kind == 9 && (actWeightCount < 1 || actWeight == nullptr)) return false;

    const EArmCNNConv2DNSCAlgo algo =
        ChooseAlgorithm(algoFlags, ctx.mDeviceConfig.mCpuFeatures, N, ih, iw, inputC, oh, ow, outputC, kh, kw, padT,
                        padB, padL, padR, sh, sw, dh, dw, groups);
    switch (algo) {
    case ArmCNNConv2DNSCAlgoDepthwise: mpImpl.Reset(new fp32::ImplArmCNNConv2D_Dw_NSC()); break;
    case ArmCNNConv2DNSCAlgoExplGEMM: mpImpl.Reset(new fp32::ImplArmCNNConv2D_ExplGEMM_NSC()); break;
    case ArmCNNConv2DNSCAlgoWinograd: mpImpl.Reset(new fp32::ImplArmCNNConv2D_Winograd_NSC()); break;
    default: mpImpl.Reset(new fp32::ImplArmCNNConv2D_ImplGEMM_NSC()); break;
    }
    // Every field is set before Initialize, which reads them.
    fp32::ImplArmCNNConv2D_NSC& impl = *mpImpl;
    impl.mIcpg = inputC / groups;
    impl.mOcpg = outputC / groups;
    impl.mKh = kh;
    impl.mKw = kw;
    impl.mSh = sh;
    impl.mSw = sw;
    impl.mDh = dh;
    impl.mDw = dw;
    impl.mGroups = groups;
    impl.mpWeights = weights;
    impl.mHasBias = hasBias;
    impl.mpBias = bias;
    impl.mActivationKind = kind;
    impl.mConstA = constA;
    impl.mConstB = constB;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeight = actWeight;

    if (impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR)) {
        mAlgo = algo;
        mOutputC = outputC;
        return true;
    }
    // Kind 0 is the kind the retry switches to when it drops the fused activation; a layer without
    // one has no retry.
    if (kind != 0) {
        impl.mActivationKind = 0;
        // The same implementation object is initialised a second time, now with the activation
        // kind set to 0.
        if (impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR)) {
            mAlgo = algo;
            mOutputC = outputC;
            // The stage covers N*oh*ow rows of outputC values. exact is 1 because the kind has
            // already been remapped.
            if (mActivation.Create(ctx, N * oh * ow, outputC, kind, constA, constB, actWeightCount, actWeight,
                                   /*exact=*/1))
                return true;
        }
    }
    // Reached also when the stage fails after the second Initialize succeeded; Destroy clears
    // mAlgo, which was set just before.
    Destroy();
    return false;
}

bool ArmCNNConv2D<float, 1>::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB,
                                     int padL, int padR, const float* src, float* dst) const {
    if (!mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst)) return false;
    // The activation runs in place on dst, with the row stride equal to the channel count.
    if (mActivation.IsCreated()) return mActivation.Execute(ctx, N * oh * ow, mOutputC, mOutputC, dst, dst);
    return true;
}

} // namespace uarm
} // namespace kova

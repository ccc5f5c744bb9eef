// The int8 channel-last convolution front end (see UArmCNNConv2D.h).

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxKMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D.h"

namespace kova {
namespace uarm {

using Conv2D_NSCc4i = ArmCNNConv2D<signed char, 2>;

// Maps each of the four chosen algorithms to a display name; any other value,
// ArmCNNConv2DNSCc4AlgoNone included, gives "none".
const char* ArmCNNConv2DNSCc4AlgoName(EArmCNNConv2DNSCc4Algo algo) {
    switch (algo) {
    case ArmCNNConv2DNSCc4AlgoDepthwise: return "depthwise";
    case ArmCNNConv2DNSCc4AlgoExplGEMM1x1: return "1x1 GEMM";
    case ArmCNNConv2DNSCc4AlgoExplGEMMKxK: return "explicit KxK GEMM";
    case ArmCNNConv2DNSCc4AlgoImplGEMM: return "implicit GEMM";
    default: return "none";
    }
}

Conv2D_NSCc4i::ArmCNNConv2D() = default;

Conv2D_NSCc4i::~ArmCNNConv2D() = default;

// Create calls this first, so a repeated or failed Create leaves no implementation behind and
// mAlgo back at None.
void Conv2D_NSCc4i::Destroy() {
    mpImpl.Reset();
    mAlgo = ArmCNNConv2DNSCc4AlgoNone;
}

// The rules run in order and the first that matches wins: depthwise, then unpadded 1x1 stride 1,
// then a size limit, then whether the macro kernel accepts the geometry, then a per-feature
// threshold on padded channels and wasted depth.
EArmCNNConv2DNSCc4Algo Conv2D_NSCc4i::ChooseAlgorithm(uint32_t cpuFeatures, int bits, int N, int ic, int oh, int ow,
                                                      int oc, int kh, int kw, int padT, int padB, int padL, int padR,
                                                      int sh, int sw, int dh, int dw, int groups) {
    (void)dh;
    (void)dw;
    // Depthwise needs at least two groups, so a one-channel, one-group convolution is not taken as
    // depthwise.
    if (groups == oc && groups >= 2 && groups == ic) return ArmCNNConv2DNSCc4AlgoDepthwise;
    // Dilations and groups do not matter to a 1x1 product.
    if (padT == 0 && padB == 0 && padL == 0 && padR == 0 && kh == 1 && kw == 1 && sh == 1 && sw == 1)
        return ArmCNNConv2DNSCc4AlgoExplGEMM1x1;

    // Worked size: N=1, kh=kw=3, oh=ow=56, icpg=64 gives 1e-6*3*(56*56*3)*64, about 1.81 million
    // elements, far under the limit.
    const int icpg = ic / groups, ocpg = oc / groups;
    // Millions of elements in one group's column matrix.
    const double M = ((N * 1e-6 * kh) * (double(oh) * ow * kw)) * icpg;
    if (M > 64.0) return ArmCNNConv2DNSCc4AlgoImplGEMM;
    const s8::IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Ptr macroKernel =
        s8::IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Create(static_cast<ECPUFeature>(cpuFeatures), bits);
    // A macro kernel that refuses the window, stride, dilation or group shape leaves only the
    // implicit GEMM.
    if (!macroKernel->Initialize(kh, kw, sh, sw, dh, dw, groups, icpg, ocpg)) return ArmCNNConv2DNSCc4AlgoImplGEMM;

    const int I = (icpg + 3) / 4 * 4, O = (ocpg + 3) / 4 * 4, K = macroKernel->GetK();
    const double waste = (K - kh * kw * I) * 100.0 / K;
    bool explicitGEMM;
    // I8MM is tested before DotProd, so a processor with both follows the I8MM rule; with neither,
    // narrow outputs (O up to 8) need under 5% waste.
    if (cpuFeatures & CPUFeatureI8MM)
        explicitGEMM = O > 24 || (O == 24 && waste <= 10.0);
    else if (cpuFeatures & CPUFeatureDotProd)
        explicitGEMM = O > 24;
    else if (O <= 8)
        explicitGEMM = waste < 5.0;
    else
        explicitGEMM = O >= 65 || I < 5 || waste < 20.0;
    return explicitGEMM ? ArmCNNConv2DNSCc4AlgoExplGEMMKxK : ArmCNNConv2DNSCc4AlgoImplGEMM;
}

bool Conv2D_NSCc4i::Create(CreationContext& ctx, EArmCNNConvAlgoFlagBits algoFlags, int N, int ih, int iw, int inputC,
                           int oh, int ow, int outputC, int kh, int kw, int padT, int padB, int padL, int padR, int sh,
                           int sw, int dh, int dw, int groups, const int8_t* weights, bool hasBias, const float* bias,
                           const ArmPPQuantRange& inRange, const ArmPPAsymmQuantParam& inParam,
                           const ArmPPQuantRange& outRange, const ArmPPAsymmQuantParam& outParam,
                           const ArmPPQuantRange& wRange, const ArmPPSymmQuantParam* wParams) {
    (void)algoFlags;
    Destroy();
    // No group count divides anything below 1, and no window is built from a
    // kernel, stride or dilation below 1.
    if (groups < 1 || kh < 1 || kw < 1 || sh < 1 || sw < 1 || dh < 1 || dw < 1) return false;
    // A channel count that groups does not divide stops the process here instead of returning
    // false.
    KV_CHECK(inputC % groups == 0 && outputC % groups == 0);
    const int icpg = inputC / groups, ocpg = outputC / groups;
    // Ranges whose 16-bit partial sums would overflow: no int8 kernel
    // computes them.
    const int bits = SelectKernelBitDepth(inRange, wRange, outRange);
    if (bits == ArmPPNoKernelBitDepth) return false;
    // The same depthwise test as ChooseAlgorithm, so the four-channel rule below is waived for
    // exactly those layers that go depthwise.
    const bool depthwise = groups == outputC && groups >= 2 && groups == inputC;
    // A group that is not whole groups of four channels would share its
    // first and last four-channel block with its neighbours.
    if (!depthwise && groups > 1 && (icpg % 4 != 0 || ocpg % 4 != 0)) return false;

    const EArmCNNConv2DNSCc4Algo algo =
        ChooseAlgorithm(ctx.mDeviceConfig.mCpuFeatures, bits, N, inputC, oh, ow, outputC, kh, kw, padT, padB, padL,
                        padR, sh, sw, dh, dw, groups);
    // Any algorithm value other than the first three, ImplGEMM included, builds the implicit GEMM.
    switch (algo) {
    case ArmCNNConv2DNSCc4AlgoDepthwise: mpImpl.Reset(new s8::ImplArmCNNConv2D_Dw_NSCc4()); break;
    case ArmCNNConv2DNSCc4AlgoExplGEMM1x1: mpImpl.Reset(new s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4()); break;
    case ArmCNNConv2DNSCc4AlgoExplGEMMKxK: mpImpl.Reset(new s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4()); break;
    default: mpImpl.Reset(new s8::ImplArmCNNConv2D_ImplGEMM_NSCc4()); break;
    }
    s8::ImplArmCNNConv2D_NSCc4& impl = *mpImpl;
    // Assigns the shared fields through the base part in one step, before Initialize reads them.
    static_cast<s8::ArmCNNConvFields_NSCc4&>(impl) = {icpg,    ocpg,     kh,     kw,      sh,       sw,
                                                      dh,      dw,       groups, weights, hasBias,  bias,
                                                      inRange, outRange, wRange, inParam, outParam, wParams};
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    // Runs on both success and failure, before the result is checked.
    impl.ForgetCallerArrays();
    // A half-built implementation is not kept: a front end that is created
    // can run.
    if (!ok) {
        Destroy();
        return false;
    }
    // mAlgo is set only once the implementation is initialised, so it is never left naming an
    // algorithm that did not build.
    mAlgo = algo;
    return true;
}

bool Conv2D_NSCc4i::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                            int padR, const int8_t* src, int8_t* dst) const {
    // mpImpl is used without a check: Execute must follow a Create that returned true.
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova

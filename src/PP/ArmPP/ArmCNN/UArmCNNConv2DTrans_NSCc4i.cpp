// The int8 channel-last 2-D transposed convolution: front end.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {

using Trans_NSCc4i = ArmCNNConv2DTrans<signed char, 2>;

Trans_NSCc4i::ArmCNNConv2DTrans() = default;
Trans_NSCc4i::~ArmCNNConv2DTrans() = default;

bool Trans_NSCc4i::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

void Trans_NSCc4i::Destroy() {
    mpImpl.Reset();
}

bool Trans_NSCc4i::Create(CreationContext& ctx, int N, int ih, int iw, int inputC, int oh, int ow, int outputC, int kh,
                          int kw, int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                          const int8_t* weights, bool hasBias, const float* bias, const ArmPPQuantRange& inRange,
                          const ArmPPAsymmQuantParam& inParam, const ArmPPQuantRange& outRange,
                          const ArmPPAsymmQuantParam& outParam, const ArmPPQuantRange& wRange,
                          const ArmPPSymmQuantParam* wParams) {
    Destroy();
    // No group count divides anything below 1.
    if (groups < 1) return false;
    KV_CHECK(inputC % groups == 0 && outputC % groups == 0);
    const int icpg = inputC / groups, ocpg = outputC / groups;
    const bool depthwise = groups == inputC && groups == outputC;
    if (!depthwise) {
        // A group that is not whole groups of four channels would share its
        // first and last four-channel block with its neighbours.
        if (groups > 1 && (icpg % 4 != 0 || ocpg % 4 != 0)) return false;
        // 8-bit products whose pair sums overflow int16: no int8 product
        // kernel computes them.
        if (SelectKernelBitDepth(inRange, wRange) == ArmPPNoKernelBitDepth) return false;
    }

    if (depthwise)
        mpImpl.Reset(new s8::ImplArmCNNConv2DTrans_Dw_NSCc4());
    else
        mpImpl.Reset(new s8::ImplArmCNNConv2DTrans_ExplGEMM_NSCc4());
    s8::ImplArmCNNConv2DTrans_NSCc4& impl = *mpImpl;
    static_cast<s8::ArmCNNConvFields_NSCc4&>(impl) = {icpg,    ocpg,     kh,     kw,      sh,       sw,
                                                      dh,      dw,       groups, weights, hasBias,  bias,
                                                      inRange, outRange, wRange, inParam, outParam, wParams};
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    impl.ForgetCallerArrays();
    // A half-built implementation is not kept: a front end that is created
    // can run.
    if (!ok) Destroy();
    return ok;
}

bool Trans_NSCc4i::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                           int padR, const int8_t* src, int8_t* dst) const {
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova

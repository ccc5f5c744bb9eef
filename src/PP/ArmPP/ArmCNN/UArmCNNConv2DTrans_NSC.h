#pragma once

// The base of the fp32 channel-last (NHWC; NWC as one row) 2-D transposed
// convolution implementations: the depthwise scatter and the explicit GEMM.
//
// Input pixel (iy, ix) of channel g * icpg + i, through tap (ky, kx), adds
// input x weight to output pixel (iy * sh - padT + ky * dh,
// ix * sw - padL + kx * dw), channel g * ocpg + o; contributions outside the
// oh x ow output are dropped, then bias and activation follow.
//
// The front end constructs an implementation empty, fills the fields below
// in their order and calls Initialize with the typical batch, sizes and
// pads; Execute may then run on other batches, sizes and pads. Weights come
// as [kh][kw][icpg][groups][ocpg]: the weight of tap (ky, kx), input channel
// i of group g and output channel o of that group at
// ((ky * kw + kx) * icpg + i) * groups * ocpg + g * ocpg + o. Bias and
// activation weights (none, one shared, or one per output channel) are
// group-major. The pointers are the caller's and are read only during
// Initialize.

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2DTrans_NSC {
public:
    virtual ~ImplArmCNNConv2DTrans_NSC() = default;

    virtual bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                            int padR) = 0;
    // src and dst do not overlap.
    virtual bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                         int padR, const float* src, float* dst) const = 0;

    int mIcpg = 0;
    int mOcpg = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mGroups = 0; // the channel count C for the depthwise implementation
    const float* mpWeights = nullptr;
    bool mHasBias = false;
    const float* mpBias = nullptr;
    int mActivationKind = 0; // after the remap to the fast variants
    float mAlpha = 0.0f;
    float mBeta = 0.0f;
    int mActWeightCount = 0;
    const float* mpActWeights = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

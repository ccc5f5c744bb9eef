#pragma once

// The base of every fp32 channel-last (NSC: NHWC, and NWC as one row)
// convolution implementation: depthwise, explicit GEMM, Winograd and
// implicit GEMM.
//
// The front end constructs an implementation empty, fills the fields below in
// their order and calls Initialize with the typical batch, sizes and pads;
// every run then goes to Execute, whose batch, sizes and pads may differ from
// the typical ones (channels, filter, strides, dilations and groups may not).
// The weight, bias and activation-weight pointers are the caller's and are
// read only during Initialize: the caller frees them once it returned, so an
// implementation copies or packs what it needs.
//
// Tensors are dense fp32, channel fastest:
//  - input N x ih x iw x inputC, element (n, y, x, c) at
//    ((n * ih + y) * iw + x) * inputC + c; the output likewise with
//    oh, ow and outputC;
//  - weights kh x kw x icpg x outputC: tap (ky, kx), input channel ic of the
//    group and output channel oc of group gi at
//    ((ky * kw + kx) * icpg + ic) * outputC + gi * ocpg + oc (depthwise:
//    kh x kw x groups, channel fastest);
//  - bias: outputC values (group-major), read only with mHasBias;
//  - activation weights: none, one shared value or one per output channel.

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2D_NSC {
public:
    virtual ~ImplArmCNNConv2D_NSC() = default;

    // False when the implementation refuses these parameters (in particular
    // an activation kind it cannot fuse). Each call rebuilds everything from
    // the fields.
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
    int mGroups = 0;
    const float* mpWeights = nullptr;
    bool mHasBias = false;
    const float* mpBias = nullptr;
    // A kova::dnn::EActivationKind or one of the fast variants; the front end
    // sets 0 before initialising again when the first Initialize refused it.
    int mActivationKind = 0;
    float mConstA = 0.0f;
    float mConstB = 0.0f;
    int mActWeightCount = 0;
    const float* mpActWeight = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

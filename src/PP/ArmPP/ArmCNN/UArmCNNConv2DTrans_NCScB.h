#pragma once

// The base of the channel-blocked (NCScB) 2-D transposed convolution
// implementations, one template for fp32 (blocks of 4) and fp16 (blocks of
// 8): the depthwise scatter and the explicit GEMM (inner 1x1 convolution,
// then column-to-image).
//
// Input pixel (iy, ix) of channel g * icpg + i, through tap (ky, kx), adds
// input x weight to output pixel (iy * sh - padT + ky * dh,
// ix * sw - padL + kx * dw), channel g * ocpg + o; contributions outside the
// oh x ow output are dropped, then bias and activation follow.
//
// The front end constructs an implementation empty, fills the fields below
// and calls Initialize with the typical batch, sizes and pads; Execute may
// then run other batches, sizes and pads. Weights come as
// [kh][kw][icpg][groups][ocpg]: tap (ky, kx), input channel i of group g and
// output channel o of that group at
// ((ky * kw + kx) * icpg + i) * groups * ocpg + g * ocpg + o (depthwise:
// [kh][kw][C]). Bias and activation weights (none, one shared, or one per
// output channel) are group-major. The pointers are the caller's and are
// read only during Initialize.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

template<typename T, int B>
class ImplArmCNNConv2DTrans_NCScB {
public:
    using Element = T;
    static constexpr int kBlock = B;

    virtual ~ImplArmCNNConv2DTrans_NCScB() = default;

    virtual bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                            int padR) = 0;
    // src and dst do not overlap.
    virtual bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                         int padR, const T* src, T* dst) const = 0;

    int mIcpg = 0;
    int mIb = 0;
    int mOcpg = 0;
    int mOb = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mGroups = 0; // the channel count C for the depthwise implementation
    const T* mpWeights = nullptr;
    bool mHasBias = false;
    const T* mpBias = nullptr;
    int mActKind = 0; // after the remap to the fast variants
    T mAlpha = T();
    T mBeta = T();
    int mActWeightCount = 0;
    const T* mpActWeights = nullptr;
};

namespace fp32 {
using ImplArmCNNConv2DTrans_NCScB = uarm::ImplArmCNNConv2DTrans_NCScB<float, 4>;
} // namespace fp32
namespace fp16 {
using ImplArmCNNConv2DTrans_NCScB = uarm::ImplArmCNNConv2DTrans_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

// What the channel-blocked transposed-convolution front ends refuse (Create
// false, nothing attached) before any implementation sees the parameters:
// groups below 1; channel counts that are not multiples of the groups; a
// grouped convolution that is not depthwise whose channels per group do not
// fill whole blocks of `block` lanes (each group would start on a block of
// its own, which is not the tensors' NCScB layout); PReLU (kind 9) without a
// slope; and 2 or more activation weights other than outputC.
bool AdmitsTransposedConv_NCScB(int inputC, int outputC, int groups, int block, int kind, int actWeightCount,
                                const void* actWeights);

} // namespace uarm
} // namespace kova

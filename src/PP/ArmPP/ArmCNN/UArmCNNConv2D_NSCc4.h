#pragma once

// The base of every int8 channel-last convolution implementation whose
// pixels hold their channels padded to groups of four (NSCc4): depthwise,
// 1x1 GEMM, explicit KxK GEMM and implicit GEMM.
//
// The front end constructs an implementation empty, fills the fields below in
// their order and calls Initialize with the typical batch, sizes and pads;
// every run then goes to Execute with the actual ones.
//
// Tensors hold raw int8 values, real = (q - zero point) * scale:
//  - input N x ih x iw pixels of ru4(inputC) bytes, channel c of pixel
//    (n, y, x) at ((n * ih + y) * iw + x) * ru4(inputC) + c; the padding
//    channels may hold anything. The output likewise with ru4(outputC); its
//    padding channels may be overwritten.
//  - weights kh x kw x icpg x outputC, symmetric: tap (r, s), input channel ic
//    of the group and output channel oc = gi * ocpg + ocg at
//    ((r * kw + s) * icpg + ic) * outputC + oc; one scale per output channel.
//  - bias: outputC real values, read only with mHasBias.
// The weight, bias and scale pointers are the caller's; the GEMM-based
// implementations read them only during Initialize.
//
// Every implementation refuses (Initialize false, nothing built) ranges for
// which SelectKernelBitDepth finds no kernel bit depth: no int8 kernel
// computes them, since their 16-bit partial sums would overflow.

#include <cstdint>

#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// The operator's parameters the front ends hand every int8 NSCc4 convolution
// implementation, direct and transposed alike, before Initialize.
struct ArmCNNConvFields_NSCc4 {
    int mIcpg = 0;
    int mOcpg = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mGroups = 0;
    const int8_t* mpWeights = nullptr;
    bool mHasBias = false;
    const float* mpBias = nullptr;
    ArmPPQuantRange mInRange{8, false};
    ArmPPQuantRange mOutRange{8, false};
    ArmPPQuantRange mWRange{8, true};
    ArmPPAsymmQuantParam mInParam{1.0f, 0};
    ArmPPAsymmQuantParam mOutParam{1.0f, 0};
    const ArmPPSymmQuantParam* mpWParams = nullptr;

    // The implementations keep what they need of the caller's arrays during
    // Initialize; afterwards the pointers are dropped so nothing reads them.
    void ForgetCallerArrays() {
        mpWeights = nullptr;
        mpBias = nullptr;
        mpWParams = nullptr;
    }
};

class ImplArmCNNConv2D_NSCc4 : public ArmCNNConvFields_NSCc4 {
public:
    virtual ~ImplArmCNNConv2D_NSCc4() = default;

    // False when the implementation refuses the shape or the ranges.
    virtual bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                            int padR) = 0;
    // src and dst do not overlap.
    virtual bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                         int padR, const int8_t* src, int8_t* dst) const = 0;
};

} // namespace s8
} // namespace uarm
} // namespace kova

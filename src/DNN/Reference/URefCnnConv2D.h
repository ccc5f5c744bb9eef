#pragma once

// 2-D convolution (cross-correlation) of a batch of images with a kernel:
// strides, dilations, channel groups, zero padding given by the two begin
// pads of each run, and an optional per-output-channel bias, on channel-first
// (L = 1: N, C, H, W) or channel-last (L = 2: N, H, W, C) tensors of fp32 or
// fp16. The output's height and width are the caller's: positions whose
// window lies wholly outside the input hold the bias (or 0). The fused
// activation is the calling kernel's business.

#include "DNN/Reference/URefCnnCommon.h"

namespace kova {
namespace uref {

struct RefCnnConv2DParams {
    int kernelH = 0;
    int kernelW = 0;
    int strideH = 0;
    int strideW = 0;
    int dilationH = 0;
    int dilationW = 0;
    int inChannels = 0;
    int outChannels = 0;
    int groups = 0;
    bool hasBias = false;
    // Set by the kernels when the begin pads are known to be zero; not read here.
    bool zeroBeginPads = false;
};

// The direct convolutions. The weight is (outChannels, inChannels / groups,
// kernelH, kernelW) for NCS and (kernelH, kernelW, inChannels / groups,
// outChannels) for NSC; E is float or the native half type, whose forms
// compute wholly in half precision. False, output untouched, when a tensor is
// not created, not of rank 4, not of E's kind or not fully packed, when the
// bias (only examined with hasBias) has fewer than outChannels elements,
// when batches, channel counts or weight sizes disagree with the parameters,
// or when the channel counts are not multiples of groups. NCS runs on the
// calling thread; NSC spreads each image's positions over `threads`.
template<typename E>
bool Conv2DImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                   int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                   int inChannels, int outChannels, int groups, bool hasBias, int threads);
template<typename E>
bool Conv2DImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                   int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                   int inChannels, int outChannels, int groups, bool hasBias, int threads);

// Pointwise channel-last convolution as one matrix product over all
// positions: out (M x outChannels) = in (M x inChannels) * W + bias, for
// tensors of any rank r >= 3 whose leading r - 1 sizes multiply to the same M
// (compared only as products); the weight's leading r - 2 sizes multiply to
// 1 and its last two are (inChannels, outChannels).
template<typename E>
bool ConvPwImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int inChannels,
                   int outChannels, bool hasBias);

template<int L, typename T>
class RefCnnConv2D {
    static_assert(L == 1 || L == 2, "NCS (1) or NSC (2)");

public:
    RefCnnConv2D() = default;
    ~RefCnnConv2D() { Destroy(); }

    // The weight comes as (outChannels, inChannels / groups, kernelH, kernelW):
    // NCS objects share it when its kind is T's (or copy it), NSC objects keep
    // an owned (kernelH, kernelW, inChannels / groups, outChannels) copy. The
    // bias is loaded only with hasBias. `threads` (at least 1) is what the NSC
    // form spreads each image over. False at the first failing load, earlier
    // parameters kept.
    bool Create(const RefCnnConv2DParams& params, const CPUTensor& weight, const CPUTensor& bias, int threads,
                bool forceCopy);

    // The NSC fp32 form turns an unpadded 1x1 convolution with unit strides and
    // dilations and one group into one matrix product when allowPointwise is
    // set; every other form ignores the flag.
    bool Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padLeft, bool allowPointwise) const;
    void Destroy();

    const RefCnnConv2DParams& GetParams() const { return mParams; }
    const CPUTensor& GetWeight() const { return mWeight; }
    const CPUTensor& GetBias() const { return mBias; }

private:
    RefCnnConv2DParams mParams;
    CPUTensor mWeight;
    CPUTensor mBias;
    int mThreads = 1;
};

} // namespace uref
} // namespace kova

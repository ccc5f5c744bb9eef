#pragma once

// 1-D convolution (cross-correlation) over rank-3 tensors, channel-first
// (L = 1: N, C, S) or channel-last (L = 2: N, S, C), fp32 or fp16: stride,
// dilation, channel groups, zero padding given by the begin pad of each run
// (taps past either end read nothing), optional bias. The output length is
// the caller's. The channel-last fp32 form can hand an unpadded 1-tap
// convolution to the pointwise matrix product (ConvPwImplNSC).

#include "DNN/Reference/URefCnnConv2D.h"

namespace kova {
namespace uref {

struct RefCnnConv1DParams {
    int kernelSize = 0;
    int stride = 0;
    int dilation = 0;
    int inChannels = 0;
    int outChannels = 0;
    int groups = 0;
    bool hasBias = false;
    // Set by the kernels when the begin pad is known to be zero; not read here.
    bool zeroBeginPads = false;
};

// The direct loops; the weight is (outChannels, inChannels / groups,
// kernelSize) for NCS and (kernelSize, inChannels / groups, outChannels) for
// NSC. Refusals as the 2-D forms (rank 3), including a weight whose sizes
// differ from the parameters and channel counts that are not multiples of
// groups.
template<typename E>
bool Conv1DImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                   int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups, bool hasBias);
template<typename E>
bool Conv1DImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                   int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups, bool hasBias);

template<int L, typename T>
class RefCnnConv1D {
    static_assert(L == 1 || L == 2, "NCS (1) or NSC (2)");

public:
    RefCnnConv1D() = default;
    ~RefCnnConv1D() { Destroy(); }

    // The weight comes as (outChannels, inChannels / groups, kernelSize); NSC
    // objects keep an owned (kernelSize, inChannels / groups, outChannels) copy.
    bool Create(const RefCnnConv1DParams& params, const CPUTensor& weight, const CPUTensor& bias, bool forceCopy);
    // Only the NSC fp32 form reads allowPointwise (kernel, stride and dilation
    // 1, pad 0, one group).
    bool Execute(CPUTensor& out, const CPUTensor& in, int pad, bool allowPointwise) const;
    void Destroy();

    const RefCnnConv1DParams& GetParams() const { return mParams; }
    const CPUTensor& GetWeight() const { return mWeight; }
    const CPUTensor& GetBias() const { return mBias; }

private:
    RefCnnConv1DParams mParams;
    CPUTensor mWeight;
    CPUTensor mBias;
};

} // namespace uref
} // namespace kova

#pragma once

// 3-D convolution (cross-correlation) over rank-5 tensors, channel-first
// (L = 1: N, C, D, H, W) or channel-last (L = 2: N, D, H, W, C), fp32 or
// fp16: strides, dilations, channel groups, zero padding given by the three
// begin pads of each run, optional bias. The output size is the caller's:
// positions whose window lies wholly outside the input hold the bias (or 0).
// Runs on the calling thread.

#include "DNN/Reference/URefCnnCommon.h"

namespace kova {
namespace uref {

struct RefCnnConv3DParams {
    int kernelD = 0;
    int kernelH = 0;
    int kernelW = 0;
    int strideD = 0;
    int strideH = 0;
    int strideW = 0;
    int dilationD = 0;
    int dilationH = 0;
    int dilationW = 0;
    int inChannels = 0;
    int outChannels = 0;
    int groups = 0;
    bool hasBias = false;
    // Set by the kernels when the begin pads are known to be zero; not read here.
    bool zeroBeginPads = false;
};

// The direct loops; the weight is (outChannels, inChannels / groups, kernelD,
// kernelH, kernelW) for NCS and (kernelD, kernelH, kernelW, inChannels /
// groups, outChannels) for NSC (the channel-last form shares its name with
// the 2-D one). Refusals as the 2-D forms (rank 5).
template<typename E>
bool Conv3DImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padFront,
                   int padTop, int padLeft, int kernelD, int kernelH, int kernelW, int strideD, int strideH,
                   int strideW, int dilationD, int dilationH, int dilationW, int inChannels, int outChannels,
                   int groups, bool hasBias);
template<typename E>
bool Conv2DImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padFront,
                   int padTop, int padLeft, int kernelD, int kernelH, int kernelW, int strideD, int strideH,
                   int strideW, int dilationD, int dilationH, int dilationW, int inChannels, int outChannels,
                   int groups, bool hasBias);

template<int L, typename T>
class RefCnnConv3D {
    static_assert(L == 1 || L == 2, "NCS (1) or NSC (2)");

public:
    RefCnnConv3D() = default;
    ~RefCnnConv3D() { Destroy(); }

    // The weight comes as (outChannels, inChannels / groups, kernelD, kernelH,
    // kernelW); NSC objects keep an owned (kernelD, kernelH, kernelW,
    // inChannels / groups, outChannels) copy.
    bool Create(const RefCnnConv3DParams& params, const CPUTensor& weight, const CPUTensor& bias, bool forceCopy);
    bool Execute(CPUTensor& out, const CPUTensor& in, int padFront, int padTop, int padLeft) const;
    void Destroy();

    const RefCnnConv3DParams& GetParams() const { return mParams; }
    const CPUTensor& GetWeight() const { return mWeight; }
    const CPUTensor& GetBias() const { return mBias; }

private:
    RefCnnConv3DParams mParams;
    CPUTensor mWeight;
    CPUTensor mBias;
};

} // namespace uref
} // namespace kova

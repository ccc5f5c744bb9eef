#pragma once

// 2-D transposed convolution over rank-4 tensors, channel-first (L = 1) or
// channel-last (L = 2), fp32 or fp16: the output is cleared, every input
// element times every kernel tap is added into the output position that tap
// reaches (oh = ih * strideH + kh * dilationH - padTop, likewise for
// columns; taps outside the output are dropped), and the bias is added last.
// The output size is the caller's: positions no tap reaches hold the bias
// (or 0). The weight comes as (outChannels, inChannels / groups, kernelH,
// kernelW) like a forward convolution's, not as ONNX's (inChannels,
// outChannels / groups, ...).

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnCommon.h"

namespace kova {
namespace uref {

// The scatter loops; the weight is (outChannels, inChannels / groups,
// kernelH, kernelW) for NCS and (kernelH, kernelW, inChannels / groups,
// outChannels) for NSC. Refusals as the forward convolutions: false, output
// untouched.
template<typename E>
bool Conv2DTransImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                        int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                        int inChannels, int outChannels, int groups, bool hasBias);
template<typename E>
bool Conv2DTransImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                        int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                        int inChannels, int outChannels, int groups, bool hasBias);

template<int L, typename T>
class RefCnnConv2DTrans {
    static_assert(L == 1 || L == 2, "NCS (1) or NSC (2)");

public:
    struct Params {
        Params() = default;
        // Kernel, stride and dilation of both axes, channels, groups and the bias
        // flag; the pads come with every run and the output size is the tensor's.
        explicit Params(const dnn::DnnOpConv2DTransposeParams& op)
            : kernelH(op.filter2DParams.height.kernelSize), kernelW(op.filter2DParams.width.kernelSize),
              strideH(op.filter2DParams.height.stride), strideW(op.filter2DParams.width.stride),
              dilationH(op.filter2DParams.height.dilation), dilationW(op.filter2DParams.width.dilation),
              inChannels(op.inputC), outChannels(op.outputC), groups(op.groups), hasBias(op.hasBias != 0) {}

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
    };

    RefCnnConv2DTrans() = default;
    ~RefCnnConv2DTrans() { Destroy(); }

    bool Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias, bool forceCopy);
    bool Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padLeft) const;
    void Destroy();

    const Params& GetParams() const { return mParams; }
    const CPUTensor& GetWeight() const { return mWeight; }
    const CPUTensor& GetBias() const { return mBias; }

private:
    Params mParams;
    CPUTensor mWeight;
    CPUTensor mBias;
};

} // namespace uref
} // namespace kova

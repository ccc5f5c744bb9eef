#pragma once

// 1-D transposed convolution over rank-3 tensors, channel-first (L = 1) or
// channel-last (L = 2), fp32 or fp16: the one-axis form of the 2-D
// transposed convolution. Every input element times every tap is added into
// output position o = s * stride + k * dilation - pad (taps outside the
// output dropped), after the output was cleared; the bias is added last. The
// weight comes as (outChannels, inChannels / groups, kernelSize).

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnCommon.h"

namespace kova {
namespace uref {

// The scatter loops; the weight is (outChannels, inChannels / groups,
// kernelSize) for NCS and (kernelSize, inChannels / groups, outChannels) for
// NSC. Refusals as the forward convolutions: false, output untouched.
template<typename E>
bool Conv1DTransImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                        int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups,
                        bool hasBias);
template<typename E>
bool Conv1DTransImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                        int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups,
                        bool hasBias);

template<int L, typename T>
class RefCnnConv1DTrans {
    static_assert(L == 1 || L == 2, "NCS (1) or NSC (2)");

public:
    struct Params {
        Params() = default;
        explicit Params(const dnn::DnnOpConv1DTransposeParams& op)
            : kernelSize(op.filter1DParams.kernelSize), stride(op.filter1DParams.stride),
              dilation(op.filter1DParams.dilation), inChannels(op.inputC), outChannels(op.outputC), groups(op.groups),
              hasBias(op.hasBias != 0) {}

        int kernelSize = 0;
        int stride = 0;
        int dilation = 0;
        int inChannels = 0;
        int outChannels = 0;
        int groups = 0;
        bool hasBias = false;
    };

    RefCnnConv1DTrans() = default;
    ~RefCnnConv1DTrans() { Destroy(); }

    bool Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias, bool forceCopy);
    bool Execute(CPUTensor& out, const CPUTensor& in, int pad) const;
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

/*
 * Implements the 2-D transposed convolution. The free NCS and NSC functions and RefCnnConv2DTrans
 * build a two-axis conv::ConvParams. They reach conv::Convolve in transposed mode through
 * Conv2DTransImpl, which supplies the top and left pads and always one thread. Create loads the
 * weight and bias in the layout L selects, then stores the parameters. Execute only reads the
 * object, and Destroy frees both tensors.
 */
#include "DNN/Reference/URefCnnConv2DTrans.h"

#include "DNN/Reference/URefCnnConvLoops.h"

namespace kova {
namespace uref {

namespace {

// The loops' parameters of a 2-D transposed record.
template<typename Params>
conv::ConvParams LoopParams(const Params& p) {
    // Each array holds height before width, the same order as the pads Conv2DTransImpl passes.
    // This template accepts any record that has these fields.
    const int kernel[2] = {p.kernelH, p.kernelW};
    const int stride[2] = {p.strideH, p.strideW};
    const int dilation[2] = {p.dilationH, p.dilationW};
    return conv::MakeConvParams(2, kernel, stride, dilation, p.inChannels, p.outChannels, p.groups, p.hasBias);
}

template<typename E>
bool Conv2DTransImpl(conv::EConvLayout layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& weight,
                     const CPUTensor& bias, int padTop, int padLeft, const conv::ConvParams& params) {
    const int pads[2] = {padTop, padLeft};
    // The thread count is fixed at 1 here, so transposed runs never spread over threads, unlike
    // the forward NSC runs.
    return conv::Convolve<E>(conv::ConvTransposed, layout, out, in, weight, bias, params, pads, 1);
}

} // namespace

template<typename E>
bool Conv2DTransImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                        int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                        int inChannels, int outChannels, int groups, bool hasBias) {
    const int kernel[2] = {kernelH, kernelW};
    const int stride[2] = {strideH, strideW};
    const int dilation[2] = {dilationH, dilationW};
    // Builds the same parameters as the class path, but from loose scalars instead of a Params
    // record. Height comes first, then width.
    return Conv2DTransImpl<E>(
        conv::ConvLayoutNCS, out, in, weight, bias, padTop, padLeft,
        conv::MakeConvParams(2, kernel, stride, dilation, inChannels, outChannels, groups, hasBias));
}

template<typename E>
bool Conv2DTransImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                        int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                        int inChannels, int outChannels, int groups, bool hasBias) {
    const int kernel[2] = {kernelH, kernelW};
    const int stride[2] = {strideH, strideW};
    const int dilation[2] = {dilationH, dilationW};
    return Conv2DTransImpl<E>(
        conv::ConvLayoutNSC, out, in, weight, bias, padTop, padLeft,
        conv::MakeConvParams(2, kernel, stride, dilation, inChannels, outChannels, groups, hasBias));
}

template<int L, typename T>
bool RefCnnConv2DTrans<L, T>::Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias,
                                     bool forceCopy) {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // A failed load returns before the parameters are stored, so the object keeps the earlier
    // ones.
    if (!conv::LoadConvWeights<T>(mWeight, mBias, weight, bias, layout, params.hasBias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnConv2DTrans<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padLeft) const {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // There is no pointwise shortcut here. Both layouts and both storage types go through the same
    // loops, using NativeOf<T> as the element type.
    return Conv2DTransImpl<NativeOf<T>>(layout, out, in, mWeight, mBias, padTop, padLeft, LoopParams(mParams));
}

template<int L, typename T>
void RefCnnConv2DTrans<L, T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

// Only these instantiations link: the free functions for fp32 and the native half type, and the
// class for fp32 and Float16 storage in both layouts. A new element type must be added here.
#define KV_CONV2DTRANS_IMPLS(E)                                                                                        \
    template bool Conv2DTransImplNCS<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int,    \
                                        int, int, int, int, int, int, int, int, int, bool);                            \
    template bool Conv2DTransImplNSC<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int,    \
                                        int, int, int, int, int, int, int, int, int, bool);
KV_CONV2DTRANS_IMPLS(float)
KV_CONV2DTRANS_IMPLS(KvFloat::NativeFloat16)
#undef KV_CONV2DTRANS_IMPLS

template class RefCnnConv2DTrans<1, float>;
template class RefCnnConv2DTrans<2, float>;
template class RefCnnConv2DTrans<1, KvFloat::Float16>;
template class RefCnnConv2DTrans<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

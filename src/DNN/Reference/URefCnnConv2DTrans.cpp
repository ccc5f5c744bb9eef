#include "DNN/Reference/URefCnnConv2DTrans.h"

#include "DNN/Reference/URefCnnConvLoops.h"

namespace kova {
namespace uref {

namespace {

template<typename E>
bool Conv2DTransImpl(conv::EConvLayout layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& weight,
                     const CPUTensor& bias, int padTop, int padLeft, int kernelH, int kernelW, int strideH, int strideW,
                     int dilationH, int dilationW, int inChannels, int outChannels, int groups, bool hasBias) {
    const int kernel[2] = {kernelH, kernelW};
    const int stride[2] = {strideH, strideW};
    const int dilation[2] = {dilationH, dilationW};
    const int pads[2] = {padTop, padLeft};
    return conv::Convolve<E>(
        conv::ConvTransposed, layout, out, in, weight, bias,
        conv::MakeConvParams(2, kernel, stride, dilation, inChannels, outChannels, groups, hasBias), pads, 1);
}

} // namespace

template<typename E>
bool Conv2DTransImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                        int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                        int inChannels, int outChannels, int groups, bool hasBias) {
    return Conv2DTransImpl<E>(conv::ConvLayoutNCS, out, in, weight, bias, padTop, padLeft, kernelH, kernelW, strideH,
                              strideW, dilationH, dilationW, inChannels, outChannels, groups, hasBias);
}

template<typename E>
bool Conv2DTransImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                        int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                        int inChannels, int outChannels, int groups, bool hasBias) {
    return Conv2DTransImpl<E>(conv::ConvLayoutNSC, out, in, weight, bias, padTop, padLeft, kernelH, kernelW, strideH,
                              strideW, dilationH, dilationW, inChannels, outChannels, groups, hasBias);
}

template<int L, typename T>
bool RefCnnConv2DTrans<L, T>::Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias,
                                     bool forceCopy) {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    if (!conv::LoadConvWeights<T>(mWeight, mBias, weight, bias, layout, params.hasBias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnConv2DTrans<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padLeft) const {
    const Params& p = mParams;
    auto impl = L == 1 ? Conv2DTransImplNCS<NativeOf<T>> : Conv2DTransImplNSC<NativeOf<T>>;
    return impl(out, in, mWeight, mBias, padTop, padLeft, p.kernelH, p.kernelW, p.strideH, p.strideW, p.dilationH,
                p.dilationW, p.inChannels, p.outChannels, p.groups, p.hasBias);
}

template<int L, typename T>
void RefCnnConv2DTrans<L, T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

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

/*
 * Implements the 3-D forward convolution. RefCnnConv3D and the free functions pack depth, height
 * and width triples into conv::ConvParams. They reach conv::Convolve in forward mode through
 * Conv3DImpl, which supplies the front, top and left pads and one thread. Create loads the weight
 * and bias for layout L and then stores the parameters. Execute reads them without altering the
 * object, Destroy frees both tensors, and there is no pointwise shortcut.
 */
#include "DNN/Reference/URefCnnConv3D.h"

#include "DNN/Reference/URefCnnConvLoops.h"

namespace kova {
namespace uref {

namespace {

// The loops' parameters of a 3-D record.
conv::ConvParams LoopParams(const RefCnnConv3DParams& p) {
    // Each array runs depth, height, width, the same order as the pads array in Conv3DImpl.
    const int kernel[3] = {p.kernelD, p.kernelH, p.kernelW};
    const int stride[3] = {p.strideD, p.strideH, p.strideW};
    const int dilation[3] = {p.dilationD, p.dilationH, p.dilationW};
    return conv::MakeConvParams(3, kernel, stride, dilation, p.inChannels, p.outChannels, p.groups, p.hasBias);
}

template<typename E>
bool Conv3DImpl(conv::EConvLayout layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& weight,
                const CPUTensor& bias, int padFront, int padTop, int padLeft, const conv::ConvParams& params) {
    const int pads[3] = {padFront, padTop, padLeft};
    // Always runs on one thread, whatever the layout.
    return conv::Convolve<E>(conv::ConvForward, layout, out, in, weight, bias, params, pads, 1);
}

} // namespace

template<typename E>
bool Conv3DImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padFront,
                   int padTop, int padLeft, int kernelD, int kernelH, int kernelW, int strideD, int strideH,
                   int strideW, int dilationD, int dilationH, int dilationW, int inChannels, int outChannels,
                   int groups, bool hasBias) {
    const int kernel[3] = {kernelD, kernelH, kernelW};
    const int stride[3] = {strideD, strideH, strideW};
    const int dilation[3] = {dilationD, dilationH, dilationW};
    // Builds the parameters directly from the scalars, with the same axis order as LoopParams.
    return Conv3DImpl<E>(conv::ConvLayoutNCS, out, in, weight, bias, padFront, padTop, padLeft,
                         conv::MakeConvParams(3, kernel, stride, dilation, inChannels, outChannels, groups, hasBias));
}

template<typename E>
bool Conv2DImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padFront,
                   int padTop, int padLeft, int kernelD, int kernelH, int kernelW, int strideD, int strideH,
                   int strideW, int dilationD, int dilationH, int dilationW, int inChannels, int outChannels,
                   int groups, bool hasBias) {
    const int kernel[3] = {kernelD, kernelH, kernelW};
    const int stride[3] = {strideD, strideH, strideW};
    const int dilation[3] = {dilationD, dilationH, dilationW};
    return Conv3DImpl<E>(conv::ConvLayoutNSC, out, in, weight, bias, padFront, padTop, padLeft,
                         conv::MakeConvParams(3, kernel, stride, dilation, inChannels, outChannels, groups, hasBias));
}

template<int L, typename T>
bool RefCnnConv3D<L, T>::Create(const RefCnnConv3DParams& params, const CPUTensor& weight, const CPUTensor& bias,
                                bool forceCopy) {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // A failed load returns before the parameters are stored, so the earlier ones are kept.
    if (!conv::LoadConvWeights<T>(mWeight, mBias, weight, bias, layout, params.hasBias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnConv3D<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int padFront, int padTop, int padLeft) const {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // Every layout and type goes through the direct loops with NativeOf<T> as the element type.
    // The object itself is not changed.
    return Conv3DImpl<NativeOf<T>>(layout, out, in, mWeight, mBias, padFront, padTop, padLeft, LoopParams(mParams));
}

template<int L, typename T>
void RefCnnConv3D<L, T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

// Only these instantiations link: the free functions for fp32 and the native half type, and the
// class for fp32 and Float16 storage in both layouts. A new element type must be listed here.
#define KV_CONV3D_IMPLS(E)                                                                                             \
    template bool Conv3DImplNCS<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,    \
                                   int, int, int, int, int, int, int, int, int, int, int, int, bool);                  \
    template bool Conv2DImplNSC<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,    \
                                   int, int, int, int, int, int, int, int, int, int, int, int, bool);
KV_CONV3D_IMPLS(float)
KV_CONV3D_IMPLS(KvFloat::NativeFloat16)
#undef KV_CONV3D_IMPLS

template class RefCnnConv3D<1, float>;
template class RefCnnConv3D<2, float>;
template class RefCnnConv3D<1, KvFloat::Float16>;
template class RefCnnConv3D<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

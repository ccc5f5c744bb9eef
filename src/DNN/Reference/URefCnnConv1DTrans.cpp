/*
 * Implements the 1-D transposed convolution. The free NCS and NSC functions and RefCnnConv1DTrans
 * each build a one-axis conv::ConvParams and run conv::Convolve in transposed mode, with a single
 * pad on one thread. Create loads the weight and bias for layout L and only then stores the
 * parameters. Execute reads the object without changing it, so it can be called repeatedly.
 * Destroy frees both tensors.
 */
#include "DNN/Reference/URefCnnConv1DTrans.h"

#include "DNN/Reference/URefCnnConvLoops.h"

namespace kova {
namespace uref {

namespace {

// The loops' parameters of a 1-D transposed record.
template<typename Params>
conv::ConvParams LoopParams(const Params& p) {
    // This is a template because Params is nested inside the class template. Each scalar's address
    // serves as a one-element per-axis array.
    return conv::MakeConvParams(1, &p.kernelSize, &p.stride, &p.dilation, p.inChannels, p.outChannels, p.groups,
                                p.hasBias);
}

} // namespace

template<typename E>
bool Conv1DTransImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                        int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups,
                        bool hasBias) {
    return conv::Convolve<E>(
        conv::ConvTransposed, conv::ConvLayoutNCS, out, in, weight, bias,
        conv::MakeConvParams(1, &kernelSize, &stride, &dilation, inChannels, outChannels, groups, hasBias), &pad, 1);
}

template<typename E>
bool Conv1DTransImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                        int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups,
                        bool hasBias) {
    return conv::Convolve<E>(
        conv::ConvTransposed, conv::ConvLayoutNSC, out, in, weight, bias,
        conv::MakeConvParams(1, &kernelSize, &stride, &dilation, inChannels, outChannels, groups, hasBias), &pad, 1);
}

template<int L, typename T>
bool RefCnnConv1DTrans<L, T>::Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias,
                                     bool forceCopy) {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // This returns before the parameters are stored, so a failed Create keeps the earlier ones.
    if (!conv::LoadConvWeights<T>(mWeight, mBias, weight, bias, layout, params.hasBias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnConv1DTrans<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int pad) const {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // Unlike the forward 1-D form, there is no pointwise shortcut. Every run goes through the
    // loops, using NativeOf<T> as the element type.
    return conv::Convolve<NativeOf<T>>(conv::ConvTransposed, layout, out, in, mWeight, mBias, LoopParams(mParams), &pad,
                                       1);
}

template<int L, typename T>
void RefCnnConv1DTrans<L, T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

#define KV_CONV1DTRANS_IMPLS(E)                                                                                        \
    template bool Conv1DTransImplNCS<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int,    \
                                        int, int, int, int, int, bool);                                                \
    template bool Conv1DTransImplNSC<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int,    \
                                        int, int, int, int, int, bool);
// Only these instantiations link: the free functions for fp32 and the native half type, and the
// class for fp32 and Float16 storage in both layouts. A new element type must be added here.
KV_CONV1DTRANS_IMPLS(float)
KV_CONV1DTRANS_IMPLS(KvFloat::NativeFloat16)
#undef KV_CONV1DTRANS_IMPLS

template class RefCnnConv1DTrans<1, float>;
template class RefCnnConv1DTrans<2, float>;
template class RefCnnConv1DTrans<1, KvFloat::Float16>;
template class RefCnnConv1DTrans<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

/*
 * Implements the 1-D forward convolution. The free NCS and NSC functions and RefCnnConv1D all
 * reduce their arguments to a one-axis conv::ConvParams and pass it to conv::Convolve in forward
 * mode, with a single pad and one thread. Call Create first, which loads the weight and bias in
 * the layout L selects and stores the parameters. Execute may then run any number of times, and
 * Destroy frees both tensors. The channel-last fp32 class can skip the loops for a 1-tap case by
 * calling ConvPwImplNSC.
 */
#include "DNN/Reference/URefCnnConv1D.h"

#include "DNN/Reference/URefCnnConvLoops.h"

#include <type_traits>

namespace kova {
namespace uref {

namespace {

// The loops' parameters of a 1-D record.
conv::ConvParams LoopParams(const RefCnnConv1DParams& p) {
    // The first argument declares one spatial axis, so the address of each scalar serves as a
    // one-element per-axis array.
    return conv::MakeConvParams(1, &p.kernelSize, &p.stride, &p.dilation, p.inChannels, p.outChannels, p.groups,
                                p.hasBias);
}

} // namespace

template<typename E>
bool Conv1DImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                   int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups,
                   bool hasBias) {
    return conv::Convolve<E>(
        conv::ConvForward, conv::ConvLayoutNCS, out, in, weight, bias,
        conv::MakeConvParams(1, &kernelSize, &stride, &dilation, inChannels, outChannels, groups, hasBias), &pad, 1);
}

template<typename E>
bool Conv1DImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int pad,
                   int kernelSize, int stride, int dilation, int inChannels, int outChannels, int groups,
                   bool hasBias) {
    return conv::Convolve<E>(
        conv::ConvForward, conv::ConvLayoutNSC, out, in, weight, bias,
        conv::MakeConvParams(1, &kernelSize, &stride, &dilation, inChannels, outChannels, groups, hasBias), &pad, 1);
}

template<int L, typename T>
bool RefCnnConv1D<L, T>::Create(const RefCnnConv1DParams& params, const CPUTensor& weight, const CPUTensor& bias,
                                bool forceCopy) {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // Parameters are stored only after the load succeeds, so a failed Create keeps the earlier
    // parameters.
    if (!conv::LoadConvWeights<T>(mWeight, mBias, weight, bias, layout, params.hasBias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnConv1D<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int pad, bool allowPointwise) const {
    const RefCnnConv1DParams& p = mParams;
    // With one tap and one group, the NSC weight (kernelSize, inChannels / groups, outChannels) is
    // exactly the (1, inChannels, outChannels) matrix the product needs. For example, an input of
    // (2, 5, 8) becomes 10 rows of 8 channels.
    if (L == 2 && std::is_same<T, float>::value && allowPointwise && p.kernelSize == 1 && p.stride == 1 &&
        p.dilation == 1 && pad == 0 && p.groups == 1)
        return ConvPwImplNSC<float>(out, in, mWeight, mBias, p.inChannels, p.outChannels, p.hasBias);
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    return conv::Convolve<NativeOf<T>>(conv::ConvForward, layout, out, in, mWeight, mBias, LoopParams(p), &pad, 1);
}

template<int L, typename T>
void RefCnnConv1D<L, T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

#define KV_CONV1D_IMPLS(E)                                                                                             \
    template bool Conv1DImplNCS<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,    \
                                   int, int, int, int, bool);                                                          \
    template bool Conv1DImplNSC<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,    \
                                   int, int, int, int, bool);
// The templates are defined in this file, so only these types link. The free functions exist for
// fp32 and the native half type. The class exists for fp32 and Float16 storage in both layouts.
KV_CONV1D_IMPLS(float)
KV_CONV1D_IMPLS(KvFloat::NativeFloat16)
#undef KV_CONV1D_IMPLS

template class RefCnnConv1D<1, float>;
template class RefCnnConv1D<2, float>;
template class RefCnnConv1D<1, KvFloat::Float16>;
template class RefCnnConv1D<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

/*
 * Implements the 2-D forward convolution and the channel-last pointwise product. The free NCS and
 * NSC functions and RefCnnConv2D pack kernel, stride and dilation pairs into conv::ConvParams.
 * They reach conv::Convolve through Conv2DImpl, which adds the two begin pads and a thread count.
 * ConvPwImplNSC<float> checks its tensors itself and computes a whole 1x1 convolution as one
 * CpuGemm call. Both the 2-D and 1-D classes route suitable cases to it. The class stores its
 * thread count at Create and passes it on every Execute.
 */
#include "DNN/Reference/URefCnnConv2D.h"

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "DNN/Reference/URefCnnConvLoops.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

#include <climits>
#include <cstdint>
#include <type_traits>

namespace kova {
namespace uref {

namespace {

// The loops' parameters of a 2-D record.
conv::ConvParams LoopParams(const RefCnnConv2DParams& p) {
    const int kernel[2] = {p.kernelH, p.kernelW};
    const int stride[2] = {p.strideH, p.strideW};
    const int dilation[2] = {p.dilationH, p.dilationW};
    return conv::MakeConvParams(2, kernel, stride, dilation, p.inChannels, p.outChannels, p.groups, p.hasBias);
}

template<typename E>
bool Conv2DImpl(conv::EConvLayout layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& weight,
                const CPUTensor& bias, int padTop, int padLeft, const conv::ConvParams& params, int threads) {
    const int pads[2] = {padTop, padLeft};
    return conv::Convolve<E>(conv::ConvForward, layout, out, in, weight, bias, params, pads, threads);
}

} // namespace

template<typename E>
bool Conv2DImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                   int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                   int inChannels, int outChannels, int groups, bool hasBias, int threads) {
    const int kernel[2] = {kernelH, kernelW};
    const int stride[2] = {strideH, strideW};
    const int dilation[2] = {dilationH, dilationW};
    return Conv2DImpl<E>(conv::ConvLayoutNCS, out, in, weight, bias, padTop, padLeft,
                         conv::MakeConvParams(2, kernel, stride, dilation, inChannels, outChannels, groups, hasBias),
                         threads);
}

template<typename E>
bool Conv2DImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int padTop,
                   int padLeft, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                   int inChannels, int outChannels, int groups, bool hasBias, int threads) {
    const int kernel[2] = {kernelH, kernelW};
    const int stride[2] = {strideH, strideW};
    const int dilation[2] = {dilationH, dilationW};
    return Conv2DImpl<E>(conv::ConvLayoutNSC, out, in, weight, bias, padTop, padLeft,
                         conv::MakeConvParams(2, kernel, stride, dilation, inChannels, outChannels, groups, hasBias),
                         threads);
}

template<>
bool ConvPwImplNSC<float>(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias,
                          int inChannels, int outChannels, bool hasBias) {
    // Every check comes before any write, so a refused call leaves the output untouched.
    if (!AllCreated({&in, &out, &weight})) return false;
    const int r = in.Rank();
    if (r < 3 || r > MaxTensorDim || out.Rank() != r || weight.Rank() != r) return false;
    if (!AllOfKind({&in, &out, &weight}, StorageDataKindFloat32)) return false;
    if (!AllFullyPacked({&in, &out, &weight})) return false;
    if (hasBias) {
        // The bias is checked only when hasBias is set. It needs at least outChannels fp32
        // elements, and only the first outChannels are read.
        if (bias.Rank() > MaxTensorDim || !AllCreated({&bias})) return false;
        if (bias.ElementCount() < outChannels || bias.DataKind() != StorageDataKindFloat32) return false;
        if (!bias.IsFullyPacked()) return false;
    }
    // Leading sizes are compared only as products, so different shapes can pass. For example, in
    // (2, 3, 4, 8) and out (6, 4, 1, 16) both give 24 positions.
    const int64_t positions = ProdSizes(in.Shape(), 0, r - 1);
    if (positions != ProdSizes(out.Shape(), 0, r - 1)) return false;
    if (in.Shape()[r - 1] != inChannels || out.Shape()[r - 1] != outChannels) return false;
    if (ProdSizes(weight.Shape(), 0, r - 2) != 1) return false;
    if (weight.Shape()[r - 2] != inChannels || weight.Shape()[r - 1] != outChannels) return false;
    // The product takes 32-bit sizes.
    if (positions > INT_MAX) return false;

    const int M = static_cast<int>(positions);
    float* pOut = out.DataAs<float>();
    float beta = 0.0f;
    // Each output row of outChannels values is preloaded with the bias, and beta becomes 1 so the
    // product adds onto it. Without a bias, beta stays 0 and the product alone sets the output, as
    // in the usual gemm C = alpha * A * B + beta * C.
    if (hasBias) {
        const float* pBias = bias.DataAs<const float>();
        for (int64_t m = 0; m < M; ++m) {
            float* pRow = pOut + m * outChannels;
            for (int k = 0; k < outChannels; ++k) pRow[k] = pBias[k];
        }
        beta = 1.0f;
    }
    // An output with no positions or no channels counts as success without calling the product.
    if (M < 1 || outChannels < 1) return true;
    // The product is row-major: in is M x inChannels, the weight is inChannels x outChannels and
    // out is M x outChannels. For example, 24 positions with 8 in and 16 out channels is a 24x8
    // times 8x16 product.
    return blas::CpuGemm<float>(false, false, M, outChannels, inChannels, 1.0f, in.DataAs<const float>(), inChannels,
                                weight.DataAs<const float>(), outChannels, beta, pOut, outChannels);
}

template<int L, typename T>
bool RefCnnConv2D<L, T>::Create(const RefCnnConv2DParams& params, const CPUTensor& weight, const CPUTensor& bias,
                                int threads, bool forceCopy) {
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    // The parameters and thread count are stored only after a successful load, so a failed Create
    // keeps the earlier ones.
    if (!conv::LoadConvWeights<T>(mWeight, mBias, weight, bias, layout, params.hasBias, forceCopy)) return false;
    mParams = params;
    mThreads = threads;
    return true;
}

template<int L, typename T>
bool RefCnnConv2D<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padLeft,
                                 bool allowPointwise) const {
    const RefCnnConv2DParams& p = mParams;
    // With a 1x1 kernel and one group, the NSC weight (kernelH, kernelW, inChannels / groups,
    // outChannels) is the (1, 1, inChannels, outChannels) shape the product requires. The float
    // test is a compile-time constant, so Float16 objects never take this branch.
    if (L == 2 && std::is_same<T, float>::value && allowPointwise && p.kernelH == 1 && p.kernelW == 1 &&
        p.strideH == 1 && p.strideW == 1 && p.dilationH == 1 && p.dilationW == 1 && p.groups == 1 && padTop == 0 &&
        padLeft == 0)
        return ConvPwImplNSC<float>(out, in, mWeight, mBias, p.inChannels, p.outChannels, p.hasBias);
    const auto layout = L == 1 ? conv::ConvLayoutNCS : conv::ConvLayoutNSC;
    return Conv2DImpl<NativeOf<T>>(layout, out, in, mWeight, mBias, padTop, padLeft, LoopParams(p), mThreads);
}

template<int L, typename T>
void RefCnnConv2D<L, T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

// Only these instantiations link: the free functions for fp32 and the native half type, and the
// class for fp32 and Float16 storage in both layouts. ConvPwImplNSC has only its float
// specialisation.
#define KV_CONV2D_IMPLS(E)                                                                                             \
    template bool Conv2DImplNCS<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,    \
                                   int, int, int, int, int, int, int, int, bool, int);                                 \
    template bool Conv2DImplNSC<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,    \
                                   int, int, int, int, int, int, int, int, bool, int);
KV_CONV2D_IMPLS(float)
KV_CONV2D_IMPLS(KvFloat::NativeFloat16)
#undef KV_CONV2D_IMPLS

template class RefCnnConv2D<1, float>;
template class RefCnnConv2D<2, float>;
template class RefCnnConv2D<1, KvFloat::Float16>;
template class RefCnnConv2D<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

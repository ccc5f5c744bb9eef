/*
 * Runs 2-D pooling for channel-first and channel-last four-axis tensors by handing each (n, c)
 * plane to PoolPlane with strides that depend on the layout. Pool2DImpl checks the tensors, both
 * axis geometries and the pooling kind before its first write, so a false return leaves the output
 * untouched. The exported entry points and RefCnnPool2D::Execute only pick the layout: L 1 means
 * NCS and the other instantiated L, 2, means NSC. Bodies exist for float and the native half type.
 */
#include "DNN/Reference/URefCnnPool2D.h"

#include "DNN/Reference/URefCnnPoolWindow.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// channelLast: NSC (N, H, W, C), else NCS (N, C, H, W).
template<typename E>
bool Pool2DImpl(bool channelLast, CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft,
                int padRight, int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW,
                int poolingKind, bool countIncludePad) {
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!AllCreated({&in, &out})) return false;
    if (in.Rank() != 4 || out.Rank() != 4) return false;
    if (!AllOfKind({&in, &out}, K)) return false;
    if (!AllFullyPacked({&in, &out})) return false;
    // Counting pads in the average is refused when either axis is dilated.
    if (countIncludePad && (dilationH != 1 || dilationW != 1)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    const int cAxis = channelLast ? 3 : 1;
    // Only the batch and channel sizes are compared; the spatial output sizes are taken as given.
    if (is[0] != os[0] || is[cAxis] != os[cAxis]) return false;
    const PoolAxisGeometry gh{kernelH, strideH, dilationH, padTop, padBottom};
    const PoolAxisGeometry gw{kernelW, strideW, dilationW, padLeft, padRight};
    // Each axis has its own kernel, stride, dilation and pair of pads, and both must pass before
    // any write.
    if (!gh.IsValid() || !gw.IsValid()) return false;
    if (poolingKind != dnn::PoolingKindAvg && poolingKind != dnn::PoolingKindMax) return false;

    const int64_t N = is[0];
    const int64_t C = is[cAxis];
    // The spatial extents sit at axes 1 and 2 for channel-last tensors and at 2 and 3 for
    // channel-first ones.
    const int64_t IH = channelLast ? is[1] : is[2];
    const int64_t IW = channelLast ? is[2] : is[3];
    const int64_t OH = channelLast ? os[1] : os[2];
    const int64_t OW = channelLast ? os[2] : os[3];
    const E* x = in.DataAs<E>();
    E* y = out.DataAs<E>();
    for (int64_t n = 0; n < N; ++n) {
        for (int64_t c = 0; c < C; ++c) {
            if (channelLast) {
                // In a channel-last plane, neighbours along the width are C elements apart and
                // rows are W * C apart. For example, with C = 3 and OW = 5 the output row stride
                // is 15.
                PoolPlane<E>(y + n * OH * OW * C + c, OW * C, C, x + n * IH * IW * C + c, IW * C, C, IH, IW, OH, OW, gh,
                             gw, poolingKind, countIncludePad);
            } else {
                // A channel-first plane is contiguous: row stride W and column stride 1, starting
                // at plane index n * C + c.
                PoolPlane<E>(y + (n * C + c) * OH * OW, OW, 1, x + (n * C + c) * IH * IW, IW, 1, IH, IW, OH, OW, gh, gw,
                             poolingKind, countIncludePad);
            }
        }
    }
    return true;
}

} // namespace

template<typename E>
bool Pool2DImplNCS(CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft, int padRight,
                   int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW, int poolingKind,
                   bool countIncludePad) {
    return Pool2DImpl<E>(false, out, in, padTop, padBottom, padLeft, padRight, kernelH, kernelW, strideH, strideW,
                         dilationH, dilationW, poolingKind, countIncludePad);
}

template<typename E>
bool Pool2DImplNSC(CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft, int padRight,
                   int kernelH, int kernelW, int strideH, int strideW, int dilationH, int dilationW, int poolingKind,
                   bool countIncludePad) {
    return Pool2DImpl<E>(true, out, in, padTop, padBottom, padLeft, padRight, kernelH, kernelW, strideH, strideW,
                         dilationH, dilationW, poolingKind, countIncludePad);
}

// An L of 1 selects the channel-first body; every other L reaches the channel-last body, and only
// 1 and 2 are instantiated.
template<int L, typename T>
bool RefCnnPool2D<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int padTop, int padBottom, int padLeft,
                                 int padRight) const {
    using E = typename RefElement<T>::Native;
    const Params& p = mParams;
    if constexpr (L == 1) {
        return Pool2DImplNCS<E>(out, in, padTop, padBottom, padLeft, padRight, p.kernelH, p.kernelW, p.strideH,
                                p.strideW, p.dilationH, p.dilationW, p.poolingKind, p.countIncludePad);
    } else {
        return Pool2DImplNSC<E>(out, in, padTop, padBottom, padLeft, padRight, p.kernelH, p.kernelW, p.strideH,
                                p.strideW, p.dilationH, p.dilationW, p.poolingKind, p.countIncludePad);
    }
}

#define KOVA_POOL2D_BODIES(E)                                                                                          \
    template bool Pool2DImplNCS<E>(CPUTensor&, const CPUTensor&, int, int, int, int, int, int, int, int, int, int,     \
                                   int, bool);                                                                         \
    template bool Pool2DImplNSC<E>(CPUTensor&, const CPUTensor&, int, int, int, int, int, int, int, int, int, int,     \
                                   int, bool);
// Instantiates both layout bodies for float and the native half type, which RefCnnPool2D::Execute
// calls through RefElement.
KOVA_POOL2D_BODIES(float)
KOVA_POOL2D_BODIES(KvFloat::NativeFloat16)
#undef KOVA_POOL2D_BODIES

template class RefCnnPool2D<1, float>;
template class RefCnnPool2D<1, KvFloat::Float16>;
template class RefCnnPool2D<2, float>;
template class RefCnnPool2D<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

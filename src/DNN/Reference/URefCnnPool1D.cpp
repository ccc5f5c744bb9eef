/*
 * Runs 1-D pooling by turning each layout into PoolPlane calls on one-row planes. The height axis
 * has size 1 with a default geometry, and the width axis carries the element stride of the layout.
 * Pool1DImpl does all checks before its first write, so a false return leaves the output
 * untouched. The three exported entry points and RefCnnPool1D::Execute only select the layout.
 * Bodies exist for float and the native half type, and the class for layouts 1, 2 and 7.
 */
#include "DNN/Reference/URefCnnPool1D.h"

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnPoolWindow.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

enum class EPool1DLayout { NCS, NSC, NCScB };

// Every check precedes the first write to y. From the calls below, PoolPlane takes the output
// plane with its row and column strides, then the input plane likewise, then the extents, then the
// geometry of each axis.
template<typename E>
bool Pool1DImpl(EPool1DLayout layout, CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize,
                int stride, int dilation, int poolingKind, bool countIncludePad) {
    constexpr EStorageDataKind K = NativeKind<E>();
    const bool blocked = layout == EPool1DLayout::NCScB;
    const int rank = blocked ? 4 : 3;
    if (!AllCreated({&in, &out})) return false;
    if (in.Rank() != rank || out.Rank() != rank) return false;
    if (!AllOfKind({&in, &out}, K)) return false;
    if (!AllFullyPacked({&in, &out})) return false;
    // Counting pads in the average is refused together with a dilation other than 1.
    if (countIncludePad && dilation != 1) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    if (is[0] != os[0]) return false;
    BlockedView bv;
    if (blocked) {
        // The blocked input and output must agree on the block count and the lane count. The real
        // channel count is then taken from the input's packing.
        if (is[1] != os[1] || is[3] != os[3]) return false;
        if (!MakeBlockedView(in, bv)) return false;
    } else {
        const int cAxis = layout == EPool1DLayout::NSC ? 2 : 1;
        if (is[cAxis] != os[cAxis]) return false;
    }
    // This default-constructed geometry serves the height axis, which is 1 in both input and
    // output.
    const PoolAxisGeometry single;
    const PoolAxisGeometry gw{kernelSize, stride, dilation, padBegin, padEnd};
    if (!gw.IsValid()) return false;
    if (poolingKind != dnn::PoolingKindAvg && poolingKind != dnn::PoolingKindMax) return false;

    const E* x = in.DataAs<E>();
    E* y = out.DataAs<E>();
    const int64_t N = is[0];
    if (layout == EPool1DLayout::NCS) {
        const int64_t C = is[1], IW = is[2], OW = os[2];
        // Each (n, c) pair is one contiguous row of IW inputs and OW outputs, so N * C rows are
        // pooled with unit column stride.
        for (int64_t nc = 0; nc < N * C; ++nc)
            PoolPlane<E>(y + nc * OW, OW, 1, x + nc * IW, IW, 1, 1, IW, 1, OW, single, gw, poolingKind,
                         countIncludePad);
    } else if (layout == EPool1DLayout::NSC) {
        const int64_t IW = is[1], OW = os[1], C = is[2];
        // Channel-last rows interleave channels. For example, with C = 4, channel c of sample n
        // starts at n * IW * 4 + c and steps by 4 along the width.
        for (int64_t n = 0; n < N; ++n)
            for (int64_t c = 0; c < C; ++c)
                PoolPlane<E>(y + n * OW * C + c, OW * C, C, x + n * IW * C + c, IW * C, C, 1, IW, 1, OW, single, gw,
                             poolingKind, countIncludePad);
    } else {
        const int64_t Cb = is[1], IW = is[2], OW = os[2], B = is[3];
        for (int64_t n = 0; n < N; ++n) {
            for (int64_t b = 0; b < Cb; ++b) {
                // Each (n, block) pair is a [W][B] slab, so a lane's values lie B elements apart.
                E* yBlock = y + (n * Cb + b) * OW * B;
                const E* xBlock = x + (n * Cb + b) * IW * B;
                for (int64_t lane = 0; lane < B; ++lane) {
                    // Lane b * B + lane is a padding channel once it reaches the real count, and
                    // its whole row is written as zero.
                    if (b * B + lane >= bv.channels) {
                        for (int64_t ow = 0; ow < OW; ++ow) yBlock[ow * B + lane] = static_cast<E>(0.0f);
                    } else {
                        PoolPlane<E>(yBlock + lane, OW * B, B, xBlock + lane, IW * B, B, 1, IW, 1, OW, single, gw,
                                     poolingKind, countIncludePad);
                    }
                }
            }
        }
    }
    return true;
}

} // namespace

template<typename E>
bool Pool1DImplNCS(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize, int stride,
                   int dilation, int poolingKind, bool countIncludePad) {
    return Pool1DImpl<E>(EPool1DLayout::NCS, out, in, padBegin, padEnd, kernelSize, stride, dilation, poolingKind,
                         countIncludePad);
}

template<typename E>
bool Pool1DImplNSC(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize, int stride,
                   int dilation, int poolingKind, bool countIncludePad) {
    return Pool1DImpl<E>(EPool1DLayout::NSC, out, in, padBegin, padEnd, kernelSize, stride, dilation, poolingKind,
                         countIncludePad);
}

template<typename E>
bool Pool1DImplNCScB(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd, int kernelSize, int stride,
                     int dilation, int poolingKind, bool countIncludePad) {
    return Pool1DImpl<E>(EPool1DLayout::NCScB, out, in, padBegin, padEnd, kernelSize, stride, dilation, poolingKind,
                         countIncludePad);
}

// L chooses the layout at compile time, and RefElement maps T to the native element type the
// bodies use.
template<int L, typename T>
bool RefCnnPool1D<L, T>::Execute(CPUTensor& out, const CPUTensor& in, int padBegin, int padEnd) const {
    using E = typename RefElement<T>::Native;
    const Params& p = mParams;
    if constexpr (L == 1) {
        return Pool1DImplNCS<E>(out, in, padBegin, padEnd, p.kernelSize, p.stride, p.dilation, p.poolingKind,
                                p.countIncludePad);
    } else if constexpr (L == 2) {
        return Pool1DImplNSC<E>(out, in, padBegin, padEnd, p.kernelSize, p.stride, p.dilation, p.poolingKind,
                                p.countIncludePad);
    } else {
        return Pool1DImplNCScB<E>(out, in, padBegin, padEnd, p.kernelSize, p.stride, p.dilation, p.poolingKind,
                                  p.countIncludePad);
    }
}

// Only float and the native half type get bodies; the class instantiations below rely on them.
#define KOVA_POOL1D_BODIES(E)                                                                                          \
    template bool Pool1DImplNCS<E>(CPUTensor&, const CPUTensor&, int, int, int, int, int, int, bool);                  \
    template bool Pool1DImplNSC<E>(CPUTensor&, const CPUTensor&, int, int, int, int, int, int, bool);                  \
    template bool Pool1DImplNCScB<E>(CPUTensor&, const CPUTensor&, int, int, int, int, int, int, bool);
KOVA_POOL1D_BODIES(float)
KOVA_POOL1D_BODIES(KvFloat::NativeFloat16)
#undef KOVA_POOL1D_BODIES

template class RefCnnPool1D<1, float>;
template class RefCnnPool1D<1, KvFloat::Float16>;
template class RefCnnPool1D<2, float>;
template class RefCnnPool1D<2, KvFloat::Float16>;
template class RefCnnPool1D<7, float>;
template class RefCnnPool1D<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova

/*
 * Computes channel L2 normalisation with a learned scale for channel-first, channel-last and
 * channel-blocked tensors. NormalizeFits checks the tensors and fills a NormalizeGeometry.
 * NormalizeImpl then walks each batch item: it sums squares over the whole item or per position,
 * forms reciprocal roots, and writes scaled values at the addresses Offset gives. For the blocked
 * layout it then zeroes the padding lanes. RefCnnNormalize keeps the scale that Create loaded, and
 * its Execute picks the layout wrapper from L, so Create must run before Execute.
 */
#include "DNN/Reference/URefCnnNormalize.h"

#include <algorithm>
#include <cmath>

#include "DNN/Reference/URefCnnLoadTensor.h"
#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

enum class ENormalizeLayout { NCS, NSC, NCScB };

// Where element (n, c, s) of a batch item lies, and which lanes are padding.
struct NormalizeGeometry {
    ENormalizeLayout layout = ENormalizeLayout::NCS;
    // N is the batch count, C the real channels and S the product of the spatial extents; Cb
    // (block count) and B (lanes per block) are set only for the blocked layout.
    int64_t N = 0, C = 0, S = 1, Cb = 0, B = 0;

    // A blocked item includes its padding lanes: with C = 5 and B = 4, Cb = 2, so an item holds 2
    // * S * 4 = 8S elements, of which 3 lanes are padding.
    int64_t ItemSize() const { return layout == ENormalizeLayout::NCScB ? Cb * S * B : C * S; }
    int64_t Offset(int64_t c, int64_t s) const {
        switch (layout) {
        case ENormalizeLayout::NSC: return s * C + c;
        // Channel c sits in block c / B at lane c % B; for example B = 4, S = 3, c = 5, s = 1
        // gives ((1 * 3) + 1) * 4 + 1 = 17.
        case ENormalizeLayout::NCScB: return ((c / B) * S + s) * B + c % B;
        default: return c * S + s;
        }
    }
};

// The refusals in order: created (input, output, scale); ranks and sizes;
// kinds (input, output, scale); packing (input, output); blocks; scale length.
template<typename E>
bool NormalizeFits(ENormalizeLayout layout, const CPUTensor& out, const CPUTensor& in, const CPUTensor& scale,
                   bool channelShared, NormalizeGeometry& g) {
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!AllCreated({&in, &out, &scale})) return false;
    const int r = in.Rank();
    const bool blocked = layout == ENormalizeLayout::NCScB;
    // The blocked layout needs one more axis than the others, because the lane axis is last.
    if (r < (blocked ? 4 : 3) || !SameShapeWithin8(in, out)) return false;
    if (!AllOfKind({&in, &out, &scale}, K)) return false;
    if (!AllFullyPacked({&in, &out})) return false;
    const TensorShape& shape = in.Shape();
    g.layout = layout;
    g.N = shape[0];
    if (blocked) {
        BlockedView bv;
        if (!MakeBlockedView(in, bv)) return false;
        g.C = bv.channels;
        g.Cb = bv.blocks;
        g.B = bv.lanes;
        g.S = bv.spatial;
    } else if (layout == ENormalizeLayout::NSC) {
        g.C = shape[r - 1];
        // Channel-last: the channel axis is the final one, and the spatial positions are every
        // axis between the batch axis and it.
        g.S = ProdSizes(shape, 1, r - 1);
    } else {
        g.C = shape[1];
        g.S = ProdSizes(shape, 2, r);
    }
    // A per-channel scale must cover every real channel; a shared one needs
    // its one value (a created scale may still hold none).
    return scale.ElementCount() >= (channelShared ? 1 : g.C);
}

template<typename E, typename A>
bool NormalizeImpl(ENormalizeLayout layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps,
                   bool acrossSpatial, bool channelShared) {
    NormalizeGeometry g;
    if (!NormalizeFits<E>(layout, out, in, scale, channelShared, g)) return false;
    const E* sc = scale.DataAs<E>();
    // With channelShared, every channel reads scale element 0, which NormalizeFits has required to
    // exist.
    auto scaled = [&](E x, A inv, int64_t c) {
        // Two roundings on purpose: the normalised value is stored in E before
        // the scale multiplies it.
        const E normalised = static_cast<E>(static_cast<A>(x) * inv);
        return static_cast<E>(static_cast<A>(normalised) * static_cast<A>(sc[channelShared ? 0 : c]));
    };
    for (int64_t n = 0; n < g.N; ++n) {
        const E* x = in.DataAs<E>() + n * g.ItemSize();
        E* y = out.DataAs<E>() + n * g.ItemSize();
        if (acrossSpatial) {
            A sum = A(0);
            for (int64_t c = 0; c < g.C; ++c)
                for (int64_t s = 0; s < g.S; ++s) {
                    const A v = static_cast<A>(x[g.Offset(c, s)]);
                    sum = std::fma(v, v, sum);
                }
            // One reciprocal serves the whole item; the padding lanes are not summed, because c
            // stops at g.C.
            const A inv = A(1) / std::sqrt(sum + static_cast<A>(eps));
            for (int64_t c = 0; c < g.C; ++c)
                for (int64_t s = 0; s < g.S; ++s) y[g.Offset(c, s)] = scaled(x[g.Offset(c, s)], inv, c);
        } else {
            // Positions in runs with their sums on the stack: contiguous inner
            // loops for channel-first data, no scratch for any layout.
            constexpr int64_t Run = 64;
            // Each slot holds a position's sum of squares first, then its reciprocal root.
            A inv[Run];
            for (int64_t s0 = 0; s0 < g.S; s0 += Run) {
                // The last run may be short: S = 150 gives runs of 64, 64 and 22 positions.
                const int64_t width = std::min(Run, g.S - s0);
                std::fill(inv, inv + width, A(0));
                for (int64_t c = 0; c < g.C; ++c)
                    for (int64_t s = 0; s < width; ++s) {
                        const A v = static_cast<A>(x[g.Offset(c, s0 + s)]);
                        inv[s] = std::fma(v, v, inv[s]);
                    }
                for (int64_t s = 0; s < width; ++s) inv[s] = A(1) / std::sqrt(inv[s] + static_cast<A>(eps));
                for (int64_t c = 0; c < g.C; ++c)
                    for (int64_t s = 0; s < width; ++s)
                        y[g.Offset(c, s0 + s)] = scaled(x[g.Offset(c, s0 + s)], inv[s], c);
            }
        }
        // Lanes from C up to Cb * B are written 0; with C = 5 and B = 4, these are lanes 5, 6 and
        // 7 at every position.
        if (layout == ENormalizeLayout::NCScB) {
            for (int64_t c = g.C; c < g.Cb * g.B; ++c)
                for (int64_t s = 0; s < g.S; ++s) y[g.Offset(c, s)] = E(0);
        }
    }
    return true;
}

} // namespace

template<typename E, typename A>
bool NormalizeImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps, bool acrossSpatial,
                      bool channelShared) {
    return NormalizeImpl<E, A>(ENormalizeLayout::NCS, out, in, scale, eps, acrossSpatial, channelShared);
}

template<typename E, typename A>
bool NormalizeImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps, bool acrossSpatial,
                      bool channelShared) {
    return NormalizeImpl<E, A>(ENormalizeLayout::NSC, out, in, scale, eps, acrossSpatial, channelShared);
}

template<typename E, typename A>
bool NormalizeImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps, bool acrossSpatial,
                        bool channelShared) {
    return NormalizeImpl<E, A>(ENormalizeLayout::NCScB, out, in, scale, eps, acrossSpatial, channelShared);
}

template<int L, typename T>
bool RefCnnNormalize<L, T>::Create(const Params& params, const CPUTensor& scale, bool forceCopy) {
    // The old scale is released first, so a failed load leaves the object without a scale while it
    // still holds the earlier parameters.
    Destroy();
    if (!LoadTensorTo<T>(mScale, scale, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnNormalize<L, T>::Execute(CPUTensor& out, const CPUTensor& in) const {
    using E = typename RefElement<T>::Native;
    const Params& p = mParams;
    // L picks the layout at compile time; sums and reciprocals are always computed in float,
    // whatever the element type.
    if constexpr (L == 1)
        return NormalizeImplNCS<E, float>(out, in, mScale, p.eps, p.acrossSpatial, p.channelShared);
    else if constexpr (L == 2)
        return NormalizeImplNSC<E, float>(out, in, mScale, p.eps, p.acrossSpatial, p.channelShared);
    else
        return NormalizeImplNCScB<E, float>(out, in, mScale, p.eps, p.acrossSpatial, p.channelShared);
}

// Instantiates all three layout wrappers for one element type, with float accumulation.
#define KOVA_NORMALIZE_BODIES(E)                                                                                       \
    template bool NormalizeImplNCS<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, float, bool, bool);       \
    template bool NormalizeImplNSC<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, float, bool, bool);       \
    template bool NormalizeImplNCScB<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, float, bool, bool);
KOVA_NORMALIZE_BODIES(float)
KOVA_NORMALIZE_BODIES(KvFloat::NativeFloat16)
#undef KOVA_NORMALIZE_BODIES

template class RefCnnNormalize<1, float>;
template class RefCnnNormalize<1, KvFloat::Float16>;
template class RefCnnNormalize<2, float>;
template class RefCnnNormalize<2, KvFloat::Float16>;
template class RefCnnNormalize<7, float>;
template class RefCnnNormalize<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova

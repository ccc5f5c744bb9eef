/*
 * Divides each element of a dense or channel-blocked tensor by the L1 or L2 norm of its slice
 * along one axis, accumulating in fp32. Both families first pass LpNormTensorsFit, resolve the
 * axis and take one row of accumulators from the storage manager. LpNormSlices then handles a
 * dense [outer][n][inner] view, and NormNCScBAlongC handles the channel axis of a blocked tensor,
 * whose other axes go through the dense path. Each kernel completes every norm of one outer or
 * batch index before writing that index's outputs. RefCnnLpNorm::Execute picks the family from L
 * at compile time.
 */
#include "DNN/Reference/URefCnnLpNorm.h"

#include <cmath>

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

using ScratchRequirement = StorageManager<DeviceKindCPU>::RequirementType;

// The refusals both families share, in order: created, ranks, sizes, kinds,
// packing (output first where the two are named).
template<typename E>
bool LpNormTensorsFit(const CPUTensor& out, const CPUTensor& in, int minRank) {
    if (!AllCreated({&out, &in})) return false;
    // minRank is 1 for the dense family and 4 for the blocked one.
    if (in.Rank() < minRank || !SameShapeWithin8(in, out)) return false;
    if (!AllOfKind({&in, &out}, NativeKind<E>())) return false;
    return AllFullyPacked({&out, &in});
}

StorageManager<DeviceKindCPU>::ScopedBuffer AcquireAccumulators(StorageManager<DeviceKindCPU>& storageManager,
                                                                int64_t count, size_t size) {
    ScratchRequirement need;
    // count is inner for the dense family and the spatial count for the blocked one: one
    // accumulator per slice of a single outer or batch index.
    need.size = size_t(count) * size;
    need.alignment = 64;
    return storageManager.AcquireBuffer(need);
}

// The norm of an accumulated sum: the sum itself (L1) or its root (L2).
template<typename A>
A NormOf(A acc, bool l1) {
    return l1 ? acc : std::sqrt(acc);
}

template<typename E, typename A, bool L1>
void AccumulateNorm(A& acc, E x) {
    const A v = static_cast<A>(x);
    // L1 sums absolute values; L2 sums squares with one rounding per step, and NormOf takes the
    // root only once the whole slice is summed.
    if constexpr (L1)
        acc += std::fabs(v);
    else
        acc = std::fma(v, v, acc);
}

// [outer][n][inner]: the accumulation pass of one outer index over all n,
// then the output pass, so an output on the input's memory is safe.
template<typename E, typename A, bool L1>
void LpNormSlices(E* y, const E* x, A* acc, int64_t outer, int64_t n, int64_t inner) {
    for (int64_t o = 0; o < outer; ++o) {
        const E* xo = x + o * n * inner;
        E* yo = y + o * n * inner;
        // Example: shape [2, 3, 4] along axis 1 gives outer 2, n 3 and inner 4. For each outer
        // index, four slices of three elements, four apart, share the acc row that is reset here.
        // An L2 slice [3, 4] has norm 5 and becomes [0.6, 0.8].
        for (int64_t m = 0; m < inner; ++m) acc[m] = A(0);
        for (int64_t k = 0; k < n; ++k)
            for (int64_t m = 0; m < inner; ++m) AccumulateNorm<E, A, L1>(acc[m], xo[k * inner + m]);
        for (int64_t m = 0; m < inner; ++m) acc[m] = NormOf(acc[m], L1);
        for (int64_t k = 0; k < n; ++k) {
            for (int64_t m = 0; m < inner; ++m) {
                const A norm = acc[m];
                // Not greater than zero: an all-zero slice, or one holding a NaN.
                yo[k * inner + m] = norm > A(0) ? static_cast<E>(static_cast<A>(xo[k * inner + m]) / norm) : E(0);
            }
        }
    }
}

template<typename E, typename A, bool L1>
bool NormNCScBAlongC(E* y, const E* x, A* acc, int64_t N, int64_t Cb, int64_t S, int64_t B, int64_t C) {
    if (y == nullptr || x == nullptr || acc == nullptr) return false;
    for (int64_t n = 0; n < N; ++n) {
        const E* xn = x + n * Cb * S * B;
        E* yn = y + n * Cb * S * B;
        // There is one accumulator per spatial position: its norm runs over the real channels of
        // all Cb blocks at that position, one batch index at a time.
        for (int64_t s = 0; s < S; ++s) acc[s] = A(0);
        for (int64_t b = 0; b < Cb; ++b) {
            // Example: C 10 with B 8 gives two blocks; block 0 has 8 real lanes and block 1 has
            // only 2 (10 - 8).
            const int64_t lanes = std::min(B, C - b * B); // padding lanes never enter a norm
            for (int64_t s = 0; s < S; ++s)
                for (int64_t l = 0; l < lanes; ++l) AccumulateNorm<E, A, L1>(acc[s], xn[(b * S + s) * B + l]);
        }
        for (int64_t s = 0; s < S; ++s) acc[s] = NormOf(acc[s], L1);
        for (int64_t b = 0; b < Cb; ++b) {
            const int64_t lanes = std::min(B, C - b * B);
            for (int64_t s = 0; s < S; ++s) {
                const E* xv = xn + (b * S + s) * B;
                E* yv = yn + (b * S + s) * B;
                const A norm = acc[s];
                const bool positive = norm > A(0);
                // This kernel multiplies by the reciprocal of the norm, where LpNormSlices
                // divides. A norm that is not positive makes the reciprocal 0, and every output of
                // the slice becomes zero.
                const A inv = positive ? A(1) / norm : A(0);
                // All B lanes are written, so the output's padding lanes end up 0 even when the
                // norm is positive.
                for (int64_t l = 0; l < B; ++l)
                    yv[l] = positive && l < lanes ? static_cast<E>(static_cast<A>(xv[l]) * inv) : E(0);
            }
        }
    }
    return true;
}

} // namespace

template<typename E, typename A>
bool LpNormImplBfr(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager, int axis,
                   int p) {
    if (!LpNormTensorsFit<E>(out, in, 1)) return false;
    int a = 0;
    if (!NormalizeAxis(axis, in.Rank(), a)) return false;
    const AxisView v = MakeAxisView(in.Shape(), a);
    auto scratch = AcquireAccumulators(storageManager, v.inner, sizeof(A));
    if (scratch.Empty()) return false;
    // Only p equal to 1 selects L1; every other value, 0 and 3 included, selects L2.
    if (p == 1)
        LpNormSlices<E, A, true>(out.DataAs<E>(), in.DataAs<E>(), scratch.DataAs<A>(), v.outer, v.n, v.inner);
    else
        LpNormSlices<E, A, false>(out.DataAs<E>(), in.DataAs<E>(), scratch.DataAs<A>(), v.outer, v.n, v.inner);
    return true;
}

template<typename E, typename A>
bool L2NormNCScBAlongC(E* out, const E* in, A* scratch, int64_t N, int64_t Cb, int64_t S, int64_t B, int64_t C) {
    return NormNCScBAlongC<E, A, false>(out, in, scratch, N, Cb, S, B, C);
}

template<typename E, typename A>
bool LpNormImplNCScB(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager, int axis,
                     int p) {
    if (!LpNormTensorsFit<E>(out, in, 4)) return false;
    int a = 0;
    // The blocked tensor carries one axis more than the logical N, C, spatial shape (its lane
    // axis), so the logical axis is resolved against rank - 1.
    if (!NormalizeAxis(axis, in.Rank() - 1, a)) return false;
    // Batch and spatial axes keep their index in the blocked tensor; lanes are
    // then inner positions of their own slices.
    if (a != 1) return LpNormImplBfr<E, A>(out, in, storageManager, a, p);
    BlockedView bv;
    // When MakeBlockedView fails, the call is refused before any scratch is taken; otherwise it
    // supplies the batch, block, spatial, lane and real-channel counts.
    if (!MakeBlockedView(in, bv)) return false;
    auto scratch = AcquireAccumulators(storageManager, bv.spatial, sizeof(A));
    if (scratch.Empty()) return false;
    if (p == 1)
        return NormNCScBAlongC<E, A, true>(out.DataAs<E>(), in.DataAs<E>(), scratch.DataAs<A>(), bv.batch, bv.blocks,
                                           bv.spatial, bv.lanes, bv.channels);
    // The L2 case goes through the header-declared wrapper, which only fixes the L1 flag to false.
    return L2NormNCScBAlongC<E, A>(out.DataAs<E>(), in.DataAs<E>(), scratch.DataAs<A>(), bv.batch, bv.blocks,
                                   bv.spatial, bv.lanes, bv.channels);
}

template<int L, typename T>
bool RefCnnLpNorm<L, T>::Execute(CPUTensor& out, const CPUTensor& in,
                                 StorageManager<DeviceKindCPU>& storageManager) const {
    using E = typename RefElement<T>::Native;
    // L is a template constant, so each instantiated class compiles only one of the two paths.
    if constexpr (L == 0)
        return LpNormImplBfr<E, float>(out, in, storageManager, mParams.axis, mParams.p);
    else
        return LpNormImplNCScB<E, float>(out, in, storageManager, mParams.axis, mParams.p);
}

// Instantiates the three templated entry points for one element type, with float accumulators.
#define KOVA_LPNORM_BODIES(E)                                                                                          \
    template bool LpNormImplBfr<E, float>(CPUTensor&, const CPUTensor&, StorageManager<DeviceKindCPU>&, int, int);     \
    template bool LpNormImplNCScB<E, float>(CPUTensor&, const CPUTensor&, StorageManager<DeviceKindCPU>&, int, int);   \
    template bool L2NormNCScBAlongC<E, float>(E*, const E*, float*, int64_t, int64_t, int64_t, int64_t, int64_t);
KOVA_LPNORM_BODIES(float)
KOVA_LPNORM_BODIES(KvFloat::NativeFloat16)
#undef KOVA_LPNORM_BODIES

template class RefCnnLpNorm<0, float>;
template class RefCnnLpNorm<0, KvFloat::Float16>;
template class RefCnnLpNorm<7, float>;
template class RefCnnLpNorm<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova

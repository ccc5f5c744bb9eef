/*
 * Normalises each group of a dense fp32 or fp16 tensor that an axis range spans, choosing one of
 * two kernels by the size of the axes after the range. LayerNormImpl checks the tensors, resolves
 * the range with LayerNormAxisRange and splits the shape into outer x G x inner counts. When inner
 * is 1 it runs LayerNormRows on contiguous rows; otherwise it takes scratch for per-inner-index
 * sums and runs LayerNormStrided. Both kernels finish reading a group's elements for its
 * statistics before the first write, which lets the output share the input's memory.
 * RefCnnLayerNorm::Execute only forwards its parameters with the native element type.
 */
#include "DNN/Reference/URefCnnLayerNorm.h"

#include <algorithm>

#include "DNN/Reference/URefCnnNormStats.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// The range reaches the last axis: n rows of G contiguous elements.
template<typename E>
void LayerNormRows(E* y, const E* x, const E* gamma, const E* beta, int64_t rows, int64_t G, float inv, float eps) {
    // Each row is one whole group: a first pass gathers its moments into statistics, and a second
    // pass writes the normalised values.
    for (int64_t o = 0; o < rows; ++o) {
        const E* px = x + o * G;
        E* py = y + o * G;
        Moments m;
        AddMoments(px, G, 1, m);
        const NormStats s = StatsOf(m, inv, eps);
        // With gamma, each position k of the row has its own scale and shift, so the coefficients
        // are rebuilt per element; without it, one set of coefficients serves the whole row.
        if (gamma != nullptr) {
            for (int64_t k = 0; k < G; ++k) {
                py[k] = static_cast<E>(AffineCoeffs(s, float(gamma[k]), float(beta[k])).Apply(float(px[k])));
            }
        } else {
            WriteNormalized(py, px, G, 1, PlainCoeffs(s));
        }
    }
}

// The range stops before the last axis: for every outer index the m groups
// (one per inner index t) are gathered in one sweep over its G x m elements,
// the inner loops running over the contiguous t.
template<typename E>
void LayerNormStrided(E* y, const E* x, const E* gamma, const E* beta, int64_t outer, int64_t G, int64_t m, float inv,
                      float eps, float* mean, float* rstd) {
    for (int64_t o = 0; o < outer; ++o) {
        const E* px = x + o * G * m;
        E* py = y + o * G * m;
        // mean and rstd first hold the running sum and sum of squares of each inner index, so both
        // are cleared for every outer index; the element at range position k and inner index t
        // sits at k * m + t.
        std::fill(mean, mean + m, 0.0f);
        std::fill(rstd, rstd + m, 0.0f);
        for (int64_t k = 0; k < G; ++k) {
            for (int64_t t = 0; t < m; ++t) {
                const float v = float(px[k * m + t]);
                mean[t] += v;
                rstd[t] = std::fma(v, v, rstd[t]);
            }
        }
        // The sums are replaced in place by each group's statistics, so the same two scratch rows
        // serve both stages.
        for (int64_t t = 0; t < m; ++t) {
            const NormStats s = StatsOf(Moments{mean[t], rstd[t]}, inv, eps);
            mean[t] = s.mean;
            rstd[t] = s.rstd;
        }
        for (int64_t k = 0; k < G; ++k) {
            for (int64_t t = 0; t < m; ++t) {
                const float v = float(px[k * m + t]);
                const NormStats s{mean[t], rstd[t]};
                // gamma and beta are indexed by the range position k, shared by all m groups of
                // this outer index.
                const NormCoeffs c =
                    gamma != nullptr ? AffineCoeffs(s, float(gamma[k]), float(beta[k])) : PlainCoeffs(s);
                py[k * m + t] = static_cast<E>(c.Apply(v));
            }
        }
    }
}

} // namespace

bool LayerNormAxisRange(int startAxis, int endAxis, int rank, int& begin, int& end) {
    if (rank <= 0 || rank > MaxTensorDim) return false;
    // In 64 bits: r + startAxis must not overflow for axes near the int limits.
    const int64_t r = rank;
    // Example for rank 4: startAxis -1 gives b 3, startAxis 5 gives 1, and startAxis -5 gives -1,
    // which is refused; endAxis -1 gives e 3, and endAxis 4 or more gives 4.
    const int64_t b = (r + startAxis) % r;
    const int64_t e = endAxis >= rank ? r : (r + endAxis) % r;
    if (b < 0 || e < b || e > r) return false;
    begin = int(b);
    end = int(e);
    return true;
}

template<typename E, typename A>
bool LayerNormImpl(CPUTensor& out, const CPUTensor& in, const CPUTensor& gamma, const CPUTensor& beta, int startAxis,
                   int endAxis, float eps, StorageManager<DeviceKindCPU>& storageManager) {
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!HoldsShapeOrEmpty(in) || !HoldsShapeOrEmpty(out)) return false;
    if (in.DataKind() != K || out.DataKind() != K) return false;
    if (!in.IsFullyPacked() || !out.IsFullyPacked()) return false;
    if (!SameShapeWithin8(in, out)) return false;
    int b = 0, e = 0;
    if (!LayerNormAxisRange(startAxis, endAxis, in.Rank(), b, e)) return false;
    const TensorShape& shape = in.Shape();
    // Example: shape [2, 3, 4, 5] with range [1, 3) gives outer 2, G 12 and inner 5, so each group
    // is twelve elements five apart.
    const int64_t outer = ProdSizes(shape, 0, b);
    const int64_t G = ProdSizes(shape, b, e);
    const int64_t inner = ProdSizes(shape, e, shape.Size());
    const bool affine = gamma.IsCreated() && beta.IsCreated();
    if (affine && (!IsDenseVectorOf(gamma, K, G) || !IsDenseVectorOf(beta, K, G))) return false;
    // Returning here, before inv is computed, keeps a zero G (an empty axis inside the range) from
    // reaching the division; the checks above still refuse tensors that do not fit.
    if (in.ElementCount() == 0) return true;

    const float inv = 1.0f / float(G);
    const E* pGamma = affine ? gamma.DataAs<E>() : nullptr;
    const E* pBeta = affine ? beta.DataAs<E>() : nullptr;
    // inner is 1 not only when the range reaches the last axis but also when every axis after it
    // has size 1; such groups are contiguous as well.
    if (inner == 1) {
        LayerNormRows(out.DataAs<E>(), in.DataAs<E>(), pGamma, pBeta, outer, G, inv, eps);
        return true;
    }
    StorageManager<DeviceKindCPU>::RequirementType need;
    // Each inner index gets one float sum and one float sum of squares: the first half of the
    // buffer serves as mean and the second as rstd. For inner 5 this is 40 bytes.
    need.size = 2 * sizeof(float) * size_t(inner);
    need.alignment = 64;
    auto scratch = storageManager.AcquireBuffer(need);
    if (scratch.Empty()) return false;
    float* mean = scratch.DataAs<float>();
    LayerNormStrided(out.DataAs<E>(), in.DataAs<E>(), pGamma, pBeta, outer, G, inner, inv, eps, mean, mean + inner);
    return true;
}

template<typename T>
bool RefCnnLayerNorm<T>::Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& gamma, const CPUTensor& beta,
                                 StorageManager<DeviceKindCPU>& storageManager) const {
    return LayerNormImpl<typename RefElement<T>::Native, float>(out, in, gamma, beta, mParams.startAxis,
                                                                mParams.endAxis, mParams.eps, storageManager);
}

template bool LayerNormImpl<float, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int,
                                          float, StorageManager<DeviceKindCPU>&);
template bool LayerNormImpl<KvFloat::NativeFloat16, float>(CPUTensor&, const CPUTensor&, const CPUTensor&,
                                                           const CPUTensor&, int, int, float,
                                                           StorageManager<DeviceKindCPU>&);

template class RefCnnLayerNorm<float>;
template class RefCnnLayerNorm<KvFloat::Float16>;

} // namespace uref
} // namespace kova

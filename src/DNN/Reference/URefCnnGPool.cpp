#include "DNN/Reference/URefCnnGPool.h"

#include <algorithm>
#include <cmath>

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// maxNum: a NaN operand loses to a number.
inline float MaxNum(float m, float v) {
    return (v > m || std::isnan(m)) ? v : m;
}

// Sum of a contiguous run in fp32 over eight interleaved partial sums (the
// shape a vector loop takes), folded pairwise, then the tail in order.
template<typename E>
float SumRun(const E* x, int64_t count) {
    constexpr int64_t K = 8;
    float sum = 0.0f;
    int64_t i = 0;
    if (count >= K) {
        float p[K] = {};
        for (; i + K <= count; i += K)
            for (int64_t k = 0; k < K; ++k) p[k] += static_cast<float>(x[i + k]);
        sum = ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
    }
    for (; i < count; ++i) sum += static_cast<float>(x[i]);
    return sum;
}

// The shared refusals; on success N, C and S (the spatial position count).
template<typename E>
bool CheckGPool(bool channelLast, const CPUTensor& out, const CPUTensor& in, int poolingKind, int64_t& N, int64_t& C,
                int64_t& S) {
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!AllCreated({&in, &out})) return false;
    const int r = in.Rank();
    if (r < 3 || r > MaxTensorDim || out.Rank() != r) return false;
    if (!AllOfKind({&in, &out}, K)) return false;
    if (!AllFullyPacked({&in, &out})) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    const int cAxis = channelLast ? r - 1 : 1;
    const int spatialBegin = channelLast ? 1 : 2;
    if (os[0] != is[0] || os[cAxis] != is[cAxis]) return false;
    if (ProdSizes(os, spatialBegin, spatialBegin + r - 2) != 1) return false;
    if (poolingKind != dnn::PoolingKindAvg && poolingKind != dnn::PoolingKindMax) return false;
    N = is[0];
    C = is[cAxis];
    S = ProdSizes(is, spatialBegin, spatialBegin + r - 2);
    // A channel with no spatial positions has neither a first value to seed the
    // maximum nor a count to average by: refused rather than read past the data.
    if (S < 1 && N * C > 0) return false;
    return true;
}

} // namespace

template<typename E>
bool GPoolImplNCS(CPUTensor& out, const CPUTensor& in, int poolingKind) {
    int64_t N = 0, C = 0, S = 0;
    if (!CheckGPool<E>(false, out, in, poolingKind, N, C, S)) return false;
    const E* x = in.DataAs<E>();
    E* y = out.DataAs<E>();
    const float reciprocal = 1.0f / static_cast<float>(S);
    for (int64_t nc = 0; nc < N * C; ++nc) {
        const E* row = x + nc * S;
        if (poolingKind == dnn::PoolingKindAvg) {
            y[nc] = static_cast<E>(SumRun(row, S) * reciprocal);
        } else {
            float m = static_cast<float>(row[0]);
            for (int64_t s = 1; s < S; ++s) m = MaxNum(m, static_cast<float>(row[s]));
            y[nc] = static_cast<E>(m);
        }
    }
    return true;
}

template<typename E>
bool GPoolImplNSC(CPUTensor& out, const CPUTensor& in, int poolingKind) {
    int64_t N = 0, C = 0, S = 0;
    if (!CheckGPool<E>(true, out, in, poolingKind, N, C, S)) return false;
    const E* x = in.DataAs<E>();
    E* y = out.DataAs<E>();
    const float reciprocal = 1.0f / static_cast<float>(S);
    // The input is streamed position by position over a run of channels whose
    // fp32 accumulators live on the stack: no scratch, and each channel is
    // summed in position order.
    constexpr int64_t Chunk = 64;
    float acc[Chunk];
    for (int64_t n = 0; n < N; ++n) {
        const E* item = x + n * S * C;
        for (int64_t c0 = 0; c0 < C; c0 += Chunk) {
            const int64_t width = std::min(Chunk, C - c0);
            if (poolingKind == dnn::PoolingKindAvg) {
                std::fill(acc, acc + width, 0.0f);
                for (int64_t s = 0; s < S; ++s) {
                    const E* v = item + s * C + c0;
                    for (int64_t c = 0; c < width; ++c) acc[c] += static_cast<float>(v[c]);
                }
                for (int64_t c = 0; c < width; ++c) y[n * C + c0 + c] = static_cast<E>(acc[c] * reciprocal);
            } else {
                for (int64_t c = 0; c < width; ++c) acc[c] = static_cast<float>(item[c0 + c]);
                for (int64_t s = 1; s < S; ++s) {
                    const E* v = item + s * C + c0;
                    for (int64_t c = 0; c < width; ++c) acc[c] = MaxNum(acc[c], static_cast<float>(v[c]));
                }
                for (int64_t c = 0; c < width; ++c) y[n * C + c0 + c] = static_cast<E>(acc[c]);
            }
        }
    }
    return true;
}

template<int L, typename T>
bool RefCnnGPool<L, T>::Execute(CPUTensor& out, const CPUTensor& in) const {
    using E = typename RefElement<T>::Native;
    if constexpr (L == 1) {
        return GPoolImplNCS<E>(out, in, mParams.poolingKind);
    } else {
        return GPoolImplNSC<E>(out, in, mParams.poolingKind);
    }
}

template bool GPoolImplNCS<float>(CPUTensor&, const CPUTensor&, int);
template bool GPoolImplNSC<float>(CPUTensor&, const CPUTensor&, int);
template bool GPoolImplNCS<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, int);
template bool GPoolImplNSC<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, int);

template class RefCnnGPool<1, float>;
template class RefCnnGPool<1, KvFloat::Float16>;
template class RefCnnGPool<2, float>;
template class RefCnnGPool<2, KvFloat::Float16>;

} // namespace uref
} // namespace kova

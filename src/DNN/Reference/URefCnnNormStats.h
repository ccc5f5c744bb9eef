#pragma once

// Statistics shared by the group, instance and layer normalisations: the sum
// and sum of squares of a run of elements, and the mean and reciprocal
// standard deviation formed from them. Everything is fp32 whatever the
// element type: a half-precision running sum stops growing at 2048 (2048 + 1
// rounds back to 2048), so an fp16 map of 4096 ones would otherwise come out
// with mean 0.5 instead of 1.

#include <cmath>
#include <cstdint>

namespace kova {
namespace uref {

struct Moments {
    float sum = 0;
    float sumsq = 0;

    // One value in: its square is added with a fused multiply-add.
    void Add(float x) {
        sum += x;
        sumsq = std::fma(x, x, sumsq);
    }
};

// Sum and sum of squares of `count` elements `stride` apart, added to m.
// A contiguous run keeps eight partial sums, so the additions do not wait on
// each other and long runs lose less to rounding; the rest is added one by one.
template<typename E>
inline void AddMoments(const E* x, int64_t count, int64_t stride, Moments& m) {
    if (stride != 1) {
        for (int64_t i = 0; i < count; ++i) m.Add(float(x[i * stride]));
        return;
    }
    constexpr int kLanes = 8;
    float sum[kLanes] = {}, sumsq[kLanes] = {};
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const float v = float(x[i + l]);
            sum[l] += v;
            sumsq[l] = std::fma(v, v, sumsq[l]);
        }
    }
    if (i > 0) {
        for (int l = 0; l < kLanes; ++l) {
            m.sum += sum[l];
            m.sumsq += sumsq[l];
        }
    }
    for (; i < count; ++i) m.Add(float(x[i]));
}

struct NormStats {
    float mean = 0;
    float rstd = 0; // 1 / sqrt(variance + eps)
};

// Population statistics (divided by the count, not count - 1) from moments,
// `inv` being 1 / count: t = (sumsq * inv + eps) - mean * mean, both steps
// fused. t is not clamped: when rounding makes it negative the root is NaN,
// and so are the outputs, rather than a silently invented variance.
inline NormStats StatsOf(const Moments& m, float inv, float eps) {
    NormStats s;
    s.mean = m.sum * inv;
    const float t = std::fma(-s.mean, s.mean, std::fma(m.sumsq, inv, eps));
    s.rstd = 1.0f / std::sqrt(t);
    return s;
}

// One normalised element in fp32: y = (x - mean) * factor + shift, the
// product and the addition fused. With an affine step factor = scale * rstd
// (formed once per channel or group where the scale allows) and shift =
// bias; without one factor = rstd and shift = -0, which changes no product,
// not even the sign of a zero.
struct NormCoeffs {
    float mean = 0;
    float factor = 0;
    float shift = -0.0f;

    float Apply(float x) const { return std::fma(x - mean, factor, shift); }
};

inline NormCoeffs PlainCoeffs(const NormStats& s) {
    return NormCoeffs{s.mean, s.rstd, -0.0f};
}
inline NormCoeffs AffineCoeffs(const NormStats& s, float scale, float bias) {
    return NormCoeffs{s.mean, scale * s.rstd, bias};
}

// `count` elements `stride` apart normalised with one set of coefficients,
// each rounded once to the element type at the store. Each output is
// written after its own input was read, so y may be x.
template<typename E>
inline void WriteNormalized(E* y, const E* x, int64_t count, int64_t stride, const NormCoeffs& k) {
    for (int64_t i = 0; i < count; ++i) y[i * stride] = static_cast<E>(k.Apply(float(x[i * stride])));
}

} // namespace uref
} // namespace kova

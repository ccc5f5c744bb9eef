/*
 * Implements the per-axis layout builders and element loops declared in the header. The builders
 * check a shape once and return false rather than produce a layout that would index outside the
 * tensor or its parameter. The kernels then trust those numbers: dense loops read parameter k, and
 * blocked loops read the index from BlockedParamMap::Index. Batch norm always computes in fp32,
 * while Scale and Bias use the Mul, Add and Fma overloads, so half results are rounded once per
 * operation. Only float and the native half type are instantiated.
 */
#include "DNN/Reference/URefCnnPerAxis.h"

#include <cmath>

#include "Foundation/KvFloat.h"

namespace kova {
namespace uref {

// Worked cases for rank 4: axis -1 gives (-1 + 4) % 4 = 3, axis -4 gives 0, axis 5 gives 9 % 4 =
// 1, and axis -5 is refused by the first test.
bool NormalizeAxis(int axis, int rank, int& normalized) {
    // Below -rank is refused even where the remainder would land on 0
    // (-2·rank, INT_MIN, ...).
    if (rank <= 0 || axis < -rank) return false;
    // 64-bit: an axis near INT_MAX must not overflow on the way.
    const int a = static_cast<int>((static_cast<int64_t>(axis) + rank) % rank);
    if (a < 0) return false;
    normalized = a;
    return true;
}

// Spatial is the product of the axes from 2 up to but not including the lane axis. For shape
// [2,3,5,7,8] with 20 packing channels: spatial 35, lanes 8, and blocks must be 3.
bool MakeBlockedView(const CPUTensor& t, BlockedView& v) {
    const TensorShape& shape = t.Shape();
    const int r = shape.Size();
    if (r < 4 || r > MaxTensorDim) return false;
    v.batch = shape[0];
    v.blocks = shape[1];
    v.spatial = ProdSizes(shape, 2, r - 1);
    v.lanes = shape[r - 1];
    v.channels = t.Packing().channels;
    // This refuses a zero lane count before the ceiling division below divides by it.
    if (v.channels <= 0 || v.lanes <= 0) return false;
    // The ceiling is formed as (C + B - 1) / B. For example, C = 20 and B = 8 give 27 / 8 = 3.
    return v.blocks == (v.channels + v.lanes - 1) / v.lanes;
}

bool MakeSpanView(const TensorShape& shape, int axis, int numAxes, bool paramIsInput, int paramRank, int64_t count,
                  AxisView& view) {
    const int r = shape.Size();
    if (count == 1) {
        // Outer and p are both 1, so the single parameter at index 0 covers every element whatever
        // the axis.
        view = AxisView{1, 1, ProdSizes(shape, 0, r)};
        return true;
    }
    int a = 0;
    if (!NormalizeAxis(axis, r, a)) return false;
    // For shape [2,3,4,5] and axis 1: numAxes -1 gives d = 3, so count must be 60. numAxes 1 gives
    // d = 1, count 3 and the view {2, 3, 20}.
    const int d = paramIsInput ? paramRank : (numAxes != -1 ? numAxes : r - a);
    if (d < 0 || a + d > r) return false;
    if (ProdSizes(shape, a, a + d) != count) return false;
    view = AxisView{ProdSizes(shape, 0, a), count, ProdSizes(shape, a + d, r)};
    return true;
}

bool MakeBlockedParamMap(const TensorShape& shape, const BlockedView& v, int axis, int64_t count,
                         BlockedParamMap& map) {
    // The map is reset first, so a count of 1 or a refused call leaves the Single mode with post 1
    // and count 1.
    map = BlockedParamMap();
    if (count == 1) return true;
    const int r = shape.Size();
    int a = 0;
    // The logical shape is [N][C][spatial...], one axis shorter than the blocked one because Cb
    // and B stand for C together.
    if (!NormalizeAxis(axis, r - 1, a)) return false;
    map.count = count;
    if (a == 0) {
        map.mode = BlockedParamMap::PerSample;
        // Index returns n itself, so the parameter only has to be at least as long as the batch;
        // extra entries are never read.
        return count >= v.batch;
    }
    if (a == 1) {
        map.mode = BlockedParamMap::PerChannel;
        return count >= v.channels;
    }
    // Logical spatial axis a is blocked axis a too.
    map.mode = BlockedParamMap::PerSpatial;
    // For shape [1,2,4,6,8] and logical axis 2, post = 6 and count must be 4. Position s = 13 then
    // reads (13 / 6) % 4 = 2.
    map.post = ProdSizes(shape, a + 1, r - 1);
    return count == shape[a];
}

namespace {

using Half = KvFloat::NativeFloat16;

// Element-type arithmetic, rounded once per operation. Half products and sums
// are exact in fp32 before their one rounding; the half fused multiply-add
// goes through double, where a*b + c is exact whenever the result lies near a
// rounding boundary of half, so it too is rounded once.
inline float Mul(float a, float b) {
    return a * b;
}
inline Half Mul(Half a, Half b) {
    return static_cast<Half>(float(a) * float(b));
}
inline float Add(float a, float b) {
    return a + b;
}
inline Half Add(Half a, Half b) {
    return static_cast<Half>(float(a) + float(b));
}
inline float Fma(float a, float b, float c) {
    return std::fma(a, b, c);
}
inline Half Fma(Half a, Half b, Half c) {
    // a, b and c are first widened to double; the fused result is then cast to half once.
    return static_cast<Half>(std::fma(double(a), double(b), double(c)));
}

// Visits every element of a blocked tensor: op(element index, n, c, s) for
// real channels, 0 for padding lanes.
template<typename E, typename Op>
void ForEachBlocked(E* y, const BlockedView& v, Op op) {
    // Padding lanes get E(0) without calling op, so op never reads a parameter at a channel index
    // of C or above. Base is the offset of lane 0 of block cb at position s.
    for (int64_t n = 0; n < v.batch; ++n) {
        for (int64_t cb = 0; cb < v.blocks; ++cb) {
            for (int64_t s = 0; s < v.spatial; ++s) {
                const int64_t base = ((n * v.blocks + cb) * v.spatial + s) * v.lanes;
                for (int64_t lane = 0; lane < v.lanes; ++lane) {
                    const int64_t c = cb * v.lanes + lane;
                    y[base + lane] = c < v.channels ? op(base + lane, n, c, s) : E(0);
                }
            }
        }
    }
}

} // namespace

template<typename E>
void BatchNormDense(E* y, const E* x, const E* scale, const E* bias, const E* mean, const E* var, int64_t outer,
                    int64_t n, int64_t inner, float eps) {
    // The four statistics and the root are converted once per (o, k) and reused across the inner
    // run.
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t k = 0; k < n; ++k) {
            const float m = float(mean[k]);
            const float s = float(scale[k]);
            const float b = float(bias[k]);
            const float root = std::sqrt(float(var[k]) + eps);
            const int64_t base = (o * n + k) * inner;
            // The divide path and the reciprocal-plus-FMA path round differently, so their results
            // are not bit-identical in general.
            if (inner == 1) {
                const float scaled = (float(x[base]) - m) * s;
                y[base] = static_cast<E>(scaled / root + b);
            } else {
                const float r = 1.0f / root;
                for (int64_t i = 0; i < inner; ++i) {
                    const float scaled = (float(x[base + i]) - m) * s;
                    y[base + i] = static_cast<E>(std::fma(scaled, r, b));
                }
            }
        }
    }
}

template<typename E>
void BatchNormBlocked(E* y, const E* x, const E* scale, const E* bias, const E* mean, const E* var,
                      const BlockedView& v, float eps) {
    // The reciprocal is recomputed for each element; its arithmetic matches the dense path used
    // when inner is above 1.
    ForEachBlocked(y, v, [&](int64_t i, int64_t, int64_t c, int64_t) {
        const float scaled = (float(x[i]) - float(mean[c])) * float(scale[c]);
        const float r = 1.0f / std::sqrt(float(var[c]) + eps);
        return static_cast<E>(std::fma(scaled, r, float(bias[c])));
    });
}

template<typename E>
void ScaleDense(E* y, const E* x, const E* scale, const E* bias, int64_t outer, int64_t p, int64_t inner) {
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t k = 0; k < p; ++k) {
            const int64_t base = (o * p + k) * inner;
            const E s = scale[k];
            // A null bias selects a plain multiply. The test is made once per parameter rather
            // than once per element.
            if (bias != nullptr) {
                const E b = bias[k];
                for (int64_t i = 0; i < inner; ++i) y[base + i] = Fma(x[base + i], s, b);
            } else {
                for (int64_t i = 0; i < inner; ++i) y[base + i] = Mul(x[base + i], s);
            }
        }
    }
}

template<typename E>
void ScaleBlocked(E* y, const E* x, const E* scale, const E* bias, const BlockedView& v, const BlockedParamMap& map) {
    // j comes from the map, so the same lambda serves the single, per-sample, per-channel and
    // per-spatial layouts.
    ForEachBlocked(y, v, [&](int64_t i, int64_t n, int64_t c, int64_t s) {
        const int64_t j = map.Index(n, c, s);
        return bias != nullptr ? Fma(x[i], scale[j], bias[j]) : Mul(x[i], scale[j]);
    });
}

template<typename E>
void BiasDense(E* y, const E* x, const E* bias, int64_t outer, int64_t p, int64_t inner) {
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t k = 0; k < p; ++k) {
            const int64_t base = (o * p + k) * inner;
            const E b = bias[k];
            for (int64_t i = 0; i < inner; ++i) y[base + i] = Add(x[base + i], b);
        }
    }
}

template<typename E>
void BiasBlocked(E* y, const E* x, const E* bias, const BlockedView& v, const BlockedParamMap& map) {
    // The bias index comes from the same map as Scale, and padding lanes are zeroed by
    // ForEachBlocked.
    ForEachBlocked(y, v,
                   [&](int64_t i, int64_t n, int64_t c, int64_t s) { return Add(x[i], bias[map.Index(n, c, s)]); });
}

// Explicit instantiations; an element type other than float or Half has no body to link against.
#define KOVA_PER_AXIS(E)                                                                                               \
    template void BatchNormDense<E>(E*, const E*, const E*, const E*, const E*, const E*, int64_t, int64_t, int64_t,   \
                                    float);                                                                            \
    template void BatchNormBlocked<E>(E*, const E*, const E*, const E*, const E*, const E*, const BlockedView&,        \
                                      float);                                                                          \
    template void ScaleDense<E>(E*, const E*, const E*, const E*, int64_t, int64_t, int64_t);                          \
    template void ScaleBlocked<E>(E*, const E*, const E*, const E*, const BlockedView&, const BlockedParamMap&);       \
    template void BiasDense<E>(E*, const E*, const E*, int64_t, int64_t, int64_t);                                     \
    template void BiasBlocked<E>(E*, const E*, const E*, const BlockedView&, const BlockedParamMap&);
KOVA_PER_AXIS(float)
KOVA_PER_AXIS(Half)
#undef KOVA_PER_AXIS

} // namespace uref
} // namespace kova

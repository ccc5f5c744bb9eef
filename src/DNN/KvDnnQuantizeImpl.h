/*
 * Implements quantise, dequantise, fake-quantise and scale/zero-point derivation as templates over
 * the element type; KOVA_DNN_QUANTIZE_FORMS forwards each public form to one template. Per-tensor
 * and per-channel paths share the per-element helpers QuantizeOne and DequantizeOne, so a value
 * quantises identically on either path. The quantising entry points set round-to-nearest for their
 * scope before nearbyint runs. Per-channel entry points walk blocks through ForEachChannelBlock,
 * which checks each scale before its block. An overlap test between destination and source picks,
 * per block, the restrict-qualified loop or the scalar in-order one.
 */
#pragma once

// Element loops of the quantisation arithmetic, shared by the fp32
// (KvDnnQuantize.cpp) and fp16 (KvDnnQuantize_h.cpp) instantiations. Not a
// public header.
//
// Each loop body exists once (the *One functions); the non-overlapping form
// is restrict-qualified so the compiler vectorises it, the overlapping
// (in-place) form is kept scalar. Both evaluate exactly the same expressions,
// so their results are bit-identical.

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "DNN/KvDnnQuantizeFunctions.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {
namespace quantimpl {

// Lets each template read fp32 and fp16 elements as float; all arithmetic is done in float.
inline float ToFloat(float v) {
    return v;
}
inline float ToFloat(DnnHalf v) {
    return static_cast<float>(v);
}

// Converts a float result back to the element type; for DnnHalf this narrows.
template<typename T>
inline T FromFloat(float v) {
    return static_cast<T>(v);
}

inline bool CheckScale(float scale) {
    // A NaN scale fails because the comparison is false; a negative scale of large enough
    // magnitude passes.
    if (std::fabs(scale) > std::numeric_limits<float>::denorm_min()) return true;
    KV_LOGE << "Quantize scale: " << scale << " is too small";
    return false;
}

// An integral float as a 32-bit integer, saturated (NaN gives 0).
inline int32_t SaturateToInt32(float r) {
    // r == r is false only for NaN.
    r = (r == r) ? r : 0.0f;
    r = r < 2147483520.0f ? r : 2147483520.0f; // largest float below 2^31
    r = r > -2147483648.0f ? r : -2147483648.0f;
    // The clamps keep the cast in range, since converting an out-of-range float to int32 is
    // undefined.
    return static_cast<int32_t>(r);
}

// Nearest integer (in the current rounding mode, set to ties-to-even by the
// callers) of x * inverse, saturated to 32 bits (NaN gives 0), plus the zero
// point, clamped to [qmin, qmax].
inline int QuantizeOne(float x, float inverse, int zeroPoint, int qmin, int qmax) {
    // Summed in 64 bits so the saturated value plus the zero point cannot overflow before the
    // clamp. Example: x 0.26, scale 0.1 (inverse 10), zero point 3: nearbyint(2.6) = 3, plus 3
    // gives 6, inside [-127, 127].
    long long q = static_cast<long long>(SaturateToInt32(std::nearbyint(x * inverse))) + zeroPoint;
    q = q > qmax ? qmax : q;
    q = q < qmin ? qmin : q;
    return static_cast<int>(q);
}

inline float DequantizeOne(int q, int zeroPoint, float scale) {
    // q - zeroPoint is formed in int, so 127 - (-128) = 255 is exact before the float multiply.
    return static_cast<float>(q - zeroPoint) * scale;
}

template<typename T>
void QuantizeLoopV(int8_t* __restrict dst, const T* __restrict src, int n, float inv, int zp, int qmin, int qmax) {
    // restrict lets the compiler vectorise; QuantizeBlock calls this only when the two ranges do
    // not overlap.
    for (int i = 0; i < n; ++i) dst[i] = static_cast<int8_t>(QuantizeOne(ToFloat(src[i]), inv, zp, qmin, qmax));
}

// The overlapping forms keep to one element at a time, in order: g++ takes
// it as a function attribute, clang (which has no such attribute) as a hint
// on the loop.
#if defined(__clang__)
#define KOVA_QUANT_SCALAR_FUNCTION
#define KOVA_QUANT_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define KOVA_QUANT_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define KOVA_QUANT_SCALAR_LOOP
#endif

template<typename T>
KOVA_QUANT_SCALAR_FUNCTION void QuantizeLoopS(int8_t* dst, const T* src, int n, float inv, int zp, int qmin, int qmax) {
    // With dst equal to src, writing byte i touches source element i / sizeof(T) or an earlier
    // one, which in-order processing has already read.
    KOVA_QUANT_SCALAR_LOOP
    for (int i = 0; i < n; ++i) dst[i] = static_cast<int8_t>(QuantizeOne(ToFloat(src[i]), inv, zp, qmin, qmax));
}

template<typename T>
void FakeLoopV(T* __restrict dst, const T* __restrict src, int n, float scale, float inv, int zp, int qmin, int qmax) {
    for (int i = 0; i < n; ++i) {
        // The int8 cast matches what the quantise loops store, so fake quantisation returns
        // exactly the dequantised quantised value. Example: scale 0.1, zero point 0, x 0.26
        // quantises to 3 and comes back as 0.3 in float.
        const int q = static_cast<int8_t>(QuantizeOne(ToFloat(src[i]), inv, zp, qmin, qmax));
        dst[i] = FromFloat<T>(DequantizeOne(q, zp, scale));
    }
}

template<typename T>
KOVA_QUANT_SCALAR_FUNCTION void FakeLoopS(T* dst, const T* src, int n, float scale, float inv, int zp, int qmin,
                                          int qmax) {
    KOVA_QUANT_SCALAR_LOOP
    for (int i = 0; i < n; ++i) {
        const int q = static_cast<int8_t>(QuantizeOne(ToFloat(src[i]), inv, zp, qmin, qmax));
        dst[i] = FromFloat<T>(DequantizeOne(q, zp, scale));
    }
}

#undef KOVA_QUANT_SCALAR_FUNCTION
#undef KOVA_QUANT_SCALAR_LOOP

template<typename T>
void DequantizeLoop(T* __restrict dst, const int8_t* __restrict src, int n, float scale, int zp) {
    // No rounding to an integer happens here, which is why the dequantise entry points set no
    // rounding mode.
    for (int i = 0; i < n; ++i) dst[i] = FromFloat<T>(DequantizeOne(src[i], zp, scale));
}

inline bool Overlaps(const void* a, const void* b, long long bytesA, long long bytesB) {
    const char* pa = static_cast<const char*>(a);
    const char* pb = static_cast<const char*>(b);
    // True when the half-open ranges [a, a+bytesA) and [b, b+bytesB) intersect; ranges that only
    // touch do not overlap.
    return pa < pb + bytesB && pb < pa + bytesA;
}

template<typename T>
void QuantizeBlock(int8_t* dst, const T* src, int n, float inv, int zp, int qmin, int qmax) {
    if (n <= 0) return;
    // The destination spans n bytes and the source n * sizeof(T). Example: an fp32 source of 16
    // bytes at 0 and an int8 destination of 4 bytes at 8 overlap.
    if (Overlaps(dst, src, n, static_cast<long long>(n) * sizeof(T))) {
        QuantizeLoopS(dst, src, n, inv, zp, qmin, qmax);
    } else {
        QuantizeLoopV(dst, src, n, inv, zp, qmin, qmax);
    }
}

template<typename T>
void FakeBlock(T* dst, const T* src, int n, float scale, float inv, int zp, int qmin, int qmax) {
    if (n <= 0) return;
    if (Overlaps(dst, src, static_cast<long long>(n) * sizeof(T), static_cast<long long>(n) * sizeof(T))) {
        FakeLoopS(dst, src, n, scale, inv, zp, qmin, qmax);
    } else {
        FakeLoopV(dst, src, n, scale, inv, zp, qmin, qmax);
    }
}

template<typename T>
bool QuantizePerTensorT(int8_t* dst, const T* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax) {
    // A zero count fails; a negative count passes the checks and QuantizeBlock processes nothing,
    // returning true.
    if (!dst || !src || count == 0) return false;
    if (!CheckScale(scale)) return false;
    kova::KvFloat::ScopedFPCastMode nearest(FE_TONEAREST);
    // Multiplies by one reciprocal instead of dividing each element, so a result may differ in the
    // last bit from x / scale.
    QuantizeBlock(dst, src, count, 1.0f / scale, zeroPoint, qmin, qmax);
    return true;
}

template<typename T>
bool DequantizePerTensorT(T* dst, const int8_t* src, int count, float scale, int8_t zeroPoint) {
    if (!dst || !src || count == 0) return false;
    if (!CheckScale(scale)) return false;
    if (count > 0) DequantizeLoop(dst, src, count, scale, zeroPoint);
    return true;
}

template<typename T>
bool FakeQuantizePerTensorT(T* dst, const T* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax) {
    if (!dst || !src || count == 0) return false;
    if (!CheckScale(scale)) return false;
    kova::KvFloat::ScopedFPCastMode nearest(FE_TONEAREST);
    FakeBlock(dst, src, count, scale, 1.0f / scale, zeroPoint, qmin, qmax);
    return true;
}

inline bool PerChannelArgsOk(const void* dst, const void* src, int outer, int channels, int inner, const float* scales,
                             const int8_t* zeroPoints) {
    // Zero sizes fail; negative sizes pass, and the loops then process nothing.
    return dst && src && scales && zeroPoints && outer != 0 && channels != 0 && inner != 0;
}

// Calls block(offset, c) for the `inner` elements of every (outer, channel c)
// pair in order, checking each channel's scale first; false at the first
// scale too small, with the earlier blocks written.
template<typename Block>
bool ForEachChannelBlock(int outer, int channels, int inner, const float* scales, Block block) {
    // o is 64-bit, so (o * channels + c) * inner is computed without int overflow. Example: outer
    // 2, channels 3, inner 4 visits offsets 0, 4, 8, 12, 16, 20 with channels 0, 1, 2, 0, 1, 2.
    for (long long o = 0; o < outer; ++o) {
        for (int c = 0; c < channels; ++c) {
            // Each scale is checked once per outer slice, before its block, so a bad scale c stops
            // the walk after the earlier blocks have been written.
            if (!CheckScale(scales[c])) return false;
            block((o * channels + c) * inner, c);
        }
    }
    return true;
}

template<typename T>
bool QuantizePerChannelT(int8_t* dst, const T* src, int outer, int channels, int inner, const float* scales,
                         const int8_t* zeroPoints, int qmin, int qmax) {
    if (!PerChannelArgsOk(dst, src, outer, channels, inner, scales, zeroPoints)) return false;
    kova::KvFloat::ScopedFPCastMode nearest(FE_TONEAREST);
    return ForEachChannelBlock(outer, channels, inner, scales, [&](long long base, int c) {
        // The reciprocal is taken per block, the same value the per-tensor path would use for that
        // scale.
        QuantizeBlock(dst + base, src + base, inner, 1.0f / scales[c], zeroPoints[c], qmin, qmax);
    });
}

template<typename T>
bool DequantizePerChannelT(T* dst, const int8_t* src, int outer, int channels, int inner, const float* scales,
                           const int8_t* zeroPoints) {
    if (!PerChannelArgsOk(dst, src, outer, channels, inner, scales, zeroPoints)) return false;
    return ForEachChannelBlock(outer, channels, inner, scales, [&](long long base, int c) {
        if (inner > 0) DequantizeLoop(dst + base, src + base, inner, scales[c], zeroPoints[c]);
    });
}

template<typename T>
bool FakeQuantizePerChannelT(T* dst, const T* src, int outer, int channels, int inner, const float* scales,
                             const int8_t* zeroPoints, int qmin, int qmax) {
    if (!PerChannelArgsOk(dst, src, outer, channels, inner, scales, zeroPoints)) return false;
    kova::KvFloat::ScopedFPCastMode nearest(FE_TONEAREST);
    return ForEachChannelBlock(outer, channels, inner, scales, [&](long long base, int c) {
        FakeBlock(dst + base, src + base, inner, scales[c], 1.0f / scales[c], zeroPoints[c], qmin, qmax);
    });
}

// The scale is floored at 2^-23 so that an all-zero range stays usable.
inline float FloorScale(float scale) {
    const float kMinScale = 1.1920929e-07f; // 2^-23
    // A NaN scale also fails the comparison and becomes 2^-23.
    return std::fabs(scale) > kMinScale ? scale : kMinScale;
}

inline int8_t ZeroPointFor(float minValue, float scale, int qmin, int qmax) {
    // For min <= 0 the rounded -min / scale counts the steps from min up to 0, so the zero point
    // is qmin plus that count, capped at qmax. Example: range [-1, 3], qmin -128, qmax 127: scale
    // 4/255, and -min / scale 63.75 rounds to 64, giving zero point -64. Then 0 quantises to -64
    // and -1 to -128.
    const long long zi = SaturateToInt32(std::nearbyint(-minValue / scale));
    long long zp = zi < 0 ? qmin : zi + qmin;
    zp = zp < qmax ? zp : qmax;
    return static_cast<int8_t>(zp);
}

template<typename T>
bool ComputePerTensorT(const T* data, int count, float* scale, int8_t* zeroPoint, int qmin, int qmax) {
    // A zero count fails; a negative count skips the loop and yields scale 2^-23 with zero point
    // qmin.
    if (!data || !zeroPoint || !scale || count == 0) return false;
    // An empty integer range has no scale.
    if (qmax <= qmin) return false;
    float mn = 0.0f;
    float mx = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float x = ToFloat(data[i]);
        if (x < mn) mn = x; // NaN compares false and is ignored
        if (x > mx) mx = x;
    }
    // The integer range spans qmax - qmin steps, so the data's extremes map to qmin and qmax.
    const float s = FloorScale((mx - mn) / static_cast<float>(qmax - qmin));
    // Set before ZeroPointFor, whose nearbyint depends on the rounding mode.
    kova::KvFloat::ScopedFPCastMode nearest(FE_TONEAREST);
    *scale = s;
    *zeroPoint = ZeroPointFor(mn, s, qmin, qmax);
    return true;
}

template<typename T>
bool ComputePerChannelT(const T* data, int outer, int channels, int inner, float* scales, int8_t* zeroPoints, int qmin,
                        int qmax) {
    if (!data || !scales || !zeroPoints || outer == 0 || channels == 0 || inner == 0) return false;
    // A negative channel count would size the vectors below from a negative value, so it fails
    // here. Negative outer or inner skips the scan and gives every channel scale 2^-23 and zero
    // point qmin.
    if (channels < 0 || qmax <= qmin) return false;
    // Each channel's range starts at 0 and gathers over all outer slices.
    std::vector<float> mins(channels, 0.0f);
    std::vector<float> maxs(channels, 0.0f);
    for (long long o = 0; o < outer; ++o) {
        for (int c = 0; c < channels; ++c) {
            const T* p = data + (o * channels + c) * inner;
            for (int i = 0; i < inner; ++i) {
                const float x = ToFloat(p[i]);
                if (x < mins[c]) mins[c] = x;
                if (x > maxs[c]) maxs[c] = x;
            }
        }
    }
    // Multiplies by one reciprocal where the per-tensor form divides, so a channel's scale may
    // differ in the last bit from the per-tensor scale of the same values.
    const float reciprocal = 1.0f / static_cast<float>(qmax - qmin);
    kova::KvFloat::ScopedFPCastMode nearest(FE_TONEAREST);
    for (int c = 0; c < channels; ++c) {
        const float s = FloorScale((maxs[c] - mins[c]) * reciprocal);
        scales[c] = s;
        zeroPoints[c] = ZeroPointFor(mins[c], s, qmin, qmax);
    }
    return true;
}

} // namespace quantimpl

// The public fp32 and fp16 forms, instantiated once per element type.
#define KOVA_DNN_QUANTIZE_FORMS(T)                                                                                     \
    bool QuantizePerTensor(int8_t* dst, const T* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax) {  \
        return QuantizePerTensorT(dst, src, count, scale, zeroPoint, qmin, qmax);                                      \
    }                                                                                                                  \
                                                                                                                       \
    bool DequantizePerTensor(T* dst, const int8_t* src, int count, float scale, int8_t zeroPoint) {                    \
        return DequantizePerTensorT(dst, src, count, scale, zeroPoint);                                                \
    }                                                                                                                  \
                                                                                                                       \
    bool FakeQuantizePerTensor(T* dst, const T* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax) {   \
        return FakeQuantizePerTensorT(dst, src, count, scale, zeroPoint, qmin, qmax);                                  \
    }                                                                                                                  \
                                                                                                                       \
    bool ComputeScalesAndZeroPointsPerTensor(const T* data, int count, float* scale, int8_t* zeroPoint, int qmin,      \
                                             int qmax) {                                                               \
        return ComputePerTensorT(data, count, scale, zeroPoint, qmin, qmax);                                           \
    }                                                                                                                  \
                                                                                                                       \
    bool QuantizePerChannel(int8_t* dst, const T* src, int outer, int channels, int inner, const float* scales,        \
                            const int8_t* zeroPoints, int qmin, int qmax) {                                            \
        return QuantizePerChannelT(dst, src, outer, channels, inner, scales, zeroPoints, qmin, qmax);                  \
    }                                                                                                                  \
                                                                                                                       \
    bool DequantizePerChannel(T* dst, const int8_t* src, int outer, int channels, int inner, const float* scales,      \
                              const int8_t* zeroPoints) {                                                              \
        return DequantizePerChannelT(dst, src, outer, channels, inner, scales, zeroPoints);                            \
    }                                                                                                                  \
                                                                                                                       \
    bool FakeQuantizePerChannel(T* dst, const T* src, int outer, int channels, int inner, const float* scales,         \
                                const int8_t* zeroPoints, int qmin, int qmax) {                                        \
        return FakeQuantizePerChannelT(dst, src, outer, channels, inner, scales, zeroPoints, qmin, qmax);              \
    }                                                                                                                  \
                                                                                                                       \
    bool ComputeScalesAndZeroPointsPerChannel(const T* data, int outer, int channels, int inner, float* scales,        \
                                              int8_t* zeroPoints, int qmin, int qmax) {                                \
        return ComputePerChannelT(data, outer, channels, inner, scales, zeroPoints, qmin, qmax);                       \
    }

} // namespace dnn
} // namespace kova

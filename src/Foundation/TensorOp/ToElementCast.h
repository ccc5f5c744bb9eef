#pragma once

// Element conversions shared by the tensor copy, relayout and transpose
// helpers: one place decides how each (destination, source) pair converts.

#include "Foundation/KvFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kova {
namespace tensorop {

template<typename D, typename S>
inline D CastElement(S v) {
    if constexpr (std::is_same_v<D, S>) {
        return v;
    } else if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, float>) {
        // Truncate to a saturated signed 32-bit value (NaN gives 0) and keep the
        // low byte, so values outside 0..255 wrap as an integer cast would.
        int32_t i;
        if (std::isnan(v))
            i = 0;
        else if (v >= 2147483648.0f)
            i = INT32_MAX;
        else if (v <= -2147483648.0f)
            i = INT32_MIN;
        else
            i = static_cast<int32_t>(v);
        return static_cast<uint8_t>(static_cast<uint32_t>(i) & 0xFFu);
    } else if constexpr (std::is_same_v<D, KvFloat::Float16> && std::is_same_v<S, float>) {
        return KvFloat::Float16(v); // the processor's conversion, current rounding mode
    } else if constexpr (std::is_same_v<D, float> && std::is_same_v<S, KvFloat::Float16>) {
        return v.ToFloat();
    } else {
        static_assert(std::is_same_v<D, S>, "no conversion between these element types");
    }
}

// Moves `count` elements; a plain block copy when no conversion is involved.
template<typename D, typename S>
inline void CastRun(D* dst, const S* src, size_t count) {
    if constexpr (std::is_same_v<D, S>) {
        std::memcpy(dst, src, count * sizeof(S));
    } else {
        for (size_t i = 0; i < count; ++i) dst[i] = CastElement<D>(src[i]);
    }
}

// Untyped element of a power-of-two size, moved as one word when it fits.
inline void MoveElementBytes(void* dst, const void* src, size_t elementSize) {
    switch (elementSize) {
    case 1: *static_cast<uint8_t*>(dst) = *static_cast<const uint8_t*>(src); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 8: std::memcpy(dst, src, 8); break;
    default: std::memcpy(dst, src, elementSize); break;
    }
}

inline bool IsPowerOfTwo(size_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace tensorop
} // namespace kova

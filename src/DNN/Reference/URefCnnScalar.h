#pragma once

// Scalar helpers shared by the reference normalisation and reduction bodies:
// the accumulation type of each element type, and the conversions between
// them that the bodies agree on.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "Foundation/KvFloat.h"

namespace kova {
namespace uref {

// fp16 data is accumulated in fp32 and rounded once at the store: summing in
// half precision stops growing at 2048 (2048 + 1 rounds back to 2048), so a
// half-precision mean of 4096 ones would come out as 0.5. 32-bit integers are
// accumulated in 64 bits; the store wraps to 32 bits, which gives the same
// result as wrapping every addition or product, but means and roots see the
// true sum.
template<typename T>
struct AccumulatorOf {
    using Type = T;
};
template<>
struct AccumulatorOf<KvFloat::NativeFloat16> {
    using Type = float;
};
template<>
struct AccumulatorOf<int32_t> {
    using Type = int64_t;
};

template<typename T>
using AccOf = typename AccumulatorOf<T>::Type;

// Two's-complement arithmetic on 64-bit integers without signed overflow.
inline int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapAbs(int64_t a) {
    return a < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a;
}

// Double to integer for the integer exponential, logarithm and root: toward
// zero, saturating at the type's range, NaN giving 0 (a deterministic answer
// for the logarithm or root of a value <= 0 and for overflowing exponentials).
template<typename I>
inline I SaturateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    return static_cast<I>(v);
}

// Narrowing store from the accumulation type: fp32 to half rounds to nearest
// even, 64-bit to 32-bit integers wraps.
template<typename TDst, typename TAcc>
inline TDst StoreAs(TAcc v) {
    if constexpr (std::is_integral<TDst>::value && std::is_integral<TAcc>::value) {
        using U = typename std::make_unsigned<TDst>::type;
        return static_cast<TDst>(static_cast<U>(static_cast<uint64_t>(v)));
    } else {
        return static_cast<TDst>(v);
    }
}

} // namespace uref
} // namespace kova

#include "DNN/Reference/URefCnnRange.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kova {
namespace uref {

bool RangeElementCount(int64_t start, int64_t limit, int64_t delta, int64_t& count) {
    if (delta == 0) return false;
    // limit - start spans up to 2^64 - 1, so the division runs on 128 bits.
    const __int128 diff = static_cast<__int128>(limit) - static_cast<__int128>(start);
    __int128 n = diff / delta;
    if (diff % delta != 0 && ((diff > 0) == (delta > 0))) ++n; // ceiling of the true quotient
    if (n < 0) n = 0;
    const __int128 maxCount = std::numeric_limits<int64_t>::max();
    count = static_cast<int64_t>(n > maxCount ? maxCount : n);
    return true;
}

namespace {

template<typename T>
T ScalarOf(const CPUTensor& t) {
    T v;
    std::memcpy(&v, t.Data(), sizeof(T));
    return v;
}

// Integer ranges: each value is start + i·delta, computed modulo 2^64 so that
// no intermediate product overflows; every value written lies between start
// and limit, so the wrapped result is the exact one.
template<typename T>
bool FillIntegerRange(CPUTensor& out, const CPUTensor& start, const CPUTensor& limit, const CPUTensor& delta) {
    const int64_t s = ScalarOf<T>(start);
    const int64_t l = ScalarOf<T>(limit);
    const int64_t d = ScalarOf<T>(delta);
    int64_t n = 0;
    if (!RangeElementCount(s, l, d, n) || n != out.ElementCount()) return false;
    T* dst = out.DataAs<T>();
    uint64_t value = static_cast<uint64_t>(s);
    for (int64_t i = 0; i < n; ++i) {
        dst[i] = static_cast<T>(value);
        value += static_cast<uint64_t>(d);
    }
    return true;
}

// ceil((limit - start) / delta) in single precision, to an int with
// saturation; NaN (a zero delta over a zero span, or non-finite operands)
// gives 0.
int64_t FloatRangeCount(float start, float limit, float delta) {
    const float n = std::ceil((limit - start) / delta);
    if (std::isnan(n) || n <= 0.0f) return 0;
    if (n >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(n);
}

} // namespace

bool RefCnnRange::Execute(CPUTensor& out, const CPUTensor& start, const CPUTensor& limit,
                          const CPUTensor& delta) const {
    if (!AllCreated({&out, &start, &limit, &delta})) return false;
    for (const CPUTensor* t : {&start, &limit, &delta}) {
        if (t->ElementCount() != 1) return false;
        // The three operands are read as values of the output's kind; an operand
        // of another kind could be narrower than that, so it is refused.
        if (t->DataKind() != out.DataKind()) return false;
    }
    switch (out.DataKind()) {
    case StorageDataKindInt32: return FillIntegerRange<int32_t>(out, start, limit, delta);
    case StorageDataKindInt64: return FillIntegerRange<int64_t>(out, start, limit, delta);
    case StorageDataKindFloat32: {
        const float s = ScalarOf<float>(start);
        const float d = ScalarOf<float>(delta);
        const int64_t n = FloatRangeCount(s, ScalarOf<float>(limit), d);
        if (n != out.ElementCount()) return false;
        // Each value from its index, never by repeated addition, so rounding
        // errors do not accumulate along the range.
        float* dst = out.DataAs<float>();
        for (int64_t i = 0; i < n; ++i) dst[i] = std::fma(d, static_cast<float>(i), s);
        return true;
    }
    default: return false;
    }
}

} // namespace uref
} // namespace kova

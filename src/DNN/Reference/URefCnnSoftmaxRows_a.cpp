#include "DNN/Reference/URefCnnSoftmaxRows.h"

#include <cmath>
#include <cstring>

#include "Foundation/KvFloat.h"

namespace kova {
namespace uref {

template<typename E>
void SoftmaxRows(E* y, const E* x, int64_t outer, int64_t n, int64_t inner, float beta, bool isLog, E* extreme,
                 float* sum) {
    // The shift is the maximum of beta * x, so that every exponent is <= 0 and
    // nothing overflows: the maximum of x for beta >= 0, the minimum for a
    // negative beta. Shifting by the maximum of x under a negative beta would
    // overflow for slices such as [0, 1000].
    const bool byMax = !(beta < 0);
    for (int64_t o = 0; o < outer; ++o) {
        const E* xs = x + o * n * inner;
        E* ys = y + o * n * inner;
        // Strict comparisons: ties keep the stored value, a NaN never replaces a
        // number and a NaN head stays (the slice's outputs are NaN either way).
        std::memcpy(extreme, xs, sizeof(E) * inner);
        for (int64_t k = 1; k < n; ++k) {
            const E* row = xs + k * inner;
            for (int64_t m = 0; m < inner; ++m) {
                const float v = float(row[m]);
                if (byMax ? v > float(extreme[m]) : v < float(extreme[m])) extreme[m] = row[m];
            }
        }
        std::memset(sum, 0, sizeof(float) * inner);
        // The exponentials are summed in fp32 in axis order. The plain form keeps
        // them in the output until the division; the log form needs only the sum
        // and reads the input again.
        for (int64_t k = 0; k < n; ++k) {
            const E* row = xs + k * inner;
            E* out = ys + k * inner;
            for (int64_t m = 0; m < inner; ++m) {
                const float e = std::exp((float(row[m]) - float(extreme[m])) * beta);
                sum[m] += e;
                if (!isLog) out[m] = static_cast<E>(e);
            }
        }
        for (int64_t k = 0; k < n; ++k) {
            const E* row = xs + k * inner;
            E* out = ys + k * inner;
            if (isLog) {
                // (x - shift) * beta - log(sum): finite wherever the result is, where
                // log(e / sum) gives -inf as soon as e underflows (exp(-200) in fp32).
                for (int64_t m = 0; m < inner; ++m) {
                    out[m] = static_cast<E>((float(row[m]) - float(extreme[m])) * beta - std::log(sum[m]));
                }
            } else {
                for (int64_t m = 0; m < inner; ++m) out[m] = static_cast<E>(float(out[m]) / sum[m]);
            }
        }
    }
}

template void SoftmaxRows<float>(float*, const float*, int64_t, int64_t, int64_t, float, bool, float*, float*);
template void SoftmaxRows<KvFloat::NativeFloat16>(KvFloat::NativeFloat16*, const KvFloat::NativeFloat16*, int64_t,
                                                  int64_t, int64_t, float, bool, KvFloat::NativeFloat16*, float*);

} // namespace uref
} // namespace kova

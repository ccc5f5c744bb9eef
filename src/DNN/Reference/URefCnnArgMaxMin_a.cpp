/*
 * Computes arg-max and arg-min. Execute checks both tensors, normalises the axis and splits the
 * input shape into outer, n and inner around it. It then dispatches on the input kind to
 * GeneralArgMaxMinImpl, which scans each slice with stride inner and writes one int64 index per
 * slice.
 */
#include "DNN/Reference/URefCnnArgMaxMin.h"

#include <cmath>
#include <type_traits>

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnTensorChecks.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace uref {

template<typename E>
bool GeneralArgMaxMinImpl(int64_t* out, const void* in, int outer, int n, int inner, bool isMax, bool selectLastIndex) {
    if (out == nullptr || in == nullptr) return false;
    // fp16 compares widened values; integers compare signed.
    using C = typename std::conditional<std::is_same<E, KvFloat::NativeFloat16>::value, float, E>::type;
    const E* x = static_cast<const E*>(in);
    // Slice (o, m) starts at o*n*inner + m. For shape 2x3x4 with axis 1, slice (1, 2) starts at 14
    // and reads elements 14, 18 and 22.
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t m = 0; m < inner; ++m) {
            const E* slice = x + o * int64_t(n) * inner + m;
            C best = static_cast<C>(slice[0]);
            int64_t index = 0;
            for (int64_t k = 1; k < n; ++k) {
                const C v = static_cast<C>(slice[k * inner]);
                // The comparisons are written so that an unordered pair (a NaN) is
                // never taken by arg-max and always taken by arg-min.
                bool take;
                if (isMax) {
                    // With >=, a later equal value wins; with >, the first one stays. For [5, 7,
                    // 7], arg-max gives 1, or 2 with selectLastIndex.
                    take = selectLastIndex ? v >= best : v > best;
                } else {
                    // For ordered values, !(v >= best) is v < best and !(v > best) is v <= best.
                    take = selectLastIndex ? !(v > best) : !(v >= best);
                }
                if (take) index = k;
                if constexpr (std::is_same<E, float>::value) {
                    // fp32 keeps the maxNum / minNum of the values seen, whatever the
                    // index decision: a NaN never becomes the best value, and a NaN
                    // first element is replaced by the next number.
                    best = isMax ? std::fmax(v, best) : std::fmin(v, best);
                } else if (take) {
                    // Types other than fp32 update the best value only when its index is taken.
                    best = v;
                }
            }
            out[o * inner + m] = index;
        }
    }
    return true;
}

template bool GeneralArgMaxMinImpl<int8_t>(int64_t*, const void*, int, int, int, bool, bool);
template bool GeneralArgMaxMinImpl<int64_t>(int64_t*, const void*, int, int, int, bool, bool);
template bool GeneralArgMaxMinImpl<KvFloat::NativeFloat16>(int64_t*, const void*, int, int, int, bool, bool);
template bool GeneralArgMaxMinImpl<float>(int64_t*, const void*, int, int, int, bool, bool);

bool RefCnnArgMaxMin::Execute(CPUTensor& out, const CPUTensor& in) const {
    if (!AllCreated({&in, &out})) return false;
    if (!AllFullyPacked({&in, &out})) return false;
    if (out.DataKind() != StorageDataKindInt64) return false;
    int a = 0;
    // The axis is normalised into a, leaving the member unchanged, and ranks above MaxTensorDim
    // are refused.
    if (in.Rank() > MaxTensorDim || !NormalizeAxis(axis, in.Rank(), a)) return false;
    const AxisView v = MakeAxisView(in.Shape(), a);
    // The output must hold exactly one index per slice, whatever its shape.
    if (out.ElementCount() != v.outer * v.inner) return false;
    int64_t* indices = out.DataAs<int64_t>();
    const void* data = in.Data();
    const int outer = int(v.outer), n = int(v.n), inner = int(v.inner);
    switch (in.DataKind()) {
    case StorageDataKindInt8:
        return GeneralArgMaxMinImpl<int8_t>(indices, data, outer, n, inner, isMax, selectLastIndex);
    case StorageDataKindInt64:
        return GeneralArgMaxMinImpl<int64_t>(indices, data, outer, n, inner, isMax, selectLastIndex);
    case StorageDataKindFloat16:
        return GeneralArgMaxMinImpl<KvFloat::NativeFloat16>(indices, data, outer, n, inner, isMax, selectLastIndex);
    case StorageDataKindFloat32:
        return GeneralArgMaxMinImpl<float>(indices, data, outer, n, inner, isMax, selectLastIndex);
    // Input kinds other than s8, s64, fp16 and fp32 are refused.
    default: return false;
    }
}

} // namespace uref
} // namespace kova

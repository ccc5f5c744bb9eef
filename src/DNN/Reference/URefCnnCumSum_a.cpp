#include "DNN/Reference/URefCnnCumSum.h"

#include <algorithm>

#include "Foundation/KvFloat.h"

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnScalar.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

constexpr int64_t kChunk = 64;

template<typename TAcc>
inline TAcc AccAdd(TAcc a, TAcc b) {
    if constexpr (std::is_integral<TAcc>::value) {
        return WrapAdd(a, b);
    } else {
        return a + b;
    }
}

} // namespace

template<typename T>
bool CumSum3D(void* dst, const void* src, int outer, int n, int inner, bool exclusive, bool reverse) {
    if (inner < 1 || dst == nullptr || src == nullptr || outer < 1 || n < 1) return false;
    using TAcc = AccOf<T>;
    T* out = static_cast<T*>(dst);
    const T* in = static_cast<const T*>(src);
    // The running sums are held in the accumulation type and each output is
    // rounded from it once: an fp16 running sum held in fp16 would stop growing
    // at 2048. Each input element is read before its own output is stored, so
    // the destination may be the source.
    TAcc acc[kChunk];
    for (int64_t o = 0; o < outer; ++o) {
        const T* s = in + o * int64_t(n) * inner;
        T* d = out + o * int64_t(n) * inner;
        for (int64_t m0 = 0; m0 < inner; m0 += kChunk) {
            const int64_t len = std::min<int64_t>(kChunk, inner - m0);
            for (int64_t step = 0; step < n; ++step) {
                const int64_t k = reverse ? n - 1 - step : step;
                const T* row = s + k * inner + m0;
                T* outRow = d + k * inner + m0;
                for (int64_t j = 0; j < len; ++j) {
                    // The first sum is the element itself (a -0 stays -0); exclusive
                    // zeros are +0.
                    const TAcc x = static_cast<TAcc>(row[j]);
                    const TAcc before = step == 0 ? TAcc(0) : acc[j];
                    acc[j] = step == 0 ? x : AccAdd(acc[j], x);
                    outRow[j] = StoreAs<T>(exclusive ? before : acc[j]);
                }
            }
        }
    }
    return true;
}

template bool CumSum3D<int64_t>(void*, const void*, int, int, int, bool, bool);
template bool CumSum3D<KvFloat::NativeFloat16>(void*, const void*, int, int, int, bool, bool);
template bool CumSum3D<float>(void*, const void*, int, int, int, bool, bool);

bool RefCnnCumSum<0>::Execute(CPUTensor& out, const CPUTensor& in, int axis) const {
    if (!AllCreated({&out, &in})) return false;
    if (!AllFullyPacked({&out, &in})) return false;
    if (in.DataKind() != out.DataKind() || in.Rank() < 1 || in.Rank() > MaxTensorDim) return false;
    if (!out.HasShape(in.Shape())) return false;
    int a = 0;
    if (!NormalizeAxis(axis, in.Rank(), a)) return false;
    const AxisView v = MakeAxisView(in.Shape(), a);
    const int outer = int(v.outer), n = int(v.n), inner = int(v.inner);
    const bool excl = mParams.exclusive, rev = mParams.reverse;
    switch (in.DataKind()) {
    case StorageDataKindInt64: return CumSum3D<int64_t>(out.Data(), in.Data(), outer, n, inner, excl, rev);
    case StorageDataKindFloat16:
        return CumSum3D<KvFloat::NativeFloat16>(out.Data(), in.Data(), outer, n, inner, excl, rev);
    case StorageDataKindFloat32: return CumSum3D<float>(out.Data(), in.Data(), outer, n, inner, excl, rev);
    default: return false;
    }
}

} // namespace uref
} // namespace kova

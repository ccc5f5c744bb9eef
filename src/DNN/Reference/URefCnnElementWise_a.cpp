/*
 * ElementWise reduction of several tensors into one, for float and half. Execute reinterprets the
 * coefficients as the native element type and calls ElementWiseImpl. ElementWiseImpl validates the
 * output, every index and every selected tensor before writing anything. It then seeds the output
 * from the first selected tensor, either copied or scaled by the first coefficient. Each later
 * tensor is folded in with Max, Sum (plain or fused multiply-add) or Prod.
 */
#include "DNN/Reference/URefCnnElementWise.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"

#include <cstring>
#include <type_traits>

namespace kova {
namespace uref {

template<typename T>
bool ElementWiseImpl(CPUTensor& out, const std::vector<int32_t>& indices, const std::vector<CPUTensor>& tensors,
                     const T* coeffs, int kind) {
    using C = eltwise::ComputeOf<T>;
    constexpr int kDataKind = std::is_same<T, float>::value ? StorageDataKindFloat32 : StorageDataKindFloat16;
    // An empty index list or tensor list is refused; with no first tensor there is nothing to seed
    // the output with.
    if (!out.IsCreated() || indices.empty() || tensors.empty() || out.DataKind() != kDataKind) return false;
    if (!out.IsFullyPacked()) return false;
    for (int32_t index : indices) {
        // The range check must come before `fits`, which indexes `tensors` directly.
        if (index < 0 || static_cast<size_t>(index) >= tensors.size()) return false;
    }
    const int n = out.Shape().Prod();
    if (!eltwise::HasRoomFor(out, n)) return false;
    auto fits = [&](const CPUTensor& t) {
        return t.IsCreated() && t.IsFullyPacked() && t.Shape() == out.Shape() && t.DataKind() == kDataKind &&
               eltwise::HasRoomFor(t, n);
    };
    // Every selected tensor is checked before the first write, so that a
    // refusal leaves the output as it was.
    for (int32_t index : indices) {
        if (!fits(tensors[index])) return false;
    }
    const CPUTensor& first = tensors[indices[0]];
    C* o = static_cast<C*>(out.Map(0));
    // Half has the same bits as the native half type, so the coefficients can be read in place as
    // the compute type.
    const C* c = reinterpret_cast<const C*>(coeffs);
    // Coefficients apply only to Sum; for Max and Prod they are ignored.
    const bool weighted = c != nullptr && kind == dnn::ElementWiseKindSum;
    const C* f = static_cast<const C*>(first.Map(0));
    if (weighted) {
        const C c0 = c[0];
        for (int i = 0; i < n; ++i) o[i] = f[i] * c0;
    } else if (o != f) {
        std::memmove(o, f, sizeof(C) * static_cast<size_t>(n));
    }
    // Later inputs are read after the output has been written, so an output that aliases one of
    // them would read already-changed values.
    for (size_t k = 1; k < indices.size(); ++k) {
        const CPUTensor& t = tensors[indices[k]];
        const C* x = static_cast<const C*>(t.Map(0));
        switch (kind) {
        case dnn::ElementWiseKindMax:
            // With MaxNum, a NaN in the new input keeps the running value, and a NaN in the
            // running value takes the input.
            for (int i = 0; i < n; ++i) o[i] = eltwise::MaxNum(x[i], o[i]);
            break;
        case dnn::ElementWiseKindSum:
            if (weighted) {
                const C ck = c[k];
                // Each step rounds once. Example: coeffs {2, 3} with elements 1 and 4 give out =
                // 2, then fma(4, 3, 2) = 14.
                for (int i = 0; i < n; ++i) o[i] = eltwise::Fma(x[i], ck, o[i]);
            } else {
                for (int i = 0; i < n; ++i) o[i] = o[i] + x[i];
            }
            break;
        case dnn::ElementWiseKindProd:
            for (int i = 0; i < n; ++i) o[i] = o[i] * x[i];
            break;
        default: break; // the output stays a copy of the first tensor
        }
    }
    return true;
}

template bool ElementWiseImpl<float>(CPUTensor&, const std::vector<int32_t>&, const std::vector<CPUTensor>&,
                                     const float*, int);
template bool ElementWiseImpl<KvFloat::NativeFloat16>(CPUTensor&, const std::vector<int32_t>&,
                                                      const std::vector<CPUTensor>&, const KvFloat::NativeFloat16*,
                                                      int);

template<typename T>
bool RefCnnElementWise<T>::Execute(CPUTensor& out, const std::vector<int32_t>& indices,
                                   const std::vector<CPUTensor>& tensors, const T* coeffs) const {
    using Native = std::conditional_t<std::is_same<T, float>::value, float, KvFloat::NativeFloat16>;
    // Float16 coefficients are reinterpreted as the native half type, which holds the same bits.
    return ElementWiseImpl<Native>(out, indices, tensors, reinterpret_cast<const Native*>(coeffs),
                                   mParams.elementWiseKind);
}

template class RefCnnElementWise<float>;
template class RefCnnElementWise<KvFloat::Float16>;

} // namespace uref
} // namespace kova

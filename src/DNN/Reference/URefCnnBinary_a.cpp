/*
 * Runs an elementwise binary kind on dense, fully packed tensors with broadcasting, and provides
 * the typed routines that do the element work. RefCnnBinary<0>::Execute validates the tensors,
 * extends both shapes to a common rank and sets broadcast strides to 0. It then checks the result
 * shape against the output and dispatches on data kind through RunFamily to RunForm. RunForm takes
 * one of three forms: a one-element left operand, a one-element right operand, or GeneralForm,
 * which recurses over the axes and hands each innermost row to InnermostRow. Arithmetic rows use
 * ArithRow's specialised loops, while comparison and bitwise rows use StridedRow.
 */
#include "DNN/Reference/URefCnnBinary_a.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"
#include "DNN/Reference/URefCnnEltwiseTensor.h"
#include "Foundation/KvUtilities.h"

#include <cmath>
#include <cstdint>

namespace kova {
namespace uref {

using eltwise::Half;

namespace {

using Stride = TensorStride<ResourceKindBuffer>;

// The innermost run of the arithmetic form: four loops by which operands
// advance, so the hot loop carries no stride arithmetic and vectorises.
template<typename Op, typename T>
void ArithRow(T* out, const T* lhs, const T* rhs, int count, int lhsStep, int rhsStep) {
    // Any nonzero step is read as contiguous, which is why InnermostRow lets only 0 and 1 through.
    // With both steps 0 the result is computed once and copied count times.
    if (lhsStep == 0 && rhsStep == 0) {
        const T value = Op::Apply(lhs[0], rhs[0]);
        for (int i = 0; i < count; ++i) out[i] = value;
    } else if (lhsStep == 0) {
        const T x = lhs[0];
        for (int i = 0; i < count; ++i) out[i] = Op::Apply(x, rhs[i]);
    } else if (rhsStep == 0) {
        const T y = rhs[0];
        for (int i = 0; i < count; ++i) out[i] = Op::Apply(lhs[i], y);
    } else {
        for (int i = 0; i < count; ++i) out[i] = Op::Apply(lhs[i], rhs[i]);
    }
}

// Serves comparison and bitwise kinds, whose output type may differ from T. Any step value works
// here, including 0 for a broadcast operand.
template<typename Op, typename TOut, typename T>
void StridedRow(TOut* out, const T* lhs, const T* rhs, int count, int lhsStep, int rhsStep) {
    for (int i = 0; i < count; ++i) out[i] = Op::Apply(lhs[i * lhsStep], rhs[i * rhsStep]);
}

using Family = eltwise::BinaryFamily;

template<Family F, typename T>
using OutType = eltwise::BinaryOutType<F, T>;

template<Family F, typename T>
bool InnermostRow(int kind, OutType<F, T>* out, const T* lhs, const T* rhs, int count, int lhsStep, int rhsStep) {
    // A kind outside family F returns false before count is checked, so even an empty row refuses
    // it.
    if (!eltwise::InFamily<F>(kind)) return false;
    if constexpr (F == Family::Arith) {
        // Only unit and broadcast steps have specialised loops.
        if ((lhsStep != 0 && lhsStep != 1) || (rhsStep != 0 && rhsStep != 1)) return false;
        // An empty or negative count writes nothing and reports success.
        if (count <= 0) return true;
        return eltwise::DispatchArith<T>(
            kind, [&](auto op) { ArithRow<decltype(op)>(out, lhs, rhs, count, lhsStep, rhsStep); });
    } else {
        if (count <= 0) return true;
        return eltwise::DispatchFamily<F, T>(
            kind, [&](auto op) { StridedRow<decltype(op)>(out, lhs, rhs, count, lhsStep, rhsStep); });
    }
}

// Walks the axes from axis to rank - 1. Each outer level calls itself once per index, then
// advances the three pointers by that axis's strides. Example: lhs (2, 3) and rhs (1, 3) give ls
// (3, 1) and rs (0, 1). Axis 0 then runs two rows of 3 with steps 1 and 1, moving lhs and out by 3
// and rhs by 0.
template<Family F, typename T>
bool GeneralForm(int kind, int rank, OutType<F, T>* out, const T* lhs, const T* rhs, const TensorShape& shape,
                 const Stride& os, const Stride& ls, const Stride& rs, int axis) {
    // Rank 0 fails this check. Execute reaches GeneralForm only when neither operand has one
    // element, which implies rank 1 or more.
    KV_CHECK(axis >= 0 && axis < MaxTensorDim && axis < rank && axis < shape.Size());
    if (axis == rank - 1) {
        return InnermostRow<F, T>(kind, out, lhs, rhs, shape[axis], ls[axis], rs[axis]);
    }
    const int m = shape[axis];
    for (int i = 0; i < m; ++i) {
        // A false from any row stops the walk at once, and the rows already written stay written.
        if (!GeneralForm<F, T>(kind, rank, out, lhs, rhs, shape, os, ls, rs, axis + 1)) return false;
        out += os[axis];
        lhs += ls[axis];
        rhs += rs[axis];
    }
    return true;
}

// Normal means finite, nonzero and not subnormal, as std::isnormal defines it.
inline bool IsNormalNumber(float v) {
    return std::isnormal(v);
}
inline bool IsNormalNumber(Half v) {
    // Reads the 5-bit exponent field of the binary16 bits. An exponent of 0 means zero or
    // subnormal, and all ones means infinity or NaN, so every other exponent is normal.
    const unsigned exponent = (v.Bits() >> 10) & 0x1Fu;
    return exponent != 0 && exponent != 0x1Fu;
}

template<Family F, typename T>
bool ScalarForm(bool scalarLhs, int kind, OutType<F, T>* out, const T* lhs, const T* rhs, int count) {
    if (!eltwise::InFamily<F>(kind)) return false;
    if (count <= 0) return true;
    // Only a floating T with an arithmetic kind can take the reciprocal path; everything else goes
    // to InnermostRow.
    if constexpr (F == Family::Arith && eltwise::IsFloat<T>) {
        if (!scalarLhs && kind == eltwise::kDiv) {
            // Division by one value: multiply by its reciprocal, rounded to T once
            // for the whole call, where that reciprocal is a normal number. A
            // subnormal or infinite one (a huge or tiny divisor) would be far
            // from a / b (3e38 / 3e38 would give 0.99999994, 1e-39 / 1e-39
            // infinity); those divisors, and 0, inf and NaN, divide.
            const T reciprocal = eltwise::Const<T>(1.0f) / rhs[0];
            if (IsNormalNumber(reciprocal)) {
                ArithRow<eltwise::ArithOp<eltwise::kMul, T>>(out, lhs, &reciprocal, count, 1, 0);
                return true;
            }
        }
    }
    // Scalar forms step with 0 on the single element and 1 on the other.
    return InnermostRow<F, T>(kind, out, lhs, rhs, count, scalarLhs ? 0 : 1, scalarLhs ? 1 : 0);
}

template<Family F, typename T>
bool RunForm(int kind, int form, int rank, void* out, const void* lhs, const void* rhs, const TensorShape& shape,
             const Stride& os, const Stride& ls, const Stride& rs, int count) {
    // Forms 0 and 1 ignore shape and strides and use count; form 2 ignores count and uses shape
    // and strides.
    auto* o = static_cast<OutType<F, T>*>(out);
    auto* l = static_cast<const T*>(lhs);
    auto* r = static_cast<const T*>(rhs);
    if (form == 0) return ScalarForm<F, T>(true, kind, o, l, r, count);
    if (form == 1) return ScalarForm<F, T>(false, kind, o, l, r, count);
    return GeneralForm<F, T>(kind, rank, o, l, r, shape, os, ls, rs, 0);
}

} // namespace

// ---- element routines ------------------------------------------------------

#define KOVA_UREF_BINARY_ROUTINES(Name, Fam)                                                                           \
    template<typename T>                                                                                               \
    bool Name(int kind, int rank, void* out, const void* lhs, const void* rhs, const TensorShape& shape,               \
              const Stride& outStrides, const Stride& lhsStrides, const Stride& rhsStrides, int axis) {                \
        using C = eltwise::ComputeOf<T>;                                                                               \
        return GeneralForm<Fam, C>(kind, rank, static_cast<OutType<Fam, C>*>(out), static_cast<const C*>(lhs),         \
                                   static_cast<const C*>(rhs), shape, outStrides, lhsStrides, rhsStrides, axis);       \
    }                                                                                                                  \
    template<typename T>                                                                                               \
    bool Name##ScalarLhs(int kind, void* out, const void* lhs, const void* rhs, int count) {                           \
        using C = eltwise::ComputeOf<T>;                                                                               \
        return ScalarForm<Fam, C>(true, kind, static_cast<OutType<Fam, C>*>(out), static_cast<const C*>(lhs),          \
                                  static_cast<const C*>(rhs), count);                                                  \
    }                                                                                                                  \
    template<typename T>                                                                                               \
    bool Name##ScalarRhs(int kind, void* out, const void* lhs, const void* rhs, int count) {                           \
        using C = eltwise::ComputeOf<T>;                                                                               \
        return ScalarForm<Fam, C>(false, kind, static_cast<OutType<Fam, C>*>(out), static_cast<const C*>(lhs),         \
                                  static_cast<const C*>(rhs), count);                                                  \
    }

// Each family gets three exported routines over eltwise::ComputeOf<T>: the general strided walk
// starting at the caller's axis, and the scalar-left and scalar-right forms.
KOVA_UREF_BINARY_ROUTINES(GeneralBinaryComputeImpl, Family::Arith)
KOVA_UREF_BINARY_ROUTINES(GeneralBinaryCompareImpl, Family::Compare)
KOVA_UREF_BINARY_ROUTINES(GeneralBinaryBitwiseImpl, Family::Bitwise)
#undef KOVA_UREF_BINARY_ROUTINES

#define KOVA_UREF_BINARY_INSTANTIATE(Name, T)                                                                          \
    template bool Name<T>(int, int, void*, const void*, const void*, const TensorShape&, const Stride&, const Stride&, \
                          const Stride&, int);                                                                         \
    template bool Name##ScalarLhs<T>(int, void*, const void*, const void*, int);                                       \
    template bool Name##ScalarRhs<T>(int, void*, const void*, const void*, int);

KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryComputeImpl, int)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryComputeImpl, long long)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryComputeImpl, float)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryComputeImpl, KvFloat::NativeFloat16)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryCompareImpl, int)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryCompareImpl, long long)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryCompareImpl, float)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryCompareImpl, KvFloat::NativeFloat16)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryBitwiseImpl, unsigned char)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryBitwiseImpl, unsigned int)
KOVA_UREF_BINARY_INSTANTIATE(GeneralBinaryBitwiseImpl, unsigned long long)
#undef KOVA_UREF_BINARY_INSTANTIATE

// ---- RefCnnBinary<0> -------------------------------------------------------

namespace {

// The data kinds of each family: bitwise u8, u32, u64; every other kind value
// (comparisons, arithmetic and out-of-range values, which the routines then
// refuse) s32, s64, fp16, fp32.
bool DataKindFitsFamily(int kind, int dataKind) {
    if (eltwise::IsBitwiseKind(kind)) {
        return dataKind == StorageDataKindUInt8 || dataKind == StorageDataKindUInt32 ||
               dataKind == StorageDataKindUInt64;
    }
    return dataKind == StorageDataKindInt32 || dataKind == StorageDataKindInt64 || dataKind == StorageDataKindFloat16 ||
           dataKind == StorageDataKindFloat32;
}

template<typename T>
bool RunFamily(int kind, int form, int rank, void* out, const void* lhs, const void* rhs, const TensorShape& shape,
               const Stride& os, const Stride& ls, const Stride& rs, int count) {
    // WithFamilyOf picks the family from kind at run time and passes it as a type whose value
    // fixes F for RunForm.
    return eltwise::WithFamilyOf<T>(kind, [&](auto family) {
        return RunForm<decltype(family)::value, T>(kind, form, rank, out, lhs, rhs, shape, os, ls, rs, count);
    });
}

} // namespace

bool RefCnnBinary<0>::Execute(CPUTensor& out, const CPUTensor& lhs, const CPUTensor& rhs) const {
    const int kind = mParams.binaryKind;
    if (!eltwise::HasMemoryOrIsEmpty(lhs) || !eltwise::HasMemoryOrIsEmpty(rhs) || !eltwise::HasMemoryOrIsEmpty(out)) {
        return false;
    }
    if (!lhs.IsFullyPacked() || !rhs.IsFullyPacked() || !out.IsFullyPacked()) return false;
    const bool compare = eltwise::IsCompareKind(kind);
    if (compare && out.DataKind() != StorageDataKindUInt8) return false;
    // Both operands must share one data kind, since no mixed-type promotion is done.
    if (lhs.DataKind() != rhs.DataKind()) return false;
    // The arithmetic and bitwise kinds write the operands' element type: an
    // output of another kind would be written past its end or misread.
    if (!compare && out.DataKind() != lhs.DataKind()) return false;

    // The common rank is the larger operand rank, and both shapes are extended to it.
    const int rank = lhs.Shape().Size() > rhs.Shape().Size() ? lhs.Shape().Size() : rhs.Shape().Size();
    if (rank > MaxTensorDim) return false;
    const TensorShape lhsShape = eltwise::ExtendShape(lhs.Shape(), rank);
    const TensorShape rhsShape = eltwise::ExtendShape(rhs.Shape(), rank);
    Stride ls, rs, os;
    if (!CalcDenseStrides(ls.Data(), lhsShape) || !CalcDenseStrides(rs.Data(), rhsShape)) return false;
    const int lhsCount = lhsShape.Prod();
    const int rhsCount = rhsShape.Prod();
    // Broadcast strides are zeroed only for the general form, because the scalar forms ignore
    // strides. Example: lhs (4, 1) and rhs (1, 5) have dense strides (1, 1) and (5, 1), which
    // become ls (1, 0) and rs (0, 1). Each of the four rows then has lhs step 0 and rhs step 1,
    // and moves lhs by 1, rhs by 0 and out by 5.
    if (rank >= 1 && lhsCount != 1 && rhsCount != 1) {
        for (int i = 0; i < rank; ++i) {
            if (lhsShape[i] == 1) ls[i] = 0;
            if (rhsShape[i] == 1) rs[i] = 0;
        }
    }
    TensorShape shape;
    // The output shape must equal the broadcast shape exactly; a failed broadcast or any other
    // output shape returns false.
    if (!shape.SetToBroadcast(lhsShape, rhsShape)) return false;
    if (shape != out.Shape()) return false;
    if (!CalcDenseStrides(os.Data(), shape)) return false;
    // count is the element total of the broadcast output, while each input buffer is checked
    // against its own operand's element count.
    const int count = shape.Prod();
    if (!eltwise::HasRoomFor(out, count) || !eltwise::HasRoomFor(lhs, lhsCount) ||
        !eltwise::HasRoomFor(rhs, rhsCount)) {
        return false;
    }

    // Checked after the shape checks but before the empty case, so a data kind outside the family
    // fails even with no elements.
    if (!DataKindFitsFamily(kind, lhs.DataKind())) return false;
    if (count == 0) return true; // nothing to compute, and maybe no memory to map

    // lhsCount 1 wins when both operands have one element, so a pair of single elements goes
    // through the scalar-left form.
    const int form = lhsCount == 1 ? 0 : (rhsCount == 1 ? 1 : 2);
    void* o = out.Map(0);
    const void* l = lhs.Map(0);
    const void* r = rhs.Map(0);
    // DataKindFitsFamily has paired the data kind with the kind's family.
    switch (lhs.DataKind()) {
    case StorageDataKindUInt8: return RunFamily<unsigned char>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    case StorageDataKindUInt32: return RunFamily<unsigned int>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    case StorageDataKindUInt64:
        return RunFamily<unsigned long long>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    case StorageDataKindInt32: return RunFamily<int>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    case StorageDataKindInt64: return RunFamily<long long>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    case StorageDataKindFloat16: return RunFamily<Half>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    case StorageDataKindFloat32: return RunFamily<float>(kind, form, rank, o, l, r, shape, os, ls, rs, count);
    default: return false;
    }
}

} // namespace uref
} // namespace kova

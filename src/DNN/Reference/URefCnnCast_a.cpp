/*
 * Converts every element of a densely packed tensor between u8, s8, s32, s64, fp16 and fp32.
 * Execute checks shapes, kinds, packing and storage size, then picks the CastTo instantiation for
 * the target kind. CastTo maps both tensors and copies the bytes unchanged when the kinds match.
 * Otherwise it switches on the source kind to a loop that calls Convert once per element. Half
 * sources are widened to float first, so Convert never receives a half value.
 */
#include "DNN/Reference/URefCnnCast_a.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kova {
namespace uref {

namespace {

// These are the only kinds a source or a target may have; Execute and CastTo both refuse any
// other.
bool IsCastKind(int kind) {
    switch (kind) {
    case StorageDataKindUInt8:
    case StorageDataKindInt8:
    case StorageDataKindInt32:
    case StorageDataKindInt64:
    case StorageDataKindFloat16:
    case StorageDataKindFloat32: return true;
    default: return false;
    }
}

// One element, source type S to target type D.
template<typename D, typename S>
inline D Convert(S v) {
    constexpr bool srcFloat = std::is_floating_point<S>::value;
    if constexpr (std::is_same<D, KvFloat::Float16>::value) {
        // Integers reach half through fp32: rounded twice.
        return KvFloat::Float16::FromBits(KvFloat::FloatToHalfBits(static_cast<float>(v)));
    } else if constexpr (std::is_same<D, float>::value) {
        return static_cast<float>(v);
    } else if constexpr (srcFloat) {
        // A floating source bound for s64 saturates at the 64-bit limits directly and skips the
        // 32-bit clamp below.
        if constexpr (std::is_same<D, long long>::value) return eltwise::SaturatingTrunc<long long>(v);
        // s32, and u8/s8 as the low 8 bits of the saturated 32-bit value.
        const int32_t t = eltwise::SaturatingTrunc<int32_t>(v);
        // Example: 300.5 to u8 truncates to 300, whose low 8 bits are 44. -3.7 to s8 truncates to
        // -3, which is 0xFFFFFFFD as 32 bits; its low byte 0xFD reads back as -3.
        return static_cast<D>(static_cast<std::make_unsigned_t<D>>(static_cast<uint32_t>(t)));
    } else {
        // Integer to integer: sign- or zero-extend, or keep the low-order bits.
        return static_cast<D>(static_cast<std::make_unsigned_t<D>>(v));
    }
}

template<typename D, typename S>
void ConvertLoop(D* out, const S* in, int n) {
    for (int i = 0; i < n; ++i) out[i] = Convert<D>(in[i]);
}

// Half sources are widened exactly to float first.
template<typename D>
void ConvertFromHalf(D* out, const KvFloat::Float16* in, int n) {
    for (int i = 0; i < n; ++i) out[i] = Convert<D>(in[i].ToFloat());
}

} // namespace

template<typename T>
bool CastTo(CPUTensor& out, const CPUTensor& in, int n) {
    const int src = in.DataKind();
    if (!IsCastKind(src)) return false;
    if (!out.IsCreated() || !in.IsCreated()) return false;
    // A count of zero or less succeeds before either tensor is mapped, so nothing is read or
    // written.
    if (n < 1) return true;
    void* o = out.Map(0);
    const void* i = in.Map(0);
    T* po = static_cast<T*>(o);
    // When the kinds match, the n elements are copied as raw bytes, so a half source reaches a
    // half target without passing through float.
    if (src == out.DataKind()) {
        std::memmove(o, i, static_cast<size_t>(n) * sizeof(T));
        return true;
    }
    switch (src) {
    case StorageDataKindUInt8: ConvertLoop(po, static_cast<const uint8_t*>(i), n); return true;
    case StorageDataKindInt8: ConvertLoop(po, static_cast<const int8_t*>(i), n); return true;
    case StorageDataKindInt32: ConvertLoop(po, static_cast<const int32_t*>(i), n); return true;
    case StorageDataKindInt64: ConvertLoop(po, static_cast<const long long*>(i), n); return true;
    case StorageDataKindFloat16: ConvertFromHalf(po, static_cast<const KvFloat::Float16*>(i), n); return true;
    case StorageDataKindFloat32: ConvertLoop(po, static_cast<const float*>(i), n); return true;
    default: return false;
    }
}

template bool CastTo<unsigned char>(CPUTensor&, const CPUTensor&, int);
template bool CastTo<signed char>(CPUTensor&, const CPUTensor&, int);
template bool CastTo<int>(CPUTensor&, const CPUTensor&, int);
template bool CastTo<long long>(CPUTensor&, const CPUTensor&, int);
template bool CastTo<KvFloat::Float16>(CPUTensor&, const CPUTensor&, int);
template bool CastTo<float>(CPUTensor&, const CPUTensor&, int);

bool RefCnnCast<0>::Execute(CPUTensor& out, const CPUTensor& in) const {
    const int target = mParams.toDataKind;
    // These checks run before anything is mapped. The shapes must match, the output must already
    // have the target kind, and both kinds must be among the six.
    if (out.Shape() != in.Shape()) return false;
    if (out.DataKind() != target || !IsCastKind(target) || !IsCastKind(in.DataKind())) {
        return false;
    }
    // Example: shape [4, 0, 3] gives n = 0, and the call returns true even when neither tensor has
    // storage.
    const int n = in.Shape().Prod();
    // An empty tensor has nothing to convert (and no storage to check).
    if (n == 0) return true;
    if (n < 0 || !out.IsCreated() || !in.IsCreated()) return false;
    if (!out.IsFullyPacked() || !in.IsFullyPacked()) return false;
    // CastTo indexes elements 0 to n-1 from each mapped start, so both buffers must hold at least
    // n elements.
    if (!eltwise::HasRoomFor(out, n) || !eltwise::HasRoomFor(in, n)) return false;
    switch (target) {
    case StorageDataKindUInt8: return CastTo<unsigned char>(out, in, n);
    case StorageDataKindInt8: return CastTo<signed char>(out, in, n);
    case StorageDataKindInt32: return CastTo<int>(out, in, n);
    case StorageDataKindInt64: return CastTo<long long>(out, in, n);
    case StorageDataKindFloat16: return CastTo<KvFloat::Float16>(out, in, n);
    case StorageDataKindFloat32: return CastTo<float>(out, in, n);
    default: return false;
    }
}

} // namespace uref
} // namespace kova

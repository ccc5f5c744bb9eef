/*
 * Checks the tensors, then applies one unary function to every element of a dense tensor, treated
 * as a flat array of n elements. Execute validates storage, data kinds, packing and element
 * counts, and decides whether the function kind is allowed for the data kind. It then sends the
 * work to one of three paths: the byte-wise Not loop, UnaryInt for s32/s64, or UnaryFp for half
 * and fp32. Every path writes element i only after reading input element i, so the same tensor can
 * be both input and output.
 */
#include "DNN/Reference/URefCnnUnary_a.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace kova {
namespace uref {

using eltwise::Half;

namespace {

// Applies fn to n elements; one straight loop per kind.
template<typename C, typename Fn>
void Loop(C* out, const C* in, int n, Fn fn) {
    for (int i = 0; i < n; ++i) out[i] = fn(in[i]);
}

// The kind is checked before the n < 1 shortcut, so an invalid kind is refused even for an empty
// range. Kinds that pass the range test but have no case in the switch reach default and return
// false without writing anything.
template<typename C>
bool UnaryFp(int kind, C* out, const C* in, int n) {
    if (kind < 0 || kind >= dnn::UnaryKindCount || kind == dnn::UnaryKindNot) return false;
    if (n < 1) return true;
    // Reciprocal captures this constant, so it is built once per call rather than once per
    // element.
    const C one = eltwise::Const<C>(1.0f);
    switch (kind) {
    case dnn::UnaryKindAbs: Loop(out, in, n, [](C x) { return eltwise::Abs(x); }); break;
    case dnn::UnaryKindNeg: Loop(out, in, n, [](C x) { return -x; }); break;
    case dnn::UnaryKindCeil: Loop(out, in, n, [](C x) { return eltwise::LibCall(::ceilf, x); }); break;
    case dnn::UnaryKindFloor: Loop(out, in, n, [](C x) { return eltwise::LibCall(::floorf, x); }); break;
    case dnn::UnaryKindReciprocal: Loop(out, in, n, [one](C x) { return one / x; }); break;
    case dnn::UnaryKindSqrt: Loop(out, in, n, [](C x) { return eltwise::LibCall(::sqrtf, x); }); break;
    case dnn::UnaryKindExp: Loop(out, in, n, [](C x) { return eltwise::LibCall(::expf, x); }); break;
    case dnn::UnaryKindLog: Loop(out, in, n, [](C x) { return eltwise::LibCall(::logf, x); }); break;
    case dnn::UnaryKindErf: Loop(out, in, n, [](C x) { return eltwise::LibCall(::erff, x); }); break;
    case dnn::UnaryKindAcos: Loop(out, in, n, [](C x) { return eltwise::LibCall(::acosf, x); }); break;
    case dnn::UnaryKindAcosh: Loop(out, in, n, [](C x) { return eltwise::LibCall(::acoshf, x); }); break;
    case dnn::UnaryKindCos: Loop(out, in, n, [](C x) { return eltwise::LibCall(::cosf, x); }); break;
    case dnn::UnaryKindCosh: Loop(out, in, n, [](C x) { return eltwise::LibCall(::coshf, x); }); break;
    case dnn::UnaryKindAsin: Loop(out, in, n, [](C x) { return eltwise::LibCall(::asinf, x); }); break;
    case dnn::UnaryKindAsinh: Loop(out, in, n, [](C x) { return eltwise::LibCall(::asinhf, x); }); break;
    case dnn::UnaryKindSin: Loop(out, in, n, [](C x) { return eltwise::LibCall(::sinf, x); }); break;
    case dnn::UnaryKindSinh: Loop(out, in, n, [](C x) { return eltwise::LibCall(::sinhf, x); }); break;
    case dnn::UnaryKindAtan: Loop(out, in, n, [](C x) { return eltwise::LibCall(::atanf, x); }); break;
    case dnn::UnaryKindAtanh: Loop(out, in, n, [](C x) { return eltwise::LibCall(::atanhf, x); }); break;
    case dnn::UnaryKindTan: Loop(out, in, n, [](C x) { return eltwise::LibCall(::tanf, x); }); break;
    case dnn::UnaryKindTanh: Loop(out, in, n, [](C x) { return eltwise::LibCall(::tanhf, x); }); break;
    case dnn::UnaryKindExpM1: Loop(out, in, n, [](C x) { return eltwise::LibCall(::expm1f, x); }); break;
    case dnn::UnaryKindLog1P: Loop(out, in, n, [](C x) { return eltwise::LibCall(::log1pf, x); }); break;
    default: return false;
    }
    return true;
}

// Abs and Neg in two's complement, without overflow: the most negative value
// maps to itself.
template<typename I>
bool UnaryInt(int kind, I* out, const I* in, int n) {
    using U = std::make_unsigned_t<I>;
    // The negation is done in the unsigned type because unsigned subtraction wraps and never
    // overflows. For an s32 input of -2147483648, U(0) minus 2147483648 is 2147483648 modulo 2^32,
    // which converts back to -2147483648.
    if (kind == dnn::UnaryKindAbs) {
        for (int i = 0; i < n; ++i) out[i] = in[i] < 0 ? static_cast<I>(U(0) - static_cast<U>(in[i])) : in[i];
        return true;
    }
    if (kind == dnn::UnaryKindNeg) {
        for (int i = 0; i < n; ++i) out[i] = static_cast<I>(U(0) - static_cast<U>(in[i]));
        return true;
    }
    // Not and every floating-point-only kind end up here and are refused. For Abs and Neg, an n of
    // 0 returns true because the loops simply do not run.
    return false;
}

} // namespace

template<typename T>
bool GeneralUnaryComputeFpImpl(int kind, T* out, const T* in, int n) {
    using C = eltwise::ComputeOf<T>;
    // Reinterprets the buffers as the compute type ComputeOf<T>, which relies on that type having
    // the same size and layout as T.
    return UnaryFp<C>(kind, reinterpret_cast<C*>(out), reinterpret_cast<const C*>(in), n);
}
template bool GeneralUnaryComputeFpImpl<float>(int, float*, const float*, int);
template bool GeneralUnaryComputeFpImpl<KvFloat::NativeFloat16>(int, KvFloat::NativeFloat16*,
                                                                const KvFloat::NativeFloat16*, int);

bool RefCnnUnary<0>::Execute(CPUTensor& out, const CPUTensor& in) const {
    const int kind = mParams.unaryKind;
    if (!eltwise::HasMemoryOrIsEmpty(out) || !eltwise::HasMemoryOrIsEmpty(in)) return false;
    const int dataKind = in.DataKind();
    if (out.DataKind() != dataKind) return false;
    // Not is limited to u8. Any other data kind is refused here, because the later accepted test
    // lets Not through whatever the data kind is.
    if (kind == dnn::UnaryKindNot && dataKind != StorageDataKindUInt8) return false;
    if (!out.IsFullyPacked() || !in.IsFullyPacked()) return false;
    // The count is held in an int, and only the two products are compared, so an output of shape
    // [6] is accepted for an input of shape [2,3].
    const int n = in.Shape().Prod();
    if (out.Shape().Prod() != n) return false;
    if (!eltwise::HasRoomFor(out, n) || !eltwise::HasRoomFor(in, n)) return false;
    const bool intKind = dataKind == StorageDataKindInt32 || dataKind == StorageDataKindInt64;
    const bool fpKind = dataKind == StorageDataKindFloat16 || dataKind == StorageDataKindFloat32;
    const bool accepted = kind == dnn::UnaryKindNot ||
                          (intKind && (kind == dnn::UnaryKindAbs || kind == dnn::UnaryKindNeg)) ||
                          (fpKind && kind >= 0 && kind < dnn::UnaryKindCount);
    if (!accepted) return false;
    // Reached only after every refusal test, so an empty tensor paired with a kind it does not
    // take is still refused and not reported as done.
    if (n == 0) return true;
    void* o = out.Map(0);
    const void* i = in.Map(0);
    if (kind == dnn::UnaryKindNot) {
        auto* po = static_cast<uint8_t*>(o);
        auto* pi = static_cast<const uint8_t*>(i);
        // Reads each input byte as a boolean: 0 becomes 1, and any nonzero value (for example 7)
        // becomes 0.
        for (int e = 0; e < n; ++e) po[e] = pi[e] == 0 ? 1 : 0;
        return true;
    }
    switch (dataKind) {
    case StorageDataKindInt32: return UnaryInt(kind, static_cast<int32_t*>(o), static_cast<const int32_t*>(i), n);
    case StorageDataKindInt64: return UnaryInt(kind, static_cast<int64_t*>(o), static_cast<const int64_t*>(i), n);
    // The half path calls UnaryFp with the Half type directly instead of going through
    // GeneralUnaryComputeFpImpl.
    case StorageDataKindFloat16: return UnaryFp(kind, static_cast<Half*>(o), static_cast<const Half*>(i), n);
    case StorageDataKindFloat32: return UnaryFp(kind, static_cast<float*>(o), static_cast<const float*>(i), n);
    default: return false;
    }
}

} // namespace uref
} // namespace kova

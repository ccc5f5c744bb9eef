/*
 * Implements the reference activation layer. Create stores the params and, for PReLU only, a slope
 * tensor brought to element type T; Execute must come after it, because the PReLU path reads that
 * stored slope. Execute checks packing, kind and element type, then sends PReLU to
 * FullyPackedEvalPReLU and every other kind to RunActivation. RunActivation is a switch that maps
 * each element through a lambda in the compute type C. FullyPackedEvalPReLU takes one of three
 * routes: a single shared slope, a walk of channel-blocked data by block and lane, or a per-axis
 * walk in FullyPackedEvalPReLUOnAxis once the channel axis is found from the layout.
 */
#include "DNN/Reference/URefCnnActivation.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"
#include "DNN/Reference/URefCnnLoadTensor.h"
#include "Foundation/KvUtilities.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace kova {
namespace uref {

using eltwise::Half;

namespace {

// Maps the twin's element type to a storage kind: float gives fp32, and any other T gives fp16.
// Execute compares both tensors against this kind.
template<typename T>
constexpr int DataKindOf() {
    return std::is_same<T, float>::value ? StorageDataKindFloat32 : StorageDataKindFloat16;
}

// HSigmoid's 1/6 and GELU's 1/sqrt(2), as the bit patterns of each precision.
template<typename C>
struct ActivationConstants;
template<>
struct ActivationConstants<float> {
    static float C6() { return KvFloat::impl::BitsFloat(0x3E2AAAABu); }
    static float Cg() { return KvFloat::impl::BitsFloat(0x3F3504F3u); }
};
template<>
struct ActivationConstants<Half> {
    static Half C6() { return Half::FromBits(0x3155u); }
    static Half Cg() { return Half::FromBits(0x39A8u); }
};

// Applies fn to each of the n elements. out may equal in, because each element is read before its
// own slot is written.
template<typename C, typename Fn>
void Loop(C* out, const C* in, int n, Fn fn) {
    for (int i = 0; i < n; ++i) out[i] = fn(in[i]);
}

// Every kind but PReLU over n elements, with alpha and beta already in C.
template<typename C>
void RunActivation(int kind, C* out, const C* in, int n, C a, C b) {
    using eltwise::Fma;
    using eltwise::LibCall;
    using eltwise::MaxNum;
    using eltwise::MinNum;
    // The constants are built in C, so every lambda below does its arithmetic in the twin's own
    // precision.
    const C zero = eltwise::Const<C>(0.0f);
    const C one = eltwise::Const<C>(1.0f);
    const C three = eltwise::Const<C>(3.0f);
    const C six = eltwise::Const<C>(6.0f);
    const C half = eltwise::Const<C>(0.5f);
    const C c6 = ActivationConstants<C>::C6();
    const C cg = ActivationConstants<C>::Cg();
    switch (kind) {
    case dnn::ActivationKindNone:
        // The identity copies only when out is another buffer. memmove also copes with buffers
        // that overlap in part.
        if (out != in) std::memmove(out, in, sizeof(C) * static_cast<size_t>(n));
        break;
    case dnn::ActivationKindAbs: Loop(out, in, n, [](C x) { return eltwise::Abs(x); }); break;
    // alpha is the lower bound and beta the upper. With a = 0 and b = 6, x = -2 gives 0 and x = 8
    // gives 6.
    case dnn::ActivationKindClip: Loop(out, in, n, [=](C x) { return MinNum(MaxNum(x, a), b); }); break;
    case dnn::ActivationKindHardSigmoid:
        // Computes clamp(alpha*x + beta, 0, 1). With a = 0.2 and b = 0.5, x = 1 gives 0.7 and x =
        // 10 gives 1.
        Loop(out, in, n, [=](C x) { return MinNum(MaxNum(Fma(x, a, b), zero), one); });
        break;
    case dnn::ActivationKindHardSwish:
        Loop(out, in, n, [=](C x) { return x * MinNum(MaxNum(Fma(x, a, b), zero), one); });
        break;
    case dnn::ActivationKindHSigmoid:
        // Clamps x + 3 to [0, 6] and then scales by the 1/6 constant, so x = -5 gives 0.
        Loop(out, in, n, [=](C x) { return MinNum(MaxNum(x + three, zero), six) * c6; });
        break;
    case dnn::ActivationKindHSwish:
        // Scales x first and multiplies by the clamp second; in the fp16 twin this order fixes
        // where each rounding falls.
        Loop(out, in, n, [=](C x) { return (x * c6) * MinNum(MaxNum(x + three, zero), six); });
        break;
    case dnn::ActivationKindLeakyReLU: Loop(out, in, n, [=](C x) { return x >= zero ? x : x * a; }); break;
    case dnn::ActivationKindLinear: Loop(out, in, n, [=](C x) { return Fma(x, a, b); }); break;
    case dnn::ActivationKindReLU: Loop(out, in, n, [=](C x) { return MaxNum(x, zero); }); break;
    case dnn::ActivationKindReLUN: {
        // Negative inputs become alpha*x + min(beta, 0), and others are capped at beta. With a =
        // 0.1 and b = 6, x = -2 gives -0.2 and x = 8 gives 6.
        const C negBound = MinNum(b, zero);
        Loop(out, in, n, [=](C x) { return x < zero ? Fma(x, a, negBound) : MinNum(x, b); });
        break;
    }
    case dnn::ActivationKindSELU:
        // beta scales both branches, and alpha scales only the expm1 of negative inputs.
        Loop(out, in, n, [=](C x) { return b * (x >= zero ? x : LibCall(::expm1f, x) * a); });
        break;
    // For a very negative x, exp(-x) reaches infinity and the result becomes 0.
    case dnn::ActivationKindSigmoid: Loop(out, in, n, [=](C x) { return one / (LibCall(::expf, -x) + one); }); break;
    case dnn::ActivationKindSoftPlus:
        // Literally log(exp(beta x) + 1): no log1p and no overflow guard.
        Loop(out, in, n, [=](C x) { return LibCall(::logf, LibCall(::expf, x * b) + one) * a; });
        break;
    case dnn::ActivationKindSoftSign: Loop(out, in, n, [=](C x) { return x / (eltwise::Abs(x) + one); }); break;
    case dnn::ActivationKindSwish: {
        const C negA = -a;
        // Computes x / (exp(-alpha*x) + 1), which is x times the sigmoid of alpha*x.
        Loop(out, in, n, [=](C x) { return x / (LibCall(::expf, x * negA) + one); });
        break;
    }
    // Computes alpha * tanh(beta*x).
    case dnn::ActivationKindTanh: Loop(out, in, n, [=](C x) { return LibCall(::tanhf, x * b) * a; }); break;
    // The comparison is strict, so x equal to alpha gives 0.
    case dnn::ActivationKindThreshold: Loop(out, in, n, [=](C x) { return x > a ? one : zero; }); break;
    case dnn::ActivationKindThrReLU: Loop(out, in, n, [=](C x) { return x > a ? x : zero; }); break;
    case dnn::ActivationKindGELU:
        // The fp32 path folds h*erf + h into one Fma, with one rounding fewer than the half path,
        // which multiplies (x*0.5) by (erf + 1).
        if constexpr (std::is_same<C, float>::value) {
            Loop(out, in, n, [=](C x) {
                const C h = half * x;
                return Fma(LibCall(::erff, x * cg), h, h);
            });
        } else {
            Loop(out, in, n, [=](C x) { return (x * half) * (LibCall(::erff, x * cg) + one); });
        }
        break;
    // A kind without a case here writes nothing to out.
    default: break;
    }
}

// Brings a float parameter into C; for half this rounds alpha or beta once.
template<typename C>
C ToCompute(float v) {
    return eltwise::Const<C>(v);
}

// Returns the product of the shape's extents, as an int.
int ElementCount(const CPUTensor& t) {
    return t.Shape().Prod();
}

} // namespace

// ---- PReLU -----------------------------------------------------------------

template<typename T>
bool FullyPackedEvalPReLUOnAxis(CPUTensor& out, const CPUTensor& in, const CPUTensor& slope, int axis) {
    using C = eltwise::ComputeOf<T>;
    const TensorShape& shape = in.Shape();
    if (out.Shape().Size() != shape.Size()) return false;
    if (!slope.IsFullyPacked() || !slope.IsCreated() || !in.IsCreated() || !out.IsCreated()) return false;
    KV_CHECK(axis >= 0 && axis < shape.Size());
    // Views the tensor as [outer][channels][inner] around the axis. For shape 2x3x4x5 with axis 1:
    // outer 2, channels 3, inner 20, so element (i, k, e) sits at (i*3 + k)*20 + e.
    const int outer = shape.Prod(0, axis);
    const int channels = shape[axis];
    const int inner = shape.Prod(axis + 1);
    // The slope needs exactly one value per channel along the axis.
    if (ElementCount(slope) != channels) return false;
    // A zero extent before the axis means there are no elements, so this succeeds without mapping
    // any memory.
    if (outer < 1) return true;
    const int count = in.Shape().Prod();
    if (!eltwise::HasRoomFor(out, count) || !eltwise::HasRoomFor(in, count) || !eltwise::HasRoomFor(slope, channels)) {
        return false;
    }
    C* o = static_cast<C*>(out.Map(0));
    const C* x = static_cast<const C*>(in.Map(0));
    const C* s = static_cast<const C*>(slope.Map(0));
    const C zero = eltwise::Const<C>(0.0f);
    for (int i = 0; i < outer; ++i) {
        for (int k = 0; k < channels; ++k) {
            const C sk = s[k];
            // The offset is formed in ptrdiff_t so that large tensors do not overflow int.
            const ptrdiff_t base = (ptrdiff_t(i) * channels + k) * inner;
            for (int e = 0; e < inner; ++e) {
                const C v = x[base + e];
                o[base + e] = v >= zero ? v : v * sk;
            }
        }
    }
    return true;
}

template<typename T>
bool FullyPackedEvalPReLU(CPUTensor& out, const CPUTensor& in, T /*alpha*/, T /*beta*/, const CPUTensor& slope,
                          ETensorLayoutKind layout) {
    using C = eltwise::ComputeOf<T>;
    const TensorShape& shape = in.Shape();
    const int rank = shape.Size();
    // Even the single-slope route needs rank 2 or more.
    if (rank < 2 || out.Shape().Size() != rank) return false;
    if (!slope.IsCreated() || !slope.IsFullyPacked()) return false;
    const int s = ElementCount(slope);
    if (!slope.IsCreated() || !in.IsCreated() || !out.IsCreated()) return false;
    const int count = shape.Prod();
    const C zero = eltwise::Const<C>(0.0f);
    // One slope value serves every element whatever the layout, so no channel axis is looked up.
    if (s == 1) {
        if (!eltwise::HasRoomFor(out, count) || !eltwise::HasRoomFor(in, count)) return false;
        C* o = static_cast<C*>(out.Map(0));
        const C* x = static_cast<const C*>(in.Map(0));
        const C sigma = static_cast<const C*>(slope.Map(0))[0];
        for (int i = 0; i < count; ++i) o[i] = x[i] >= zero ? x[i] : x[i] * sigma;
        return true;
    }
    // Blocked tensors are [N][C1][spatial...][B]: C1 blocks of B lanes, with the lane as the last
    // axis.
    if (layout == TensorLayoutKindNCWcB || layout == TensorLayoutKindNCHWcB || layout == TensorLayoutKindNCScB) {
        if (rank < 3) return false;
        const int N = shape[0];
        const int C1 = shape[1];
        const int S = shape.Prod(2, rank - 1);
        const int B = shape[rank - 1];
        const int channels = eltwise::ChannelCount(in);
        // Refuses the tensor unless there is one slope per logical channel, the blocks cover all
        // channels and B is a power of two.
        if (s != channels || int64_t(C1) * B < channels || B < 1 || (B & (B - 1)) != 0) return false;
        if (!eltwise::HasRoomFor(out, count) || !eltwise::HasRoomFor(in, count) || !eltwise::HasRoomFor(slope, s)) {
            return false;
        }
        // With 10 channels and B = 4: C1 = 3 and lastLanes = 2. So the last block handles channels
        // 8 and 9, and its lanes 2 and 3 are left unwritten.
        const int lastLanes = channels % B == 0 ? B : channels % B;
        C* o = static_cast<C*>(out.Map(0));
        const C* x = static_cast<const C*>(in.Map(0));
        const C* sl = static_cast<const C*>(slope.Map(0));
        for (int n = 0; n < N; ++n) {
            for (int j = 0; j < C1; ++j) {
                const int lanes = j == C1 - 1 ? lastLanes : B;
                for (int p = 0; p < S; ++p) {
                    const ptrdiff_t base = ((ptrdiff_t(n) * C1 + j) * S + p) * B;
                    for (int l = 0; l < lanes; ++l) {
                        const C v = x[base + l];
                        // j*B + l is the logical channel of this lane.
                        o[base + l] = v >= zero ? v : v * sl[j * B + l];
                    }
                }
            }
        }
        return true;
    }
    // A negative axis means the layout names no channel axis; only NoLayout falls back to axis 1.
    int axis = GetChannelAxisIndex(layout, rank);
    if (axis < 0) {
        if (layout != TensorLayoutKindNoLayout) return false;
        axis = 1;
    } else if (layout < 0 || layout >= TensorLayoutKindCount || TensorLayoutInfo::LogicLayout[layout] != layout) {
        return false;
    }
    // A layout of another rank than the tensor's (NHWC on a rank-3 tensor)
    // names no axis of it: refused rather than stopping the process.
    if (axis >= rank) return false;
    return FullyPackedEvalPReLUOnAxis<T>(out, in, slope, axis);
}

// Explicit instantiations for float and the native half type, the two element types Execute passes
// in.
template bool FullyPackedEvalPReLU<float>(CPUTensor&, const CPUTensor&, float, float, const CPUTensor&,
                                          ETensorLayoutKind);
template bool FullyPackedEvalPReLU<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, KvFloat::NativeFloat16,
                                                           KvFloat::NativeFloat16, const CPUTensor&, ETensorLayoutKind);
template bool FullyPackedEvalPReLUOnAxis<float>(CPUTensor&, const CPUTensor&, const CPUTensor&, int);
template bool FullyPackedEvalPReLUOnAxis<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, const CPUTensor&, int);

// ---- RefCnnActivation ------------------------------------------------------

template<typename T>
void RefCnnActivation<T>::Destroy() {
    mSlope.Destroy();
}

template<typename T>
bool RefCnnActivation<T>::Create(const RefCnnActivationParams& params, const CPUTensor& slope, bool forceCopy) {
    // The old slope is released before the load. If the load fails, the object holds no slope
    // while mParams keeps its previous value.
    mSlope.Destroy();
    if (params.kind == dnn::ActivationKindPReLU && !LoadTensorTo<T>(mSlope, slope, forceCopy)) return false;
    mParams = params;
    return true;
}

template<typename T>
bool RefCnnActivation<T>::Create(const dnn::DnnOpActivationParams& params, const dnn::DnnOperandsRef& operands,
                                 const std::vector<int32_t>& weightIndices, uint64_t position) {
    RefCnnActivationParams stored;
    stored.kind = params.activationKind;
    stored.alpha = params.constA;
    stored.beta = params.constB;
    // Kinds other than PReLU drop any slope and read no operand.
    if (stored.kind != dnn::ActivationKindPReLU) {
        mSlope.Destroy();
        mParams = stored;
        return true;
    }
    // A position past the index list fails before any state changes.
    if (position >= weightIndices.size()) return false;
    // An index outside the model's operands is a broken invariant (model
    // validation excludes it); ROOperand stops the process on it.
    const dnn::DnnReadOnlyOperand& operand = operands.ROOperand(weightIndices[position]);
    if (operand.tensorParams.IsEmpty()) return false;
    CPUTensor shared;
    if (!operand.ShareTo(shared, true)) return false;
    // The old slope is released only once the operand has been shared. LoadTensorTo then keeps or
    // converts it as the other Create does, without forcing a copy.
    mSlope.Destroy();
    if (!LoadTensorTo<T>(mSlope, shared, false)) return false;
    mParams = stored;
    return true;
}

template<typename T>
const T* RefCnnActivation<T>::GetWeightPtr(int& count) const {
    if (mParams.kind != dnn::ActivationKindPReLU) {
        count = 0;
        return nullptr;
    }
    // The count is the slope's element count. The pointer is null when the slope is empty or has
    // no memory.
    count = mSlope.Shape().Prod();
    return count > 0 && mSlope.IsCreated() ? static_cast<const T*>(mSlope.Map(0)) : nullptr;
}

template<typename T>
bool RefCnnActivation<T>::Execute(CPUTensor& out, const CPUTensor& in, ETensorLayoutKind layout) const {
    using Native = std::conditional_t<std::is_same<T, float>::value, float, KvFloat::NativeFloat16>;
    using C = eltwise::ComputeOf<Native>;
    if (!eltwise::HasMemoryOrIsEmpty(out) || !eltwise::HasMemoryOrIsEmpty(in)) return false;
    if (!out.IsFullyPacked() || !in.IsFullyPacked()) return false;
    const int kind = mParams.kind;
    if (kind < 0 || kind >= dnn::ActivationKindCount) return false;
    // The element type is the twin's: another kind would be misread, or
    // written past a smaller output.
    if (in.DataKind() != DataKindOf<T>() || out.DataKind() != DataKindOf<T>()) return false;
    const C a = ToCompute<C>(mParams.alpha);
    const C b = ToCompute<C>(mParams.beta);
    if (kind == dnn::ActivationKindPReLU) {
        // a and b are already in C; their bits are carried over into Native for the PReLU entry,
        // which ignores them.
        Native na, nb;
        std::memcpy(&na, &a, sizeof(na));
        std::memcpy(&nb, &b, sizeof(nb));
        return FullyPackedEvalPReLU<Native>(out, in, na, nb, mSlope, layout);
    }
    const int n = in.Shape().Prod();
    // An empty input succeeds with nothing written.
    if (n < 1) return true;
    if (!eltwise::HasRoomFor(out, n) || !eltwise::HasRoomFor(in, n)) return false;
    RunActivation<C>(kind, static_cast<C*>(out.Map(0)), static_cast<const C*>(in.Map(0)), n, a, b);
    return true;
}

template class RefCnnActivation<float>;
template class RefCnnActivation<KvFloat::Float16>;

} // namespace uref
} // namespace kova

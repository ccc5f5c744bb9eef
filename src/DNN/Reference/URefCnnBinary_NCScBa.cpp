/*
 * Runs an elementwise binary kind (arithmetic, comparison or bitwise) over channel-blocked tensors
 * whose last axis holds B lanes of channels. RefCnnBinary<7>::Execute validates the three tensors
 * and reads each one's geometry with ReadGeometry. It turns the geometry into stride arrays, with
 * zero strides where an input repeats along an axis or has one channel, and dispatches on the data
 * kind to RunBlocked. RunBlocked picks the kind's family and, for float with 4 lanes or half with
 * 8, a lane count fixed at compile time. Every path ends in BlockedForm, the single loop nest,
 * which also zeroes the output's padding lanes; the exported GeneralBinary*NCScB3D routines wrap
 * the same BlockedForm.
 */
#include "DNN/Reference/URefCnnBinary_NCScBa.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kova {
namespace uref {

namespace {

using Family = eltwise::BinaryFamily;

// One loop nest for every blocked routine. FixedB > 0 makes the lane count a
// constant so the lane loop unrolls; 0 takes it from `runtimeB`.
template<Family F, int FixedB, typename T>
bool BlockedForm(int kind, void* outData, const void* lhsData, const void* rhsData, int C, int N, int Cb, int D, int H,
                 int W, int runtimeB, const int (&os)[5], const int (&ls)[6], const int (&rs)[6]) {
    using TOut = eltwise::BinaryOutType<F, T>;
    // B is the compile-time count when FixedB > 0 (4 or 8 in the instantiations here), otherwise
    // the caller's runtime value.
    const int B = FixedB > 0 ? FixedB : runtimeB;
    // An empty batch, block count, depth or height returns true before the kind is checked, so an
    // out-of-family kind with no elements is not refused; a zero W just runs no inner loops.
    if (N < 1) return true;
    if (Cb < 1 || D < 1 || H < 1) return true;
    if (!eltwise::InFamily<F>(kind)) return false;
    auto* out = static_cast<TOut*>(outData);
    auto* lhs = static_cast<const T*>(lhsData);
    auto* rhs = static_cast<const T*>(rhsData);
    // Example: C = 10 and B = 4 give Cb = 3 and validLast = 10 - 2 * 4 = 2, so lanes 2 and 3 of
    // block 2 are padding.
    const int validLast = C - (Cb - 1) * B; // valid lanes of the last block
    // DispatchFamily calls the lambda with the operation type for kind, and its bool becomes the
    // routine's result.
    return eltwise::DispatchFamily<F, T>(kind, [&](auto op) {
        using Op = decltype(op);
        for (int n = 0; n < N; ++n) {
            for (int j = 0; j < Cb; ++j) {
                for (int d = 0; d < D; ++d) {
                    for (int h = 0; h < H; ++h) {
                        // Offsets are built in ptrdiff_t so the index-times-stride products are
                        // not computed in int. A stride of 0 keeps an operand on the same element
                        // along that axis.
                        const ptrdiff_t oBase =
                            ptrdiff_t(n) * os[0] + ptrdiff_t(j) * os[1] + ptrdiff_t(d) * os[2] + ptrdiff_t(h) * os[3];
                        const ptrdiff_t lBase =
                            ptrdiff_t(n) * ls[0] + ptrdiff_t(j) * ls[1] + ptrdiff_t(d) * ls[2] + ptrdiff_t(h) * ls[3];
                        const ptrdiff_t rBase =
                            ptrdiff_t(n) * rs[0] + ptrdiff_t(j) * rs[1] + ptrdiff_t(d) * rs[2] + ptrdiff_t(h) * rs[3];
                        for (int w = 0; w < W; ++w) {
                            TOut* o = out + oBase + ptrdiff_t(w) * os[4];
                            const T* l = lhs + lBase + ptrdiff_t(w) * ls[4];
                            const T* r = rhs + rBase + ptrdiff_t(w) * rs[4];
                            // Unit lane strides on both inputs take the plain loop. Otherwise a
                            // lane stride of 0 reads one element for every lane, which is how a
                            // one-channel input feeds all lanes.
                            if (ls[5] == 1 && rs[5] == 1) {
                                for (int lane = 0; lane < B; ++lane) o[lane] = Op::Apply(l[lane], r[lane]);
                            } else {
                                for (int lane = 0; lane < B; ++lane) {
                                    o[lane] = Op::Apply(l[lane * ls[5]], r[lane * rs[5]]);
                                }
                            }
                        }
                        // Padding lanes were computed above from whatever the inputs hold there;
                        // here they are overwritten with zero for every w of this row.
                        if (j == Cb - 1 && validLast < B) {
                            // A negative validLast is clamped to 0 so the memset starts at the
                            // block's first lane and zeroes all B lanes.
                            const int from = validLast > 0 ? validLast : 0;
                            for (int w = 0; w < W; ++w) {
                                TOut* o = out + oBase + ptrdiff_t(w) * os[4];
                                std::memset(o + from, 0, sizeof(TOut) * (B - from));
                            }
                        }
                    }
                }
            }
        }
    });
}

} // namespace

// Each generated routine runs BlockedForm on eltwise::ComputeOf<T> with FixedB 0, taking the lane
// count from B at run time.
#define KOVA_UREF_BLOCKED_ROUTINE(Name, Fam)                                                                           \
    template<typename T>                                                                                               \
    bool Name(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb, int D, int H, int W, int B, \
              const int(&os)[5], const int(&ls)[6], const int(&rs)[6]) {                                               \
        return BlockedForm<Fam, 0, eltwise::ComputeOf<T>>(kind, out, lhs, rhs, C, N, Cb, D, H, W, B, os, ls, rs);      \
    }
KOVA_UREF_BLOCKED_ROUTINE(GeneralBinaryComputeImplNCScB3D, Family::Arith)
KOVA_UREF_BLOCKED_ROUTINE(GeneralBinaryCompareImplNCScB3D, Family::Compare)
KOVA_UREF_BLOCKED_ROUTINE(GeneralBinaryBitwiseImplNCScB3D, Family::Bitwise)
#undef KOVA_UREF_BLOCKED_ROUTINE

template<typename T, int B>
bool GeneralBinaryComputeImplNCScB3DFixedB(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb,
                                           int D, int H, int W, const int (&os)[5], const int (&ls)[6],
                                           const int (&rs)[6]) {
    // B serves as both the compile-time lane count and the runtime value, so the two always agree.
    return BlockedForm<Family::Arith, B, eltwise::ComputeOf<T>>(kind, out, lhs, rhs, C, N, Cb, D, H, W, B, os, ls, rs);
}
template<typename T, int B>
bool GeneralBinaryCompareImplNCScB3DFixedB(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb,
                                           int D, int H, int W, const int (&os)[5], const int (&ls)[6],
                                           const int (&rs)[6]) {
    return BlockedForm<Family::Compare, B, eltwise::ComputeOf<T>>(kind, out, lhs, rhs, C, N, Cb, D, H, W, B, os, ls,
                                                                  rs);
}

#define KOVA_UREF_BLOCKED_INSTANTIATE(Name, T)                                                                         \
    template bool Name<T>(int, void*, const void*, const void*, int, int, int, int, int, int, int, const int(&)[5],    \
                          const int(&)[6], const int(&)[6]);
// Runtime-B routines exist only for these types: arithmetic and comparison on long long, float and
// native half, and bitwise on unsigned char, unsigned int and unsigned long long.
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryComputeImplNCScB3D, long long)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryComputeImplNCScB3D, float)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryComputeImplNCScB3D, KvFloat::NativeFloat16)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryCompareImplNCScB3D, long long)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryCompareImplNCScB3D, float)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryCompareImplNCScB3D, KvFloat::NativeFloat16)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryBitwiseImplNCScB3D, unsigned char)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryBitwiseImplNCScB3D, unsigned int)
KOVA_UREF_BLOCKED_INSTANTIATE(GeneralBinaryBitwiseImplNCScB3D, unsigned long long)
#undef KOVA_UREF_BLOCKED_INSTANTIATE

template bool GeneralBinaryComputeImplNCScB3DFixedB<float, 4>(int, void*, const void*, const void*, int, int, int, int,
                                                              int, int, const int (&)[5], const int (&)[6],
                                                              const int (&)[6]);
template bool GeneralBinaryComputeImplNCScB3DFixedB<KvFloat::NativeFloat16, 8>(int, void*, const void*, const void*,
                                                                               int, int, int, int, int, int,
                                                                               const int (&)[5], const int (&)[6],
                                                                               const int (&)[6]);
template bool GeneralBinaryCompareImplNCScB3DFixedB<float, 4>(int, void*, const void*, const void*, int, int, int, int,
                                                              int, int, const int (&)[5], const int (&)[6],
                                                              const int (&)[6]);
template bool GeneralBinaryCompareImplNCScB3DFixedB<KvFloat::NativeFloat16, 8>(int, void*, const void*, const void*,
                                                                               int, int, int, int, int, int,
                                                                               const int (&)[5], const int (&)[6],
                                                                               const int (&)[6]);

// ---- RefCnnBinary<7> -------------------------------------------------------

namespace {

// The blocked geometry of one tensor: N, Cb, D, H, W, B, the true channel
// count and the dense strides of the five outer axes (0 where absent).
struct BlockedGeometry {
    // n, cb, d, h, w and b are extents; c is the true channel count, which can be less than cb *
    // b.
    int n, cb, d, h, w, b, c;
    // Element strides for batch, block, depth, height and width in that order, 0 for depth or
    // height when the rank lacks them.
    int strides[5];
};

// Rank 4 is (N, Cb, W, B); rank 5 adds H before W, and rank 6 adds D before H; a missing axis gets
// extent 1. Example: rank 5 shape (2, 3, 5, 7, 4) has dense strides (420, 140, 28, 4, 1), giving
// strides {420, 140, 0, 28, 4}. Fails only when CalcDenseStrides fails.
bool ReadGeometry(const CPUTensor& t, BlockedGeometry& g) {
    const TensorShape& s = t.Shape();
    const int rank = s.Size();
    int dense[MaxTensorDim];
    if (!CalcDenseStrides(dense, s)) return false;
    g.n = s[0];
    g.cb = s[1];
    g.b = s[rank - 1];
    g.c = eltwise::ChannelCount(t);
    g.d = rank == 6 ? s[2] : 1;
    g.h = rank == 6 ? s[3] : (rank == 5 ? s[2] : 1);
    g.w = s[rank - 2];
    g.strides[0] = dense[0];
    g.strides[1] = dense[1];
    g.strides[2] = rank == 6 ? dense[2] : 0;
    g.strides[3] = rank == 6 ? dense[3] : (rank == 5 ? dense[2] : 0);
    g.strides[4] = dense[rank - 2];
    return true;
}

// Input strides: 0 on every axis the input repeats, lane stride 0 when the
// input has a single channel.
void InputStrides(const BlockedGeometry& in, int (&strides)[6]) {
    // A one-channel input reads one element for every block and every lane, so both the block
    // stride and the lane stride become 0. Any other input steps one element per lane.
    const bool oneChannel = in.c == 1;
    strides[0] = in.n == 1 ? 0 : in.strides[0];
    strides[1] = oneChannel ? 0 : in.strides[1];
    strides[2] = in.d == 1 ? 0 : in.strides[2];
    strides[3] = in.h == 1 ? 0 : in.strides[3];
    strides[4] = in.w == 1 ? 0 : in.strides[4];
    strides[5] = oneChannel ? 0 : 1;
}

// An input extent fits when it equals the output's or is 1, the case whose stride InputStrides
// sets to 0.
bool ExtentFits(int in, int out) {
    return in == 1 || in == out;
}

// The blocked loop of the kind's family over T, with the lane loop unrolled
// for the library's own block size of T (4 float lanes, 8 half lanes).
template<typename T>
bool RunBlocked(int kind, void* o, const void* l, const void* r, const BlockedGeometry& g, const int (&os)[5],
                const int (&ls)[6], const int (&rs)[6]) {
    // ownB is 0 for element types with no fixed-lane instantiation, and those always take the
    // runtime-B loop.
    constexpr int ownB = std::is_same<T, float>::value ? 4 : std::is_same<T, eltwise::Half>::value ? 8 : 0;
    return eltwise::WithFamilyOf<T>(kind, [&](auto family) {
        constexpr Family F = decltype(family)::value;
        // Both branches give the same results; the fixed one only lets the lane loop unroll.
        if (ownB > 0 && g.b == ownB) {
            return BlockedForm<F, ownB, T>(kind, o, l, r, g.c, g.n, g.cb, g.d, g.h, g.w, g.b, os, ls, rs);
        }
        return BlockedForm<F, 0, T>(kind, o, l, r, g.c, g.n, g.cb, g.d, g.h, g.w, g.b, os, ls, rs);
    });
}

} // namespace

bool RefCnnBinary<7>::Execute(CPUTensor& out, const CPUTensor& lhs, const CPUTensor& rhs) const {
    const int kind = mParams.binaryKind;
    if (!eltwise::HasMemoryOrIsEmpty(lhs) || !eltwise::HasMemoryOrIsEmpty(rhs) || !eltwise::HasMemoryOrIsEmpty(out)) {
        return false;
    }
    // All three tensors must have the same rank, and the blocked route accepts only ranks 4 to 6.
    const int rank = out.Shape().Size();
    if (lhs.Shape().Size() != rank || rhs.Shape().Size() != rank) return false;
    if (rank < 4 || rank > 6) return false;
    if (!lhs.IsFullyPacked() || !rhs.IsFullyPacked() || !out.IsFullyPacked()) return false;
    const int dataKind = lhs.DataKind();
    if (rhs.DataKind() != dataKind) return false;
    const bool compare = eltwise::IsCompareKind(kind);
    // Comparison kinds write one UInt8 per element, whatever the operand type.
    if (compare && out.DataKind() != StorageDataKindUInt8) return false;
    // Arithmetic and bitwise kinds write the operands' element type.
    if (!compare && out.DataKind() != dataKind) return false;

    BlockedGeometry go, gl, gr;
    if (!ReadGeometry(out, go) || !ReadGeometry(lhs, gl) || !ReadGeometry(rhs, gr)) return false;
    // All three tensors must share the lane count, because BlockedForm walks one B for every
    // operand.
    if (gl.b != go.b || gr.b != go.b) return false;
    for (const BlockedGeometry* g : {&go, &gl, &gr}) {
        // Cb must be the ceiling of c / b. For c = 10 and b = 4, (10 + 3) / 4 = 3 blocks. A zero
        // lane count counts as 0 blocks, so it passes only with cb 0.
        const int blocks = g->b == 0 ? 0 : (g->c + g->b - 1) / g->b;
        if (g->c < 0 || g->cb != blocks) return false;
    }
    // An input channel count must be 1 (broadcast over all lanes) or the output's; no other
    // channel broadcast is handled.
    if ((gl.c != 1 && gl.c != go.c) || (gr.c != 1 && gr.c != go.c)) return false;
    for (const BlockedGeometry* g : {&gl, &gr}) {
        if (!ExtentFits(g->n, go.n) || !ExtentFits(g->d, go.d) || !ExtentFits(g->h, go.h) || !ExtentFits(g->w, go.w)) {
            return false;
        }
    }
    // Each buffer must hold its tensor's full shape product, padding lanes included, because every
    // lane is read or written.
    if (!eltwise::HasRoomFor(out, out.Shape().Prod()) || !eltwise::HasRoomFor(lhs, lhs.Shape().Prod()) ||
        !eltwise::HasRoomFor(rhs, rhs.Shape().Prod())) {
        return false;
    }

    int os[5];
    for (int i = 0; i < 5; ++i) os[i] = go.strides[i];
    // On an output axis of extent 1 the loop index is only 0, so a zero stride leaves every offset
    // unchanged.
    if (go.d == 1) os[2] = 0;
    if (go.h == 1) os[3] = 0;
    if (go.w == 1) os[4] = 0;
    int ls[6], rs[6];
    InputStrides(gl, ls);
    InputStrides(gr, rs);

    void* o = out.Map(0);
    const void* l = lhs.Map(0);
    const void* r = rhs.Map(0);
    // Int32 and any kind not listed return false. RunBlocked uses the storage type itself as the
    // element type.
    switch (dataKind) {
    case StorageDataKindUInt8: return RunBlocked<unsigned char>(kind, o, l, r, go, os, ls, rs);
    case StorageDataKindUInt32: return RunBlocked<unsigned int>(kind, o, l, r, go, os, ls, rs);
    case StorageDataKindUInt64: return RunBlocked<unsigned long long>(kind, o, l, r, go, os, ls, rs);
    case StorageDataKindInt64: return RunBlocked<long long>(kind, o, l, r, go, os, ls, rs);
    case StorageDataKindFloat16: return RunBlocked<eltwise::Half>(kind, o, l, r, go, os, ls, rs);
    case StorageDataKindFloat32: return RunBlocked<float>(kind, o, l, r, go, os, ls, rs);
    default: return false;
    }
}

} // namespace uref
} // namespace kova

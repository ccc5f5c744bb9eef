/*
 * Builds the output element by element: where the u8 condition is nonzero it takes the element
 * from x, otherwise from y, with all three inputs broadcast to a common shape. Execute extends the
 * shapes to one rank, computes the broadcast shape and dense element strides, and sets the stride
 * of every size-1 axis to 0 so that one element is reused along that axis. After the refusal
 * tests, elements are moved as unsigned integers of the data kind's size, so any kind of 1, 2, 4
 * or 8 bytes works. WhereAxis walks the axes recursively; when x or y is a single element, its
 * value is read once per innermost run.
 */
#include "DNN/Reference/URefCnnWhere_a.h"

#include "Foundation/KvUtilities.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kova {
namespace uref {

namespace {

using Stride = TensorStride<ResourceKindBuffer>;

// Which of X and Y is a single element read once.
enum class WhereForm { General, ScalarX, ScalarY };

// Recurses over each outer axis and loops over the innermost one. Strides count elements of T, and
// the condition's strides count bytes, which works because a condition element is one u8. A stride
// of 0 keeps reading the same element.
template<WhereForm F, typename T>
void WhereAxis(int rank, T* out, const uint8_t* cond, const T* x, const T* y, const TensorShape& shape,
               const Stride& os, const Stride& cs, const Stride& xs, const Stride& ys, int axis) {
    KV_CHECK(axis >= 0 && axis < rank && axis < shape.Size());
    const int size = shape[axis];
    if (axis + 1 < rank) {
        for (int i = 0; i < size; ++i) {
            // In the scalar forms the pointer of the single-element operand is never advanced, so
            // its strides are never used on that path.
            WhereAxis<F, T>(rank, out + ptrdiff_t(i) * os[axis], cond + ptrdiff_t(i) * cs[axis],
                            x + (F == WhereForm::ScalarX ? 0 : ptrdiff_t(i) * xs[axis]),
                            y + (F == WhereForm::ScalarY ? 0 : ptrdiff_t(i) * ys[axis]), shape, os, cs, xs, ys,
                            axis + 1);
        }
        return;
    }
    // These steps are int while the outer offsets are widened to ptrdiff_t, so within one
    // innermost run e * step is computed in int.
    const int c = cs[axis];
    if constexpr (F == WhereForm::ScalarX) {
        const T xv = x[0];
        const int yStep = ys[axis];
        for (int e = 0; e < size; ++e) out[e] = cond[e * c] != 0 ? xv : y[e * yStep];
    } else if constexpr (F == WhereForm::ScalarY) {
        const T yv = y[0];
        const int xStep = xs[axis];
        for (int e = 0; e < size; ++e) out[e] = cond[e * c] != 0 ? x[e * xStep] : yv;
    } else {
        const int xStep = xs[axis], yStep = ys[axis];
        for (int e = 0; e < size; ++e) out[e] = cond[e * c] != 0 ? x[e * xStep] : y[e * yStep];
    }
}

template<typename T>
void RunWhere(WhereForm form, int rank, void* out, const uint8_t* cond, const void* x, const void* y,
              const TensorShape& shape, const Stride& os, const Stride& cs, const Stride& xs, const Stride& ys) {
    if (form == WhereForm::ScalarX)
        GeneralWhereImplScalarLhsND<T>(rank, out, cond, x, y, shape, os, cs, ys, 0);
    else if (form == WhereForm::ScalarY)
        GeneralWhereImplScalarRhsND<T>(rank, out, cond, x, y, shape, os, cs, xs, 0);
    else
        GeneralWhereImplND<T>(rank, out, cond, x, y, shape, os, cs, xs, ys, 0);
}

} // namespace

template<typename T>
void GeneralWhereImplND(int rank, void* out, const uint8_t* condition, const void* x, const void* y,
                        const TensorShape& shape, const Stride& os, const Stride& cs, const Stride& xs,
                        const Stride& ys, int axis) {
    WhereAxis<WhereForm::General, T>(rank, static_cast<T*>(out), condition, static_cast<const T*>(x),
                                     static_cast<const T*>(y), shape, os, cs, xs, ys, axis);
}
template<typename T>
void GeneralWhereImplScalarLhsND(int rank, void* out, const uint8_t* condition, const void* x, const void* y,
                                 const TensorShape& shape, const Stride& os, const Stride& cs, const Stride& ys,
                                 int axis) {
    // ys also fills the x stride slot. The ScalarX form never reads x strides, because it always
    // reads x[0].
    WhereAxis<WhereForm::ScalarX, T>(rank, static_cast<T*>(out), condition, static_cast<const T*>(x),
                                     static_cast<const T*>(y), shape, os, cs, ys, ys, axis);
}
template<typename T>
void GeneralWhereImplScalarRhsND(int rank, void* out, const uint8_t* condition, const void* x, const void* y,
                                 const TensorShape& shape, const Stride& os, const Stride& cs, const Stride& xs,
                                 int axis) {
    // xs also fills the y stride slot, which the ScalarY form never reads.
    WhereAxis<WhereForm::ScalarY, T>(rank, static_cast<T*>(out), condition, static_cast<const T*>(x),
                                     static_cast<const T*>(y), shape, os, cs, xs, xs, axis);
}

#define KOVA_UREF_WHERE_INSTANTIATE(T)                                                                                 \
    template void GeneralWhereImplND<T>(int, void*, const uint8_t*, const void*, const void*, const TensorShape&,      \
                                        const Stride&, const Stride&, const Stride&, const Stride&, int);              \
    template void GeneralWhereImplScalarLhsND<T>(int, void*, const uint8_t*, const void*, const void*,                 \
                                                 const TensorShape&, const Stride&, const Stride&, const Stride&,      \
                                                 int);                                                                 \
    template void GeneralWhereImplScalarRhsND<T>(int, void*, const uint8_t*, const void*, const void*,                 \
                                                 const TensorShape&, const Stride&, const Stride&, const Stride&,      \
                                                 int);
// One instantiation for each element size that Execute dispatches to: 1, 2, 4 and 8 bytes.
KOVA_UREF_WHERE_INSTANTIATE(unsigned char)
KOVA_UREF_WHERE_INSTANTIATE(unsigned short)
KOVA_UREF_WHERE_INSTANTIATE(unsigned int)
KOVA_UREF_WHERE_INSTANTIATE(unsigned long long)
#undef KOVA_UREF_WHERE_INSTANTIATE

bool RefCnnWhere::Execute(CPUTensor& out, const CPUTensor& condition, const CPUTensor& x, const CPUTensor& y) const {
    // Only the data kinds are tested before the broadcast. Creation, packing and room are tested
    // after the output count, so an empty result needs none of them.
    if (condition.DataKind() != StorageDataKindUInt8) return false;
    const int dataKind = out.DataKind();
    if (x.DataKind() != dataKind || y.DataKind() != dataKind) return false;
    const int elementSize = eltwise::ElementSize(dataKind);

    // Rank 0 everywhere runs as rank 1: the routines need an axis to walk.
    const int rank = std::max({1, x.Shape().Size(), y.Shape().Size(), condition.Shape().Size()});
    if (rank > MaxTensorDim) return false;
    const TensorShape xShape = eltwise::ExtendShape(x.Shape(), rank);
    const TensorShape yShape = eltwise::ExtendShape(y.Shape(), rank);
    const TensorShape cShape = eltwise::ExtendShape(condition.Shape(), rank);
    TensorShape shape;
    // The condition is broadcast against the x/y result, so all three must be compatible. A size
    // mismatch other than 1 on any axis is refused.
    if (!shape.SetToBroadcast(xShape, yShape) || !shape.SetToBroadcast(cShape, shape)) return false;
    if (shape.Size() != rank) return false;
    Stride os, cs, xs, ys;
    if (!CalcDenseStrides(xs.Data(), xShape) || !CalcDenseStrides(ys.Data(), yShape) ||
        !CalcDenseStrides(cs.Data(), cShape) || !CalcDenseStrides(os.Data(), shape)) {
        return false;
    }
    for (int i = 0; i < rank; ++i) {
        // Example: with an output of [3,4] and x of [3,1], x's axis-1 stride becomes 0, so the 4
        // outputs of each row read the same x element.
        if (cShape[i] == 1) cs[i] = 0;
        if (xShape[i] == 1) xs[i] = 0;
        if (yShape[i] == 1) ys[i] = 0;
    }
    // The output is written densely in the broadcast shape; it must have that
    // shape's element count and room for it (a smaller output would be
    // written past its end), and every tensor must be densely packed because
    // the strides above assume it.
    const int count = shape.Prod();
    if (out.Shape().Prod() != count) return false;
    // An empty broadcast shape returns true before any tensor is checked for creation or memory.
    if (count == 0) return true;
    // Sizes other than 1, 2, 4 and 8 have no instantiation, so they are refused here and the
    // switch below only ever sees 1, 2, 4 or 8.
    if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) return false;
    if (!out.IsCreated() || !condition.IsCreated() || !x.IsCreated() || !y.IsCreated()) return false;
    if (!out.IsFullyPacked() || !condition.IsFullyPacked() || !x.IsFullyPacked() || !y.IsFullyPacked()) {
        return false;
    }
    if (!eltwise::HasRoomFor(out, count) || !eltwise::HasRoomFor(condition, cShape.Prod()) ||
        !eltwise::HasRoomFor(x, xShape.Prod()) || !eltwise::HasRoomFor(y, yShape.Prod())) {
        return false;
    }

    // When x and y both hold one element, ScalarX is chosen. y still reads correctly in that case
    // because all of its strides were set to 0.
    const WhereForm form =
        xShape.Prod() == 1 ? WhereForm::ScalarX : (yShape.Prod() == 1 ? WhereForm::ScalarY : WhereForm::General);
    void* o = out.Map(0);
    const auto* c = static_cast<const uint8_t*>(condition.Map(0));
    const void* px = x.Map(0);
    const void* py = y.Map(0);
    switch (elementSize) {
    case 1: RunWhere<unsigned char>(form, rank, o, c, px, py, shape, os, cs, xs, ys); break;
    case 2: RunWhere<unsigned short>(form, rank, o, c, px, py, shape, os, cs, xs, ys); break;
    case 4: RunWhere<unsigned int>(form, rank, o, c, px, py, shape, os, cs, xs, ys); break;
    // Reached only with an element size of 8, because of the size test above.
    default: RunWhere<unsigned long long>(form, rank, o, c, px, py, shape, os, cs, xs, ys); break;
    }
    return true;
}

} // namespace uref
} // namespace kova

/*
 * Reference strided slice. Execute checks the tensors and that each start/step pair keeps every
 * read inside the input. FlattenShapes then merges trailing contiguous axes, and SliceTyped copies
 * through an integer type of the element's width. A one-axis result is one block move or a strided
 * loop. Otherwise SliceRecursiveImpl descends the outer axes and, when the innermost step is 1,
 * copies each innermost row as one block.
 */
#include "DNN/Reference/URefCnnSlice.h"

#include "DNN/Reference/Impl/General/URefDataMove.h"

namespace kova {
namespace uref {

bool FlattenShapes(TensorShape& dstShape, TensorShape& srcShape, const long long* steps) {
    const int dim = srcShape.Size();
    KV_CHECK(dstShape.mSize == dim);
    int merged = 0;
    // Walking from the last axis, each step-1 axis joins the merge. An axis whose extent differs
    // can still join as the outermost merged axis, but it ends the merge. Example: src [2,4,6] and
    // dst [2,3,6] with steps 1 merge axes 1 and 2 into dst [2,18] and src [2,24].
    for (int a = dim - 1; a >= 0; --a) {
        if (steps[a] != 1) break;
        ++merged;
        if (dstShape[a] != srcShape[a]) break;
    }
    // A single trailing axis is already one run, so the shapes stay as they are.
    if (merged <= 1) return false;
    const int first = dim - merged;
    dstShape[first] = dstShape.Prod(first);
    srcShape[first] = srcShape.Prod(first);
    dstShape.SetSize(first + 1);
    srcShape.SetSize(first + 1);
    return true;
}

namespace {

template<typename T>
void SliceRecursiveImpl(T* dst, const T* src, const long long* starts, const long long* steps,
                        const TensorShape& dstShape, const int* dstStrides, const int* srcStrides, int lastAxis,
                        bool innerStepIsOne, int axis) {
    const int n = dstShape[axis];
    // Steps and starts scale by the source stride, so they are counted in elements.
    const int64_t srcStep = steps[axis] * srcStrides[axis];
    const int64_t srcOffset = starts[axis] * srcStrides[axis];
    // Inner merged axes have equal extents with step 1, which bounds-checking forces to start 0.
    // So only the outermost merged axis's start, applied once per row through rowStart, matters.
    if (axis == lastAxis - 1 && innerStepIsOne) {
        // Each output row of the innermost (possibly merged) axis is one block.
        const int64_t row = dstStrides[axis];
        const int64_t rowStart = starts[lastAxis] * srcStrides[lastAxis];
        for (int i = 0; i < n; ++i) {
            MoveBytes(dst, src + srcOffset + i * srcStep + rowStart, static_cast<size_t>(row) * sizeof(T));
            dst += row;
        }
        return;
    }
    if (axis == lastAxis) {
        // A non-unit innermost step has no contiguous run, so elements are copied one by one.
        for (int i = 0; i < n; ++i) dst[i] = src[srcOffset + i * srcStep];
        return;
    }
    for (int i = 0; i < n; ++i) {
        SliceRecursiveImpl(dst, src + srcOffset + i * srcStep, starts, steps, dstShape, dstStrides, srcStrides,
                           lastAxis, innerStepIsOne, axis + 1);
        // The output is dense, so it advances by its own stride regardless of the source step.
        dst += dstStrides[axis];
    }
}

template<typename T>
void SliceTyped(uint8_t* dstBytes, const uint8_t* srcBytes, const long long* starts, const long long* steps,
                const TensorShape& dstShape, const RefTensorView& o, const RefTensorView& i) {
    T* dst = reinterpret_cast<T*>(dstBytes);
    const T* src = reinterpret_cast<const T*>(srcBytes);
    if (dstShape.Size() == 1) {
        // A one-axis slice, or one whose axes all merged into a single run.
        const int64_t count = dstShape[0];
        // Only axis 0 remains here, so its start and stride locate the first element.
        const T* first = src + starts[0] * i.strides[0];
        if (steps[0] == 1) {
            MoveBytes(dst, first, static_cast<size_t>(count) * sizeof(T));
        } else {
            const int64_t step = steps[0] * i.strides[0];
            for (int64_t k = 0; k < count; ++k) dst[k] = first[k * step];
        }
        return;
    }
    const int lastAxis = dstShape.Size() - 1;
    SliceRecursiveImpl(dst, src, starts, steps, dstShape, o.strides, i.strides, lastAxis, steps[lastAxis] == 1, 0);
}

} // namespace

bool RefCnnSlice<0>::Execute(CPUTensor& out, const CPUTensor& in, const long long* starts,
                             const long long* steps) const {
    const RefTensorView i = ViewOf(in);
    const RefTensorView o = ViewOf(out);
    if (!i.Created() || !o.Created() || !starts || !steps || i.rank != o.rank) return false;
    // The kinds must match and have an element size, because elements are copied by width only.
    if (!i.validKind || o.dataKind != i.dataKind || i.elemSize == 0) return false;
    // The merged runs are copied as blocks, which needs dense tensors.
    if (i.rank < 1 || !i.fullyPacked || !o.fullyPacked) return false;
    // Every source index start + k·step (k below the output extent) must lie
    // inside the input.
    for (int a = 0; a < i.rank; ++a) {
        const long long n = o.dims[a];
        const long long extent = i.dims[a];
        // A zero step is refused, and an empty axis reads nothing, so it needs no bound.
        if (steps[a] == 0) return false;
        if (n == 0) continue;
        long long span = 0;
        long long last = 0;
        // Example: start 2, step 3 and n=4 give last = 2+9 = 11, so the extent must be at least
        // 12. Start 5, step -2 and n=3 give last 1, so negative steps pass. Overflow in either
        // step returns false.
        if (__builtin_mul_overflow(n - 1, steps[a], &span) || __builtin_add_overflow(starts[a], span, &last)) {
            return false;
        }
        if (starts[a] < 0 || starts[a] >= extent || last < 0 || last >= extent) return false;
    }

    TensorShape dstShape = out.Shape();
    TensorShape srcShape = in.Shape();
    // The result can be ignored: on false the shapes are unchanged and the unmerged path runs.
    FlattenShapes(dstShape, srcShape, steps);
    switch (i.elemSize) {
    // The copy is dispatched by element width alone; widths other than 1, 2, 4 and 8 return false.
    case 1: SliceTyped<uint8_t>(o.data, i.data, starts, steps, dstShape, o, i); return true;
    case 2: SliceTyped<uint16_t>(o.data, i.data, starts, steps, dstShape, o, i); return true;
    case 4: SliceTyped<uint32_t>(o.data, i.data, starts, steps, dstShape, o, i); return true;
    case 8: SliceTyped<uint64_t>(o.data, i.data, starts, steps, dstShape, o, i); return true;
    default: return false;
    }
}

} // namespace uref
} // namespace kova

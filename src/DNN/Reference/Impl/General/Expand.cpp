/*
 * Expands a tensor along its broadcast axes for elements of 1, 2, 4 or 8 bytes, moved as unsigned
 * integers of that width. FlattenExpandShapes can first merge the matching trailing axes so that
 * the innermost run is longer. ExpandRecursiveImpl then walks the outer axes by their strides and
 * hands each run of the last axis to ExpandRow, which copies or fills it.
 */
#include "DNN/Reference/Impl/General/Expand.h"

#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace uref {

bool FlattenExpandShapes(TensorShape& dstShape, TensorShape& srcShape) {
    const int dim = srcShape.Size();
    KV_CHECK(dstShape.mSize == dim);
    if (dim < 1) return false;
    int k = 0;
    while (k < dim && dstShape[dim - 1 - k] == srcShape[dim - 1 - k]) ++k;
    // Example: dst {2,3,4,5} and src {1,3,4,5} agree on k = 3 trailing axes, so f = 1 and the
    // shapes become {2,60} and {1,60}.
    if (k < 2) return false;
    const int f = dim - k;
    dstShape[f] = dstShape.Prod(f, dim);
    srcShape[f] = srcShape.Prod(f, dim);
    dstShape.SetSize(f + 1);
    srcShape.SetSize(f + 1);
    return true;
}

namespace {

// The innermost axis: a block copy when source and destination agree
// (code 3, or 0 for two single elements), a fill when the source element is
// broadcast (code 2), a refusal when the source is longer (code 1).
template<typename T>
bool ExpandRow(T* dst, const T* src, int len, int code) {
    switch (code) {
    case 0:
    case 3: MoveBytes(dst, src, static_cast<size_t>(len) * sizeof(T)); return true;
    case 2: FillTyped(dst, *src, static_cast<size_t>(len)); return true;
    default: return false;
    }
}

} // namespace

template<typename T>
bool ExpandRecursiveImpl(T* dst, const T* src, const TensorShape& dstShape,
                         const TensorStride<ResourceKindBuffer>& dstStrides,
                         const TensorStride<ResourceKindBuffer>& srcStrides, int lastAxis, int axis) {
    const int n = dstShape[axis];
    const int64_t srcStep = srcStrides[axis];
    const int64_t dstStep = dstStrides[axis];
    // Recursion stops one axis above the last, because the last axis is written a whole run at a
    // time.
    if (axis == lastAxis - 1) {
        const int len = dstShape[lastAxis];
        // The last-axis strides pick the row action: source 0 and destination 1 give 0 + 2·1 = 2,
        // a fill, while 1 and 1 give 3, a block copy.
        const int code = srcStrides[lastAxis] + 2 * dstStrides[lastAxis];
        // This is checked before the length, so the layout fails even when there is nothing to
        // write.
        if (code == 1) return false;
        if (len < 1) return true;
        for (int i = 0; i < n; ++i) {
            ExpandRow(dst + i * dstStep, src + i * srcStep, len, code);
        }
        return true;
    }
    for (int i = 0; i < n; ++i) {
        if (!ExpandRecursiveImpl(dst + i * dstStep, src + i * srcStep, dstShape, dstStrides, srcStrides, lastAxis,
                                 axis + 1)) {
            return false;
        }
    }
    return true;
}

// Each element width has one instance here, and the header declares them extern.
template bool ExpandRecursiveImpl<uint8_t>(uint8_t*, const uint8_t*, const TensorShape&,
                                           const TensorStride<ResourceKindBuffer>&,
                                           const TensorStride<ResourceKindBuffer>&, int, int);
template bool ExpandRecursiveImpl<uint16_t>(uint16_t*, const uint16_t*, const TensorShape&,
                                            const TensorStride<ResourceKindBuffer>&,
                                            const TensorStride<ResourceKindBuffer>&, int, int);
template bool ExpandRecursiveImpl<uint32_t>(uint32_t*, const uint32_t*, const TensorShape&,
                                            const TensorStride<ResourceKindBuffer>&,
                                            const TensorStride<ResourceKindBuffer>&, int, int);
template bool ExpandRecursiveImpl<uint64_t>(uint64_t*, const uint64_t*, const TensorShape&,
                                            const TensorStride<ResourceKindBuffer>&,
                                            const TensorStride<ResourceKindBuffer>&, int, int);

} // namespace uref
} // namespace kova

/*
 * Reference GatherElements: each output element copies the data element at the same coordinates,
 * except along the axis, where the matching index element chooses the position. Execute runs the
 * checks shared with Gather. It requires indices shaped like the output and no output size above
 * the data's off the axis, and it verifies every index before any write. GatherElementsDispatch
 * then picks one of three copies. Runs of bytes are used when output and data agree off the axis
 * and the axis is not last, a row walk when that axis is last, and otherwise a coordinate walk
 * through the data strides, moving raw elements of 1, 2, 4 or 8 bytes.
 */
#include "DNN/Reference/URefCnnGatherElts.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "DNN/Reference/URefCnnGather.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

RefCnnGatherElements<0>::Params::Params(const dnn::DnnOpGatherElementsParams& op) : axis(op.axis) {}

namespace {

// An index counts from the end of the axis when negative; callers have
// checked it lies in [-d, d).
template<typename I>
inline int64_t Wrap(I v, int64_t d) {
    // Example with d = 4: -1 gives 3 and 2 stays 2.
    return v < 0 ? static_cast<int64_t>(v) + d : static_cast<int64_t>(v);
}

} // namespace

// Reached only when the shapes match off the axis and the axis is last. Each outer row of c
// outputs then draws from one data row of d elements, and src steps one data row per output row.
template<typename T, typename I>
bool GatherElementsCopyValueFast(T* dst, const T* src, const I* indices, int axis, const TensorShape& outShape,
                                 const TensorShape& dataShape) {
    if (dst == nullptr || src == nullptr) return false;
    const int64_t outer = ProdSizes(outShape, 0, axis);
    const int64_t c = outShape[axis];
    const int64_t d = dataShape[axis];
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t j = 0; j < c; ++j) *dst++ = src[Wrap(*indices++, d)];
        src += d;
    }
    return true;
}

template<typename I>
bool GatherElementsCopyBlockFast(int elemSize, void* dst, const void* src, const I* indices, int axis,
                                 const TensorShape& outShape, const TensorShape& dataShape) {
    if (dst == nullptr || src == nullptr) return false;
    const int64_t outer = ProdSizes(outShape, 0, axis);
    const int64_t n = outShape[axis];
    const int64_t inner = ProdSizes(outShape, axis + 1, outShape.Size());
    const int64_t f = dataShape[axis];
    const size_t es = static_cast<size_t>(elemSize);
    auto* out = static_cast<uint8_t*>(dst);
    const auto* data = static_cast<const uint8_t*>(src);
    for (int64_t o = 0; o < outer; ++o) {
        // Data block o starts o * f * inner elements in, which holds because output and data share
        // inner here.
        const uint8_t* plane = data + static_cast<size_t>(o * f * inner) * es;
        for (int64_t j = 0; j < n; ++j) {
            // Within one output row, equal neighbouring indices merge into one copy: indices
            // [2,2,2,0] over inner 4 copy three elements from row 2, then one from row 0.
            int64_t h = 0;
            while (h < inner) {
                const I v = indices[h];
                int64_t l = h + 1;
                while (l < inner && indices[l] == v) ++l;
                // Positions h .. l-1 read the same data row, so consecutive elements.
                MoveBytes(out + static_cast<size_t>(h) * es, plane + static_cast<size_t>(Wrap(v, f) * inner + h) * es,
                          static_cast<size_t>(l - h) * es);
                h = l;
            }
            // One output row is done, so both the output and the indices advance past it.
            out += static_cast<size_t>(inner) * es;
            indices += inner;
        }
    }
    return true;
}

template<typename T, typename I>
bool GatherElementsCopyValue(T* dst, const T* src, const I* indices, int axis, const TensorShape& outShape,
                             const TensorShape& dataShape, const TensorStride<ResourceKindBuffer>& dataStrides) {
    if (dst == nullptr || src == nullptr) return false;
    const int r = outShape.Size();
    const int64_t d = dataShape[axis];
    const int64_t count = ProdSizes(outShape, 0, r);
    // The rank is at most MaxTensorDim, as checked by GatherOperandsFit.
    int coord[MaxTensorDim] = {};
    for (int64_t e = 0; e < count; ++e) {
        int64_t offset = 0;
        for (int j = 0; j < r; ++j) {
            // Off the axis, the output coordinate addresses the data directly, and the strides
            // turn the coordinates into an element offset into src.
            const int64_t c = j == axis ? Wrap(indices[e], d) : coord[j];
            offset += c * dataStrides[j];
        }
        dst[e] = src[offset];
        // Odometer step with the last coordinate fastest: in output [2,3], (0,2) becomes (1,0). At
        // the final element, j = 0 stops the carry.
        for (int j = r - 1; j >= 0; --j) {
            if (++coord[j] < outShape[j] || j == 0) break;
            coord[j] = 0;
        }
    }
    return true;
}

namespace {

template<typename I>
bool GatherElementsDispatch(int elemSize, bool fast, int a, CPUTensor& out, const CPUTensor& data, const I* idx) {
    const TensorShape& os = out.Shape();
    const TensorShape& ds = data.Shape();
    const bool lastAxis = a == ds.Size() - 1;
    // Any axis but the last, with matching shapes, goes to the run copy.
    if (fast && !lastAxis) {
        return GatherElementsCopyBlockFast<I>(elemSize, out.Data(), data.Data(), idx, a, os, ds);
    }
    // The element size alone picks an unsigned type of that width, so the bits move unchanged;
    // other sizes are refused.
    switch (elemSize) {
#define KOVA_GATHER_ELTS_CASE(BYTES, T)                                                                                \
    case BYTES:                                                                                                        \
        return fast ? GatherElementsCopyValueFast<T, I>(out.DataAs<T>(), data.DataAs<const T>(), idx, a, os, ds)       \
                    : GatherElementsCopyValue<T, I>(out.DataAs<T>(), data.DataAs<const T>(), idx, a, os, ds,           \
                                                    data.Strides());
        KOVA_GATHER_ELTS_CASE(1, uint8_t)
        KOVA_GATHER_ELTS_CASE(2, uint16_t)
        KOVA_GATHER_ELTS_CASE(4, uint32_t)
        KOVA_GATHER_ELTS_CASE(8, uint64_t)
#undef KOVA_GATHER_ELTS_CASE
    default: return false;
    }
}

} // namespace

bool RefCnnGatherElements<0>::Execute(CPUTensor& out, const CPUTensor& data, const CPUTensor& indices) const {
    int a = 0;
    int elemSize = 0;
    if (!GatherOperandsFit(out, data, indices, mParams.axis, a, elemSize)) return false;
    // Every output coordinate other than the gathered one addresses the data
    // directly, so the output may not be larger than the data there; the index
    // tensor supplies one value per output element.
    const int r = data.Rank();
    if (out.Rank() != r || !indices.HasShape(out.Shape())) return false;
    bool fast = true;
    for (int j = 0; j < r; ++j) {
        if (j == a) continue;
        if (out.Shape()[j] > data.Shape()[j]) return false;
        // fast stays true only when every size off the axis matches.
        fast = fast && out.Shape()[j] == data.Shape()[j];
    }
    const int64_t count = out.ElementCount();
    const int64_t d = data.Shape()[a];
    switch (indices.DataKind()) {
    case StorageDataKindInt64: {
        const auto* idx = indices.DataAs<const int64_t>();
        // Every index is checked against the data's axis before dispatch, so a refused call writes
        // nothing.
        if (!IndicesWithin(idx, count, d)) return false;
        return GatherElementsDispatch(elemSize, fast, a, out, data, idx);
    }
    case StorageDataKindInt32: {
        const auto* idx = indices.DataAs<const int32_t>();
        if (!IndicesWithin(idx, count, static_cast<int64_t>(d))) return false;
        return GatherElementsDispatch(elemSize, fast, a, out, data, idx);
    }
    default: return false;
    }
}

// Explicit instantiations of the run copy and of each width of the row copy, made once per index
// type.
#define KOVA_GATHER_ELTS_INSTANCES(I)                                                                                  \
    template bool GatherElementsCopyBlockFast<I>(int, void*, const void*, const I*, int, const TensorShape&,           \
                                                 const TensorShape&);                                                  \
    template bool GatherElementsCopyValueFast<uint8_t, I>(uint8_t*, const uint8_t*, const I*, int, const TensorShape&, \
                                                          const TensorShape&);                                         \
    template bool GatherElementsCopyValueFast<uint16_t, I>(uint16_t*, const uint16_t*, const I*, int,                  \
                                                           const TensorShape&, const TensorShape&);                    \
    template bool GatherElementsCopyValueFast<uint32_t, I>(uint32_t*, const uint32_t*, const I*, int,                  \
                                                           const TensorShape&, const TensorShape&);                    \
    template bool GatherElementsCopyValueFast<uint64_t, I>(uint64_t*, const uint64_t*, const I*, int,                  \
                                                           const TensorShape&, const TensorShape&);
KOVA_GATHER_ELTS_INSTANCES(int32_t)
KOVA_GATHER_ELTS_INSTANCES(int64_t)
#undef KOVA_GATHER_ELTS_INSTANCES

} // namespace uref
} // namespace kova

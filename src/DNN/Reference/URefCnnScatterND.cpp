/*
 * Reference ScatterND runs in three stages. Execute checks the kinds, density and shape relation
 * of data, indices and updates, and checks every index tuple with TupleOffset. It then copies the
 * data into the output unless both share storage, and finally dispatches on the reduction kind.
 * Replacement moves raw bytes, while Prod and Sum go through Reduce, which picks a ReduceOp
 * specialization for ScatterNDReductionImpl. Both paths walk the tuples through ForEachRun, so
 * consecutive tuples whose output slices abut become one byte move or one combining loop.
 */
#include "DNN/Reference/URefCnnScatterND.h"

#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "DNN/Reference/URefCnnTensorChecks.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace uref {

template<>
struct ReduceOp<dnn::ReduceKindProd> {
    // Multiplying as unsigned wraps without signed overflow; for example, 65536 * 65536 in int32
    // gives 0.
    static int32_t Apply(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    }
    static int64_t Apply(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    }
    static float Apply(float a, float b) { return a * b; }
    // Each step converts to float, computes, and rounds back to half, so a chain of updates rounds
    // once per update.
    static KvFloat::Float16 Apply(KvFloat::Float16 a, KvFloat::Float16 b) {
        return KvFloat::Float16(a.ToFloat() * b.ToFloat());
    }
};

template<>
struct ReduceOp<dnn::ReduceKindSum> {
    // Adding as unsigned wraps; for example, INT32_MAX + 1 gives INT32_MIN.
    static int32_t Apply(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }
    static int64_t Apply(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }
    static float Apply(float a, float b) { return a + b; }
    static KvFloat::Float16 Apply(KvFloat::Float16 a, KvFloat::Float16 b) {
        return KvFloat::Float16(a.ToFloat() + b.ToFloat());
    }
};

namespace {

// Element offset of tuple t in the output, each index wrapped once when
// negative; -1 when an index lies outside [-size, size) of its axis.
int64_t TupleOffset(const int64_t* tuple, int k, const TensorShape& shape,
                    const TensorStride<ResourceKindBuffer>& strides) {
    int64_t offset = 0;
    for (int j = 0; j < k; ++j) {
        int64_t v = tuple[j];
        const int64_t size = shape[j];
        // Example: shape [4,5] with strides [5,1]. Tuple (-1,2) passes, becomes (3,2) and gives
        // offset 17, while tuple (4,0) returns -1. Valid offsets are never negative, so -1 cannot
        // clash with one.
        if (v < -size || v >= size) return -1;
        if (v < 0) v += size;
        offset += v * strides[j];
    }
    return offset;
}

// Walks the tuples, merging those whose slices follow each other into runs,
// and hands every run (output offset, first update element, element count)
// to `apply`, the last one after the loop.
template<typename Apply>
void ForEachRun(const int64_t* indices, const TensorShape& shape, const TensorStride<ResourceKindBuffer>& strides,
                int k, int n, int slice, Apply apply) {
    // The run under construction: its output offset, its first tuple and how many tuples it holds
    // so far.
    int64_t runOffset = 0;
    int64_t runFirst = 0;
    int64_t runLength = 0;
    for (int64_t t = 0; t < n; ++t) {
        const int64_t offset = TupleOffset(indices + t * k, k, shape, strides);
        // With slice 3, tuples at offsets 0, 3 and 6 form one run, applied as (0, 0, 9). A
        // repeated offset such as 0 then 0 fails the test and starts a new run, so duplicates are
        // still applied one after another in tuple order.
        if (runLength > 0 && offset == runOffset + runLength * slice) {
            ++runLength;
            continue;
        }
        // This flushes the previous run before starting a new one. Tuple index times slice is the
        // run's first updates element.
        if (runLength > 0) apply(runOffset, runFirst * slice, runLength * slice);
        runOffset = offset;
        runFirst = t;
        runLength = 1;
    }
    // Without this flush, the final run would never be applied.
    if (runLength > 0) apply(runOffset, runFirst * slice, runLength * slice);
}

template<typename T>
bool Reduce(int kind, CPUTensor& out, const CPUTensor& updates, const int64_t* idx, const TensorShape& shape,
            const TensorStride<ResourceKindBuffer>& strides, int k, int n, int slice) {
    // Execute only calls this for Prod or Sum, so every kind other than Prod takes the Sum branch.
    if (kind == dnn::ReduceKindProd) {
        ScatterNDReductionImpl<T, ReduceOp<dnn::ReduceKindProd>>(out.DataAs<T>(), updates.DataAs<const T>(), idx, shape,
                                                                 strides, k, n, slice);
    } else {
        ScatterNDReductionImpl<T, ReduceOp<dnn::ReduceKindSum>>(out.DataAs<T>(), updates.DataAs<const T>(), idx, shape,
                                                                strides, k, n, slice);
    }
    return true;
}

} // namespace

template<typename T, typename Op>
void ScatterNDReductionImpl(T* out, const T* updates, const int64_t* indices, const TensorShape& dataShape,
                            const TensorStride<ResourceKindBuffer>& dataStrides, int k, int n, int slice) {
    ForEachRun(indices, dataShape, dataStrides, k, n, slice, [&](int64_t offset, int64_t first, int64_t count) {
        T* o = out + offset;
        const T* u = updates + first;
        // o[e] already holds the data copied in by Execute, so the first update combines with the
        // original value.
        for (int64_t e = 0; e < count; ++e) o[e] = Op::Apply(o[e], u[e]);
    });
}

bool RefCnnScatterND::Execute(CPUTensor& out, const CPUTensor& data, const CPUTensor& indices,
                              const CPUTensor& updates) const {
    if (!AllCreated({&out, &data, &indices, &updates})) return false;
    const int kind = data.DataKind();
    const int elemSize = StorageDataKindInfo::GetElementSize(kind);
    // Data, output and updates must share one kind, and the indices must be int64.
    if (kind != out.DataKind() || kind != updates.DataKind() || kind < 0 || kind >= StorageDataKindCount ||
        indices.DataKind() != StorageDataKindInt64 || elemSize == 0) {
        return false;
    }
    // The output must have the data's shape, because the data strides are used to address it.
    if (!AllFullyPacked({&out, &data, &indices, &updates}) || !out.HasShape(data.Shape())) {
        return false;
    }
    const TensorShape& ds = data.Shape();
    const TensorShape& is = indices.Shape();
    const TensorShape& us = updates.Shape();
    const int q = is.Size();
    const int r = ds.Size();
    if (q < 1 || r < 1) return false;
    const int k = is[q - 1];
    // Example: data [4,5,6] (r=3) and indices [2,3,2] (q=3, k=2) need updates of rank 3 + 3 - 2 -
    // 1 = 2 + 1 = 3, that is [2,3,6].
    if (k > r || q + r != k + us.Size() + 1) return false;
    // The leading index sizes must equal the leading update sizes, one tuple per update slice.
    for (int j = 0; j < q - 1; ++j) {
        if (is[j] != us[j]) return false;
    }
    // The update slices must be the data slices, or the runs would read past
    // the end of the updates.
    for (int j = k; j < r; ++j) {
        if (us[q - 1 + j - k] != ds[j]) return false;
    }
    // In the example above, slice is 6 (data sizes from k on) and n is 2·3 = 6 tuples.
    const int slice = static_cast<int>(ProdSizes(ds, k, r));
    const int n = static_cast<int>(ProdSizes(is, 0, q - 1));
    const auto* idx = indices.DataAs<const int64_t>();
    // Index values come from the model's inputs: every tuple is checked before
    // the first write, so a bad one leaves the output untouched.
    for (int64_t t = 0; t < n; ++t) {
        if (TupleOffset(idx + t * k, k, ds, data.Strides()) < 0) return false;
    }

    // When the output already is the data buffer, the copy is skipped and the updates apply in
    // place.
    if (out.Data() != data.Data()) {
        MoveBytes(out.Data(), data.Data(), static_cast<size_t>(data.ElementCount()) * static_cast<size_t>(elemSize));
    }
    const TensorStride<ResourceKindBuffer>& strides = data.Strides();
    switch (mReductionKind) {
    case dnn::ReduceKindProd:
    case dnn::ReduceKindSum:
        switch (kind) {
        // Reduce always returns true here.
        case StorageDataKindInt32: return Reduce<int32_t>(mReductionKind, out, updates, idx, ds, strides, k, n, slice);
        case StorageDataKindInt64: return Reduce<int64_t>(mReductionKind, out, updates, idx, ds, strides, k, n, slice);
        case StorageDataKindFloat16:
            return Reduce<KvFloat::Float16>(mReductionKind, out, updates, idx, ds, strides, k, n, slice);
        case StorageDataKindFloat32: return Reduce<float>(mReductionKind, out, updates, idx, ds, strides, k, n, slice);
        default: return false;
        }
    // Replacement copies raw bytes, so any kind with an element size works. Because runs are
    // applied in tuple order, the last duplicate wins.
    case dnn::ReduceKindNone: {
        auto* dst = static_cast<uint8_t*>(out.Data());
        const auto* src = static_cast<const uint8_t*>(updates.Data());
        const size_t es = static_cast<size_t>(elemSize);
        ForEachRun(idx, ds, strides, k, n, slice, [&](int64_t offset, int64_t first, int64_t count) {
            // Offsets and counts are in elements and are scaled to bytes by es.
            MoveBytes(dst + static_cast<size_t>(offset) * es, src + static_cast<size_t>(first) * es,
                      static_cast<size_t>(count) * es);
        });
        return true;
    }
    // An unknown reduction kind returns false after the output already holds the copied data.
    default: return false;
    }
}

} // namespace uref
} // namespace kova

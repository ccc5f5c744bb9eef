/*
 * GatherOperandsFit holds the checks shared with GatherElements. RefCnnGather<0>::Execute adds the
 * index and output-size tests and verifies every index. Only then does it copy whole slices as raw
 * bytes through GatherSlices.
 */
#include "DNN/Reference/URefCnnGather.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

// Example for rank 3: axis -1 gives 2, axis 3 gives 0, and axis -4 gives -1 and returns false.
bool WrapGatherAxis(int axis, int rank, int& wrapped) {
    if (rank < 1) return false;
    wrapped = (axis + rank) % rank;
    return wrapped >= 0;
}

bool GatherOperandsFit(const CPUTensor& out, const CPUTensor& data, const CPUTensor& indices, int axis,
                       int& wrappedAxis, int& elemSize) {
    if (!AllCreated({&data, &out, &indices})) return false;
    if (!AllFullyPacked({&data, &out, &indices})) return false;
    const int kind = data.DataKind();
    elemSize = StorageDataKindInfo::GetElementSize(kind);
    // Kind 0, kinds past the table and kinds with no element size are all refused.
    if (kind != out.DataKind() || kind < 1 || kind >= StorageDataKindCount || elemSize == 0) {
        return false;
    }
    const int r = data.Rank();
    return r >= 1 && r <= MaxTensorDim && WrapGatherAxis(axis, r, wrappedAxis);
}

RefCnnGather<0>::Params::Params(const dnn::DnnOpGatherParams& op) : axis(op.axis) {}

namespace {

template<typename I>
void GatherSlices(uint8_t* dst, const uint8_t* src, const I* idx, int64_t outer, int64_t m, int64_t n, size_t slice) {
    // The byte distance from one outer block to the next is the whole axis of n slices.
    const size_t outerStep = static_cast<size_t>(n) * slice;
    for (int64_t o = 0; o < outer; ++o) {
        const uint8_t* row = src + static_cast<size_t>(o) * outerStep;
        for (int64_t j = 0; j < m; ++j) {
            // Adding n wraps a negative index: with n = 5, -2 maps to 3 and 2 stays 2.
            const int64_t v = (static_cast<int64_t>(idx[j]) + n) % n;
            MoveBytes(dst, row + static_cast<size_t>(v) * slice, slice);
            dst += slice;
        }
    }
}

} // namespace

bool RefCnnGather<0>::Execute(CPUTensor& out, const CPUTensor& data, const CPUTensor& indices) const {
    int a = 0;
    int elemSize = 0;
    if (!GatherOperandsFit(out, data, indices, mParams.axis, a, elemSize)) return false;

    const AxisView v = MakeAxisView(data.Shape(), a);
    const int64_t m = indices.ElementCount();
    const int ik = indices.DataKind();
    // An empty axis has no slice to take, and the wrap would take a remainder by zero.
    if ((ik != StorageDataKindInt64 && ik != StorageDataKindInt32) || v.n < 1) return false;
    // The output's shape is the caller's; it must hold exactly the gathered
    // slices, or the copy would run past its end.
    if (out.ElementCount() != v.outer * m * v.inner) return false;
    if (m == 0) return true;

    // Example: fp32 data [2,5,3] at axis 1 gives outer 2, n 5, inner 3 and 12-byte slices. Four
    // indices then need an output of 24 elements.
    const size_t slice = static_cast<size_t>(v.inner) * static_cast<size_t>(elemSize);
    auto* dst = static_cast<uint8_t*>(out.Data());
    const auto* src = static_cast<const uint8_t*>(data.Data());
    if (ik == StorageDataKindInt64) {
        const auto* idx = indices.DataAs<const int64_t>();
        if (!IndicesWithin(idx, m, v.n)) return false;
        GatherSlices(dst, src, idx, v.outer, m, v.n, slice);
    } else {
        const auto* idx = indices.DataAs<const int32_t>();
        if (!IndicesWithin(idx, m, v.n)) return false;
        GatherSlices(dst, src, idx, v.outer, m, v.n, slice);
    }
    return true;
}

} // namespace uref
} // namespace kova

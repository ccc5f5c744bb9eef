#include "DNN/Reference/URefCnnExpand.h"

#include "DNN/Reference/Impl/General/Expand.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// Dense strides of `shape`, with 0 for every axis of size 1 (a broadcast
// source axis, or a destination axis that holds a single position).
bool BroadcastStrides(TensorStride<ResourceKindBuffer>& strides, const TensorShape& shape) {
    if (!CalcDenseStrides(strides.Data(), shape)) return false;
    for (int i = 0; i < shape.Size(); ++i) {
        if (shape[i] == 1) strides[i] = 0;
    }
    return true;
}

template<typename T>
bool ExpandTyped(void* dst, const void* src, const TensorShape& dstShape,
                 const TensorStride<ResourceKindBuffer>& dstStrides,
                 const TensorStride<ResourceKindBuffer>& srcStrides) {
    auto* d = static_cast<T*>(dst);
    const auto* s = static_cast<const T*>(src);
    const int rank = dstShape.Size();
    if (rank == 1) {
        const int len = dstShape[0];
        switch (srcStrides[0] + 2 * dstStrides[0]) {
        case 0:
        case 3: MoveBytes(d, s, static_cast<size_t>(len) * sizeof(T)); return true;
        case 2: FillTyped(d, *s, static_cast<size_t>(len)); return true;
        default: return false;
        }
    }
    return ExpandRecursiveImpl(d, s, dstShape, dstStrides, srcStrides, rank - 1, 0);
}

} // namespace

bool RefCnnExpand::Execute(CPUTensor& out, const CPUTensor& in) const {
    if (!AllCreated({&out, &in})) return false;
    if (!out.IsFullyPacked() || !in.IsFullyPacked()) return false;
    if (out.DataKind() != in.DataKind()) return false;
    const int elemSize = StorageDataKindInfo::GetElementSize(out.DataKind());

    TensorShape dstShape = out.Shape();
    TensorShape srcShape = in.Shape();
    const int rank = dstShape.Size();
    if (rank > MaxTensorDim || srcShape.Size() > rank) return false;
    srcShape = eltwise::ExtendShape(srcShape, rank);
    // The caller promises broadcast-compatible shapes; an input axis that is
    // neither 1 nor the output's size would be read past its end, so it is
    // refused here rather than trusted.
    for (int i = 0; i < rank; ++i) {
        if (srcShape[i] != 1 && srcShape[i] != dstShape[i]) return false;
    }
    if (elemSize != 1 && elemSize != 2 && elemSize != 4 && elemSize != 8) return false;
    if (rank == 0) { // one element to one element
        MoveBytes(out.Data(), in.Data(), static_cast<size_t>(elemSize));
        return true;
    }

    FlattenExpandShapes(dstShape, srcShape);
    TensorStride<ResourceKindBuffer> dstStrides;
    TensorStride<ResourceKindBuffer> srcStrides;
    if (!BroadcastStrides(dstStrides, dstShape) || !BroadcastStrides(srcStrides, srcShape)) {
        return false;
    }
    switch (elemSize) {
    case 1: return ExpandTyped<uint8_t>(out.Data(), in.Data(), dstShape, dstStrides, srcStrides);
    case 2: return ExpandTyped<uint16_t>(out.Data(), in.Data(), dstShape, dstStrides, srcStrides);
    case 4: return ExpandTyped<uint32_t>(out.Data(), in.Data(), dstShape, dstStrides, srcStrides);
    default: return ExpandTyped<uint64_t>(out.Data(), in.Data(), dstShape, dstStrides, srcStrides);
    }
}

} // namespace uref
} // namespace kova

#include "DNN/Reference/URefCnnCrop.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"

#include <climits>

namespace kova {
namespace uref {

using Offsets = SizeLimitedArray<int, int, MaxTensorDim>;

RefCnnCropParams::RefCnnCropParams(const dnn::DnnOpCropParams& op) : axis(op.axis), spatial(op.useSpatialAxes != 0) {
    offsets.Set(op.offsets.Size(), op.offsets.Data());
}

namespace {

bool AllNonNegative(const Offsets& offsets) {
    for (int v : offsets) {
        if (v < 0) return false;
    }
    return true;
}

// Walks the output in row-major order; `src` already points at the box's
// first element and each level keeps its running input offset.
template<typename T>
void CropWalk(T* dst, const T* src, const RefTensorView& o, const RefTensorView& i, int d) {
    const int n = o.dims[d];
    if (d == o.rank - 1) {
        const int step = i.strides[d];
        for (int k = 0; k < n; ++k) dst[k] = src[static_cast<int64_t>(k) * step];
        return;
    }
    for (int k = 0; k < n; ++k) {
        CropWalk(dst + static_cast<int64_t>(k) * o.strides[d], src + static_cast<int64_t>(k) * i.strides[d], o, i,
                 d + 1);
    }
}

// The spatial forms as one box copy over [outer, D, H, W, inner]: NCS has
// outer = N·C and inner = 1, NSC outer = N and inner = C, NCScB outer = N·Cb
// and inner = B. Missing spatial axes count as extent 1 with offset 0.
struct SpatialBox {
    int64_t outer = 1;
    int64_t inner = 1;
    int64_t inExt[3] = {1, 1, 1};
    int64_t outExt[3] = {1, 1, 1};
    int64_t offset[3] = {0, 0, 0};
};

// Spatial offsets: none, one for every spatial axis, or one per spatial axis
// (two only for 2-D, three only for 3-D). Negative offsets are refused: they
// would address memory before the input.
bool SpatialOffsets(const Offsets& offsets, int numSpatial, SpatialBox& box) {
    const int count = offsets.Size();
    if (count > 1 && (count != numSpatial || numSpatial < 2)) return false;
    if (!AllNonNegative(offsets)) return false;
    for (int k = 0; k < numSpatial; ++k) {
        const int64_t v = count == 0 ? 0 : (count == 1 ? offsets[0] : offsets[k]);
        box.offset[3 - numSpatial + k] = v;
    }
    return true;
}

bool CopySpatialBox(const RefTensorView& o, const RefTensorView& i, const SpatialBox& box) {
    for (int k = 0; k < 3; ++k) {
        if (box.inExt[k] < box.offset[k] + box.outExt[k]) return false;
    }
    const int64_t es = i.elemSize;
    const int64_t rowBytes = box.outExt[2] * box.inner * es;
    for (int64_t n = 0; n < box.outer; ++n) {
        for (int64_t d = 0; d < box.outExt[0]; ++d) {
            for (int64_t h = 0; h < box.outExt[1]; ++h) {
                const int64_t srcRow =
                    ((n * box.inExt[0] + d + box.offset[0]) * box.inExt[1] + h + box.offset[1]) * box.inExt[2] +
                    box.offset[2];
                const int64_t dstRow = ((n * box.outExt[0] + d) * box.outExt[1] + h) * box.outExt[2];
                MoveBytes(o.data + dstRow * box.inner * es, i.data + srcRow * box.inner * es,
                          static_cast<size_t>(rowBytes));
            }
        }
    }
    return true;
}

// A spatial crop of tensors laid out as [outer axes][1 to 3 spatial axes]
// [`trailing` inner axes], the spatial axes starting at `firstSpatial`. Every
// axis but the spatial ones must agree between input and output.
bool CropSpatial(CPUTensor& out, const CPUTensor& in, const Offsets& offsets, int firstSpatial, int trailing,
                 int maxElemSize) {
    const RefTensorView i = ViewOf(in);
    const RefTensorView o = ViewOf(out);
    if (!i.Created() || !o.Created() || i.rank != o.rank) return false;
    if (!i.validKind || i.dataKind != o.dataKind || i.elemSize == 0 || i.elemSize > maxElemSize) {
        return false;
    }
    if (!i.fullyPacked || !o.fullyPacked) return false;
    const int numSpatial = i.rank - firstSpatial - trailing;
    if (numSpatial < 1 || numSpatial > 3) return false;
    for (int d = 0; d < i.rank; ++d) {
        const bool spatial = d >= firstSpatial && d < firstSpatial + numSpatial;
        if (!spatial && i.dims[d] != o.dims[d]) return false;
    }
    SpatialBox box;
    if (!SpatialOffsets(offsets, numSpatial, box)) return false;
    box.outer = i.Prod(0, firstSpatial);
    box.inner = i.Prod(i.rank - trailing, i.rank);
    for (int k = 0; k < numSpatial; ++k) {
        box.inExt[3 - numSpatial + k] = i.dims[firstSpatial + k];
        box.outExt[3 - numSpatial + k] = o.dims[firstSpatial + k];
    }
    return CopySpatialBox(o, i, box);
}

} // namespace

bool CropImplBfr(CPUTensor& out, const CPUTensor& in, int axis, const Offsets& offsets) {
    const RefTensorView i = ViewOf(in);
    const RefTensorView o = ViewOf(out);
    if (!i.Created() || !o.Created()) return false;
    if (!i.validKind || i.dataKind != o.dataKind || i.elemSize == 0) return false;
    if (!i.fullyPacked || !o.fullyPacked || i.rank != o.rank) return false;
    const int rank = i.rank;
    if (!NormalizeAxis(axis, rank)) return false;

    const int count = offsets.Size();
    if (count >= 2 && rank != axis + count) return false;
    if (!AllNonNegative(offsets)) return false;
    int64_t start = 0;
    for (int d = 0; d < rank; ++d) {
        int64_t off = 0;
        if (d >= axis && count > 0) off = count == 1 ? offsets[0] : offsets[d - axis];
        // The box must lie inside the input.
        if (off + o.dims[d] > i.dims[d]) return false;
        start += off * i.strides[d];
    }

    switch (i.elemSize) {
    case 1:
        CropWalk(reinterpret_cast<uint8_t*>(o.data), reinterpret_cast<const uint8_t*>(i.data) + start, o, i, 0);
        return true;
    case 2:
        CropWalk(reinterpret_cast<uint16_t*>(o.data), reinterpret_cast<const uint16_t*>(i.data) + start, o, i, 0);
        return true;
    case 4:
        CropWalk(reinterpret_cast<uint32_t*>(o.data), reinterpret_cast<const uint32_t*>(i.data) + start, o, i, 0);
        return true;
    default: return false;
    }
}

bool CropSpatialImplNCS(CPUTensor& out, const CPUTensor& in, const Offsets& offsets) {
    // [N, C, spatial...]; the channel-first form moves elements of up to 4 bytes.
    return CropSpatial(out, in, offsets, 2, 0, 4);
}

bool CropSpatialImplNSC(CPUTensor& out, const CPUTensor& in, const Offsets& offsets) {
    // [N, spatial..., C]
    return CropSpatial(out, in, offsets, 1, 1, INT_MAX);
}

bool CropSpatialImplNCScB(CPUTensor& out, const CPUTensor& in, const Offsets& offsets) {
    // [N, Cb, spatial..., B]
    return CropSpatial(out, in, offsets, 2, 1, INT_MAX);
}

template<int L>
bool RefCnnCrop<L>::Create(const Params& params) {
    // The any-layout form crops from an axis on; the layout forms crop the
    // spatial axes. An operator goes to exactly one of them.
    if (params.spatial != (L != 0)) return false;
    if (!AllNonNegative(params.offsets)) return false;
    mParams = params;
    return true;
}

template<int L>
bool RefCnnCrop<L>::Execute(CPUTensor& out, const CPUTensor& in) const {
    if constexpr (L == 1) {
        return CropSpatialImplNCS(out, in, mParams.offsets);
    } else if constexpr (L == 2) {
        return CropSpatialImplNSC(out, in, mParams.offsets);
    } else if constexpr (L == 7) {
        return CropSpatialImplNCScB(out, in, mParams.offsets);
    } else {
        return CropImplBfr(out, in, mParams.axis, mParams.offsets);
    }
}

template class RefCnnCrop<0>;
template class RefCnnCrop<1>;
template class RefCnnCrop<2>;
template class RefCnnCrop<7>;

} // namespace uref
} // namespace kova

#include "DNN/Reference/Impl/General/CropResize.h"

#include <cmath>

namespace kova {
namespace uref {

namespace {

// Position j of an axis in single precision: start + j·step as one fused
// multiply-add, step = ((d - c)·last) / (out - 1); a single output samples
// the box centre, its two products in double and rounded once.
template<typename Record>
void FillPositions(Record* records, int inSize, int outSize, float c, float d, void (*fill)(Record&, float, float)) {
    const float last = static_cast<float>(inSize - 1);
    if (outSize >= 2) {
        const float step = ((d - c) * last) / static_cast<float>(outSize - 1);
        const float start = last * c;
        for (int j = 0; j < outSize; ++j) fill(records[j], std::fma(step, static_cast<float>(j), start), last);
    } else if (outSize == 1) {
        const float sum = c + d;
        fill(records[0], static_cast<float>(static_cast<double>(last) * (0.5 * static_cast<double>(sum))), last);
    }
}

// Inside exactly when 0 <= p <= last; a NaN position (from a NaN box
// coordinate) is outside, never turned into an index.
inline bool Inside(float p, float last) {
    return p >= 0.0f && p <= last;
}

} // namespace

void CropAndNearestResizeHelper::FillCachedCoords(CachedCoord* coords, int inSize, int outSize, float c, float d) {
    FillPositions<CachedCoord>(coords, inSize, outSize, c, d, [](CachedCoord& r, float p, float last) {
        if (Inside(p, last)) {
            r = {static_cast<int>(std::round(p)), false};
        } else {
            r = {0, true};
        }
    });
}

void CropAndBilinearResizeHelper::FillCachedCoords(CachedCoord* coords, int inSize, int outSize, float c, float d) {
    FillPositions<CachedCoord>(coords, inSize, outSize, c, d, [](CachedCoord& r, float p, float last) {
        if (Inside(p, last)) {
            const float lower = std::floor(p);
            r = {static_cast<int>(lower), static_cast<int>(std::ceil(p)), p - lower, false};
        } else {
            r = {0, 0, 0.0f, true};
        }
    });
}

bool RefCnnCropAndResizeParams::Validate(CPUTensor& out, const CPUTensor& images, const CPUTensor& boxes,
                                         const CPUTensor& boxIndices) {
    if (!AllCreated({&boxes, &boxIndices})) return false;
    if (boxes.DataKind() != StorageDataKindFloat32 || boxes.Rank() != 2) return false;
    if (boxIndices.DataKind() != StorageDataKindInt32 || boxIndices.Rank() != 1) return false;
    if (!AllFullyPacked({&boxes, &boxIndices})) return false;
    if (boxes.Shape()[0] != boxIndices.Shape()[0] || boxes.Shape()[1] != 4) return false;
    if (!AllCreated({&images, &out}) || out.DataKind() != images.DataKind()) return false;
    if (!AllFullyPacked({&images, &out})) return false;
    return out.Rank() >= 4 && out.Shape()[0] == boxes.Shape()[0];
}

template class RefCnnCropAndResize<1, float>;
template class RefCnnCropAndResize<2, float>;
template class RefCnnCropAndResize<7, float>;

} // namespace uref
} // namespace kova

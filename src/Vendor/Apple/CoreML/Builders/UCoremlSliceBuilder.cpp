/*
 * Copies per-axis begins, ends, masks and strides into a static slice layer, one entry per axis of
 * the first input.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlSliceBuilder.h"

#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

bool CoremlSliceBuilder::SetParams(const CoremlSliceParams& params) {
    const int rank = CoremlFirstInputRank(mpLayer);
    if (rank < 0) return false;
    // Every list is compared against this one size; for example, a rank-3 input needs five lists
    // of three entries each.
    const size_t r = static_cast<size_t>(rank);
    if (params.beginIds.size() != r || params.beginMasks.size() != r || params.endIds.size() != r ||
        params.endMasks.size() != r || params.strides.size() != r) {
        return false;
    }
    CoreML::Specification::SliceStaticLayerParams* slice = mpLayer->mutable_slicestatic();
    for (size_t i = 0; i < r; ++i) {
        slice->add_beginids(params.beginIds[i]);
        // Masks are held as bytes, and any nonzero byte counts as set; for example, 2 is written
        // as true.
        slice->add_beginmasks(params.beginMasks[i] != 0);
        slice->add_endids(params.endIds[i]);
        slice->add_endmasks(params.endMasks[i] != 0);
        slice->add_strides(params.strides[i]);
    }
    return true;
}

} // namespace ucml
} // namespace kova

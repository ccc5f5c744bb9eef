/*
 * Turns a layer into CoreML's arg-max or arg-min over one axis. Both branches set the same two
 * fields, and removeDim is the inverse of keepDims.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlArgMaxMinBuilder.h"

namespace kova {
namespace ucml {

bool CoremlArgMaxMinBuilder::SetParams(const CoremlArgMaxMinParams& params) {
    // A set selectLastIndex is refused before any layer message is made.
    if (mpLayer == nullptr || params.selectLastIndex) return false;
    if (mpLayer->input_size() != 1 || mpLayer->inputtensor_size() != 1) return false;
    if (params.isMax) {
        CoreML::Specification::ArgMaxLayerParams* argMax = mpLayer->mutable_argmax();
        argMax->set_axis(params.axis);
        argMax->set_removedim(!params.keepDims);
    } else {
        CoreML::Specification::ArgMinLayerParams* argMin = mpLayer->mutable_argmin();
        argMin->set_axis(params.axis);
        argMin->set_removedim(!params.keepDims);
    }
    return true;
}

} // namespace ucml
} // namespace kova

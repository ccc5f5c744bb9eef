/*
 * Turns a one-input layer into a reorganise layer. The block size comes from the params, mode 0
 * picks depth-to-space, and any other mode picks pixel shuffle.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlDepthToSpaceBuilder.h"

#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlDepthToSpaceBuilder::SetParams(const CoremlDepthToSpaceParams& params) {
    if (CoremlLayerInputCount(mpLayer) != 1) return false;
    cml::ReorganizeDataLayerParams* reorganize = mpLayer->mutable_reorganizedata();
    // The reorganise field is already set on the layer when a block size of 1 or less fails here.
    if (params.blockSize <= 1) return false;
    reorganize->set_blocksize(static_cast<uint64_t>(params.blockSize));
    reorganize->set_mode(params.mode != 0 ? cml::ReorganizeDataLayerParams_ReorganizationType_PIXEL_SHUFFLE
                                          : cml::ReorganizeDataLayerParams_ReorganizationType_DEPTH_TO_SPACE);
    return true;
}

} // namespace ucml
} // namespace kova

/*
 * Makes a reorganise-data layer in space-to-depth mode from a block size, for a layer with one
 * input.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlSpaceToDepthBuilder.h"

#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlSpaceToDepthBuilder::SetParams(int blockSize) {
    if (CoremlLayerInputCount(mpLayer) != 1) return false;
    cml::ReorganizeDataLayerParams* reorganize = mpLayer->mutable_reorganizedata();
    // Only block sizes of 2 and up are accepted. For example, a block size of 2 turns each 2x2
    // pixel block into four channels.
    if (blockSize <= 1) return false;
    reorganize->set_blocksize(static_cast<uint64_t>(blockSize));
    reorganize->set_mode(cml::ReorganizeDataLayerParams_ReorganizationType_SPACE_TO_DEPTH);
    return true;
}

} // namespace ucml
} // namespace kova

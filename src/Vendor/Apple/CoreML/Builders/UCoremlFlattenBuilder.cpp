/*
 * Maps a flatten operator onto CoreML's flatten-to-2D layer, refusing any form that layer cannot
 * express, and writes only the start axis.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlFlattenBuilder.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace ucml {

bool CoremlFlattenBuilder::SetParams(int axis, int endAxis) {
    // The rank check below reads the single output tensor of the output layer, so a layer with
    // zero or several output tensors is refused first.
    if (mpLayer == nullptr || mpOutputLayer == nullptr || mpOutputLayer->outputtensor_size() != 1) return false;
    CoreML::Specification::FlattenTo2DLayerParams* flatten = mpLayer->mutable_flattento2d();
    if (endAxis != -1) {
        KV_LOGE << "[CoreML] Flatten endAxis != -1 is NOT supported by CoreML";
        return false;
    }
    if (mpOutputLayer->outputtensor(0).rank() != 2) {
        KV_LOGE << "[CoreML] Flatten to dim != 2 is NOT supported by CoreML";
        return false;
    }
    flatten->set_axis(axis);
    return true;
}

} // namespace ucml
} // namespace kova

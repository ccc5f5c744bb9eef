/*
 * Sets the layer's clip field with the two bounds, written as given without ordering them.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlClipBuilder.h"

namespace kova {
namespace ucml {

bool CoremlClipBuilder::SetParams(float minValue, float maxValue) {
    if (mpLayer == nullptr) return false;
    CoreML::Specification::ClipLayerParams* params = mpLayer->mutable_clip();
    params->set_minval(minValue);
    params->set_maxval(maxValue);
    return true;
}

} // namespace ucml
} // namespace kova

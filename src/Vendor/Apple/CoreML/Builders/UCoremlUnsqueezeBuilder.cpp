/*
 * Fills an expand-dims layer with the listed axes. Unlike squeeze there is no all-axes form, so a
 * call without axes is refused.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlUnsqueezeBuilder.h"

namespace kova {
namespace ucml {

bool CoremlUnsqueezeBuilder::SetParams(const int* axes, int count) {
    if (mpLayer == nullptr || axes == nullptr || count <= 0) return false;
    CoreML::Specification::ExpandDimsLayerParams* expand = mpLayer->mutable_expanddims();
    for (int i = 0; i < count; ++i) expand->add_axes(axes[i]);
    return true;
}

} // namespace ucml
} // namespace kova

/*
 * Makes the layer an expand-dims layer and appends count axes as given. Null axes or a count of 0
 * add nothing to the axes list.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlExpandDimBuilder.h"

namespace kova {
namespace ucml {

bool CoremlExpandDimBuilder::SetParams(const int* axes, int count) {
    if (mpLayer == nullptr) return false;
    CoreML::Specification::ExpandDimsLayerParams* expand = mpLayer->mutable_expanddims();
    for (int i = 0; axes != nullptr && i < count; ++i) expand->add_axes(axes[i]);
    return true;
}

} // namespace ucml
} // namespace kova

/*
 * Turns the builder's layer into a getShape layer, which takes no parameters.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlShapeBuilder.h"

namespace kova {
namespace ucml {

bool CoremlShapeBuilder::SetParams() {
    if (mpLayer == nullptr) return false;
    mpLayer->mutable_getshape();
    return true;
}

} // namespace ucml
} // namespace kova

/*
 * Makes the layer an N-d concatenation, with the axis written as given.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlConcatBuilder.h"

namespace kova {
namespace ucml {

bool CoremlConcatBuilder::SetParams(int axis) {
    if (mpLayer == nullptr) return false;
    mpLayer->mutable_concatnd()->set_axis(axis);
    return true;
}

} // namespace ucml
} // namespace kova

/*
 * Turns the builder's layer into a broadcasting where layer, which takes no parameters.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlWhereBuilder.h"

namespace kova {
namespace ucml {

bool CoremlWhereBuilder::SetParams() {
    if (mpLayer == nullptr) return false;
    mpLayer->mutable_wherebroadcastable();
    return true;
}

} // namespace ucml
} // namespace kova

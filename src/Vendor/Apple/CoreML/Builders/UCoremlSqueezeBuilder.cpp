/*
 * Fills a squeeze layer. Given axes are listed and squeezeAll is cleared; a null array or a count
 * of 0 or less sets squeezeAll instead.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlSqueezeBuilder.h"

namespace kova {
namespace ucml {

bool CoremlSqueezeBuilder::SetParams(const int* axes, int count) {
    if (mpLayer == nullptr) return false;
    CoreML::Specification::SqueezeLayerParams* squeeze = mpLayer->mutable_squeeze();
    if (axes == nullptr || count <= 0) {
        squeeze->set_squeezeall(true);
        return true;
    }
    for (int i = 0; i < count; ++i) squeeze->add_axes(axes[i]);
    squeeze->set_squeezeall(false);
    return true;
}

} // namespace ucml
} // namespace kova

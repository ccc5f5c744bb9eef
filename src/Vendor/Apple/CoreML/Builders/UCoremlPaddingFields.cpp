/*
 * Sets the padding messages that layer builders pass in: a fixed asymmetry mode for SAME, and two
 * EdgeSizes, height then width, for explicit paddings.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlPaddingFields.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

void SetSamePadding(cml::SamePadding* same) {
    same->set_asymmetrymode(cml::SamePadding_SamePaddingMode_BOTTOM_RIGHT_HEAVY);
}

void SetValidPadding(cml::ValidPadding* valid, int heightBegin, int heightEnd, int widthBegin, int widthEnd) {
    cml::BorderAmounts* amounts = valid->mutable_paddingamounts();
    // Clearing first means a second call leaves exactly two EdgeSizes rather than four.
    amounts->clear_borderamounts();
    cml::BorderAmounts_EdgeSizes* height = amounts->add_borderamounts();
    height->set_startedgesize(static_cast<uint64_t>(heightBegin));
    height->set_endedgesize(static_cast<uint64_t>(heightEnd));
    cml::BorderAmounts_EdgeSizes* width = amounts->add_borderamounts();
    width->set_startedgesize(static_cast<uint64_t>(widthBegin));
    width->set_endedgesize(static_cast<uint64_t>(widthEnd));
}

} // namespace ucml
} // namespace kova

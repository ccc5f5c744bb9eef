#pragma once

// The padding messages the convolution and pooling layers share.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// SAME padding with the larger half after (BOTTOM_RIGHT_HEAVY), as the
// graph splits an odd total.
void SetSamePadding(CoreML::Specification::SamePadding* same);
// Explicit paddings: the EdgeSizes {height begin, height end} and {width
// begin, width end}, replacing any held. Callers pass sizes of 0 or more.
void SetValidPadding(CoreML::Specification::ValidPadding* valid, int heightBegin, int heightEnd, int widthBegin,
                     int widthEnd);

} // namespace ucml
} // namespace kova

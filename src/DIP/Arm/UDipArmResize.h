#pragma once

// The image library's resize on the ARM image primitives, and its resize
// kinds in their terms.

#include "DIP/UDipImage.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace udip {
namespace arm {

// The two enumerations number the kinds the other way round: bilinear 0 -> 1,
// nearest 1 -> 0. Any other value is a broken invariant.
uarm::EArmDIPSampleKind ToArmDIPResizeKind(EResizeKind kind);

// Resizes `src` into the size of `dst` with the NEON bilinear resize on
// `threads` threads: 8-bit images of 1 to 4 channels, float images of one.
// False, with nothing written, for a kind other than bilinear (nearest has no
// primitive), a missing image, different channel counts, a float image of
// more than one channel, a width or height below 1, a stride shorter than a
// row, or a thread count below 1. Pixels keep their element order.
template<typename T>
bool Resize(ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads);

} // namespace arm
} // namespace udip
} // namespace kova

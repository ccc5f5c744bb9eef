#pragma once

// Bilinear resizing of interleaved images, pixel centres aligned (a source
// coordinate is (x + 0.5) * src / dst - 0.5, clamped to the image). 8-bit
// images are interpolated in fixed point with 11-bit weights, float images
// with fused multiply-adds.

#include "DIP/UDipImage.h"

namespace kova {
namespace udip {

// Resizes `src` into the size of `dst`. False for a kind other than
// bilinear, a missing image, different channel counts, or a size below one
// pixel. Pixels keep their element order (formats are not compared).
// `threads` is accepted for the interface's sake; the work runs on the
// calling thread.
template<typename T>
bool Resize(ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads);

} // namespace udip
} // namespace kova

#pragma once

// Bilinear resizing of interleaved images, pixel centres aligned (a source
// coordinate is (x + 0.5) * src / dst - 0.5, clamped to the image). 8-bit
// images are interpolated in fixed point with 11-bit weights, float images
// with fused multiply-adds. 8-bit images of any format and gray float images
// run on the NEON resize with `threads` threads; colour float images run on
// the calling thread.

#include "DIP/UDipImage.h"

namespace kova {
namespace udip {

// Resizes `src` into the size of `dst`. False, with nothing written, for a
// kind other than bilinear, a missing image, different channel counts, a
// size below one pixel or a thread count below 1. Pixels keep their element
// order (formats are not compared).
template<typename T>
bool Resize(ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads);

} // namespace udip
} // namespace kova

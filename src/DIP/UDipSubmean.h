#pragma once

// Normalising images into float model inputs: each value times a
// per-channel factor, minus a per-channel offset (one fused multiply-add).
// The first list holds the factors (null: all 1), the second the offsets
// (null: all 0). For colour images the lists are given in the destination
// format's channel order; colours are reordered from the source's order and
// a source alpha is dropped.

#include "DIP/UDipImage.h"

namespace kova {
namespace udip {

// False, with nothing written, for a missing image, different widths or
// heights, a width or height below 1, a colour source into a destination
// that is not RGB or BGR, or a thread count below 1. A gray source writes
// the first `width` values of each destination row. Rows run on the NEON
// conversions with `threads` threads.
template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* scale, const float* mean, int threads);

// n x c planes of h x w values, plane p of the destination from plane p of
// the source with factor scale[p % c] and offset mean[p % c]. True without
// writing for n below 1; false for null buffers or h or w below 1.
template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* scale, const float* mean,
                 int threads);

} // namespace udip
} // namespace kova

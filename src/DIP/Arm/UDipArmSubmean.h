#pragma once

// The image library's normalisation on the ARM conversion primitives: each
// value times a per-channel factor minus a per-channel offset, one fused
// multiply-add, rows spread over `threads` threads.

#include "DIP/UDipImage.h"

namespace kova {
namespace udip {
namespace arm {

// Colour sources (RGB, BGR, RGBA, BGRA) into an RGB or BGR float image: the
// lists hold three values in the destination's channel order (null: factors
// 1, offsets 0); colours are reordered and alpha is dropped. Gray sources
// write value x factor - offset into the first `width` values of each
// destination row. False, with nothing written, for a missing image,
// different widths or heights, a width or height below 1, a colour source
// into a gray, RGBA or BGRA destination, a source of no known format, a
// stride whose bytes do not fit in int, or a thread count below 1.
template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* scale, const float* mean, int threads);

// n x c planes of h x w values, plane (i, p) of the destination from plane
// (i, p) of the source with factor scale[p] and offset mean[p] (or none).
// True without writing for n below 1; false for null buffers, h or w below 1,
// or the first failing plane (earlier planes keep their values).
template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* scale, const float* mean,
                 int threads);

} // namespace arm
} // namespace udip
} // namespace kova

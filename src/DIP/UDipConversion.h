#pragma once

// Interleaved (NHWC) and planar (NCHW) pixel orders, and the chain that
// turns an 8-bit camera or bitmap image into a model's planar float input.

#include "DIP/UDipImage.h"
#include "DIP/UDipResize.h"

namespace kova {
namespace udip {

// n images of h x w x c into c planes of h x w each, on the NEON matrix
// transpose. False, with nothing written, for null or overlapping buffers, a
// size below 1, or a thread count below 1.
template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int threads);
// The reverse.
template<typename T>
bool NCHWToNHWC(T* dst, const T* src, int n, int c, int h, int w, int threads);

// Resizes `src` to the width and height of `dst`, makes it planar and
// normalises it (see Submean: factors first, offsets second, given per
// channel in the source's order) into dst's pixels as a dense c x h x w
// array. False for a batch other than 1, channel counts that differ, or a
// failing step; dst is untouched unless the last step runs.
template<typename TDst, typename TSrc>
bool Resize_NHWCToNCHW_Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, int n, EResizeKind kind,
                               const float* scale, const float* mean, int threads);

} // namespace udip
} // namespace kova

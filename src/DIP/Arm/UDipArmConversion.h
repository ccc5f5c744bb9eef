#pragma once

// Interleaved (NHWC) and planar (NCHW) pixel orders on the ARM matrix
// transpose: each image's (h x w) x c matrix is transposed into c x (h x w),
// or back.

namespace kova {
namespace udip {
namespace arm {

// False, with nothing written, for a null or overlapping buffer, n, h, w or
// c below 1, more than 2^31 - 1 elements, or a thread count below 1.
template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int threads);
// NHWCToNCHW with (n, c, 1, h x w) in the places of (n, h, w, c).
template<typename T>
bool NCHWToNHWC(T* dst, const T* src, int n, int c, int h, int w, int threads);

} // namespace arm
} // namespace udip
} // namespace kova

#pragma once

// The half-arithmetic output pass of a contiguous layer-norm row
// (LayerNorm_fp16.cpp: built for the FP16 extension, called only by a layer
// norm created with CPUFeatureFP16). The moments stay fp32: a half sum of
// squares overflows at 65504 (768 values of 9.3 already), after which every
// output would be 0. The mean and 1/sqrt(var + eps) are rounded to half once
// and the outputs are formed in eight half lanes.

#include <cstdint>

namespace kova {
namespace uarm {
namespace fp16 {

// y = (x - mean) * rstd, or with scale and bias (both or neither)
// bias + rstd * ((x - mean) * scale) for the first 8 * floor(N / 8) values
// and bias + (scale * rstd) * (x - mean) for the rest; N half values (bits).
void LayerNormRowOutputHalf(const uint16_t* x, uint16_t* y, int N, float mean, float rstd, const uint16_t* scale,
                            const uint16_t* bias);

} // namespace fp16
} // namespace uarm
} // namespace kova

#pragma once

// Affine int8 arithmetic used wherever the engine converts between float and
// int8 outside the optimised kernels: x ~ (q - zeroPoint) * scale, per tensor
// or per channel (data seen as [outer][channels][inner], channel c using
// scales[c] and zeroPoints[c]).
//
// Every function exists for fp32 and the native half type. Quantising rounds
// to nearest, ties to even (the rounding mode is set for the call and
// restored). A scale whose magnitude is not above 2^-149 (zero, the smallest
// subnormal, NaN) logs "Quantize scale: <s> is too small" and fails; per
// channel it is checked just before that channel's block, so earlier blocks
// are already written. Null pointers or a zero count fail silently; negative
// counts process nothing. Destination and source may be the same buffer.

#include <cstdint>

#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

using DnnHalf = kova::KvFloat::NativeFloat16;

bool QuantizePerTensor(int8_t* dst, const float* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax);
bool QuantizePerTensor(int8_t* dst, const DnnHalf* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax);

bool DequantizePerTensor(float* dst, const int8_t* src, int count, float scale, int8_t zeroPoint);
bool DequantizePerTensor(DnnHalf* dst, const int8_t* src, int count, float scale, int8_t zeroPoint);

bool FakeQuantizePerTensor(float* dst, const float* src, int count, float scale, int8_t zeroPoint, int qmin, int qmax);
bool FakeQuantizePerTensor(DnnHalf* dst, const DnnHalf* src, int count, float scale, int8_t zeroPoint, int qmin,
                           int qmax);

// Derives one scale and zero point from the data range (which always
// includes 0; NaNs are ignored). The scale is floored at 2^-23.
bool ComputeScalesAndZeroPointsPerTensor(const float* data, int count, float* scale, int8_t* zeroPoint, int qmin,
                                         int qmax);
bool ComputeScalesAndZeroPointsPerTensor(const DnnHalf* data, int count, float* scale, int8_t* zeroPoint, int qmin,
                                         int qmax);

bool QuantizePerChannel(int8_t* dst, const float* src, int outer, int channels, int inner, const float* scales,
                        const int8_t* zeroPoints, int qmin, int qmax);
bool QuantizePerChannel(int8_t* dst, const DnnHalf* src, int outer, int channels, int inner, const float* scales,
                        const int8_t* zeroPoints, int qmin, int qmax);

bool DequantizePerChannel(float* dst, const int8_t* src, int outer, int channels, int inner, const float* scales,
                          const int8_t* zeroPoints);
bool DequantizePerChannel(DnnHalf* dst, const int8_t* src, int outer, int channels, int inner, const float* scales,
                          const int8_t* zeroPoints);

bool FakeQuantizePerChannel(float* dst, const float* src, int outer, int channels, int inner, const float* scales,
                            const int8_t* zeroPoints, int qmin, int qmax);
bool FakeQuantizePerChannel(DnnHalf* dst, const DnnHalf* src, int outer, int channels, int inner, const float* scales,
                            const int8_t* zeroPoints, int qmin, int qmax);

bool ComputeScalesAndZeroPointsPerChannel(const float* data, int outer, int channels, int inner, float* scales,
                                          int8_t* zeroPoints, int qmin, int qmax);
bool ComputeScalesAndZeroPointsPerChannel(const DnnHalf* data, int outer, int channels, int inner, float* scales,
                                          int8_t* zeroPoints, int qmin, int qmax);

} // namespace dnn
} // namespace kova

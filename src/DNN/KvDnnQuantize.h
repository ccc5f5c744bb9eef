#pragma once

// The quantisation record of tensor parameters, and (through
// KvDnnQuantizeFunctions.h) the quantise/dequantise arithmetic.

#include <cstdint>

#include "DNN/KvDnnParamsValidator.h"
#include "DNN/KvDnnQuantRange.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "Foundation/KvStorage.h"

namespace kova {
namespace dnn {

struct DnnQuantParams {
    DnnQuantRange range{};
    int axis = 0;                  // per-channel axis, -8 <= axis < 8, negative from the end
    int numScaleAndZeroPoints = 0; // n: 0 none, 1 per tensor, >= 2 per channel
    CPUStorage scales;             // n floats at the storage's offset
    CPUStorage zeroPoints;         // n int8 at the storage's offset

    // The range, the axis, then the storage sizes against n (a negative n
    // fails silently, 0 passes).
    bool Validate() const;
    // True without a zero-point block or with n < 1; else all n are 0.
    bool AssertAllZeroPointsAreZeros() const;
    // Same n and, for n >= 1, equal scales (as floats: -0 == +0, NaN never
    // equal) and equal zero points.
    bool AssertSameScalesAndZeroPointsAs(const DnnQuantParams& other) const;
    // Fills the existing scales and zero points from fp16 or fp32 data seen
    // as [outer][channels][inner]; n must equal `channels` and the data must
    // hold outer * channels * inner elements (checked in 64-bit).
    bool ComputeScalesAndZeroPoints(const CPUStorage& data, int dataKind, int outer, int channels, int inner);

    // The first scale / zero point, null without storage.
    const float* ScalesData() const { return static_cast<const float*>(scales.Data()); }
    const int8_t* ZeroPointsData() const { return static_cast<const int8_t*>(zeroPoints.Data()); }
    float* ScalesData() { return static_cast<float*>(scales.Data()); }
    int8_t* ZeroPointsData() { return static_cast<int8_t*>(zeroPoints.Data()); }
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnQuantParams);

} // namespace dnn
} // namespace kova

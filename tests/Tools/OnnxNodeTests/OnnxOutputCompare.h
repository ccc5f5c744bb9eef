#pragma once

// Comparison of a model output with the node test's expected tensor, as
// ONNX's own backend tests compare: floats (fp16, fp32, fp64, taken as
// double) within |actual - expected| <= atol + rtol * |expected|, NaN equal
// to NaN and infinities equal only to themselves; every other data kind
// exactly.

#include <cstdint>
#include <string>

#include "Foundation/KvTensor.h"

namespace kova {
namespace test {

constexpr double kNodeTestRtol = 1e-3;
constexpr double kNodeTestAtol = 1e-7;

struct OutputDiff {
    std::string what;       // "" when the tensors match, else what differs
    int64_t mismatches = 0; // elements outside the tolerance (0 when kinds or shapes differ)
};

OutputDiff CompareOutput(const CPUTensor& actual, const CPUTensor& expected, double rtol = kNodeTestRtol,
                         double atol = kNodeTestAtol);

} // namespace test
} // namespace kova

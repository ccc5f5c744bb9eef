#pragma once

// Whether a graph rewrite kept what the model computes: the graph before and
// the graph after run on the CPU reference kernels with the same random
// inputs, and every model output must agree.
//
//   dnn::DnnModel before = g.Model();
//   ASSERT_TRUE(manager.Run(g.Model()));
//   EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace test {

// One fp32 tensor per model input of `model`, shaped as the input operand
// is stored, with values uniform in [-1, 1) drawn from `seed`.
std::vector<CPUTensor> RandomInputsFor(const dnn::DnnModel& model, uint32_t seed);

// Runs `before` and `after` (RunOnReference) on RandomInputsFor(before,
// seed) and compares their outputs in order: the same count, shapes and
// data kinds, and values within `tolerance` of the outputs of `before`.
::testing::AssertionResult RewriteKeepsOutputs(const dnn::DnnModel& before, const dnn::DnnModel& after,
                                               const Tolerance& tolerance, uint32_t seed = 7);

} // namespace test
} // namespace kova

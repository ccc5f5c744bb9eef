#pragma once

// Whether a graph rewrite kept what the model computes: the graph before and
// the graph after run on the CPU reference kernels with the same inputs.
// RewriteKeepsOutputs compares two graphs on random inputs, every output
// within one tolerance; RunAroundRewrite rewrites a graph between its two
// runs and hands both outputs back, for checks of the caller's own.
//
//   dnn::DnnModel before = g.Model();
//   ASSERT_TRUE(manager.Run(g.Model()));
//   EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));
//
//   std::vector<CPUTensor> before, after;
//   ASSERT_TRUE(RunAroundRewrite(g.Model(), inputs, RunMyRewrite, before, after));

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

// Settles `model`'s kinds and shapes (ComputeShapes), runs it on `inputs`
// (`before`), applies `rewrite` to it in place, checks that the rewritten
// graph is linked, settles it again and runs it on the same inputs
// (`after`). `model` keeps the rewritten graph.
::testing::AssertionResult RunAroundRewrite(dnn::DnnModel& model, const std::vector<CPUTensor>& inputs,
                                            const std::function<bool(dnn::DnnModel&)>& rewrite,
                                            std::vector<CPUTensor>& before, std::vector<CPUTensor>& after);

} // namespace test
} // namespace kova

#pragma once

// What Gru and Lstm share: the recurrent output shapes and the per-step
// activation costs.

#include <cstdint>

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class DnnWorkspace;

// Checks X (rank 3: T, B, I) and writes output 0 (T, D, B, H) and the state
// outputs (D, B, H). Logs "<name> op empty input"; a rank other than 3 fails
// silently. T, B and I are returned for the costs.
bool CalcRecurrentShapes(const char* name, const DnnOperator& op, int hiddenSize, int direction,
                         DnnWorkspace& workspace, int& T, int& B, int& I);

// The activation cost of one direction's steps on (T, 1, B, x).
void AccumRecurrentActivation(OpStats& stats, const DnnOpActivationParams& act, int T, int B, int64_t x);

} // namespace dnn
} // namespace kova

#pragma once

// What the pooling kinds share: operand counts, per-element costs and the
// windowed shape rule of Pooling1D and Pooling2D.

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class DnnWorkspace;

// Exactly one input and one output, else "<Kind> op #inputs != 1" or
// "<Kind> op #outputs != 1".
bool CheckPoolingOperandCounts(const DnnOperator& op);
// Cost of one pooled element: Avg one addition, Max one comparison.
const OpStats& PoolingStats(int poolingKind);
// The output shape and costs of Pooling1D (spatialCount 1) or Pooling2D (2).
bool CalcShapeForPooling(const DnnOperator& op, int spatialCount, OpStats& stats, bool accumulate,
                         DnnWorkspace& workspace);

} // namespace dnn
} // namespace kova

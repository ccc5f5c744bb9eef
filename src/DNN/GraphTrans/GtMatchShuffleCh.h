#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Replaces each Reshape [n, g, c/g, h, w] -> Permute [0, 2, 1, 3, 4] ->
// Reshape [n, c, h, w] of an [n, c, h, w] tensor by one NCHW ShuffleChannel
// with g groups (the Permute rewritten in place, both Reshapes and the two
// tensors between them removed, indices renumbered). Needs a linked graph.
// True also when nothing matched; false for a broken graph.
bool MatchShuffleCh(DnnModel& model);

} // namespace dnn
} // namespace kova

#pragma once

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Cleans up the conversions InsertReLayout leaves, until nothing changes:
// merges duplicate conversions of one tensor (not those writing a model
// output), cancels a conversion undone by its consumer (ReLayout pairs, or a
// Permute against a layout-only ReLayout between logical layouts), fuses a
// layout change with a neighbouring quantisation or dequantisation, and moves
// an operator fenced by matching conversions on all inputs and outputs into
// the layout outside them when `support` accepts it there. A conversion left
// with no reader that is no model output is dropped. False only for a broken
// graph (not created, bad index, failed relink).
bool MergeReLayout(DnnModel& model, const IFnIsSupportOperator& support);

} // namespace dnn
} // namespace kova

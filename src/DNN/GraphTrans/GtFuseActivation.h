#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Folds each Activation into the operator producing its only input when that
// operator can carry a fused activation, has no fused activation yet, and the
// tensor between them feeds nothing else and is no model output. The fused
// operator is named "<producer>_(+)_<activation>" and writes the
// Activation's outputs; the tensor between them is removed and the
// read-write indices renumbered. Needs a linked graph with producers listed
// before their consumers, and computed data kinds. True also when nothing
// was fused (the model is then untouched); false for a broken graph.
bool FuseActivation(DnnModel& model);

} // namespace dnn
} // namespace kova

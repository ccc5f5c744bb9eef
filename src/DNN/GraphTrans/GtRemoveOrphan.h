#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Drops the read-only operands no operator names as a weight (the leftovers
// of folding and removal) and renumbers the weight lists; the kept operands
// share their data with the old list. Read-write operands and links are not
// touched. False, model unchanged, for a weight index outside the list.
bool RemoveOrphanROOperands(DnnModel& model);

} // namespace dnn
} // namespace kova

#pragma once

// The shared last step of the structural graph transforms: a transform flags
// operators and read-write operands while it walks the graph, then builds the
// new operator list, drops the flagged operands (renumbering and relinking)
// and swaps the result into the model only when that succeeded.

#include <cstdint>
#include <set>
#include <vector>

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// The model output operand indices, for membership tests while matching.
std::set<int> ModelOutputSet(const DnnModel& model);

// The operators whose byte in `removed` is clear, in list order.
std::vector<DnnOperator> KeptOperators(const std::vector<DnnOperator>& operators, const std::vector<uint8_t>& removed);

// Makes `newOperators` and `readWrite` (the model's own list or a working
// copy of it) the model's lists: drops the read-write operands flagged 1 in
// `rwFlags`, renumbers every read-write index of the operators and of the
// model input and output lists, and relinks. The operator, operand and model
// input and output lists change only when all of that succeeded (the
// read-only consumer sets are re-derived either way); the linker logs its
// own errors.
bool RemoveFlaggedAndSwap(DnnModel& model, std::vector<DnnOperator>& newOperators, std::vector<int>& rwFlags,
                          std::vector<DnnReadWriteOperand>& readWrite);

} // namespace dnn
} // namespace kova

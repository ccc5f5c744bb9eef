#pragma once

// What the gather kinds share: the data tensor is input 0; the indices are
// input 1 when computed at run time, else the only weight.

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class DnnWorkspace;

// The operand counts of a gather kind named `name` with the record's
// `useDynamicIndices`. With `log`, the first unmet count is reported as
// "<name> op #inputs != N", "<name> op #weights != 1" or "<name> op #outputs != 1".
bool CheckGatherOperandCounts(const char* name, const DnnOperator& op, int useDynamicIndices, bool log);

// The tensor parameters of the indices (read-write input 1 or read-only
// weight 0). The counts must have been checked.
const DnnTensorParams& GatherIndicesParams(const DnnOperator& op, int useDynamicIndices, const DnnWorkspace& workspace);

} // namespace dnn
} // namespace kova

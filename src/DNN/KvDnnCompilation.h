#pragma once

// Compilation records shared with the graph layer. For now only the operand
// view that operator visitors and kernels receive.

#include <vector>

#include "DNN/KvDnnOperand.h"

namespace kova {
namespace dnn {

// A view of a model's operands: read-write operands (first) and read-only
// operands (second). Index faults are broken invariants: model validation
// and linking guarantee valid operator indices before anyone reads here.
struct DnnOperandsRef {
    std::vector<DnnReadWriteOperand>& first;
    std::vector<DnnReadOnlyOperand>& second;

    DnnOperandsRef(std::vector<DnnReadWriteOperand>& readWrite, std::vector<DnnReadOnlyOperand>& readOnly)
        : first(readWrite), second(readOnly) {}

    bool IsRWOperandIndexValid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < first.size(); }
    bool IsROOperandIndexValid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < second.size(); }

    // Checked access ("IsRWOperandIndexValid(idx)" / "IsROOperandIndexValid(idx)").
    DnnReadWriteOperand& RWOperand(int idx) const;
    DnnReadOnlyOperand& ROOperand(int idx) const;
};

} // namespace dnn
} // namespace kova

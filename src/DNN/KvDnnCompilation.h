#pragma once

// Compilation records shared with the graph layer: the operand view that
// operator visitors and kernels receive and the layout requirements a
// compilation is given.

#include <map>
#include <vector>

#include "DNN/KvDnnLayout.h"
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

class DnnOperator;

// The physical placements a caller wants: of the model inputs and outputs,
// of float and of s8 operators, with per-kind overrides. Initialize turns them
// into one placement per operator (defined with the model's layout passes).
struct DnnLayoutRequirements {
    DnnPhyscLayout ioLayout;
    std::vector<DnnPhyscLayout> opLayouts;     // one per operator once initialised
    DnnPhyscLayout floatOpLayout;              // operators whose data kind is not s8
    DnnPhyscLayout int8OpLayout;               // operators of data kind s8
    std::map<int, DnnPhyscLayout> kindLayouts; // EOperatorKind -> placement, overriding both
    bool initialized = false;

    DnnLayoutRequirements() = default;
    DnnLayoutRequirements(const DnnPhyscLayout& io, const DnnPhyscLayout& floatOp, const DnnPhyscLayout& int8Op,
                          const std::map<int, DnnPhyscLayout>& kinds)
        : ioLayout(io), floatOpLayout(floatOp), int8OpLayout(int8Op), kindLayouts(kinds) {}

    // Fills opLayouts, adapting a required layout kind to the rank of the
    // operator's own layout. Already initialised: true only when the
    // operator count still matches (otherwise the flag is cleared).
    bool Initialize(const std::vector<DnnOperator>& operators);
};

} // namespace dnn
} // namespace kova

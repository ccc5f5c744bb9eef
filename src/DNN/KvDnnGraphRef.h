#pragma once

// A view of a model's five containers (operators, model inputs and outputs,
// read-only and read-write operands) through which graph algorithms check
// indices, link producers and consumers, and edit operands. A transform can
// build replacement containers, link them through a view, and swap them in
// only when linking succeeds. The view owns nothing and must not outlive the
// containers.

#include <set>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class DnnGraphRef {
public:
    DnnGraphRef(std::vector<DnnOperator>& operators, std::vector<int>& inputs, std::vector<int>& outputs,
                std::vector<DnnReadOnlyOperand>& readOnlyOperands, std::vector<DnnReadWriteOperand>& readWriteOperands)
        : mOperators(operators), mInputs(inputs), mOutputs(outputs), mReadOnlyOperands(readOnlyOperands),
          mReadWriteOperands(readWriteOperands) {}

    // Index checks: false with an ERROR line ("Illegal operator index: <i>",
    // "Illegal readOnlyOperand index: <i>", "Illegal readWriteOperand index: <i>").
    bool IsOperatorIndexValid(int index) const;
    bool IsROOperandIndexValid(int index) const;
    bool IsRWOperandIndexValid(int index) const;

    // False when the operator is invalid, a container is empty, a weight
    // index is invalid or a weight carries quantisation parameters.
    bool AreAllROOperandsNoQuantParamsForOperator(int operatorIndex) const;
    // Adds the producers of the operator's inputs (-1 for a model input).
    void GetPrecedesForOp(int operatorIndex, std::set<int>& precedes) const;
    // Adds the consumers of the operator's outputs.
    void GetSucceedsForOp(int operatorIndex, std::set<int>& succeeds) const;

    // Derives every operand's producer and consumers from the operator lists;
    // with `rebuildIO` the model input and output lists are rebuilt from the
    // graph. Index faults and two producers of one operand fail with an
    // ERROR line; unused operands and the like only log WARNING lines.
    bool Link(bool rebuildIO);
    // Derives every read-only operand's consumers.
    bool LinkForReadOnlyOperands();

    // Every consumer of read-write operand a reads b instead; a is replaced
    // by b in the model input and output lists. Producers are not touched.
    bool ReplaceRWOperand(int a, int b);
    // Deletes the read-write operands flagged 1 and renumbers every reference.
    // `flags` becomes the old-to-new index map (-1 for a removed operand).
    bool RemoveRWOperand(std::vector<int>& flags);
    // Maps each entry of `list` through `map`; an entry outside the map or
    // mapping to -1 logs "<kindName> operand: <entry> is not mappable".
    static bool MapOperandIndices(std::vector<int>& list, const std::vector<int>& map, const char* kindName);

    // Exchanges the contents of the five containers with `other`'s; a
    // container both views share stays as it is.
    void Swap(DnnGraphRef& other);

    std::vector<DnnOperator>& Operators() const { return mOperators; }
    std::vector<int>& Inputs() const { return mInputs; }
    std::vector<int>& Outputs() const { return mOutputs; }
    std::vector<DnnReadOnlyOperand>& ReadOnlyOperands() const { return mReadOnlyOperands; }
    std::vector<DnnReadWriteOperand>& ReadWriteOperands() const { return mReadWriteOperands; }

private:
    // The model lists must name operands that exist before anything reads
    // through them.
    bool CheckModelIOIndices() const;

    std::vector<DnnOperator>& mOperators;
    std::vector<int>& mInputs;
    std::vector<int>& mOutputs;
    std::vector<DnnReadOnlyOperand>& mReadOnlyOperands;
    std::vector<DnnReadWriteOperand>& mReadWriteOperands;
};

} // namespace dnn
} // namespace kova

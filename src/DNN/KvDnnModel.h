#pragma once

// The engine's model graph: operators over read-only and read-write operands,
// the model's input and output operands with their physical layouts, and the
// accumulated cost counters. Everything that handles a model works on this
// structure; compilation copies it and transforms the copy.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnParamsValidator.h"
#include "DNN/KvDnnUtilities.h"
#include "Foundation/KvTuning.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
class SequentialOutputStream;
} // namespace KvStream

namespace dnn {

struct DnnModelHeader {
    // "KOVA" in memory and file order (first byte 'K').
    static constexpr uint32_t kMagic = 0x41564F4Bu;
    static constexpr uint32_t kVersion = 26;

    uint32_t magic = kMagic;
    uint32_t version = kVersion;
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnModelHeader);

class DnnModel {
public:
    // Tuning tables keyed by a 64-bit device-model hash.
    using TuningTableMap = std::map<uint64_t, KvTuning::TuningTable>;

    DnnModelHeader header;
    std::string name;
    std::vector<DnnOperator> operators;
    std::vector<int> inputs;  // read-write operand indices of the model inputs
    std::vector<int> outputs; // read-write operand indices of the model outputs
    DnnPhyscLayouts::List inLayouts;  // empty, one for all inputs, or one per input
    DnnPhyscLayouts::List outLayouts; // the same for the outputs
    std::vector<DnnReadOnlyOperand> readOnlyOperands;
    std::vector<DnnReadWriteOperand> readWriteOperands;
    TuningTableMap tuningTablesForCuda;
    TuningTableMap tuningTablesForOcl;
    TuningTableMap tuningTablesForRci;
    TuningTableMap tuningTablesForMtl; // the only map the engine reads and writes
    OpStats opStats; // sum of the operators' counters of the last shape calculation

    DnnModel() = default;

    // Current header, empty name, no operators, model lists or operands
    // (layout lists, tuning tables and cost counters are kept).
    void Reset();
    // Empties the four tuning-table maps.
    void ClearTuningTables();

    // Append a copy (sharing the data block); -1 when the model already holds
    // 2^31 operands of that kind.
    int AddOperand(const DnnReadOnlyOperand& operand);
    int AddOperand(const DnnReadWriteOperand& operand);
    // Validates the operator (its message is logged) and, for a Custom
    // operator, requires an object whose type ID matches customOpTypeID (-1
    // without a message otherwise). Operand indices are checked when linking.
    int AddOperator(const DnnOperator& op);
    // Replaces both lists; nothing is checked.
    bool SetInputsAndOutputs(const std::vector<int>& inputIndices, const std::vector<int>& outputIndices);

    bool IsCreated() const;
    bool IsOperatorIndexValid(int i) const;
    bool IsROOperandIndexValid(int i) const;
    bool IsRWOperandIndexValid(int i) const;

    // The model check, then every record of the model with its validator.
    bool Validate() const;

    // Relinks producers and consumers (with `rebuildIO`, the input and output
    // lists too), then validates; logs "Invalid model" when only validation fails.
    bool Link(bool rebuildIO);

    // Frees the values of read-only operands no consumer needs any more.
    void ReleaseReadOnlyOperandData();

    // A graph view over this model's containers.
    DnnGraphRef GraphRef();

    // .kova files (KvDnnModelIO). LoadBin reads the model in place (after a
    // failure the model is unusable: Reset it) and, with `link`, links it.
    // SaveBin validates first and writes nothing for an invalid model.
    bool LoadBin(const char* path, bool link);
    bool LoadBin(KvStream::SequentialInputStream& stream, bool link);
    bool SaveBin(const char* path) const;
    bool SaveBin(KvStream::SequentialOutputStream& stream) const;
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnModel);

} // namespace dnn
} // namespace kova

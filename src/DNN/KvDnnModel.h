#pragma once

// The engine's model graph: operators over read-only and read-write operands,
// the model's input and output operands with their physical layouts, and the
// accumulated cost counters. Everything that handles a model works on this
// structure; compilation copies it and transforms the copy.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnParamsValidator.h"
#include "DNN/KvDnnUtilities.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTuning.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
class SequentialOutputStream;
} // namespace KvStream
namespace rci {
struct RciDeviceModel;
} // namespace rci

namespace dnn {

struct DnnModelReadRefusal;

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
    std::vector<int> inputs;          // read-write operand indices of the model inputs
    std::vector<int> outputs;         // read-write operand indices of the model outputs
    DnnPhyscLayouts::List inLayouts;  // empty, one for all inputs, or one per input
    DnnPhyscLayouts::List outLayouts; // the same for the outputs
    std::vector<DnnReadOnlyOperand> readOnlyOperands;
    std::vector<DnnReadWriteOperand> readWriteOperands;
    TuningTableMap tuningTablesForCuda;
    TuningTableMap tuningTablesForOcl;
    TuningTableMap tuningTablesForRci;
    TuningTableMap tuningTablesForMtl; // the only map the engine reads and writes
    OpStats opStats;                   // sum of the operators' counters of the last shape calculation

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
    // A refusal (a file that cannot be opened or read, memory not had while
    // reading or linking) leaves one ERROR line naming its cause; the
    // reader's first refusal also goes to `refusal` when given.
    bool LoadBin(const char* path, bool link, DnnModelReadRefusal* refusal = nullptr);
    bool LoadBin(KvStream::SequentialInputStream& stream, bool link, DnnModelReadRefusal* refusal = nullptr);
    bool SaveBin(const char* path) const;
    bool SaveBin(KvStream::SequentialOutputStream& stream) const;

    // --- execution order ------------------------------------------------------
    // True when the operators, in index order, only read operands that a
    // model input or an earlier operator wrote, every operand is written at
    // most once (never a model input) and every model output gets written.
    // An operand index outside the operands fails with an ERROR line.
    bool IsTopologicallySorted() const;
    // The producer of read-write operand i (-1: none, as for a model input);
    // -2 for an index out of range, an empty model, or a stored producer that
    // names no operator (logged).
    int OperatorThatProducesOperand(int i) const;
    // Visits the operators of `order` (all, in index order, when empty);
    // false at the first invalid entry or refused visit.
    bool OrderedVisit(DnnModelVisitor& visitor, const std::vector<int>& order) const;
    // Depth-first post-order from the model outputs through the producers,
    // inputs followed in list order. Operators no output depends on are not
    // visited; a cycle or a bad index gives false. Iterative: deep graphs do
    // not exhaust the call stack.
    bool DFSVisit(DnnModelVisitor& visitor) const;
    // The cheap index order when the operators are already sorted, else (or
    // with `forceDepthFirst`) the depth-first order.
    bool FillExecutionOrder(std::vector<int>& order, bool forceDepthFirst) const;

    // --- data kinds and shapes ---------------------------------------------------
    // Settles "fp*" (any float) on the model inputs and in the produced kind
    // of Cast, Const and ConstOfShape operators; input operands' physical data
    // kinds follow their data kinds.
    bool ReplaceAnyFloatForInputsAndOpParams(EStorageDataKind kind);
    // Propagates data kinds through the operators of `order` (all operators
    // in index order when empty), "fp*" replaced by `anyFloat`.
    bool CalculateDataKind(const std::vector<int>& order, EStorageDataKind anyFloat);
    // Computes every read-write operand's logical shape from the given input
    // tensors (keyed by model-input position; inputs without one keep their
    // stored shape) and, with `wantStats`, each operator's cost counters and
    // their sum in `opStats`. Operators that take a shape from operand values
    // (non-zero shapeCalcMode in `order`) need a run of the whole model on
    // `device`: the model is compiled shape-only on the reference fp32
    // channel-first kernels (registered into the device's registry), run
    // once, and only the shapes are written back. That run computes values
    // only where they decide a shape; other tensors get no memory. The
    // device's implementation must be set.
    bool CalculateShape(const std::vector<int>& order, DnnDevice<DnnDeviceKindCPU>& device, bool wantStats,
                        const std::map<int, CPUTensor>& inputTensors);
    // The shapes a linked model stores against its operators: every model
    // input's dimensions are at least 1, and every operator whose output
    // shapes follow from its inputs' shapes and its parameters (shape mode 0)
    // stores, for its outputs, exactly what its own shape inference gives
    // from its stored inputs; an output stored without a shape (rank 0, where
    // the operator gives it a rank) takes the inferred one. Runs size tensors
    // by that inference, so a file whose stored shapes disagree would compile
    // and plan for shapes its runs never see. A refusal is one ERROR line
    // naming the input or operator and the shapes.
    bool CheckStoredShapes();
    // The compilation's form of that walk, once the layouts are chosen: every
    // such operator's outputs take the shapes its inference gives (where it
    // refuses, the stored ones stay), so that kernels are compiled and memory
    // planned for the shapes runs will use.
    bool AdoptInferredShapes();

private:
    bool CalculateShapeByRunning(DnnDevice<DnnDeviceKindCPU>& device, bool wantStats,
                                 const std::map<int, CPUTensor>& inputTensors);
    // The walk of CheckStoredShapes (`checking`) and AdoptInferredShapes.
    bool SettleShapes(bool checking);

public:
    // --- layouts, tuning tables, weights, names ---------------------------------
    // inLayouts/outLayouts from the layouts the consumers of each input and
    // the producer of each output use; lists of equal entries collapse to one.
    bool DeducePhyscLayoutsForModelInputOutputs();
    // Model inputs and the outputs of the operators of `order` take the layout
    // and device kinds of their layout lists (physical data kinds are kept).
    bool DeducePhyscLayoutsForReadWriteOperands(const std::vector<int>& order);
    // Metal tables only (device kind 8): the table of the device model's
    // architecture whose major version is the smallest not below the
    // device's; an emptied `out` when there is none.
    bool LoadTuningTableTo(KvTuning::TuningTable& out, int deviceKind, const rci::RciDeviceModel& device) const;
    bool SaveTuningTableFrom(const KvTuning::TuningTable& table, int deviceKind, const rci::RciDeviceModel& device);
    // Fake-quantises fp32 weights marked quantised.
    bool ApplyFakeQuantizeOnReadOnlyOperands();
    // Dequantises to fp32 the s8 weights whose only consumer is not an s8 operator.
    bool ApplyDequantizeOnReadOnlyOperands();
    // name -> position for the read-write operands listed in `indices` (all
    // operands, name -> index, when empty); unnamed ones under the decimal
    // position; a repeated name keeps the last position.
    bool BuildIndirectIndexMap(std::map<std::string, int>& out, const std::vector<int>& indices) const;
    // Every byte of a name that is not an ASCII letter, digit or '_' becomes
    // '_'; empty names become "RW_<i>", "RO_<i>" and "Op_<i>".
    void NormalizeNameStrings();
    // Bit k of low (k < 64) or of high (k - 64) for each operator kind k used;
    // ReLayout always counts as used.
    void CountSelectedOperators(uint64_t& low, uint64_t& high) const;

    // A GraphViz DOT drawing of the whole graph (KvDnnModelIO).
    bool SaveDOTLang(std::ostream& os) const;
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnModel);

namespace impl {

// Model walker: each visited operator computes its outputs' data kinds.
// Operand indices are checked before the operator sees them, so a model that
// was never validated fails with an ERROR line instead of a fatal check.
class DataKindCalculator : public DnnModelVisitor {
public:
    DataKindCalculator(DnnOperandsRef operands, std::vector<DnnOperator>& operators, EStorageDataKind anyFloat)
        : mOperands(operands), mOperators(operators), mAnyFloat(anyFloat) {}
    bool VisitOperator(int operatorIndex) override;

private:
    DnnOperandsRef mOperands;
    std::vector<DnnOperator>& mOperators;
    EStorageDataKind mAnyFloat;
};

// Model walker: each visited operator computes its outputs' shapes in the
// workspace (and its counters in the workspace's slot when wanted).
class StaticShapeCalculator : public DnnModelVisitor {
public:
    StaticShapeCalculator(DnnWorkspace& workspace, const std::vector<DnnOperator>& operators, bool wantStats)
        : mWorkspace(workspace), mOperators(operators), mWantStats(wantStats) {}
    bool VisitOperator(int operatorIndex) override;

private:
    DnnWorkspace& mWorkspace;
    const std::vector<DnnOperator>& mOperators;
    bool mWantStats;
};

} // namespace impl

} // namespace dnn
} // namespace kova

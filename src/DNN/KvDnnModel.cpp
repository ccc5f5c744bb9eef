/*
 * Holds the model's operations: validating its records and index lists, adding operands and
 * operators, finding an execution order, computing data kinds and shapes, deducing physical
 * layouts, and managing per-device tuning tables, weight quantization and names. Shapes come from
 * one of two paths. When an operator needs operand values, the model is compiled and run on the
 * CPU with shape kernels. Otherwise each operator's shape rule runs over a workspace built from
 * the operands. Both paths visit operators in an execution order, the stored order when it is
 * already topological or a depth-first order from the model outputs, and then copy the computed
 * shapes back into the model's operands. Most members check indices themselves, because a model
 * built in memory or loaded without linking may not have been validated.
 */
#include "DNN/KvDnnModel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "DNN/DnnOpParamsValidators.h"
#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/RCI/KvRciDeviceModel.h"

namespace kova {
namespace dnn {

namespace {

// Lists are capped at INT_MAX entries so that every index into them fits an int.
constexpr size_t kMaxCount = static_cast<size_t>(INT_MAX);

template<typename Container>
bool InRange(int index, const Container& c) {
    // A negative index fails before the cast to size_t, which would otherwise turn it into a huge
    // value.
    return index >= 0 && static_cast<size_t>(index) < c.size();
}

bool Fail(const char* message) {
    KV_LOGE << message;
    return false;
}

template<typename T>
bool Check(const T& record) {
    return DnnParamsValidator<T>::Validate(record);
}

template<typename Record>
bool CheckFused(const Record& record) {
    // For parameter records that embed a fused activation: the record itself and its activation
    // must both pass.
    return Check(record) && Check(record.activation);
}

// The parameter records of one operator, by kind: the kind's record, then
// its embedded activation and filter records.
bool ValidateOperatorParams(const DnnOperator& op) {
    const DnnOperatorParams& p = op.params;
    // Kinds that fall to the default at the end pass without any check.
    switch (op.kind) {
    case OperatorKindActivation: return Check(p.ActivationParams);
    case OperatorKindConv1D: return CheckFused(p.Conv1DParams) && Check(p.Conv1DParams.filter1DParams);
    case OperatorKindConv1DTranspose:
        return CheckFused(p.Conv1DTransposeParams) && Check(p.Conv1DTransposeParams.filter1DParams);
    case OperatorKindPooling1D: return CheckFused(p.Pooling1DParams) && Check(p.Pooling1DParams.filter1DParams);
    case OperatorKindConv2D: return CheckFused(p.Conv2DParams) && Check(p.Conv2DParams.filter2DParams);
    case OperatorKindConv2DTranspose:
        return CheckFused(p.Conv2DTransposeParams) && Check(p.Conv2DTransposeParams.filter2DParams);
    case OperatorKindPooling2D: return CheckFused(p.Pooling2DParams) && Check(p.Pooling2DParams.filter2DParams);
    case OperatorKindConv3D: return CheckFused(p.Conv3DParams) && Check(p.Conv3DParams.filter3DParams);
    case OperatorKindConv3DTranspose:
        return CheckFused(p.Conv3DTransposeParams) && Check(p.Conv3DTransposeParams.filter3DParams);
    case OperatorKindPooling3D: return CheckFused(p.Pooling3DParams) && Check(p.Pooling3DParams.filter3DParams);
    case OperatorKindCrop: return CheckFused(p.CropParams);
    case OperatorKindElementWise: return CheckFused(p.ElementWiseParams);
    case OperatorKindFullyConnected: return CheckFused(p.FullyConnectedParams);
    case OperatorKindGlobalPooling: return CheckFused(p.GlobalPoolingParams);
    case OperatorKindMatMul: return CheckFused(p.MatMulParams);
    case OperatorKindGru:
        if (!Check(p.GruParams)) return false;
        // Each activation in the recurrent operator's list is checked on its own; the first
        // failure stops the walk.
        for (const DnnOpActivationParams& a : p.GruParams.activations) {
            if (!Check(a)) return false;
        }
        return true;
    case OperatorKindLstm:
        if (!Check(p.LstmParams)) return false;
        for (const DnnOpActivationParams& a : p.LstmParams.activations) {
            if (!Check(a)) return false;
        }
        return true;
    case OperatorKindRnn:
        return Check(p.RnnParams) && Check(p.RnnParams.forwardActivation) && Check(p.RnnParams.backwardActivation);
    // Kinds whose records are accepted whole, or that have none.
    case OperatorKindExpand:
    case OperatorKindRange:
    case OperatorKindTile:
    case OperatorKindWhere:
    case OperatorKindCumSum: return true;
// Expands to one case per kind, for example KOVA_DNN_OWN_RECORD(Gather) becomes "case
// OperatorKindGather: return Check(p.GatherParams);".
#define KOVA_DNN_OWN_RECORD(name)                                                                                      \
    case OperatorKind##name: return Check(p.name##Params);
        KOVA_DNN_OWN_RECORD(ArgMaxMin)
        KOVA_DNN_OWN_RECORD(BatchNorm)
        KOVA_DNN_OWN_RECORD(Bias)
        KOVA_DNN_OWN_RECORD(Binary)
        KOVA_DNN_OWN_RECORD(Cast)
        KOVA_DNN_OWN_RECORD(Concat) KOVA_DNN_OWN_RECORD(Const) KOVA_DNN_OWN_RECORD(ConstOfShape)
            KOVA_DNN_OWN_RECORD(CropAndResize) KOVA_DNN_OWN_RECORD(Dropout) KOVA_DNN_OWN_RECORD(FakeQuantize)
                KOVA_DNN_OWN_RECORD(Flatten) KOVA_DNN_OWN_RECORD(Gather) KOVA_DNN_OWN_RECORD(GatherND)
                    KOVA_DNN_OWN_RECORD(Gemm) KOVA_DNN_OWN_RECORD(GroupNorm) KOVA_DNN_OWN_RECORD(InstanceNorm)
                        KOVA_DNN_OWN_RECORD(LayerNorm) KOVA_DNN_OWN_RECORD(LpNorm) KOVA_DNN_OWN_RECORD(Lrn)
                            KOVA_DNN_OWN_RECORD(Normalize) KOVA_DNN_OWN_RECORD(Pad) KOVA_DNN_OWN_RECORD(Permute)
                                KOVA_DNN_OWN_RECORD(Reduce) KOVA_DNN_OWN_RECORD(ReLayout) KOVA_DNN_OWN_RECORD(Reshape)
                                    KOVA_DNN_OWN_RECORD(Resize2D) KOVA_DNN_OWN_RECORD(Scale)
                                        KOVA_DNN_OWN_RECORD(ScatterND) KOVA_DNN_OWN_RECORD(Shape)
                                            KOVA_DNN_OWN_RECORD(ShuffleChannel) KOVA_DNN_OWN_RECORD(Split)
                                                KOVA_DNN_OWN_RECORD(Slice) KOVA_DNN_OWN_RECORD(Softmax)
                                                    KOVA_DNN_OWN_RECORD(Squeeze) KOVA_DNN_OWN_RECORD(Unary)
                                                        KOVA_DNN_OWN_RECORD(Unsqueeze) KOVA_DNN_OWN_RECORD(Custom)
                                                            KOVA_DNN_OWN_RECORD(DepthToSpace)
                                                                KOVA_DNN_OWN_RECORD(SpaceToDepth)
                                                                    KOVA_DNN_OWN_RECORD(GatherElements)
                                                                        KOVA_DNN_OWN_RECORD(ScatterElements)
#undef KOVA_DNN_OWN_RECORD
                                                                            default : return true;
    }
}

bool ValidateLayouts(const DnnPhyscLayouts::List& list) {
    // An empty list passes.
    for (const DnnPhyscLayout& l : list) {
        if (!Check(l)) return false;
    }
    return true;
}

// Readers find an operand's layout with DnnPhyscLayouts::LayoutAtIndex, for
// which a list of two or more entries must cover every operand.
bool ValidateOperatorLayoutCounts(const DnnOperator& op) {
    // Zero or one entry is always allowed. With 3 inputs, a list of 2 layouts fails and a list of
    // 3 passes.
    if (op.inLayouts.size() >= 2 && op.inLayouts.size() != op.inputs.size()) {
        return Fail("Illegal parameter: Number of operator input PhyscLayouts MUST BE 0 or 1 or #inputs");
    }
    if (op.outLayouts.size() >= 2 && op.outLayouts.size() != op.outputs.size()) {
        return Fail("Illegal parameter: Number of operator output PhyscLayouts MUST BE 0 or 1 or #outputs");
    }
    return true;
}

bool ValidateTensor(const DnnTensorParams& t) {
    return Check(t) && Check(t.quantParams);
}

// Walks every record of the model in field order with its validator.
bool ValidateRecords(const DnnModel& model) {
    // The records are checked in order, and the first record that fails stops the walk; each
    // validator logs its own message.
    if (!Check(model.header)) return false;
    for (const DnnOperator& op : model.operators) {
        if (!Check(op) || !ValidateLayouts(op.inLayouts) || !ValidateLayouts(op.outLayouts) || !Check(op.physcLayout) ||
            !ValidateOperatorLayoutCounts(op) || !ValidateOperatorParams(op)) {
            return false;
        }
    }
    if (!ValidateLayouts(model.inLayouts) || !ValidateLayouts(model.outLayouts)) return false;
    for (const DnnReadWriteOperand& operand : model.readWriteOperands) {
        if (!ValidateTensor(operand.tensorParams)) return false;
    }
    for (const DnnReadOnlyOperand& operand : model.readOnlyOperands) {
        // The data size check keeps every later reader inside the block.
        if (!ValidateTensor(operand.tensorParams) || !Check(operand)) return false;
    }
    return true;
}

} // namespace

// Both the magic value and the format version must match exactly; there is no range of accepted
// versions.
bool DnnParamsValidator<DnnModelHeader>::Validate(const DnnModelHeader& header) {
    if (header.magic != DnnModelHeader::kMagic) return Fail("Illegal parameter: Incorrect model file header");
    if (header.version != DnnModelHeader::kVersion) return Fail("Illegal parameter: Incorrect model format version");
    return true;
}

// Checks only counts and indices. The records themselves are checked by ValidateRecords, and
// Validate runs both.
bool DnnParamsValidator<DnnModel>::Validate(const DnnModel& m) {
    if (m.operators.empty()) return Fail("Illegal parameter: Number of operators should >= 1");
    if (m.operators.size() > kMaxCount) return Fail("Illegal parameter: Model has too many operators");
    if (m.inputs.empty()) return Fail("Illegal parameter: Number of model inputs should >= 1");
    if (m.inputs.size() > kMaxCount) return Fail("Illegal parameter: Model has too many inputs");
    if (m.outputs.empty()) return Fail("Illegal parameter: Number of model outputs should >= 1");
    if (m.outputs.size() > kMaxCount) return Fail("Illegal parameter: Model has too many outputs");
    if (m.inLayouts.size() >= 2 && m.inLayouts.size() != m.inputs.size()) {
        return Fail("Illegal parameter: Number of model input PhyscLayouts MUST BE 0 or 1 or #inputs");
    }
    if (m.outLayouts.size() >= 2 && m.outLayouts.size() != m.outputs.size()) {
        return Fail("Illegal parameter: Number of model output PhyscLayouts MUST BE 0 or 1 or #outputs");
    }
    if (m.readOnlyOperands.size() > kMaxCount) return Fail("Illegal parameter: Model has too many read-only operands");
    if (m.readWriteOperands.empty()) return Fail("Illegal parameter: Number of model read-write operands should >= 1");
    if (m.readWriteOperands.size() > kMaxCount) {
        return Fail("Illegal parameter: Model has too many read-write operands");
    }
    // Every index that an operator names must point into the matching operand list: weights into
    // the read-only operands, inputs and outputs into the read-write operands.
    for (const DnnOperator& op : m.operators) {
        for (int w : op.weights) {
            if (!InRange(w, m.readOnlyOperands)) return Fail("Illegal parameter: Weight index out of range");
        }
        for (int in : op.inputs) {
            if (!InRange(in, m.readWriteOperands)) return Fail("Illegal parameter: Input index out of range");
        }
        for (int out : op.outputs) {
            if (!InRange(out, m.readWriteOperands)) return Fail("Illegal parameter: Output index out of range");
        }
    }
    // The model's own lists are indices into the read-write operands as well;
    // an entry out of range would be read by linking and by every user.
    for (int in : m.inputs) {
        if (!InRange(in, m.readWriteOperands)) return Fail("Illegal parameter: Model input index out of range");
    }
    for (int out : m.outputs) {
        if (!InRange(out, m.readWriteOperands)) return Fail("Illegal parameter: Model output index out of range");
    }
    return true;
}

// Clears the header, name, operators, input and output lists and operands. The model's layout
// lists, tuning tables and statistics are not touched here.
void DnnModel::Reset() {
    header = DnnModelHeader();
    name.clear();
    operators.clear();
    inputs.clear();
    outputs.clear();
    readOnlyOperands.clear();
    readWriteOperands.clear();
}

void DnnModel::ClearTuningTables() {
    tuningTablesForCuda.clear();
    tuningTablesForOcl.clear();
    tuningTablesForRci.clear();
    tuningTablesForMtl.clear();
}

int DnnModel::AddOperand(const DnnReadOnlyOperand& operand) {
    // Only a list that already holds more than INT_MAX entries is refused, so the index returned,
    // at most INT_MAX, always fits an int.
    if (readOnlyOperands.size() >= kMaxCount + 1) return -1;
    readOnlyOperands.push_back(operand);
    return static_cast<int>(readOnlyOperands.size() - 1);
}

int DnnModel::AddOperand(const DnnReadWriteOperand& operand) {
    if (readWriteOperands.size() >= kMaxCount + 1) return -1;
    readWriteOperands.push_back(operand);
    return static_cast<int>(readWriteOperands.size() - 1);
}

int DnnModel::AddOperator(const DnnOperator& op) {
    // Only the operator's own record is validated here; its parameters and index lists are checked
    // later by Validate.
    if (!DnnParamsValidator<DnnOperator>::Validate(op)) return -1;
    if (op.kind == OperatorKindCustom &&
        (!op.customOp || op.customOp->GetTypeID() != op.params.CustomParams.customOpTypeID)) {
        return -1;
    }
    if (operators.size() >= kMaxCount + 1) return -1;
    operators.push_back(op);
    return static_cast<int>(operators.size() - 1);
}

bool DnnModel::SetInputsAndOutputs(const std::vector<int>& inputIndices, const std::vector<int>& outputIndices) {
    // The address test skips self-assignment when the caller passes the model's own lists back in.
    if (&inputIndices != &inputs) inputs = inputIndices;
    if (&outputIndices != &outputs) outputs = outputIndices;
    return true;
}

bool DnnModel::IsCreated() const {
    // A shape check only: none of the four lists is empty. It is not a validation.
    return !operators.empty() && !inputs.empty() && !outputs.empty() && !readWriteOperands.empty();
}

bool DnnModel::IsOperatorIndexValid(int i) const {
    return InRange(i, operators);
}
bool DnnModel::IsROOperandIndexValid(int i) const {
    return InRange(i, readOnlyOperands);
}
bool DnnModel::IsRWOperandIndexValid(int i) const {
    return InRange(i, readWriteOperands);
}

bool DnnModel::Validate() const {
    return DnnParamsValidator<DnnModel>::Validate(*this) && ValidateRecords(*this);
}

DnnGraphRef DnnModel::GraphRef() {
    return DnnGraphRef(operators, inputs, outputs, readOnlyOperands, readWriteOperands);
}

bool DnnModel::Link(bool rebuildIO) {
    // Linking runs first, with `rebuildIO` passed through, and validation runs on the linked
    // model.
    if (!GraphRef().Link(rebuildIO)) return false;
    if (!Validate()) {
        KV_LOGE << "Invalid model";
        return false;
    }
    return true;
}

void DnnModel::ReleaseReadOnlyOperandData() {
    // Linking the read-only operands fills their consumer lists, and the loop below reads those
    // lists.
    if (operators.empty() || !GraphRef().LinkForReadOnlyOperands()) return;
    for (DnnReadOnlyOperand& operand : readOnlyOperands) {
        bool releasable = true;
        // A weight's data is destroyed unless some in-range consumer forbids it, so a weight with
        // no consumers is released as well.
        for (int c : operand.consumers) {
            if (InRange(c, operators) && !operators[c].mCanReleaseWeightsData) {
                releasable = false;
                break;
            }
        }
        if (releasable) operand.data.Destroy();
    }
}

// ---------------------------------------------------------------------------
// Execution order.

namespace {

// Every operand index an operator names must exist, and its layout lists
// must cover its operands, before a per-kind member reads through them:
// those members treat both as broken invariants, but a model built in memory
// or loaded without linking has not been through the whole validation.
bool OperatorOperandsInRange(const DnnOperator& op, int operatorIndex, size_t readWriteCount, size_t readOnlyCount) {
    if (!ValidateOperatorLayoutCounts(op)) return false;
    // The same test as InRange, but against counts, because the workspace's lists and the model's
    // lists are each passed as plain sizes.
    auto inRange = [](int idx, size_t count) { return idx >= 0 && static_cast<size_t>(idx) < count; };
    for (int idx : op.inputs) {
        if (!inRange(idx, readWriteCount)) {
            KV_LOGE << "Illegal input operand index for operator: " << operatorIndex;
            return false;
        }
    }
    for (int idx : op.outputs) {
        if (!inRange(idx, readWriteCount)) {
            KV_LOGE << "Illegal output operand index for operator: " << operatorIndex;
            return false;
        }
    }
    for (int idx : op.weights) {
        if (!inRange(idx, readOnlyCount)) {
            KV_LOGE << "Illegal weight index for operator: " << operatorIndex;
            return false;
        }
    }
    return true;
}

// Logs and returns false, so each caller can return its result directly.
bool IllegalRWOperand(int idx) {
    KV_LOGE << "Illegal readWriteOperand index: " << idx;
    return false;
}

} // namespace

// True when the stored operator order can run as it is: every operand is produced once, by a model
// input or by one operator, before any operator reads it, and every model output has been
// produced. For example, if operator 0 reads an operand that operator 1 writes, the result is
// false.
bool DnnModel::IsTopologicallySorted() const {
    if (operators.empty() || inputs.empty() || outputs.empty() || readWriteOperands.empty()) return false;
    std::vector<uint8_t> produced(readWriteOperands.size(), 0);
    // A validated model never names a missing operand; one that was loaded
    // without validation may, and must not be read outside the marks.
    for (int idx : inputs) {
        if (!InRange(idx, readWriteOperands)) return IllegalRWOperand(idx);
        // A model input that is listed twice counts as produced twice.
        if (produced[idx]) return false;
        produced[idx] = 1;
    }
    for (const DnnOperator& op : operators) {
        for (int idx : op.inputs) {
            if (!InRange(idx, readWriteOperands)) return IllegalRWOperand(idx);
            if (!produced[idx]) return false;
        }
        for (int idx : op.outputs) {
            if (!InRange(idx, readWriteOperands)) return IllegalRWOperand(idx);
            if (produced[idx]) return false;
            produced[idx] = 1;
        }
    }
    for (int idx : outputs) {
        if (!InRange(idx, readWriteOperands)) return IllegalRWOperand(idx);
        if (!produced[idx]) return false;
    }
    return true;
}

int DnnModel::OperatorThatProducesOperand(int i) const {
    // -2 means a bad index or an empty model. -1 is returned as stored, meaning the operand has no
    // producing operator.
    if (operators.empty() || readWriteOperands.empty() || !InRange(i, readWriteOperands)) return -2;
    const int producer = readWriteOperands[i].producer;
    if (producer == -1 || InRange(producer, operators)) return producer;
    KV_LOGE << "Illegal producing operator for operand: " << i;
    return -2;
}

bool DnnModel::OrderedVisit(DnnModelVisitor& visitor, const std::vector<int>& order) const {
    if (operators.empty()) return false;
    // An empty order visits every operator in stored order. In either case the first false from
    // the visitor stops the walk.
    if (order.empty()) {
        for (size_t i = 0; i < operators.size(); ++i) {
            if (!visitor.VisitOperator(static_cast<int>(i))) return false;
        }
        return true;
    }
    for (int idx : order) {
        if (!InRange(idx, operators) || !visitor.VisitOperator(idx)) return false;
    }
    return true;
}

// Visits operators in post-order from the producers of the model outputs, with an explicit stack,
// so every operator comes after the producers of its inputs and is visited at most once. Operators
// that feed no model output are never visited. If A reads B's output and B reads A's, A is pushed
// with followed[A] = 1, then B is pushed, and B's input leads back to A, whose non-zero count and
// unset done mark end the walk with false.
bool DnnModel::DFSVisit(DnnModelVisitor& visitor) const {
    if (outputs.empty() || operators.empty()) return false;
    const size_t n = operators.size();
    // followed[t]: inputs of t already followed; non-zero while t is on the
    // stack, so meeting such an operator again closes a cycle.
    std::vector<size_t> followed(n, 0);
    std::vector<uint8_t> done(n, 0);
    std::vector<int> stack;
    for (int output : outputs) {
        const int p = OperatorThatProducesOperand(output);
        // An output with no producer, such as a model input passed straight through, needs no
        // visit.
        if (p == -1) continue;
        if (!InRange(p, operators)) return false;
        if (done[p]) continue;
        if (followed[p] != 0) return false;
        stack.push_back(p);
        while (!stack.empty()) {
            const int t = stack.back();
            const std::vector<int>& tInputs = operators[t].inputs;
            if (followed[t] < tInputs.size()) {
                const int q = OperatorThatProducesOperand(tInputs[followed[t]]);
                // The count advances before the push, so when the walk comes back to t it resumes
                // at t's next input.
                ++followed[t];
                if (q == -1) continue;
                if (!InRange(q, operators)) return false;
                if (done[q]) continue;
                if (followed[q] != 0) return false;
                stack.push_back(q);
            } else {
                // The visit happens only once every input has been followed, and the done mark
                // stops any later path from pushing t again.
                if (!visitor.VisitOperator(t)) return false;
                done[t] = 1;
                stack.pop_back();
            }
        }
    }
    return true;
}

// The stored order is used only when it is already topological and depth-first order is not
// forced. Otherwise the depth-first walk fills `order`, which can then hold fewer operators than
// the model.
bool DnnModel::FillExecutionOrder(std::vector<int>& order, bool forceDepthFirst) const {
    class ExecutionOrderWriter : public DnnModelVisitor {
    public:
        explicit ExecutionOrderWriter(std::vector<int>& order) : mOrder(order) {}
        bool VisitOperator(int operatorIndex) override {
            mOrder.push_back(operatorIndex);
            return true;
        }

    private:
        std::vector<int>& mOrder;
    };

    order.clear();
    if (operators.empty()) return false;
    if (forceDepthFirst || !IsTopologicallySorted()) {
        ExecutionOrderWriter writer(order);
        return DFSVisit(writer);
    }
    order.resize(operators.size());
    for (size_t i = 0; i < operators.size(); ++i) order[i] = static_cast<int>(i);
    return true;
}

// ---------------------------------------------------------------------------
// Data kinds and shapes.

namespace impl {

bool DataKindCalculator::VisitOperator(int operatorIndex) {
    if (mOperators.empty() || !InRange(operatorIndex, mOperators)) return false;
    DnnOperator& op = mOperators[operatorIndex];
    // The index lists are checked before the operator's own rule reads through them.
    if (!OperatorOperandsInRange(op, operatorIndex, mOperands.first.size(), mOperands.second.size())) return false;
    return op.CalculateDataKind(mOperands, mAnyFloat);
}

bool StaticShapeCalculator::VisitOperator(int operatorIndex) {
    if (mOperators.empty() || !InRange(operatorIndex, mOperators)) return false;
    // The workspace was built from the same operator list, so a mismatch here is a fatal check,
    // not a false return.
    KV_CHECK(mWorkspace.IsOperatorIndexValid(operatorIndex));
    const DnnOperator& op = mOperators[operatorIndex];
    if (!OperatorOperandsInRange(op, operatorIndex, mWorkspace.ReadWriteOperands().size(),
                                 mWorkspace.ReadOnlyOperands().size())) {
        return false;
    }
    return op.CalculateShape(mWorkspace, mWorkspace.GetOpStats(operatorIndex), mWantStats);
}

} // namespace impl

// AnyFloat is replaced on the model inputs and on the target kinds of Cast, Const and
// ConstOfShape. Each input's physical data kind is then set to its tensor data kind, even when
// that kind was not AnyFloat.
bool DnnModel::ReplaceAnyFloatForInputsAndOpParams(EStorageDataKind kind) {
    if (readWriteOperands.empty()) return false;
    for (int idx : inputs) {
        if (!InRange(idx, readWriteOperands)) return false;
        DnnReadWriteOperand& operand = readWriteOperands[idx];
        if (operand.tensorParams.dataKind == StorageDataKindAnyFloat) operand.tensorParams.dataKind = kind;
        operand.physcLayout.dataKind = operand.tensorParams.dataKind;
    }
    for (DnnOperator& op : operators) {
        int* produced = nullptr;
        switch (op.kind) {
        case OperatorKindCast: produced = &op.params.CastParams.toDataKind; break;
        case OperatorKindConst: produced = &op.params.ConstParams.dstDataKind; break;
        case OperatorKindConstOfShape: produced = &op.params.ConstOfShapeParams.dataKind; break;
        default: break;
        }
        if (produced && *produced == StorageDataKindAnyFloat) *produced = kind;
    }
    return true;
}

bool DnnModel::CalculateDataKind(const std::vector<int>& order, EStorageDataKind anyFloat) {
    if (!IsCreated()) return false;
    // The calculator gets the model's own operands and operators, so the data kinds are written
    // into the model.
    impl::DataKindCalculator calculator(DnnOperandsRef(readWriteOperands, readOnlyOperands), operators, anyFloat);
    return OrderedVisit(calculator, order);
}

bool DnnModel::CalculateShape(const std::vector<int>& order, DnnDevice<DnnDeviceKindCPU>& device, bool wantStats,
                              const std::map<int, CPUTensor>& inputTensors) {
    (void)device;
    if (wantStats) opStats.Reset();
    if (!IsCreated()) return false;

    bool needsValues = false;
    for (int idx : order) {
        if (!InRange(idx, operators)) return false;
        // A non-zero shape mode on any listed operator means the shapes depend on operand values,
        // and the whole model is then run instead.
        if (operators[idx].shapeCalcMode != 0) {
            needsValues = true;
            break;
        }
    }
    if (needsValues) return CalculateShapeByRunning(device, wantStats, inputTensors);

    // Keys are positions in the model's input list, not operand indices. For example, entry 1 sets
    // the stored shape of operand inputs[1], and positions outside the list are ignored.
    for (const auto& entry : inputTensors) {
        const int position = entry.first;
        if (position < 0 || static_cast<size_t>(position) >= inputs.size()) continue;
        const int idx = inputs[position];
        if (!InRange(idx, readWriteOperands)) return false;
        const TensorShape& shape = entry.second.Shape();
        if (shape.Size() < 0 || shape.Size() > MaxTensorDim) return false;
        readWriteOperands[idx].tensorParams.logicShape = shape;
    }

    DnnWorkspace workspace;
    // The workspace is built after the given shapes are stored, so the inference starts from them.
    if (!workspace.Initialize(operators.size(), readWriteOperands, readOnlyOperands)) return false;
    impl::StaticShapeCalculator calculator(workspace, operators, wantStats);
    if (!OrderedVisit(calculator, order)) return false;

    // Each operator's statistics are copied from the workspace and summed into the model total,
    // which was reset at the start.
    if (wantStats) {
        for (size_t i = 0; i < operators.size(); ++i) {
            operators[i].opStats = workspace.GetOpStats(static_cast<int>(i));
            opStats.Accum(1, operators[i].opStats);
        }
    }
    const std::vector<DnnReadWriteOperand>& computed = workspace.ReadWriteOperands();
    // The computed list must line up with the model's operands one for one before the shapes are
    // copied back.
    if (computed.size() != readWriteOperands.size()) return false;
    for (size_t i = 0; i < computed.size(); ++i) {
        readWriteOperands[i].tensorParams.logicShape = computed[i].tensorParams.logicShape;
    }
    return true;
}

namespace {

// Holds back the calling thread's ERROR lines while it is alive, keeping the
// last one in fixed memory; the logger it replaced comes back at the end.
class HeldErrors : public KvLogging::Logger {
public:
    // The base class is built first, so mSeverity is already set when the current logger is read
    // and replaced.
    HeldErrors() : Logger(KvLogging::LogSeverityError), mpReplaced(KvLogging::GetLogger(mSeverity)) {
        KvLogging::SetLogger(mSeverity, this);
    }
    ~HeldErrors() override { KvLogging::SetLogger(mSeverity, mpReplaced); }
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;

    void Write(const char* text, bool) override {
        // Copies at most 255 characters. The last byte of mLast is never written, so the text
        // stays terminated, and a longer line is cut short. Each call overwrites the last one, so
        // only the most recent line is kept.
        std::strncpy(mLast, text, sizeof(mLast) - 1);
        // The line without its newline.
        const size_t length = std::strlen(mLast);
        if (length > 0 && mLast[length - 1] == '\n') mLast[length - 1] = '\0';
    }
    void Flush() override {}
    const char* Last() const { return mLast; }

private:
    KvLogging::Logger* mpReplaced;
    char mLast[256] = {};
};

// "operator "<name>" (<kind>)" in a refusal, "operator <index> (<kind>)"
// for an unnamed one.
std::string OperatorLabel(const DnnOperator& op, int index) {
    // For example, an unnamed operator at index 4 becomes "operator 4 (<kind name>)".
    const std::string name = op.name.empty() ? std::to_string(index) : "\"" + op.name + "\"";
    return "operator " + name + " (" + GetOperatorName(op.kind) + ")";
}

} // namespace

// The model inputs must have every dimension at least 1; a rank-0 input has no axes and passes.
// The operators' stored output shapes are then checked against inference.
bool DnnModel::CheckStoredShapes() {
    for (const int idx : inputs) {
        if (!InRange(idx, readWriteOperands)) return IllegalRWOperand(idx);
        const DnnReadWriteOperand& input = readWriteOperands[idx];
        const DnnSizeLimitedArray<int, 8>& shape = input.tensorParams.logicShape;
        for (int axis = 0; axis < shape.Size(); ++axis) {
            if (shape[axis] >= 1) continue;
            KV_LOGE << "Model file refused: input \"" << input.name << "\" has the dimension " << shape[axis]
                    << " at axis " << axis << " of its shape " << shape << " (every dimension must be at least 1)";
            return false;
        }
    }
    return SettleShapes(true);
}

bool DnnModel::AdoptInferredShapes() {
    // The same walk without refusals: every inferred output shape overwrites the stored one.
    return SettleShapes(false);
}

bool DnnModel::SettleShapes(bool checking) {
    std::vector<int> order;
    // Depth-first order is used only when the stored order is not topological, so operators that
    // feed no output may be skipped.
    if (!FillExecutionOrder(order, false)) {
        if (checking) KV_LOGE << "Model file refused: its operators have no execution order";
        return false;
    }
    // The inference runs on a copy of the operands, from the stored shapes
    // of each operator's inputs. An operator that takes its shapes from
    // operand values keeps the stored shapes of its outputs, and so does one
    // whose inference refuses while its layout is still to be chosen (the
    // compilation's layouts decide what its shapes mean).
    DnnWorkspace workspace;
    if (!workspace.Initialize(operators.size(), readWriteOperands, readOnlyOperands)) return false;
    for (const int index : order) {
        const DnnOperator& op = operators[static_cast<size_t>(index)];
        // Value-dependent operators are skipped, so their outputs keep the shapes the workspace
        // was built with.
        if (op.shapeCalcMode != 0) continue;
        if (!OperatorOperandsInRange(op, index, readWriteOperands.size(), readOnlyOperands.size())) return false;
        bool inferred = false;
        std::string cause;
        {
            // Errors from the inference are held back for this scope only; in checking mode the
            // last one becomes the cause. The scope ends before the refusal is logged, so the
            // refusal reaches the normal logger.
            HeldErrors held;
            inferred = op.CalculateShape(workspace, workspace.GetOpStats(index), false);
            if (!inferred && checking) cause = held.Last();
        }
        if (!inferred) {
            // Only an operator whose layout is already fixed is refused; one with layout kind 0
            // falls through to keep its stored shapes.
            if (checking && op.physcLayout.layoutKind != 0) {
                KV_LOGE << "Model file refused: " << OperatorLabel(op, index)
                        << " refuses the stored shapes of its inputs: " << cause;
                return false;
            }
            // The stored shapes go back into the workspace, so downstream operators infer from
            // them rather than from whatever the failed rule left behind.
            for (const int output : op.outputs) {
                workspace.RWOperand(output).tensorParams.logicShape =
                    readWriteOperands[static_cast<size_t>(output)].tensorParams.logicShape;
            }
            continue;
        }
        for (const int output : op.outputs) {
            DnnReadWriteOperand& operand = readWriteOperands[static_cast<size_t>(output)];
            DnnSizeLimitedArray<int, 8>& stored = operand.tensorParams.logicShape;
            const DnnSizeLimitedArray<int, 8>& given = workspace.RWOperand(output).tensorParams.logicShape;
            if (stored == given) continue;
            // Files written before their shapes were calculated store none.
            if (!checking || stored.Size() == 0) {
                stored = given;
                continue;
            }
            KV_LOGE << "Model file refused: " << OperatorLabel(op, index) << " gives its output \"" << operand.name
                    << "\" the shape " << given
                    << " from its parameters, but the file stores " << stored;
            return false;
        }
    }
    return true;
}

namespace {

// The tensor memory a shape-only run may hold: what the model's file and the
// caller's tensors justify. Sizes written in a file cost the file nothing, so
// a hostile one could ask for petabytes; its weights and the inputs given
// do cost their bytes. Every model gets a floor that small ones fit in.
constexpr uint64_t kShapeRunFloorBytes = uint64_t(32) << 20;
// Each byte of weights or given inputs allows 16 bytes of tensor memory. For example, 10 MiB of
// weights and a 1 MiB input allow 176 MiB, while a model of 1 MiB in total gets the 32 MiB floor.
constexpr uint64_t kShapeRunBytesPerGivenByte = 16;

uint64_t ShapeRunByteLimit(const std::vector<DnnReadOnlyOperand>& weights,
                           const std::map<int, CPUTensor>& inputTensors) {
    uint64_t given = 0;
    // Weight bytes are their stored data sizes, and input bytes are element count times element
    // size, with non-positive counts or sizes skipped.
    for (const DnnReadOnlyOperand& w : weights) given += w.data.Size();
    for (const auto& entry : inputTensors) {
        const int64_t count = entry.second.ElementCount();
        const int size = StorageDataKindInfo::GetElementSize(entry.second.DataKind());
        if (count > 0 && size > 0) given += static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
    }
    // The multiplication saturates at UINT64_MAX instead of wrapping around to a small limit.
    const uint64_t scaled =
        given > UINT64_MAX / kShapeRunBytesPerGivenByte ? UINT64_MAX : given * kShapeRunBytesPerGivenByte;
    return std::max(kShapeRunFloorBytes, scaled);
}

} // namespace

bool DnnModel::CalculateShapeByRunning(DnnDevice<DnnDeviceKindCPU>& device, bool wantStats,
                                       const std::map<int, CPUTensor>& inputTensors) {
    // Layouts and data kinds exactly as stored: no placement requirement, no
    // conversion, no graph change, fp32 on one thread. Only the operators
    // whose outputs' values decide a shape run their kernels (the heavy kinds
    // never do); every other operand gets its shape and no storage, so the
    // byte limit below weighs the shape computation alone.
    DnnLayoutRequirements requirements(DnnPhyscLayout(), DnnPhyscLayout(), DnnPhyscLayout(), {});
    DnnCompilationOptions options;
    options.computeDataKind = StorageDataKindFloat32;
    options.precisionAbove1 = true;
    options.threadCount = 1;
    options.enableCoreml = false;
    options.enableAutoLayouts = false;
    options.enableGraphOptimizations = false;
    options.quantizationMode = 0;
    options.enableMemoryPlanning = true;
    options.shapeInferenceOnly = true;

    // A model file decides whether this pass runs, so a device without a CPU
    // implementation is a refusal, not a fatal check.
    DnnDeviceImplBase<DeviceKindCPU>* impl = device.GetCpuImpl();
    if (impl == nullptr) {
        KV_LOGE << "No CPU implementation to run dynamic shape inference on";
        return false;
    }
    impl->RegisterShapeKernelsNCS();
    // The shape kernels leave the device on every path out.
    struct ShapeKernelsRegistration {
        DnnDeviceImplBase<DeviceKindCPU>* impl;
        ~ShapeKernelsRegistration() { impl->UnregisterShapeKernelsNCS(); }
    } registration{impl};

    DnnCompilation compilation(device);
    if (!compilation.Create(*this, requirements, options, KvMemory::MtWorkspaceAllocator()).IsOk()) {
        KV_LOGE << "Failed to compile model for dynamic shape inference";
        return false;
    }
    DnnExecution execution;
    if (!execution.Create(compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk()) {
        KV_LOGE << "Failed to create execution for dynamic shape inference";
        return false;
    }
    DnnWorkspace& workspace = execution.Workspace();
    // The limit is set before any input tensor is created, so the input tensors count toward it as
    // well.
    workspace.CpuWorkspace().mPoolStorageManager.mByteLimit = ShapeRunByteLimit(readOnlyOperands, inputTensors);
    const std::vector<int32_t>& modelInputs = execution.InputOperands();
    for (size_t position = 0; position < modelInputs.size(); ++position) {
        const uint64_t idx = static_cast<uint64_t>(modelInputs[position]);
        const auto given = inputTensors.find(static_cast<int>(position));
        // An input tensor that the caller gave is shared; any other input is recreated by the
        // workspace from its stored shape.
        const bool ready = given != inputTensors.end() ? workspace.ShareInputTensor(idx, given->second)
                                                       : workspace.RecreateTensor(idx, true);
        if (!ready) {
            KV_LOGE << "Model input " << position << " has no tensor for dynamic shape inference";
            return false;
        }
    }
    DnnDebugDumpHook<DnnCpuDevice> hook;
    hook.mPrefix = "DyShape";
    // The hook is disabled, so the run writes no debug dumps.
    hook.mEnabled = false;
    // Start, Submit and Wait must run in this order, and the first failure ends the pass.
    if (!execution.Start(true, hook).IsOk() || !execution.Submit() || !execution.Wait()) {
        KV_LOGE << "Failed during execution for dynamic shape inference";
        return false;
    }

    if (wantStats) {
        for (size_t i = 0; i < operators.size(); ++i) {
            operators[i].opStats = workspace.GetOpStats(static_cast<int>(i));
            opStats.Accum(1, operators[i].opStats);
        }
    }
    const std::vector<DnnReadWriteOperand>& computed = workspace.ReadWriteOperands();
    if (computed.size() != readWriteOperands.size()) return false;
    for (size_t i = 0; i < computed.size(); ++i) {
        readWriteOperands[i].tensorParams.logicShape = computed[i].tensorParams.logicShape;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Layout requirements.

bool DnnLayoutRequirements::Initialize(const std::vector<DnnOperator>& operators) {
    // Once built, the requirements are reused only for the same operator count. A different count
    // clears the flag and fails, and the next call rebuilds them.
    if (initialized) {
        if (opLayouts.size() == operators.size()) return true;
        initialized = false;
        return false;
    }
    opLayouts.resize(operators.size());
    for (size_t i = 0; i < operators.size(); ++i) {
        const DnnOperator& op = operators[i];
        const auto kindEntry = kindLayouts.find(op.kind);
        // The per-kind entry wins; otherwise int8 operators take the int8 layout and all others
        // take the float layout.
        DnnPhyscLayout required = kindEntry != kindLayouts.end()                   ? kindEntry->second
                                  : op.physcLayout.dataKind == StorageDataKindInt8 ? int8OpLayout
                                                                                   : floatOpLayout;
        // Both kinds must be non-zero. A required kind is adapted to the operator's rank, while an
        // operator with no layout yet takes the required kind as it is.
        if (op.physcLayout.layoutKind != 0 && required.layoutKind != 0) {
            ETensorLayoutKind kind = static_cast<ETensorLayoutKind>(required.layoutKind);
            if (!AdjustRequiredLayout(kind, op.physcLayout.layoutKind)) return false;
            required.layoutKind = kind;
        }
        opLayouts[i] = required;
    }
    initialized = true;
    return true;
}

// ---------------------------------------------------------------------------
// Layout deduction.

namespace {

// The layout of operand `i` by the list rule; false where a list of two or
// more entries does not reach `i` (a model that skipped validation).
bool LayoutAt(int i, const DnnPhyscLayouts::List& list, DnnPhyscLayout& out) {
    // Lists of zero or one entry answer any index, so only longer lists are checked.
    if (list.size() >= 2 && !InRange(i, list)) return false;
    out = DnnPhyscLayouts::LayoutAtIndex(i, list);
    return true;
}

// Returns the first position only, so an operand that an operator reads twice maps to its first
// slot.
int FirstPosition(const std::vector<int>& list, int value) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == value) return static_cast<int>(i);
    }
    return -1;
}

// A list of two or more equal entries says no more than one entry.
void CollapseEqualLayouts(DnnPhyscLayouts::List& list) {
    // For example, [A, A, A] becomes [A], while [A, B] and [A] stay as they are.
    if (list.size() < 2) return;
    for (const DnnPhyscLayout& l : list) {
        if (l != list[0]) return;
    }
    list.resize(1);
}

} // namespace

bool DnnModel::DeducePhyscLayoutsForModelInputOutputs() {
    if (operators.empty() || readWriteOperands.empty()) return false;
    inLayouts.clear();
    for (int input : inputs) {
        if (!InRange(input, readWriteOperands)) return false;
        DnnPhyscLayout found;
        // Each input takes the layout of the first consumer, in consumer order, that gives it a
        // non-zero layout kind; with none it stays all zero.
        for (int consumer : readWriteOperands[input].consumers) {
            if (!InRange(consumer, operators)) return false;
            const DnnOperator& op = operators[consumer];
            const int j = FirstPosition(op.inputs, input);
            if (j < 0) return false;
            DnnPhyscLayout layout;
            if (!LayoutAt(j, op.inLayouts, layout)) return false;
            if (layout.layoutKind != 0) {
                found = layout;
                break;
            }
        }
        inLayouts.push_back(found);
    }
    outLayouts.clear();
    for (int output : outputs) {
        if (!InRange(output, readWriteOperands)) return false;
        DnnPhyscLayout layout;
        const int n = FirstPosition(inputs, output);
        // An output that is also a model input reuses that input's layout. inLayouts still holds
        // one entry per input here, because collapsing happens only at the end.
        if (n >= 0) {
            if (!LayoutAt(n, inLayouts, layout)) return false;
        } else {
            const int producer = readWriteOperands[output].producer;
            if (!InRange(producer, operators)) return false;
            const DnnOperator& op = operators[producer];
            const int j = FirstPosition(op.outputs, output);
            if (j < 0 || !LayoutAt(j, op.outLayouts, layout)) return false;
        }
        outLayouts.push_back(layout);
    }
    CollapseEqualLayouts(inLayouts);
    CollapseEqualLayouts(outLayouts);
    return true;
}

bool DnnModel::DeducePhyscLayoutsForReadWriteOperands(const std::vector<int>& order) {
    if (operators.empty()) return false;
    // inLayouts may hold zero entries, one entry or one entry per input, as the list rule allows.
    if (inLayouts.size() >= 2 && inLayouts.size() != inputs.size()) return false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int input = inputs[i];
        if (!InRange(input, readWriteOperands)) return false;
        DnnPhyscLayout layout;
        if (!LayoutAt(static_cast<int>(i), inLayouts, layout)) return false;
        DnnPhyscLayout& target = readWriteOperands[input].physcLayout;
        // Only the layout and device kinds are copied; the operand's data kind comes from the
        // data-kind pass and is kept.
        target.layoutKind = layout.layoutKind;
        target.deviceKind = layout.deviceKind;
    }
    // Only operators named in `order` set their outputs' layouts; operands that other operators
    // write keep their current layouts.
    for (int idx : order) {
        if (!InRange(idx, operators)) return false;
        const DnnOperator& op = operators[idx];
        if (op.outLayouts.size() >= 2 && op.outLayouts.size() != op.outputs.size()) return false;
        for (size_t j = 0; j < op.outputs.size(); ++j) {
            const int output = op.outputs[j];
            if (!InRange(output, readWriteOperands)) return false;
            const DnnPhyscLayout layout = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(j), op.outLayouts);
            DnnPhyscLayout& target = readWriteOperands[output].physcLayout;
            target.layoutKind = layout.layoutKind;
            target.deviceKind = layout.deviceKind;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Tuning tables by device model. Keys are RciDeviceModel::ToHash(false): the
// architecture in the upper 32 bits, the major version in bits 16-31.

bool DnnModel::LoadTuningTableTo(KvTuning::TuningTable& out, int deviceKind, const rci::RciDeviceModel& device) const {
    out.table.clear();
    // Only Metal has tables here. Any other device kind gets an empty table and still succeeds.
    if (deviceKind != DeviceKindMetal) return true;
    const uint64_t hash = device.ToHash(false);
    // The exact major version, else the next higher one of the same
    // architecture: a table tuned on a newer device is the closest guess.
    const auto it = tuningTablesForMtl.lower_bound(hash);
    // lower_bound finds the exact key or the next larger one, and the top 32 bits must still
    // match. For example, with tables for majors 2 and 4 of one architecture, a device of major 3
    // gets the table of major 4. A device with no table of its architecture gets an empty table,
    // and the call still succeeds.
    if (it == tuningTablesForMtl.end() || (it->first >> 32) != (hash >> 32)) return true;
    rci::RciDeviceModel stored;
    stored.FromHash(it->first);
    KV_LOGV << "Load tuning table for " << rci::ToString(stored.arch) << ": " << stored.major;
    out = it->second;
    return true;
}

bool DnnModel::SaveTuningTableFrom(const KvTuning::TuningTable& table, int deviceKind,
                                   const rci::RciDeviceModel& device) {
    if (deviceKind != DeviceKindMetal) return true;
    KV_LOGV << "Save tuning table for " << rci::ToString(device.arch) << ": " << device.major;
    // A table saved again for the same key replaces the earlier one.
    tuningTablesForMtl[device.ToHash(false)] = table;
    return true;
}

// ---------------------------------------------------------------------------
// Weights.

bool DnnModel::ApplyFakeQuantizeOnReadOnlyOperands() {
    for (DnnReadOnlyOperand& operand : readOnlyOperands) {
        // Only fp32 weights marked as quantized are fake-quantized; the first failure stops the
        // pass.
        if (operand.tensorParams.dataKind != StorageDataKindFloat32 || operand.tensorParams.isQuantized == 0) continue;
        if (!operand.FakeQuantizeMe()) return false;
    }
    return true;
}

bool DnnModel::ApplyDequantizeOnReadOnlyOperands() {
    for (DnnReadOnlyOperand& operand : readOnlyOperands) {
        // Only weights with exactly one consumer are considered, because a shared weight could
        // feed an int8 operator as well.
        if (operand.consumers.size() != 1) continue;
        const int consumer = *operand.consumers.begin();
        if (!InRange(consumer, operators)) return false;
        // An int8 quantized weight is turned into fp32 only when its consumer does not compute in
        // int8.
        if (operand.tensorParams.dataKind != StorageDataKindInt8 || operand.tensorParams.isQuantized == 0 ||
            operators[consumer].physcLayout.dataKind == StorageDataKindInt8) {
            continue;
        }
        if (!operand.DequantizeMe(StorageDataKindFloat32)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Names and kinds.

bool DnnModel::BuildIndirectIndexMap(std::map<std::string, int>& out, const std::vector<int>& indices) const {
    out.clear();
    // An empty list maps every operand's name to its operand index. Otherwise each listed
    // operand's name maps to its position in the list. A nameless operand is keyed by that number
    // in decimal, and when two names are equal the later entry wins.
    if (indices.empty()) {
        for (size_t i = 0; i < readWriteOperands.size(); ++i) {
            const std::string& name = readWriteOperands[i].name;
            out[name.empty() ? std::to_string(i) : name] = static_cast<int>(i);
        }
        return true;
    }
    for (size_t p = 0; p < indices.size(); ++p) {
        if (!InRange(indices[p], readWriteOperands)) return false;
        const std::string& name = readWriteOperands[indices[p]].name;
        out[name.empty() ? std::to_string(p) : name] = static_cast<int>(p);
    }
    return true;
}

namespace {

void NormalizeName(std::string& name, const char* emptyPrefix, size_t index) {
    if (name.empty()) {
        name = emptyPrefix + std::to_string(index);
        return;
    }
    // Every character outside letters, digits and '_' becomes '_'. For example, "conv-1/relu"
    // becomes "conv_1_relu", and each byte of a multibyte character is replaced on its own.
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!keep) c = '_';
    }
}

} // namespace

void DnnModel::NormalizeNameStrings() {
    for (size_t i = 0; i < readWriteOperands.size(); ++i) NormalizeName(readWriteOperands[i].name, "RW_", i);
    for (size_t i = 0; i < readOnlyOperands.size(); ++i) NormalizeName(readOnlyOperands[i].name, "RO_", i);
    for (size_t i = 0; i < operators.size(); ++i) NormalizeName(operators[i].name, "Op_", i);
}

void DnnModel::CountSelectedOperators(uint64_t& low, uint64_t& high) const {
    // Compilation may insert layout conversions into any model.
    low = uint64_t(1) << OperatorKindReLayout;
    high = 0;
    for (const DnnOperator& op : operators) {
        // Kinds 0 to 63 set bits in `low` and kinds 64 to 127 set bits in `high`; any other kind
        // is left out of both masks.
        if (op.kind >= 0 && op.kind < 64) {
            low |= uint64_t(1) << op.kind;
        } else if (op.kind >= 64 && op.kind < 128) {
            high |= uint64_t(1) << (op.kind - 64);
        }
    }
}

} // namespace dnn
} // namespace kova

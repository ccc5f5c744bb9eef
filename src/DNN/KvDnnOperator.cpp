/*
 * Implements DnnOperator and the default hooks of custom operators. It turns an operator into a
 * Custom one, keeps the process-wide creator registry, validates fields, decides fused-activation
 * support and checks operand ranks. Kind-specific work goes through Dispatch, which calls
 * PreVisit, then the Visit<Kind>Params method chosen by kind, then PostVisit. CalculateDataKind,
 * CalculateShape and ConvertPhyscLayouts each build a visitor around their arguments and run it on
 * this operator. The creator map and mMutex are shared by every thread; creators are looked up
 * under the lock but called after it is released.
 */
#include "DNN/KvDnnOperator.h"

#include <climits>

#include "DNN/KvDnnOperatorVisitor.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

// ---------------------------------------------------------------------------
// Custom-operator interface defaults.

void IDnnCustomOperator::GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) {
    layouts.inLayouts.clear();
    layouts.outLayouts.clear();
    layout = DnnPhyscLayout();
}

bool IDnnCustomOperator::ConvertPhyscLayouts(const DnnPhyscLayouts&, DnnPhyscLayout&) {
    return false;
}

bool IDnnCustomOperator::LoadBin(KvStream::SequentialInputStream&) {
    return false;
}

bool IDnnCustomOperator::SaveBin(KvStream::SequentialOutputStream&) const {
    return false;
}

bool IDnnCustomOperator::CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const {
    // Custom operators share the built-in rule: DefaultCalculate writes the source data kind into
    // dataKind and into every output's tensorParams.
    DnnDataKindCalculator calculator(operands, &dataKind);
    return calculator.DefaultCalculate(op);
}

// ---------------------------------------------------------------------------
// Construction.

DnnOperator::DnnOperator(const DnnCustomOperatorPtr& spCustomOp) {
    *this = spCustomOp;
}

// The pointer is checked before use. customOp is stored before GetInitPhyscLayouts runs, and *this
// is passed as the DnnPhyscLayouts base. The implementation therefore fills this operator's own
// inLayouts, outLayouts and physcLayout. In params only customOpTypeID is written.
DnnOperator& DnnOperator::operator=(const DnnCustomOperatorPtr& spCustomOp) {
    KV_CHECK(spCustomOp.Get());
    customOp = spCustomOp;
    kind = OperatorKindCustom;
    customOp->GetInitPhyscLayouts(*this, physcLayout);
    params.CustomParams.customOpTypeID = customOp->GetTypeID();
    return *this;
}

// ---------------------------------------------------------------------------
// Custom-operator registry.

std::mutex DnnOperator::mMutex;

std::map<int, DnnOperator::CustomOpCreator>& DnnOperator::CustomOpCreators() {
    // The function-local static is built on the first call, so a RegisterCustomOp run from another
    // translation unit's static initializer finds the map ready.
    static std::map<int, CustomOpCreator> creators;
    return creators;
}

void DnnOperator::RegisterCustomOp(int typeID, CustomOpCreator creator) {
    std::lock_guard<std::mutex> lock(mMutex);
    CustomOpCreators()[typeID] = creator;
}

DnnCustomOperatorPtr DnnOperator::CreateCustomOp(int typeID) {
    // Only the function pointer is copied out under the lock. creator() runs after the lock is
    // released, so a creator that takes long does not hold up registrations.
    CustomOpCreator creator = nullptr;
    {
        // Registrations may run on other threads (each model load registers
        // the SDK's operators again), so the lookup holds the mutex too.
        std::lock_guard<std::mutex> lock(mMutex);
        const auto& creators = CustomOpCreators();
        const auto it = creators.find(typeID);
        if (it != creators.end()) creator = it->second;
    }
    if (!creator) {
        KV_LOGE << "Failed to create custom operator typeID: " << typeID;
        return DnnCustomOperatorPtr();
    }
    // A creator returning null still yields an empty pointer here, but without the log line.
    return DnnCustomOperatorPtr(creator());
}

// ---------------------------------------------------------------------------
// Validation.

bool DnnParamsValidator<DnnOperator>::Validate(const DnnOperator& op) {
    // The unsigned cast sends negative values, including the default kind of -1, past the upper
    // bound, so one comparison covers both ends.
    if (static_cast<unsigned>(op.kind) >= static_cast<unsigned>(OperatorKindCount)) {
        KV_LOGE << "Illegal parameter: kind MUST in [0, OperatorKindCount)";
        return false;
    }
    // Operand indices are held as int, so a list longer than INT_MAX could not be addressed by
    // them.
    if (op.weights.size() > static_cast<size_t>(INT_MAX)) {
        KV_LOGE << "Illegal parameter: Operator has too many weights";
        return false;
    }
    if (op.inputs.size() > static_cast<size_t>(INT_MAX)) {
        KV_LOGE << "Illegal parameter: Operator has too many inputs";
        return false;
    }
    // Outputs are the one list that must be non-empty; weights and inputs may both be empty here.
    if (op.outputs.empty()) {
        KV_LOGE << "Illegal parameter: Number of operator outputs should >= 1";
        return false;
    }
    if (op.outputs.size() > static_cast<size_t>(INT_MAX)) {
        KV_LOGE << "Illegal parameter: Operator has too many outputs";
        return false;
    }
    if (static_cast<unsigned>(op.shapeCalcMode) >= static_cast<unsigned>(ShapeCalculationModeCount)) {
        KV_LOGE << "Illegal parameter: shapeCalcMode MUST in [0, ShapeCalculationModeCount)";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Fused activations.

bool DnnOperator::IsSupportFusedActivation() const {
    // Built once on the first call: each entry is a constant comparison of that kind against the
    // fourteen fusable kinds, in the same order as EOperatorKind.
    static const bool kFusable[OperatorKindCount] = {
#define KOVA_DNN_FUSABLE(name)                                                                                         \
    OperatorKind##name == OperatorKindConv1D || OperatorKind##name == OperatorKindConv1DTranspose ||                   \
        OperatorKind##name == OperatorKindConv2D || OperatorKind##name == OperatorKindConv2DTranspose ||               \
        OperatorKind##name == OperatorKindConv3D || OperatorKind##name == OperatorKindConv3DTranspose ||               \
        OperatorKind##name == OperatorKindCrop || OperatorKind##name == OperatorKindElementWise ||                     \
        OperatorKind##name == OperatorKindFullyConnected || OperatorKind##name == OperatorKindGlobalPooling ||         \
        OperatorKind##name == OperatorKindMatMul || OperatorKind##name == OperatorKindPooling1D ||                     \
        OperatorKind##name == OperatorKindPooling2D || OperatorKind##name == OperatorKindPooling3D,
        KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_FUSABLE)
#undef KOVA_DNN_FUSABLE
    };
    // The range test runs before indexing, so an operator whose kind is still -1 gets false
    // instead of reading outside the table.
    return static_cast<unsigned>(kind) < static_cast<unsigned>(OperatorKindCount) && kFusable[kind];
}

bool DnnOperator::SetFuseActivationParams(const DnnOpActivationParams& act) {
    if (!IsSupportFusedActivation()) return false;
    // Every fusable kind's record starts with its activation record, which
    // shares its place in the union with the Activation kind's record.
    params.ActivationParams = act;
    return true;
}

// ---------------------------------------------------------------------------
// Operand ranks.

namespace {

// No bounds check here; both callers test InRange first, and the && / || short-circuit skips
// HasRank for a bad index.
bool HasRank(int idx, int rank, const std::vector<DnnReadWriteOperand>& operands) {
    return operands[idx].tensorParams.logicShape.Size() == rank;
}

bool InRange(int idx, const std::vector<DnnReadWriteOperand>& operands) {
    return idx >= 0 && static_cast<size_t>(idx) < operands.size();
}

// An empty list returns true. With rank 4 and inputs {0, 7} over three operands, index 7 is out of
// range, so the result is false.
bool AllHaveRank(const std::vector<int>& list, int rank, const std::vector<DnnReadWriteOperand>& operands) {
    for (int idx : list) {
        if (!InRange(idx, operands) || !HasRank(idx, rank, operands)) return false;
    }
    return true;
}

// An empty list returns false. With inputs {7, 0} over three operands, 7 is skipped and the answer
// rests on operand 0 alone.
bool AnyHasRank(const std::vector<int>& list, int rank, const std::vector<DnnReadWriteOperand>& operands) {
    for (int idx : list) {
        if (InRange(idx, operands) && HasRank(idx, rank, operands)) return true;
    }
    return false;
}

} // namespace

bool DnnOperator::AllInRWOperandsHaveDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const {
    return AllHaveRank(inputs, rank, operands);
}

bool DnnOperator::AllOutRWOperandsHaveDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const {
    return AllHaveRank(outputs, rank, operands);
}

bool DnnOperator::AnyInRWOperandHasDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const {
    return AnyHasRank(inputs, rank, operands);
}

bool DnnOperator::AnyOutRWOperandsHasDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const {
    return AnyHasRank(outputs, rank, operands);
}

// ---------------------------------------------------------------------------
// Visitor dispatch and the operator-level entry points.

namespace {

template<typename Visitor, typename Op>
bool Dispatch(Visitor& visitor, Op& op) {
    if (!visitor.PreVisit(op)) return false;
    bool ok = false;
    switch (op.kind) {
#define KOVA_DNN_DISPATCH_CASE(name)                                                                                   \
    case OperatorKind##name: ok = visitor.Visit##name##Params(op); break;
        KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_DISPATCH_CASE)
#undef KOVA_DNN_DISPATCH_CASE
    default: return false;
    }
    if (!ok) return false;
    return visitor.PostVisit(op);
}

} // namespace

bool DnnOperator::AcceptVisitor(DnnOperatorVisitor<false>& visitor) {
    return Dispatch(visitor, *this);
}

bool DnnOperator::AcceptVisitor(DnnOperatorVisitor<true>& visitor) const {
    return Dispatch(visitor, *this);
}

bool DnnOperator::CalculateDataKind(DnnOperandsRef& operands, EStorageDataKind anyFloatReplacement) {
    int dataKind = -1;
    DnnDataKindCalculator calculator(operands, &dataKind);
    // The cast picks the const overload, because DnnDataKindCalculator is a
    // DnnOperatorVisitor<true>.
    if (!static_cast<const DnnOperator&>(*this).AcceptVisitor(calculator)) return false;
    for (int idx : outputs) {
        if (!operands.IsRWOperandIndexValid(idx)) return false;
        DnnReadWriteOperand& out = operands.first[idx];
        // When the replacement is itself AnyFloat, the outputs keep AnyFloat. Each output's
        // physical layout then mirrors its tensor data kind.
        if (anyFloatReplacement != StorageDataKindAnyFloat && out.tensorParams.dataKind == StorageDataKindAnyFloat) {
            out.tensorParams.dataKind = anyFloatReplacement;
        }
        out.physcLayout.dataKind = out.tensorParams.dataKind;
    }
    // -1 means the visit method did not report a kind. The operator then takes the first output's
    // kind as just updated, so it is already replaced.
    if (dataKind == -1) {
        if (outputs.empty() || !operands.IsRWOperandIndexValid(outputs[0])) return false;
        dataKind = operands.first[outputs[0]].tensorParams.dataKind;
    }
    // The unsigned cast rejects negative values as well as values above 12 with one test.
    if (static_cast<unsigned>(dataKind) > 12u) return false;
    if (dataKind == StorageDataKindAnyFloat) dataKind = anyFloatReplacement;
    physcLayout.dataKind = dataKind;
    return true;
}

bool DnnOperator::CalculateShape(DnnWorkspace& workspace, OpStats& stats, bool accumulate) const {
    DnnShapeCalculator calculator(workspace, &stats, accumulate);
    return AcceptVisitor(calculator);
}

bool DnnOperator::ConvertPhyscLayouts(const DnnPhyscLayouts& newLayouts, DnnPhyscLayout& newLayout,
                                      const DnnOperandsRef& operands) {
    // An unchanged physical layout needs no visit, and inLayouts/outLayouts are left as they are
    // even if newLayouts differs.
    if (physcLayout == newLayout) return true;
    DnnPhyscLayoutsConverter converter(newLayouts, newLayout, operands);
    // The visit must run before physcLayout is overwritten, because the converter's PreVisit reads
    // op.physcLayout as the source layout.
    if (!AcceptVisitor(converter)) return false;
    // newLayouts may be this operator seen through its DnnPhyscLayouts base; the copy is skipped
    // then, since the lists already hold those values.
    if (&newLayouts != static_cast<const DnnPhyscLayouts*>(this)) {
        inLayouts = newLayouts.inLayouts;
        outLayouts = newLayouts.outLayouts;
    }
    physcLayout = newLayout;
    return true;
}

} // namespace dnn
} // namespace kova

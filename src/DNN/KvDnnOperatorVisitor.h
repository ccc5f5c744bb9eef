#pragma once

// Per-kind behaviour of operators is reached through visitors: one visit
// method per operator kind, in EOperatorKind order. Each kind implements the
// members of the four families below in its own file,
// DNN/GraphOps/Op<Kind>.cpp (e.g. DnnShapeCalculator::VisitConv2DParams in
// OpConv2D.cpp).

#include <string>
#include <type_traits>
#include <vector>

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class DnnWorkspace;

template<bool IsConst>
class DnnOperatorVisitor {
public:
    using Operator = std::conditional_t<IsConst, const DnnOperator, DnnOperator>;

    virtual ~DnnOperatorVisitor() = default;
    virtual bool PreVisit(Operator& op) { return true; }
#define KOVA_DNN_VISITOR_METHOD(name) virtual bool Visit##name##Params(Operator& op) = 0;
    KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_VISITOR_METHOD)
#undef KOVA_DNN_VISITOR_METHOD
    virtual bool PostVisit(Operator& op) {
        return true;
    }
};

#define KOVA_DNN_VISITOR_OVERRIDES(name) bool Visit##name##Params(Operator& op) override;

// Sets the data kinds of an operator's outputs and reports the operator's
// own data kind (-1 = not set: the first output's kind is taken).
class DnnDataKindCalculator : public DnnOperatorVisitor<true> {
public:
    DnnDataKindCalculator(DnnOperandsRef& operands, int* pDataKind) : mOperands(operands), mpDataKind(pDataKind) {}
    ~DnnDataKindCalculator() override = default;

    KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_VISITOR_OVERRIDES)

    // The rule most kinds use: every output, and the operator, take the data
    // kind of the first input (or of the first weight without inputs).
    bool DefaultCalculate(const DnnOperator& op);

    DnnOperandsRef& Operands() { return mOperands; }
    int& DataKind() { return *mpDataKind; }

protected:
    DnnOperandsRef& mOperands;
    int* mpDataKind;
};

// Computes and stores output shapes in the workspace and, when asked, the
// operator's cost counters.
class DnnShapeCalculator : public DnnOperatorVisitor<true> {
public:
    DnnShapeCalculator(DnnWorkspace& workspace, OpStats* pStats, bool accumulate)
        : mWorkspace(workspace), mpStats(pStats), mAccumulate(accumulate) {}
    ~DnnShapeCalculator() override = default;

    KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_VISITOR_OVERRIDES)

    // Adds to numBytes the bytes of the operator's inputs and outputs (in
    // their physical shapes) and weights. Indices outside the vectors are
    // skipped; a rank-0 operand counts one element; non-positive counts add nothing.
    static void DefaultAccumBytes(OpStats& stats, const DnnOperator& op,
                                  const std::vector<DnnReadWriteOperand>& readWrite,
                                  const std::vector<DnnReadOnlyOperand>& readOnly);
    // Adds the element count of `shape` times the per-element cost of the
    // activation kind; nothing for None. A kind outside 0..20 is a broken invariant.
    static void AccumActivationStats(OpStats& stats, const DnnOpActivationParams& act,
                                     const DnnSizeLimitedArray<int, 8>& shape);

    DnnWorkspace& Workspace() { return mWorkspace; }
    OpStats& Stats() { return *mpStats; }
    bool Accumulate() const { return mAccumulate; }

protected:
    DnnWorkspace& mWorkspace;
    OpStats* mpStats;
    bool mAccumulate;
};

// One-line type string ("Conv2D3x3s1p1 (+) ReLU") and description string
// of an operator.
class DnnOpInfoFormatter : public DnnOperatorVisitor<true> {
public:
    DnnOpInfoFormatter() = default;
    ~DnnOpInfoFormatter() override = default;

    KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_VISITOR_OVERRIDES)

    const std::string& TypeString() const { return mTypeString; }
    const std::string& DescString() const { return mDescString; }

protected:
    std::string mTypeString;
    std::string mDescString;
};

// Rewrites an operator's axis-type parameters when it moves from its current
// physical layout (the source, copied in PreVisit) to a target layout.
class DnnPhyscLayoutsConverter : public DnnOperatorVisitor<false> {
public:
    DnnPhyscLayoutsConverter(const DnnPhyscLayouts& targetLayouts, const DnnPhyscLayout& targetLayout,
                             const DnnOperandsRef& operands)
        : mTargetLayouts(targetLayouts), mTargetLayout(targetLayout), mOperands(operands) {}
    ~DnnPhyscLayoutsConverter() override = default;

    bool PreVisit(DnnOperator& op) override;
    KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_VISITOR_OVERRIDES)

    // The logical layout kinds of the target and the source.
    bool GetLogicLayoutKinds(int& target, int& source) const;
    // Maps an axis of the source layout to the same logical axis of the target.
    bool ConvertAxis(int& out, int axis, int rank) const;
    static bool ConvertAxis(int& out, int axis, int fromKind, int toKind, int rank);

    const DnnPhyscLayouts& TargetLayouts() const { return mTargetLayouts; }
    const DnnPhyscLayout& TargetLayout() const { return mTargetLayout; }
    const DnnPhyscLayout& SourceLayout() const { return mSourceLayout; }
    const DnnOperandsRef& Operands() const { return mOperands; }

protected:
    const DnnPhyscLayouts& mTargetLayouts;
    DnnPhyscLayout mTargetLayout;
    DnnPhyscLayout mSourceLayout;
    const DnnOperandsRef& mOperands;
};

#undef KOVA_DNN_VISITOR_OVERRIDES

// Whole-model walks (execution order, data kinds, shapes).
class DnnModelVisitor {
public:
    virtual ~DnnModelVisitor() = default;
    virtual bool VisitOperator(int operatorIndex) = 0;
};

} // namespace dnn
} // namespace kova

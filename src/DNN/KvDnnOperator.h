#pragma once

// One node of the model graph, the interface of custom operators and the
// process-wide registry that creates them by type ID.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperatorKind.h"
#include "DNN/KvDnnParamsValidator.h"
#include "DNN/KvDnnUtilities.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
class SequentialOutputStream;
} // namespace KvStream

namespace dnn {

class DnnOperator;
class DnnWorkspace;
struct DnnOperandsRef;
template<bool IsConst>
class DnnOperatorVisitor;

// Custom-operator type IDs used by the system.
enum ECustomOpTypeID : int {
    CustomOpTypeIDTrilu = 65272,
    CustomOpTypeIDModelExt = 65273,
    CustomOpTypeIDCoreml = 65275,
    CustomOpTypeIDBucketize = 65276,
    CustomOpTypeIDOneHot = 65277,
    CustomOpTypeIDTensorRT = 65278,
    CustomOpTypeIDPriorBox = 65279,
};

class DnnModel;

// A sub-model a custom operator carries, and which operand of the surrounding
// model each of its operands stands for (position k of both lists, inputs
// first): what graph tools such as the DOT writer draw inside the operator.
struct DnnSubModelView {
    const DnnModel* pModel = nullptr;
    const std::vector<int>* pOuterOperands = nullptr;
    const std::vector<int>* pInnerOperands = nullptr;
};

// Implemented by every custom operator (kind Custom). The defaults below are
// what an implementation that does not override an operation gets.
class IDnnCustomOperator {
public:
    virtual ~IDnnCustomOperator() = default;
    virtual int GetTypeID() const = 0;
    // Default: both lists emptied, the layout all zero.
    virtual void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout);
    // Default: false (the operator keeps its layouts).
    virtual bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout);
    virtual void GetTypeString(std::string& s) const { s.clear(); }
    virtual void GetDescString(std::string& s) const { s.clear(); }
    // The operator's payload in a model file; default: false (cannot be stored).
    virtual bool LoadBin(KvStream::SequentialInputStream& stream);
    virtual bool SaveBin(KvStream::SequentialOutputStream& stream) const;
    // Default: the common rule (outputs take the first input's data kind).
    virtual bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const;
    virtual bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats,
                                bool accumulate) const = 0;
    // Default: false (the operator carries no sub-model).
    virtual bool GetSubModel(DnnSubModelView& view) const { return false; }
};

// Base of concrete custom operators.
template<int TypeID>
class DnnCustomOperator : public IDnnCustomOperator {
public:
    static constexpr int kTypeID = TypeID;
    int GetTypeID() const override { return TypeID; }
};

using DnnCustomOperatorPtr = KvSmartPointer::SharedPtr<IDnnCustomOperator>;

// The layout lists (inLayouts, outLayouts) come from the DnnPhyscLayouts
// base, so list operations such as ConvertNonZeroLayoutKindsTo apply to an
// operator directly.
class DnnOperator : public DnnPhyscLayouts {
public:
    using CustomOpCreator = IDnnCustomOperator* (*)();

    std::string name;
    int kind = -1;            // EOperatorKind
    std::vector<int> weights; // read-only operand indices
    std::vector<int> inputs;  // read-write operand indices read
    std::vector<int> outputs; // read-write operand indices written
    // inLayouts, outLayouts: inherited; empty, one for all, or one per operand.
    DnnPhyscLayout physcLayout;
    int shapeCalcMode = 0; // EShapeCalculationMode
    DnnOperatorParams params;
    OpStats opStats;
    bool mCanReleaseWeightsData = false;
    DnnCustomOperatorPtr customOp;

    DnnOperator() = default;
    // A Custom operator around `customOp` (which must not be empty).
    explicit DnnOperator(const DnnCustomOperatorPtr& spCustomOp);
    // Turns this operator into a Custom one; name, operands, shapeCalcMode and
    // the rest of params are kept.
    DnnOperator& operator=(const DnnCustomOperatorPtr& spCustomOp);

    // --- custom-operator registry -------------------------------------------
    // The process-wide map type ID -> creator; never emptied.
    static std::map<int, CustomOpCreator>& CustomOpCreators();
    // Guards every access to CustomOpCreators().
    static std::mutex mMutex;
    template<typename T>
    static IDnnCustomOperator* CreateCustomOp() {
        return new T();
    }
    // Registers (or replaces) the creator of a type ID, under mMutex.
    static void RegisterCustomOp(int typeID, CustomOpCreator creator);
    template<typename T>
    static void RegisterCustomOp() {
        RegisterCustomOp(T::kTypeID, &DnnOperator::CreateCustomOp<T>);
    }
    // A new object of the registered type; logs "Failed to create custom
    // operator typeID: <id>" and returns an empty pointer when unknown. Reads
    // the map under mMutex, so it may run while other threads register.
    static DnnCustomOperatorPtr CreateCustomOp(int typeID);

    // --- fused activations ----------------------------------------------------
    // True for the convolutions, Crop, ElementWise, FullyConnected,
    // GlobalPooling, MatMul and the poolings.
    bool IsSupportFusedActivation() const;
    // Copies `act` into the leading activation record of those kinds.
    bool SetFuseActivationParams(const DnnOpActivationParams& act);

    // --- operand ranks (the logicShape rank of read-write operands) -------------
    // True without inputs; false at an input index outside `operands` or of
    // another rank.
    bool AllInRWOperandsHaveDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const;
    bool AllOutRWOperandsHaveDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const;
    // Some input inside `operands` has the rank (indices outside are skipped).
    bool AnyInRWOperandHasDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const;
    bool AnyOutRWOperandsHasDimension(int rank, const std::vector<DnnReadWriteOperand>& operands) const;

    // --- visitors -------------------------------------------------------------
    // PreVisit, the visit method of `kind` (false for a kind outside 0..64),
    // then PostVisit; false as soon as one of them is false.
    bool AcceptVisitor(DnnOperatorVisitor<false>& visitor);
    bool AcceptVisitor(DnnOperatorVisitor<true>& visitor) const;

    // Data kinds of the outputs and of the operator itself ("fp*" replaced by
    // `anyFloatReplacement` unless that is "fp*" too).
    bool CalculateDataKind(DnnOperandsRef& operands, EStorageDataKind anyFloatReplacement);
    // Output shapes (and cost counters when `accumulate`).
    bool CalculateShape(DnnWorkspace& workspace, OpStats& stats, bool accumulate) const;
    // Moves the operator to `newLayout`, rewriting its axis parameters.
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& newLayouts, DnnPhyscLayout& newLayout,
                             const DnnOperandsRef& operands);
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnOperator);

} // namespace dnn
} // namespace kova

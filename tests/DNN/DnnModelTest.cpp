// Graph reference (linking, queries, operand edits) and the model graph
// (building, validation order and messages, linking, weight release).

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_model_test {

using test::LogCapture;
using test::MakeOp;
using Shape = DnnSizeLimitedArray<int, 8>;

// Builds a read-write operand with kind fp32 and shape [1,4], so every operand made here is the
// same tensor and only the graph wiring differs between cases.
DnnReadWriteOperand RW(const char* name) {
    DnnReadWriteOperand op;
    op.name = name;
    op.tensorParams.dataKind = StorageDataKindFloat32;
    op.tensorParams.logicShape = Shape{1, 4};
    return op;
}

// Activation chain: rw0 -> op0 -> rw1 -> op1 -> rw2.
DnnModel Chain() {
    // Operand indices follow the order of AddOperand (a=0, b=1, c=2), and the operator lists
    // {0}->{1} and {1}->{2} refer to them; the model is returned unlinked, so producers and
    // consumers stay empty until a test calls Link.
    DnnModel m;
    m.AddOperand(RW("a"));
    m.AddOperand(RW("b"));
    m.AddOperand(RW("c"));
    EXPECT_EQ(m.AddOperator(MakeOp(OperatorKindActivation, {0}, {1})), 0);
    EXPECT_EQ(m.AddOperator(MakeOp(OperatorKindActivation, {1}, {2})), 1);
    m.SetInputsAndOutputs({0}, {2});
    return m;
}

// Custom operator whose type ID 5001 is fixed by the template argument; AddOperator compares that
// ID with the one in the operator's params.
class TypedCustomOp : public DnnCustomOperator<5001> {
public:
    // Shape calculation reports success without touching anything, which is all the acceptance
    // check in AddOperator needs.
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
};

TEST(DnnModel, SmallestModelValidatesAndLinks) {
    DnnModel m;
    EXPECT_EQ(m.header.magic, 0x41564F4Bu);
    EXPECT_EQ(reinterpret_cast<const char*>(&m.header.magic)[0], 'K');
    EXPECT_EQ(m.header.version, 26u);
    // A default model is not yet created; the same model reports created once it has an operator
    // and its inputs and outputs are set.
    EXPECT_FALSE(m.IsCreated());
    m.AddOperand(RW("x"));
    m.AddOperand(RW("y"));
    m.AddOperator(MakeOp(OperatorKindActivation, {0}, {1}));
    m.SetInputsAndOutputs({0}, {1});
    EXPECT_TRUE(m.IsCreated());
    LogCapture log;
    EXPECT_TRUE(m.Validate());
    // Link fills each read-write operand's producer with an operator index and its consumers with
    // a set of them: operand 1 gets producer 0, and operand 0 gets consumers {0}.
    EXPECT_TRUE(m.Link(false));
    EXPECT_EQ(m.readWriteOperands[1].producer, 0);
    EXPECT_EQ(m.readWriteOperands[0].consumers, std::set<int>{0});
    // LogCapture collects the messages logged during its lifetime, so a well-formed model must
    // validate and link with no error and no warning.
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_TRUE(log.Warnings().empty());
}

TEST(DnnModel, AddOperator) {
    DnnModel m;
    LogCapture log;
    // Kind 65 lies outside [0, OperatorKindCount), so AddOperator returns -1 and logs one error;
    // on success it returns the new operator's index.
    EXPECT_EQ(m.AddOperator(MakeOp(65, {0}, {1})), -1);
    EXPECT_EQ(log.SingleError(), "Illegal parameter: kind MUST in [0, OperatorKindCount)");
    log.Clear();
    // A custom operator whose object reports another type ID: -1, no message.
    DnnOperator custom(DnnCustomOperatorPtr(new TypedCustomOp()));
    custom.outputs = {0};
    custom.params.CustomParams.customOpTypeID = 5002;
    EXPECT_EQ(m.AddOperator(custom), -1);
    // Matching ID but no attached object: this is refused with -1 as well, again without a
    // message.
    DnnOperator noObject = MakeOp(OperatorKindCustom, {}, {0});
    noObject.params.CustomParams.customOpTypeID = 5001;
    EXPECT_EQ(m.AddOperator(noObject), -1);
    EXPECT_TRUE(log.Errors().empty());
    custom.params.CustomParams.customOpTypeID = 5001;
    // With the IDs in agreement the operator is accepted at index 0, because none of the refused
    // calls added an operator.
    EXPECT_EQ(m.AddOperator(custom), 0);
}

// Each row breaks one rule of the model check; the messages come in the
// check's order.
TEST(DnnModel, ValidationOrderAndMessages) {
    // Each row holds a label for failure output, an edit applied to a fresh Chain, and the single
    // error that Validate must log.
    struct Row {
        const char* label;
        void (*mutate)(DnnModel&);
        const char* message;
    };
    const Row rows[] = {
        {"no operators",
         [](DnnModel& m) {
             // Inputs are cleared as well, yet only the operators message appears, which shows
             // that Validate stops at the first rule broken in its order.
             m.operators.clear();
             m.inputs.clear();
         },
         "Illegal parameter: Number of operators should >= 1"},
        {"no inputs",
         [](DnnModel& m) {
             // Outputs are emptied too, but only the inputs message is logged.
             m.inputs.clear();
             m.outputs.clear();
         },
         "Illegal parameter: Number of model inputs should >= 1"},
        {"no outputs",
         [](DnnModel& m) {
             m.outputs.clear();
             // Read-write operands are cleared too; the outputs check comes first and is the only
             // one reported.
             m.readWriteOperands.clear();
         },
         "Illegal parameter: Number of model outputs should >= 1"},
        {"input layouts",
         [](DnnModel& m) {
             // Three inputs with two layouts: the count must be 0, 1 or the number of inputs, so 2
             // fails, while a single layout passes (checked after the loop).
             m.inputs = {0, 0, 0};
             m.inLayouts.resize(2);
         },
         "Illegal parameter: Number of model input PhyscLayouts MUST BE 0 or 1 or #inputs"},
        {"output layouts", [](DnnModel& m) { m.outLayouts.resize(2); },
         "Illegal parameter: Number of model output PhyscLayouts MUST BE 0 or 1 or #outputs"},
        {"no read-write operands", [](DnnModel& m) { m.readWriteOperands.clear(); },
         "Illegal parameter: Number of model read-write operands should >= 1"},
        {"weight before input",
         [](DnnModel& m) {
             m.operators[0].weights = {0};
             // The weight index and the input index are both wrong, and the weight message wins,
             // so weights are checked before inputs.
             m.operators[0].inputs = {-1};
         },
         "Illegal parameter: Weight index out of range"},
        {"negative input", [](DnnModel& m) { m.operators[0].inputs = {-1}; },
         "Illegal parameter: Input index out of range"},
        {"output index", [](DnnModel& m) { m.operators[1].outputs = {3}; },
         "Illegal parameter: Output index out of range"},
        {"model input index", [](DnnModel& m) { m.inputs = {7}; }, "Illegal parameter: Model input index out of range"},
        {"model output index", [](DnnModel& m) { m.outputs = {-2}; },
         "Illegal parameter: Model output index out of range"},
        {"header version", [](DnnModel& m) { m.header.version = 25; },
         "Illegal parameter: Incorrect model format version"},
        {"header magic", [](DnnModel& m) { m.header.magic = 0x4E4F4E4Fu; },
         "Illegal parameter: Incorrect model file header"},
        {"operator", [](DnnModel& m) { m.operators[1].shapeCalcMode = 3; },
         "Illegal parameter: shapeCalcMode MUST in [0, ShapeCalculationModeCount)"},
        {"operator layout", [](DnnModel& m) { m.operators[0].outLayouts = {DnnPhyscLayout(0, 11, 0)}; },
         "Illegal parameter: deviceKind MUST in [0, DeviceKindCount)"},
        // Operator layout lists are read by index: a list of two or more
        // entries must cover every operand.
        {"operator input layouts", [](DnnModel& m) { m.operators[1].inLayouts.resize(2); },
         "Illegal parameter: Number of operator input PhyscLayouts MUST BE 0 or 1 or #inputs"},
        {"operator output layouts", [](DnnModel& m) { m.operators[0].outLayouts.resize(3); },
         "Illegal parameter: Number of operator output PhyscLayouts MUST BE 0 or 1 or #outputs"},
        {"operator params", [](DnnModel& m) { m.operators[0].params.ActivationParams.activationKind = 21; },
         "Illegal parameter: activationKind MUST in [0, ActivationKindCount)"},
        {"model layout", [](DnnModel& m) { m.outLayouts = {DnnPhyscLayout(0, 0, 13)}; },
         "Illegal parameter: dataKind MUST in [0, StorageDataKindCount)"},
        {"tensor", [](DnnModel& m) { m.readWriteOperands[2].tensorParams.dataKind = 13; },
         "Illegal parameter: dataKind MUST in [0, StorageDataKindCount)"},
        {"quantisation", [](DnnModel& m) { m.readWriteOperands[2].tensorParams.quantParams.axis = 8; },
         "Illegal parameter: Quantize axis MUST in [-MaxTensorDim, MaxTensorDim)"},
    };
    // Every row starts from a new Chain so that edits never accumulate; SingleError holds only
    // when exactly one error was logged.
    for (const Row& row : rows) {
        DnnModel m = Chain();
        row.mutate(m);
        LogCapture log;
        EXPECT_FALSE(m.Validate()) << row.label;
        EXPECT_EQ(log.SingleError(), row.message) << row.label;
    }
    DnnModel oneLayout = Chain();
    oneLayout.inputs = {0, 0, 0};
    oneLayout.inLayouts.resize(1);
    // A layout list of one is accepted for any number of inputs.
    EXPECT_TRUE(oneLayout.Validate());
}

TEST(DnnModel, RecursiveValidationCoversEmbeddedRecords) {
    DnnModel m = Chain();
    // Switching the kind to Conv2D makes Validate check the Conv2D params, including their nested
    // filter and activation records.
    m.operators[0].kind = OperatorKindConv2D;
    DnnOpConv2DParams& conv = m.operators[0].params.Conv2DParams;
    conv.inputC = conv.outputC = conv.groups = 1;
    // All six fields of each filter axis are set so that the base model validates; each row below
    // breaks one nested field.
    conv.filter2DParams.width = {1, 0, 0, 0, 1, 1};
    conv.filter2DParams.height = {1, 0, 0, 0, 1, 1};
    EXPECT_TRUE(m.Validate());
    const struct {
        void (*mutate)(DnnOpConv2DParams&);
        const char* message;
    } rows[] = {
        {[](DnnOpConv2DParams& p) { p.groups = 0; }, "Illegal parameter: Groups should >= 1"},
        {[](DnnOpConv2DParams& p) { p.activation.constA = std::numeric_limits<float>::infinity(); },
         "Illegal parameter: constA should be a finite number"},
        {[](DnnOpConv2DParams& p) { p.filter2DParams.height.stride = 0; }, "Illegal parameter: Stride should >= 1"},
    };
    for (const auto& row : rows) {
        // A copy per row keeps each edit away from the valid base model.
        DnnModel copy = m;
        row.mutate(copy.operators[0].params.Conv2DParams);
        LogCapture log;
        EXPECT_FALSE(copy.Validate());
        EXPECT_EQ(log.SingleError(), row.message);
    }
    // A read-only operand whose block is shorter than its shape needs.
    DnnReadOnlyOperand weight;
    weight.tensorParams.dataKind = StorageDataKindFloat32;
    weight.tensorParams.logicShape = Shape{1, 1, 1, 4};
    // Shape [1,1,1,4] in fp32 needs 16 bytes, more than the 8 bytes the block is created with.
    weight.data.Create(8, 64);
    m.AddOperand(weight);
    // Attached as operator 0's weight, the short block makes Validate fail with its single
    // message.
    m.operators[0].weights = {0};
    LogCapture log;
    EXPECT_FALSE(m.Validate());
    EXPECT_EQ(log.SingleError(), "Illegal parameter: Read-only operand data too small");
}

TEST(DnnGraphRef, LinkErrorsAndWarnings) {
    {
        DnnModel m = Chain();
        // Both operators now write operand 1; Link refuses and names the two producers in index
        // order.
        m.operators[1].outputs = {1}; // operand 1 has two producers
        LogCapture log;
        EXPECT_FALSE(m.Link(false));
        EXPECT_EQ(log.SingleError(), "Operand: 1 is being produced by two operators: 0 and 1");
    }
    {
        DnnModel m = Chain();
        m.AddOperand(RW("unused")); // operand 3
        // With true, Link rewrites the model inputs: operand 2, which operator 1 produces, is
        // dropped, while the unused operand 3 only draws a warning.
        m.SetInputsAndOutputs({0, 2}, {2});
        LogCapture log;
        EXPECT_TRUE(m.GraphRef().Link(true));
        EXPECT_EQ(m.inputs, std::vector<int>{0});
        EXPECT_EQ(m.outputs, std::vector<int>{2});
        ASSERT_EQ(log.Warnings().size(), 1u);
        EXPECT_EQ(log.Warnings()[0], "RW operand: 3 has no producing operator nor consuming operator");
    }
    {
        // A model input that is also a model output, and one nobody reads.
        DnnModel m = Chain();
        m.AddOperand(RW("through")); // operand 3
        // Operand 3 is a model input and a model output with no consumer; the two warnings name it
        // by its position in inputs, in this order.
        m.SetInputsAndOutputs({0, 3}, {2, 3});
        LogCapture log;
        EXPECT_TRUE(m.Link(false));
        ASSERT_EQ(log.Warnings().size(), 2u);
        EXPECT_EQ(log.Warnings()[0], "inputs[1] (RW operand: 3) has no consuming operator");
        EXPECT_EQ(log.Warnings()[1], "inputs[1] (RW operand: 3) is directly used as an output");
    }
    {
        DnnModel m = Chain();
        // One out-of-range input logs two errors: first the bad index, then the operator that
        // holds it.
        m.operators[1].inputs = {9};
        LogCapture log;
        EXPECT_FALSE(m.Link(false));
        ASSERT_EQ(log.Errors().size(), 2u);
        EXPECT_EQ(log.Errors()[0], "Illegal readWriteOperand index: 9");
        EXPECT_EQ(log.Errors()[1], "Illegal input operand index for operator: 1");
    }
    {
        // Hostile model lists: linking must not read through them.
        DnnModel m = Chain();
        // Link checks the model lists before indexing with them and reports the offending position
        // and value; INT_MAX and -1 are each refused.
        m.SetInputsAndOutputs({0, INT_MAX}, {2});
        LogCapture log;
        EXPECT_FALSE(m.Link(false));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: Model input index out of range: inputs[1] = 2147483647");
        log.Clear();
        m.SetInputsAndOutputs({0}, {-1});
        EXPECT_FALSE(m.Link(false));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: Model output index out of range: outputs[0] = -1");
    }
    {
        // Without read-only operands weight indices are not examined.
        DnnModel m = Chain();
        // With no read-only operands, weight index 3 passes; once one exists, 3 is out of range
        // and the second of the two errors names operator 0.
        m.operators[0].weights = {3};
        EXPECT_TRUE(m.GraphRef().LinkForReadOnlyOperands());
        m.readOnlyOperands.resize(1);
        LogCapture log;
        EXPECT_FALSE(m.GraphRef().LinkForReadOnlyOperands());
        ASSERT_EQ(log.Errors().size(), 2u);
        EXPECT_EQ(log.Errors()[1], "Illegal weight index for operator: 0");
    }
}

TEST(DnnGraphRef, Queries) {
    DnnModel m = Chain();
    ASSERT_TRUE(m.Link(false));
    std::set<int> precedes, succeeds;
    m.GraphRef().GetPrecedesForOp(0, precedes);
    // Operator 0 reads model input 0, which no operator produces, so its predecessor set holds -1.
    EXPECT_EQ(precedes, std::set<int>{-1});
    m.GraphRef().GetSucceedsForOp(0, succeeds);
    EXPECT_EQ(succeeds, std::set<int>{1});
    LogCapture log;
    // An out-of-range operator index logs an error; the contents of the set are not checked
    // afterwards.
    m.GraphRef().GetPrecedesForOp(5, precedes);
    EXPECT_EQ(log.SingleError(), "Illegal operator index: 5");
    // False while the model has no read-only operands, true with one unquantized weight, and false
    // again once that weight is marked quantized.
    EXPECT_FALSE(m.GraphRef().AreAllROOperandsNoQuantParamsForOperator(0)); // no read-only operands
    m.readOnlyOperands.resize(1);
    m.operators[0].weights = {0};
    EXPECT_TRUE(m.GraphRef().AreAllROOperandsNoQuantParamsForOperator(0));
    m.readOnlyOperands[0].tensorParams.isQuantized = 1;
    EXPECT_FALSE(m.GraphRef().AreAllROOperandsNoQuantParamsForOperator(0));
}

TEST(DnnGraphRef, ReplaceAndRemoveOperands) {
    DnnModel m = Chain();
    // Operator 1 reads operand 1 twice, so the replacement must rewrite both entries while
    // consumers still list the operator once.
    m.operators[1].inputs = {1, 1};
    ASSERT_TRUE(m.Link(false));
    m.AddOperand(RW("d")); // operand 3
    // ReplaceRWOperand moves the consumers from operand 1 to operand 3 but leaves operand 1's
    // producer in place.
    ASSERT_TRUE(m.GraphRef().ReplaceRWOperand(1, 3));
    EXPECT_EQ(m.operators[1].inputs, (std::vector<int>{3, 3}));
    EXPECT_TRUE(m.readWriteOperands[1].consumers.empty());
    EXPECT_EQ(m.readWriteOperands[3].consumers, std::set<int>{1});
    EXPECT_EQ(m.readWriteOperands[1].producer, 0); // producers stay

    // Remove operand 1 of three: operand 2 becomes 1.
    DnnModel r;
    r.AddOperand(RW("a"));
    r.AddOperand(RW("gone"));
    r.AddOperand(RW("c"));
    r.AddOperator(MakeOp(OperatorKindActivation, {0}, {2}));
    r.SetInputsAndOutputs({0}, {2});
    // A flag of 1 marks an operand for removal; on return the vector maps old index to new, with
    // -1 for removed ones: {0,1,0} becomes {0,-1,1}.
    std::vector<int> flags = {0, 1, 0};
    // Operator outputs, model outputs and the producer links are all rewritten through that map.
    ASSERT_TRUE(r.GraphRef().RemoveRWOperand(flags));
    EXPECT_EQ(flags, (std::vector<int>{0, -1, 1}));
    ASSERT_EQ(r.readWriteOperands.size(), 2u);
    EXPECT_EQ(r.readWriteOperands[1].name, "c");
    EXPECT_EQ(r.operators[0].outputs, std::vector<int>{1});
    EXPECT_EQ(r.outputs, std::vector<int>{1});
    EXPECT_EQ(r.readWriteOperands[1].producer, 0);

    // An operator that still reads the removed operand cannot be mapped.
    DnnModel s = Chain();
    std::vector<int> flags2 = {0, 1, 0};
    LogCapture log;
    // In Chain operator 0 still writes operand 1, so removal stops with an "Output operand"
    // message and the operand list is left untouched.
    EXPECT_FALSE(s.GraphRef().RemoveRWOperand(flags2));
    EXPECT_EQ(log.SingleError(), "Output operand: 1 is not mappable");
    EXPECT_EQ(s.readWriteOperands.size(), 3u); // the old operands stay
    std::vector<int> shortFlags = {0};
    // A flag vector shorter than the operand list is refused.
    EXPECT_FALSE(s.GraphRef().RemoveRWOperand(shortFlags));

    DnnModel t;
    t.AddOperand(RW("a"));
    t.AddOperand(RW("gone"));
    t.AddOperand(RW("c"));
    // Here operand 1 is read rather than written, so the refusal names an input operand.
    t.AddOperator(MakeOp(OperatorKindActivation, {1}, {2}));
    std::vector<int> flags3 = {0, 1, 0};
    log.Clear();
    EXPECT_FALSE(t.GraphRef().RemoveRWOperand(flags3));
    EXPECT_EQ(log.SingleError(), "Input operand: 1 is not mappable");
}

TEST(DnnGraphRef, Swap) {
    DnnModel a = Chain();
    DnnModel b;
    b.AddOperand(RW("only"));
    DnnGraphRef ra = a.GraphRef();
    // ra refers to a's vectors; rb refers to b's vectors but shares a's read-only operands, and
    // Swap exchanges the referenced contents.
    DnnGraphRef rb(b.operators, b.inputs, b.outputs, a.readOnlyOperands, b.readWriteOperands);
    ra.Swap(rb);
    EXPECT_EQ(a.readWriteOperands.size(), 1u);
    EXPECT_EQ(b.readWriteOperands.size(), 3u);
    EXPECT_EQ(b.operators.size(), 2u);
    // Swapping a reference with itself leaves the model as it was.
    ra.Swap(ra);
    EXPECT_EQ(a.readWriteOperands.size(), 1u);
}

TEST(DnnModel, ResetAndReleaseWeights) {
    DnnModel m = Chain();
    m.inLayouts = {DnnPhyscLayout(6, 1, 11)};
    // operator[] on the maps inserts an entry, giving each tuning table one entry.
    m.tuningTablesForMtl[0x1234];
    m.tuningTablesForCuda[1];
    m.name = "net";
    m.header.version = 25;
    // Reset clears operators, operands and the name and restores header version 26, but keeps the
    // model layouts and the tuning tables.
    m.Reset();
    EXPECT_TRUE(m.operators.empty());
    EXPECT_TRUE(m.readWriteOperands.empty());
    EXPECT_TRUE(m.name.empty());
    EXPECT_EQ(m.header.version, 26u);
    EXPECT_EQ(m.inLayouts.size(), 1u);
    EXPECT_EQ(m.tuningTablesForMtl.size(), 1u); // Reset keeps the tables
    // ClearTuningTables is the call that empties both tables.
    m.ClearTuningTables();
    EXPECT_TRUE(m.tuningTablesForMtl.empty());
    EXPECT_TRUE(m.tuningTablesForCuda.empty());

    DnnModel w = Chain();
    DnnReadOnlyOperand weight;
    weight.tensorParams.dataKind = StorageDataKindInt8;
    weight.tensorParams.logicShape = Shape{4};
    weight.data.Create(4, 64);
    // The same weight is added three times, giving read-only operands 0, 1 and 2.
    w.AddOperand(weight); // shared by both operators
    w.AddOperand(weight); // only operator 0
    w.AddOperand(weight); // nobody
    w.operators[0].weights = {0, 1};
    w.operators[1].weights = {0};
    w.operators[0].mCanReleaseWeightsData = true;
    // Only operator 0 may release: weight 0 stays because operator 1 also uses it, weight 1 is
    // freed down to size 0, and weight 2, used by no operator, has no data afterwards either.
    w.ReleaseReadOnlyOperandData();
    EXPECT_TRUE(w.readOnlyOperands[0].data.HasData());
    EXPECT_FALSE(w.readOnlyOperands[1].data.HasData());
    EXPECT_EQ(w.readOnlyOperands[1].data.Size(), 0u);
    EXPECT_FALSE(w.readOnlyOperands[2].data.HasData());
}

} // namespace dnn_model_test
} // namespace dnn
} // namespace kova

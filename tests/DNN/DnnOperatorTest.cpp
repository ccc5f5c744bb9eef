// Operator record, validation, custom-operator registry and the visitor
// frame (dispatch, default rules, operator-level entry points).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_operator_test {

using test::LogCapture;
using test::MakeOp;
using Shape = DnnSizeLimitedArray<int, 8>;

// TestCustomOp is a custom operator with type ID 4242 whose initial layouts are one NCHW input
// layout, no output layouts and an NCHW operator layout. The registry test relies on that single
// input layout being copied into an operator built from it.
class TestCustomOp : public DnnCustomOperator<4242> {
public:
    void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override {
        layouts.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, 1, 11)};
        layouts.outLayouts.clear();
        layout = DnnPhyscLayout(TensorLayoutKindNCHW, 1, 11);
    }
    // Shape calculation reports success without doing any work, so these objects never fail the
    // shape pass.
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
};

// OtherCustomOp keeps the interface's default layouts but returns its own type and description
// strings. CustomDescription reads these back through the formatter, and the layout tests use it
// as a custom object that has no layouts of its own.
class OtherCustomOp : public DnnCustomOperator<4243> {
public:
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
    void GetTypeString(std::string& s) const override { s = "Other"; }
    void GetDescString(std::string& s) const override { s = "desc"; }
};

// RW builds a read-write operand in which only the data kind and the logical shape are set. The
// default shape is rank 1 with one element.
DnnReadWriteOperand RW(int dataKind, const Shape& shape = Shape{1}) {
    DnnReadWriteOperand op;
    op.tensorParams.dataKind = dataKind;
    op.tensorParams.logicShape = shape;
    return op;
}

// A default operator has kind -1 and a default layout. Each row breaks exactly one rule: kind
// above or below range, zero outputs, or shapeCalcMode above or below range.
TEST(DnnOperator, DefaultsAndValidation) {
    DnnOperator op;
    EXPECT_EQ(op.kind, -1);
    EXPECT_EQ(op.physcLayout, DnnPhyscLayout());
    EXPECT_FALSE(op.mCanReleaseWeightsData);

    const struct {
        int kind;
        int outputs;
        int mode;
        const char* message;
    } rows[] = {
        {65, 1, 0, "Illegal parameter: kind MUST in [0, OperatorKindCount)"},
        {-1, 1, 0, "Illegal parameter: kind MUST in [0, OperatorKindCount)"},
        {3, 0, 0, "Illegal parameter: Number of operator outputs should >= 1"},
        {3, 1, 3, "Illegal parameter: shapeCalcMode MUST in [0, ShapeCalculationModeCount)"},
        {3, 1, -1, "Illegal parameter: shapeCalcMode MUST in [0, ShapeCalculationModeCount)"},
    };
    for (const auto& row : rows) {
        // std::vector<int>(row.outputs, 1) holds row.outputs copies of index 1, so the
        // zero-outputs row gets an empty outputs list.
        DnnOperator bad = MakeOp(row.kind, {0}, std::vector<int>(row.outputs, 1));
        bad.shapeCalcMode = row.mode;
        // The capture lives inside the loop, so SingleError sees only the message logged by this
        // row's Validate call.
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<DnnOperator>::Validate(bad));
        EXPECT_EQ(log.SingleError(), row.message);
    }
    // Kind 64 passes while 65 fails, and an empty inputs list with the default shapeCalcMode is
    // accepted.
    EXPECT_TRUE(DnnParamsValidator<DnnOperator>::Validate(MakeOp(64, {}, {0})));
}

TEST(DnnOperator, FusedActivation) {
    // The range runs from -1 to OperatorKindCount inclusive, so both out-of-range ends are checked
    // as well. Only the kinds in the list may accept a fused ReLUN.
    for (int kind = -1; kind <= OperatorKindCount; ++kind) {
        DnnOperator op = MakeOp(kind, {0}, {1});
        const bool fusable = kind == 9 || kind == 10 || kind == 11 || kind == 12 || kind == 13 || kind == 14 ||
                             kind == 15 || kind == 18 || kind == 22 || kind == 26 || kind == 34 || kind == 38 ||
                             kind == 39 || kind == 40;
        EXPECT_EQ(op.IsSupportFusedActivation(), fusable) << kind;
        const DnnOpActivationParams relu{ActivationKindReLUN, 6.0f, 0.5f};
        EXPECT_EQ(op.SetFuseActivationParams(relu), fusable) << kind;
        // The value is read through ActivationParams for every kind. Kinds that refuse the fusion
        // must leave it at the 0 that MakeOp's default parameters hold.
        EXPECT_EQ(op.params.ActivationParams.activationKind, fusable ? ActivationKindReLUN : 0) << kind;
    }
    // Fusing a clip into max pooling writes constA into the pooling parameters' own activation
    // member and leaves poolingKind unchanged.
    DnnOperator pool = MakeOp(OperatorKindPooling2D, {0}, {1});
    pool.params.Pooling2DParams.poolingKind = PoolingKindMax;
    pool.SetFuseActivationParams({ActivationKindClip, -1.0f, 1.0f});
    EXPECT_EQ(pool.params.Pooling2DParams.activation.constA, -1.0f);
    EXPECT_EQ(pool.params.Pooling2DParams.poolingKind, PoolingKindMax);
}

// Operand 0 has rank 2 and operand 1 has rank 3. The inputs {5, 1} show that Any skips index 5.
// All returns false even though the only valid input has rank 3, so an out-of-range index counts
// against All.
TEST(DnnOperator, OperandRanks) {
    std::vector<DnnReadWriteOperand> operands = {RW(11, Shape{1, 2}), RW(11, Shape{1, 2, 3})};
    const DnnOperator op = MakeOp(0, {5, 1}, {0});
    EXPECT_TRUE(op.AnyInRWOperandHasDimension(3, operands)); // index 5 is skipped
    EXPECT_FALSE(op.AllInRWOperandsHaveDimension(3, operands));
    EXPECT_TRUE(op.AllOutRWOperandsHaveDimension(2, operands));
    EXPECT_FALSE(op.AnyOutRWOperandsHasDimension(3, operands));
    // With no inputs, All is true and Any is false.
    EXPECT_TRUE(MakeOp(0, {}, {0}).AllInRWOperandsHaveDimension(4, operands));
    EXPECT_FALSE(MakeOp(0, {}, {0}).AnyInRWOperandHasDimension(4, operands));
}

TEST(DnnOperator, CustomOperatorRegistry) {
    {
        LogCapture log;
        // Before TestCustomOp is registered, creating 4242 returns an empty pointer and logs
        // exactly one error.
        EXPECT_FALSE(DnnOperator::CreateCustomOp(4242));
        EXPECT_EQ(log.SingleError(), "Failed to create custom operator typeID: 4242");
    }
    // The template form registers the type under its own template ID.
    DnnOperator::RegisterCustomOp<TestCustomOp>();
    DnnCustomOperatorPtr a = DnnOperator::CreateCustomOp(4242);
    DnnCustomOperatorPtr b = DnnOperator::CreateCustomOp(4242);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Each creation returns a new object, not a shared instance.
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(a->GetTypeID(), 4242);

    // Building an operator from a custom object sets kind Custom, copies the type ID into the
    // params and takes the layouts from GetInitPhyscLayouts.
    DnnOperator op(a);
    EXPECT_EQ(op.kind, OperatorKindCustom);
    EXPECT_EQ(op.params.CustomParams.customOpTypeID, 4242);
    EXPECT_EQ(op.physcLayout.layoutKind, TensorLayoutKindNCHW);
    ASSERT_EQ(op.inLayouts.size(), 1u);
    DnnOperator copy = op;
    EXPECT_EQ(copy.customOp.Get(), op.customOp.Get()); // shared, not cloned

    DnnOperator plain = MakeOp(OperatorKindConcat, {0}, {1});
    plain.name = "keep";
    // Assigning a custom pointer to an existing operator changes its kind, params and layouts but
    // keeps its name and inputs.
    plain = DnnCustomOperatorPtr(new OtherCustomOp());
    EXPECT_EQ(plain.kind, OperatorKindCustom);
    EXPECT_EQ(plain.name, "keep");
    EXPECT_EQ(plain.inputs, std::vector<int>{0});
    EXPECT_TRUE(plain.inLayouts.empty()); // the interface's default layouts
    EXPECT_EQ(plain.params.CustomParams.customOpTypeID, 4243);
}

TEST(DnnOperator, CustomOperatorRegistryUnderConcurrentRegistration) {
    // Model loads create operators while other threads register again.
    DnnOperator::RegisterCustomOp<TestCustomOp>();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The writer registers fresh IDs 100000 + i through the explicit factory form and
        // re-registers 4242 each round. The reader's 2000 creations of 4242 must all succeed
        // meanwhile.
        for (int i = 0; i < 2000 && !stop; ++i) {
            DnnOperator::RegisterCustomOp(100000 + i, &DnnOperator::CreateCustomOp<OtherCustomOp>);
            DnnOperator::RegisterCustomOp<TestCustomOp>();
        }
    });
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(DnnOperator::CreateCustomOp(4242));
    // Setting stop after the reader finishes can cut the writer's loop short, so the number of
    // registrations varies from run to run.
    stop = true;
    writer.join();
}

// A visitor that records which methods ran.
class RecordingVisitor : public DnnOperatorVisitor<true> {
public:
    // Records, in call order, Pre, then the kind name, then Post.
    std::vector<std::string> calls;
    bool PreVisit(const DnnOperator&) override {
        calls.push_back("Pre");
        return true;
    }
// Defines one Visit<name>Params override per operator kind from the kinds list. Each override
// records the kind's name spelled as in the list.
#define KOVA_TEST_RECORD(name)                                                                                         \
    bool Visit##name##Params(const DnnOperator&) override {                                                            \
        calls.push_back(#name);                                                                                        \
        return true;                                                                                                   \
    }
    KOVA_DNN_OPERATOR_KINDS(KOVA_TEST_RECORD)
#undef KOVA_TEST_RECORD
    bool PostVisit(const DnnOperator&) override {
        calls.push_back("Post");
        return true;
    }
};

// For every valid kind the visitor sees exactly three calls, and the middle one must equal
// GetOperatorName(kind). This ties the macro's kind names to the name table.
TEST(DnnOperatorVisitor, DispatchByKind) {
    for (int kind = 0; kind < OperatorKindCount; ++kind) {
        RecordingVisitor v;
        const DnnOperator op = MakeOp(kind, {}, {0});
        ASSERT_TRUE(op.AcceptVisitor(v));
        ASSERT_EQ(v.calls.size(), 3u);
        EXPECT_EQ(v.calls[1], GetOperatorName(kind));
    }
    RecordingVisitor v;
    // For kind 70 PreVisit runs, then AcceptVisitor fails, and neither a kind visit nor PostVisit
    // is called.
    EXPECT_FALSE(MakeOp(70, {}, {0}).AcceptVisitor(v));
    EXPECT_EQ(v.calls, std::vector<std::string>{"Pre"});
}

TEST(DnnOperatorVisitor, DefaultDataKindRule) {
    // rw[0] is Float32, rw[1] and rw[2] are Any, and the single weight is Float16.
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindFloat32), RW(StorageDataKindAny), RW(StorageDataKindAny)};
    std::vector<DnnReadOnlyOperand> ro(1);
    ro[0].tensorParams.dataKind = StorageDataKindFloat16;
    DnnOperandsRef operands(rw, ro);
    int result = -1;
    DnnDataKindCalculator calculator(operands, &result);
    // With no inputs, weight 0's Float16 is the source, and it is written into both outputs 1 and
    // 2.
    ASSERT_TRUE(calculator.DefaultCalculate(MakeOp(0, {}, {1, 2}, {0})));
    EXPECT_EQ(result, StorageDataKindFloat16);
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(rw[2].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_FALSE(calculator.DefaultCalculate(MakeOp(0, {}, {1})));     // no source
    // Outputs {1, 9}: input 0's Float32 is copied into rw[1], then index 9 fails, and the earlier
    // write is not undone.
    EXPECT_FALSE(calculator.DefaultCalculate(MakeOp(0, {7}, {1})));    // source index outside
    EXPECT_FALSE(calculator.DefaultCalculate(MakeOp(0, {0}, {1, 9}))); // output index outside
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindFloat32);    // written before the fault
}

// The input's AnyFloat is first copied to the output and then replaced by the requested kind. The
// replacement reaches the operand's tensor params, the operand's physical layout and the
// operator's own layout.
TEST(DnnOperatorVisitor, CalculateDataKindReplacesAnyFloat) {
    DnnOperator::RegisterCustomOp<TestCustomOp>();
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindAnyFloat), RW(StorageDataKindAny)};
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    // A custom operator with the interface's default rule: the output takes
    // "fp*" from the input, then becomes fp32.
    DnnOperator op(DnnOperator::CreateCustomOp(4242));
    op.inputs = {0};
    op.outputs = {1};
    ASSERT_TRUE(op.CalculateDataKind(operands, StorageDataKindFloat32));
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(rw[1].physcLayout.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(op.physcLayout.dataKind, StorageDataKindFloat32);

    rw[1].tensorParams.dataKind = StorageDataKindAny;
    // When the requested kind is itself AnyFloat, the output keeps AnyFloat.
    ASSERT_TRUE(op.CalculateDataKind(operands, StorageDataKindAnyFloat));
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindAnyFloat);
    EXPECT_EQ(op.physcLayout.dataKind, StorageDataKindAnyFloat);

    // An operator of custom kind with no custom object cannot compute data kinds.
    DnnOperator noObject = MakeOp(OperatorKindCustom, {0}, {1});
    EXPECT_FALSE(noObject.CalculateDataKind(operands, StorageDataKindFloat32));
}

TEST(DnnOperatorVisitor, DefaultAccumBytes) {
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindFloat32, Shape{}), RW(StorageDataKindFloat16, Shape{2, 3}),
                                           RW(StorageDataKindFloat32, Shape{2, 0}),
                                           RW(StorageDataKindFloat32, Shape{-1})};
    std::vector<DnnReadOnlyOperand> ro(1);
    ro[0].tensorParams.dataKind = StorageDataKindInt8;
    ro[0].tensorParams.logicShape = Shape{5};
    OpStats stats;
    // Summed bytes: input rw0 has rank 0, one Float32 element, 4 bytes; rw2 has a 0 dimension and
    // adds 0; rw3 with shape {-1} adds 0; index 9 is skipped. Output rw1 is Float16 2x3, 12 bytes.
    // Weight ro0 is Int8 {5}, 5 bytes, and weight -1 is skipped, for 21 in all.
    DnnShapeCalculator::DefaultAccumBytes(stats, MakeOp(0, {0, 2, 3, 9}, {1}, {0, -1}), rw, ro);
    EXPECT_EQ(stats.numBytes, 4 + 12 + 5); // rank 0 counts one element
}

TEST(DnnOperatorVisitor, ConvertAxisAndLayouts) {
    int out = 0;
    // NCHW and NCHWcB share a logical axis order, so the axis passes through unchanged. Layout
    // kind 21 is refused.
    EXPECT_TRUE(DnnPhyscLayoutsConverter::ConvertAxis(out, -2, TensorLayoutKindNCHW, TensorLayoutKindNCHWcB, 4));
    EXPECT_EQ(out, -2); // same logical layout: unchanged, also negative
    EXPECT_FALSE(DnnPhyscLayoutsConverter::ConvertAxis(out, 0, 21, TensorLayoutKindNCHW, 4));

    std::vector<DnnReadWriteOperand> rw;
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    DnnPhyscLayouts target;
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, 1, 11);
    DnnPhyscLayoutsConverter converter(target, nhwc, operands);
    DnnOperator op = MakeOp(OperatorKindCustom, {}, {0});
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, 1, 11);
    // PreVisit on an NCHW operator sets the source layout for the member ConvertAxis. The
    // destination is the converter's NHWC layout.
    ASSERT_TRUE(converter.PreVisit(op));
    // At rank 4, -1 becomes NCHW axis 3 (W), and W sits at index 2 in NHWC.
    EXPECT_TRUE(converter.ConvertAxis(out, -1, 4)); // W of NCHW is axis 2 of NHWC
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(converter.ConvertAxis(out, 1, 4)); // C
    EXPECT_EQ(out, 3);
    EXPECT_FALSE(converter.ConvertAxis(out, -5, 4)); // below -rank: refused

    // The operator's own layout: nothing runs, nothing changes.
    DnnPhyscLayout same = op.physcLayout;
    target.inLayouts = {nhwc};
    // The requested layout equals the operator's own, so the call succeeds without copying
    // target.inLayouts into the operator.
    EXPECT_TRUE(op.ConvertPhyscLayouts(target, same, operands));
    EXPECT_TRUE(op.inLayouts.empty());
    // A custom object that keeps the default refuses to move.
    op = DnnCustomOperatorPtr(new OtherCustomOp());
    DnnPhyscLayout moved = nhwc;
    EXPECT_FALSE(op.ConvertPhyscLayouts(target, moved, operands));
    EXPECT_EQ(op.physcLayout, DnnPhyscLayout());
}

TEST(DnnOperatorVisitor, CustomDescription) {
    DnnOpInfoFormatter formatter;
    DnnOperator op(DnnCustomOperatorPtr(new TestCustomOp()));
    ASSERT_TRUE(op.AcceptVisitor(formatter));
    // TestCustomOp overrides neither string, so the formatter falls back to a generic text that
    // carries the type ID.
    EXPECT_EQ(formatter.TypeString(), "Custom operator (TypeID = 4242)");
    DnnOpInfoFormatter other;
    DnnOperator op2(DnnCustomOperatorPtr(new OtherCustomOp()));
    ASSERT_TRUE(op2.AcceptVisitor(other));
    EXPECT_EQ(other.TypeString(), "Other");
    EXPECT_EQ(other.DescString(), "desc");
}

TEST(OpStats, AccumAndAxes) {
    OpStats s;
    s.Reset();
    OpStats row;
    row.numMacc = 2;
    row.numBytes = 8;
    // Accum multiplies each field of row by the count and adds the result: 10 x 2 = 20 and 10 x 8
    // = 80.
    s.Accum(10, row);
    EXPECT_EQ(s.numMacc, 20);
    EXPECT_EQ(s.numBytes, 80);
    s.Accum(0, row);
    EXPECT_EQ(s.numMacc, 20);
    // A count of 0 adds nothing, and a negative count subtracts: 20 - 1 x 2 = 18.
    s.Accum(-1, row);
    EXPECT_EQ(s.numMacc, 18);

    // Counts taken from file shapes can be huge: a product or a sum beyond
    // int64 holds at the limit instead of wrapping to a negative cost.
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    struct Case {
        int64_t start, count, value, expected;
    };
    // For example, 2^40 x 2^40 = 2^80 holds at INT64_MAX. A negative count of the same size holds
    // at INT64_MIN. kMax - 5 + 5 reaches kMax exactly without clamping.
    const Case cases[] = {
        {0, int64_t(1) << 40, int64_t(1) << 40, kMax}, // product overflows
        {kMax - 5, 1, 10, kMax},                       // sum overflows
        {kMax, 2, kMax, kMax},                         // both
        {0, -(int64_t(1) << 40), int64_t(1) << 40, kMin},
        {kMin + 5, -1, 10, kMin},
        {kMax - 5, 1, 5, kMax}, // exactly at the limit
    };
    for (const Case& c : cases) {
        // Tags each failure with the case's start value, because the loop body gives no other way
        // to tell the cases apart.
        SCOPED_TRACE(c.start);
        OpStats sum;
        sum.numBytes = c.start;
        OpStats one;
        one.numBytes = c.value;
        sum.Accum(c.count, one);
        EXPECT_EQ(sum.numBytes, c.expected);
    }

    std::set<int> axes;
    // At rank 4, -1 normalises to 3 and merges with the explicit 3 in the set.
    EXPECT_TRUE(DnnCorrectAxes(axes, Shape{-1, 0, 3}, 4));
    EXPECT_EQ(axes, (std::set<int>{0, 3}));
    // Axis 4 is out of range, so the call fails. The set is cleared on entry and keeps axis 1,
    // which was added before the failure.
    EXPECT_FALSE(DnnCorrectAxes(axes, Shape{1, 4}, 4));
    EXPECT_EQ(axes, std::set<int>{1});
    EXPECT_TRUE(DnnCorrectAxes(axes, Shape{}, 4));
    EXPECT_TRUE(axes.empty());
    EXPECT_FALSE(DnnCorrectAxes(axes, Shape{0}, 0)); // rank 0 has no axis
    // mSize is set past the array's capacity of 8, and the call must refuse that size rather than
    // read past it.
    Shape hostile;
    hostile.mSize = 12;
    EXPECT_FALSE(DnnCorrectAxes(axes, hostile, 4));

    OpStats act;
    // HSwish over 6 elements adds 2 comparisons and 1 multiplication per element, giving 12 and 6.
    // ActivationKindNone adds nothing.
    DnnShapeCalculator::AccumActivationStats(act, {ActivationKindHSwish, 0, 0}, Shape{2, 3});
    EXPECT_EQ(act.numComp, 12);
    EXPECT_EQ(act.numMul, 6);
    DnnShapeCalculator::AccumActivationStats(act, {ActivationKindNone, 0, 0}, Shape{2, 3});
    EXPECT_EQ(act.numComp, 12);
}

} // namespace dnn_operator_test
} // namespace dnn
} // namespace kova

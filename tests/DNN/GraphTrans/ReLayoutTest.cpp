// Layout-conversion insertion and merging on golden graphs: boundary
// conversions for fp16 compute, conversions only around operators the device
// runs in the required layout, the flat-convolution rule, and each merging
// rule with the cases that must not merge.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/GraphTrans/GtInsertReLayout.h"
#include "DNN/GraphTrans/GtMergeReLayout.h"
#include "DNN/KvDnnKernel.h"
#include "GtTestGraph.h"

namespace kova {
namespace dnn {
namespace test {
namespace relayout_test {

// A default-constructed support check; the tests pass it wherever every placement should count as
// supported.
const IFnIsSupportOperator kAcceptsAll;

// Shorthand for a CPU placement whose data kind defaults to Any.
DnnPhyscLayout Cpu(int layout, int dataKind = StorageDataKindAny) {
    return DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
}

// ioLayout describes the model boundaries, and opLayouts needs one entry per operator in model
// order (the wrong-count test expects a failure otherwise); initialized is set so the requirements
// are taken as filled in.
DnnLayoutRequirements Requirements(const DnnPhyscLayout& io, const std::vector<DnnPhyscLayout>& ops) {
    DnnLayoutRequirements r;
    r.ioLayout = io;
    r.opLayouts = ops;
    r.initialized = true;
    return r;
}

// "ReLayout(in>out src>dst)" for ReLayouts, "Kind:layout:dataKind" otherwise.
std::string Placements(const DnnModel& m) {
    std::string s;
    for (const DnnOperator& op : m.operators) {
        if (op.kind == OperatorKindReLayout) {
            // Index 0 gives a ReLayout's single input and output layout.
            const DnnPhyscLayout in = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts);
            const DnnPhyscLayout out = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts);
            // Layout and data kinds are printed as plain numbers. For example, PlaceNCHW with
            // float32 later reads back as "Softmax:6:11", so 6 and 11 here are those two enum
            // values.
            s += "R(" + std::to_string(in.layoutKind) + ">" + std::to_string(out.layoutKind) + " " +
                 std::to_string(op.params.ReLayoutParams.srcDataKind) + ">" +
                 std::to_string(op.params.ReLayoutParams.dstDataKind) + ") ";
        } else {
            s += std::string(GetOperatorName(op.kind)) + ":" + std::to_string(op.physcLayout.layoutKind) + ":" +
                 std::to_string(op.physcLayout.dataKind) + " ";
        }
    }
    return s;
}

// Adds an unnamed ReLayout on the CPU with layout and data kind 0; Describe prints the empty name
// as a double space, as in "ReLayout  [". The data kinds default to a float32-to-float32 pure
// layout change.
DnnOperator& ReLayout(TestGraph& g, int in, int out, const DnnPhyscLayout& from, const DnnPhyscLayout& to,
                      int srcKind = StorageDataKindFloat32, int dstKind = StorageDataKindFloat32) {
    DnnOperator& op = g.Op(OperatorKindReLayout, "", {in}, {out});
    op.physcLayout = DnnPhyscLayout(0, DeviceKindCPU, 0);
    op.inLayouts = {from};
    op.outLayouts = {to};
    op.params.ReLayoutParams.srcDataKind = srcKind;
    op.params.ReLayoutParams.dstDataKind = dstKind;
    return op;
}

// The operator computes in NCHW with the given data kind, while its input and output layouts are
// NCHW with data kind 0.
void PlaceNCHW(DnnOperator& op, int dataKind = StorageDataKindFloat32) {
    op.physcLayout = Cpu(TensorLayoutKindNCHW, dataKind);
    op.inLayouts = op.outLayouts = {Cpu(TensorLayoutKindNCHW, 0)};
}

// ---------------------------------------------------------------- insertion

TEST(InsertReLayout, Fp16ComputeGetsFp32BoundaryConversions) {
    TestGraph g;
    const int a = g.Tensor("a", {1, 8, 4, 4}, StorageDataKindFloat16);
    const int b = g.Tensor("b", {1, 8, 4, 4}, StorageDataKindFloat16);
    const int c = g.Tensor("c", {1, 8, 4, 4}, StorageDataKindFloat16);
    const int k = g.Tensor("k", {1, 8, 4, 4}, StorageDataKindInt32);
    g.Op(OperatorKindActivation, "act0", {a}, {b}).physcLayout.dataKind = StorageDataKindFloat16;
    g.Op(OperatorKindActivation, "act1", {b}, {c}).physcLayout.dataKind = StorageDataKindFloat16;
    g.Op(OperatorKindShape, "shape", {a}, {k}).physcLayout.dataKind = StorageDataKindInt32;
    ASSERT_TRUE(g.Link({a}, {c, k}));
    // Layout 0 is asked for everywhere, so only the data kind differs: float32 at the model
    // boundary against the graph's float16 tensors.
    const auto r = Requirements(Cpu(0, StorageDataKindFloat32), std::vector<DnnPhyscLayout>(3, Cpu(0)));
    ASSERT_TRUE(InsertReLayout(g.model, r, TensorLayoutKindNoLayout, false, 16, kAcceptsAll));

    // Two new float32 operands, a (4) and c (5), become the model's input and first output, with
    // conversions at the head and tail. The int32 output k stays a direct model output without any
    // conversion.
    EXPECT_EQ(Describe(g.model), "ReLayout  [4]->[0]; Activation act0 [0]->[1]; Activation act1 [1]->[2]; "
                                 "Shape shape [0]->[3]; ReLayout  [2]->[5]; | [4]->[5,3] | a b c k a c");
    EXPECT_TRUE(LinksAreFresh(g.model));
    const DnnModel& m = g.model;
    EXPECT_EQ(m.readWriteOperands[4].tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(m.readWriteOperands[5].tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(m.readWriteOperands[3].tensorParams.dataKind, StorageDataKindInt32) << "integers never convert";

    // The inserted conversion is unnamed, has no weights, and uses the same CPU placement that the
    // ReLayout helper builds by hand.
    const DnnOperator& head = m.operators.front();
    EXPECT_TRUE(head.name.empty());
    EXPECT_TRUE(head.weights.empty());
    EXPECT_EQ(head.physcLayout, DnnPhyscLayout(0, DeviceKindCPU, 0));
    EXPECT_EQ(head.inLayouts, (DnnPhyscLayouts::List{Cpu(0)}));
    EXPECT_EQ(head.outLayouts, (DnnPhyscLayouts::List{Cpu(0)}));
    EXPECT_EQ(head.params.ReLayoutParams.srcDataKind, StorageDataKindFloat32);
    EXPECT_EQ(head.params.ReLayoutParams.dstDataKind, StorageDataKindFloat16);
    const DnnOperator& tail = m.operators.back();
    EXPECT_EQ(tail.params.ReLayoutParams.srcDataKind, StorageDataKindFloat16);
    EXPECT_EQ(tail.params.ReLayoutParams.dstDataKind, StorageDataKindFloat32);
    // Both model boundaries stay in layout 0, as the requirements' ioLayout asks.
    for (const DnnPhyscLayout& l : m.inLayouts) EXPECT_EQ(l.layoutKind, 0);
    for (const DnnPhyscLayout& l : m.outLayouts) EXPECT_EQ(l.layoutKind, 0);
}

// Accepts an operator only in the placements listed.
class SupportedIn : public IFnIsSupportOperator {
public:
    SupportedIn(int kind, int layout) : mKind(kind), mLayout(layout) {}
    bool IsSupportOp(const DnnOperator& op, const std::vector<DnnReadWriteOperand>&) const override {
        // Any other kind is accepted anywhere; mKind is accepted only in mLayout. For example,
        // SupportedIn(Softmax, NCHW) refuses a Softmax asked to run in layout 12.
        return op.kind != mKind || op.physcLayout.layoutKind == mLayout;
    }

private:
    int mKind;
    int mLayout;
};

TEST(InsertReLayout, BlockedLayoutOnlyAroundSupportedOperators) {
    TestGraph g;
    const int a = g.Tensor("a");
    const int b = g.Tensor("b");
    const int c = g.Tensor("c");
    PlaceNCHW(g.Op(OperatorKindActivation, "act", {a}, {b}));
    PlaceNCHW(g.Op(OperatorKindSoftmax, "soft", {b}, {c}));
    ASSERT_TRUE(g.Link({a}, {c}));
    // Both operators are asked for layout 12 (the blocked layout), but Softmax is refused there,
    // so only the Activation can move.
    const auto r = Requirements(Cpu(0, StorageDataKindFloat32), std::vector<DnnPhyscLayout>(2, Cpu(12)));
    const SupportedIn onlyNCHW(OperatorKindSoftmax, TensorLayoutKindNCHW);
    ASSERT_TRUE(InsertReLayout(g.model, r, TensorLayoutKindNoLayout, false, 16, onlyNCHW));

    // act gets a 6>12 conversion before it and a 12>6 after it; Softmax stays in its NCHW
    // placement (6) and reads the converted-back b.
    EXPECT_EQ(Placements(g.model), "R(6>12 11>11) Activation:12:11 R(12>6 11>11) Softmax:6:11 ");
    EXPECT_EQ(Describe(g.model), "ReLayout  [0]->[3]; Activation act [3]->[4]; ReLayout  [4]->[1]; "
                                 "Softmax soft [1]->[2]; | [0]->[2] | a b c a b");
    // The conversion operands keep the logical NCHW shape (blocked kinds share NCHW's logical layout).
    EXPECT_EQ(g.model.readWriteOperands[3].physcLayout, Cpu(12));
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(InsertReLayout, ChannelLastConversionReordersTheShape) {
    TestGraph g;
    const int a = g.Tensor("a", {1, 3, 5, 7});
    const int b = g.Tensor("b", {1, 3, 5, 7});
    PlaceNCHW(g.Op(OperatorKindActivation, "act", {a}, {b}));
    ASSERT_TRUE(g.Link({a}, {b}));
    // One operator asked for NHWC (7); the boundary stays in layout 0.
    const auto r = Requirements(Cpu(0, StorageDataKindFloat32), {Cpu(TensorLayoutKindNHWC)});
    ASSERT_TRUE(InsertReLayout(g.model, r, TensorLayoutKindNoLayout, false, 16, kAcceptsAll));
    EXPECT_EQ(Placements(g.model), "R(6>7 11>11) Activation:7:11 R(7>6 11>11) ");
    const DnnSizeLimitedArray<int, 8>& shape = g.model.readWriteOperands[2].tensorParams.logicShape;
    ASSERT_EQ(shape.Size(), 4);
    // Operand 2, the converted input, stores NCHW {1,3,5,7} in NHWC order: channels move last,
    // giving {1,5,7,3}.
    EXPECT_EQ((std::vector<int>{shape[0], shape[1], shape[2], shape[3]}), (std::vector<int>{1, 5, 7, 3}));
}

TEST(InsertReLayout, FlatConvolutionsReadChannelLast) {
    struct Case {
        const char* name;
        int channels;
        int groups;
        int dataKind;
        int required;
        int fixed;
        int expectedInput;
    };
    // The cases expect NHWC input for 3 float32 or 7 float16 channels. The required layout is kept
    // for 4 float32 or 8 float16 channels, for a depthwise convolution (groups equal to channels),
    // for the s8 NHWCc4 requirement, and when no fixed layout is given.
    const Case cases[] = {
        {"fp32, 3 channels", 3, 1, StorageDataKindFloat32, TensorLayoutKindNCHWcB, TensorLayoutKindNHWC,
         TensorLayoutKindNHWC},
        {"fp32, 4 channels fill a block", 4, 1, StorageDataKindFloat32, TensorLayoutKindNCHWcB, TensorLayoutKindNHWC,
         TensorLayoutKindNCHWcB},
        {"fp16, 7 channels", 7, 1, StorageDataKindFloat16, TensorLayoutKindNCHWcB, TensorLayoutKindNHWC,
         TensorLayoutKindNHWC},
        {"fp16, 8 channels", 8, 1, StorageDataKindFloat16, TensorLayoutKindNCHWcB, TensorLayoutKindNHWC,
         TensorLayoutKindNCHWcB},
        {"depthwise", 3, 3, StorageDataKindFloat32, TensorLayoutKindNCHWcB, TensorLayoutKindNHWC,
         TensorLayoutKindNCHWcB},
        {"s8 in NHWCc4", 3, 1, StorageDataKindInt8, TensorLayoutKindNHWCc4, TensorLayoutKindNHWC,
         TensorLayoutKindNHWCc4},
        {"no fixed layout (reference)", 3, 1, StorageDataKindFloat32, TensorLayoutKindNCHWcB, TensorLayoutKindNoLayout,
         TensorLayoutKindNCHWcB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g;
        const int x = g.Tensor("x", {1, c.channels, 8, 8}, c.dataKind);
        const int y = g.Tensor("y", {1, 16, 8, 8}, c.dataKind);
        DnnOperator& conv = g.Op(OperatorKindConv2D, "conv", {x}, {y});
        PlaceNCHW(conv, c.dataKind);
        conv.params.Conv2DParams.inputC = c.channels;
        conv.params.Conv2DParams.outputC = 16;
        conv.params.Conv2DParams.groups = c.groups;
        ASSERT_TRUE(g.Link({x}, {y}));
        // The boundary placement is layout 0 with data kind 0; the convolution gets the case's
        // required layout and data kind.
        const auto r = Requirements(Cpu(0, 0), {Cpu(c.required, c.dataKind)});
        ASSERT_TRUE(InsertReLayout(g.model, r, static_cast<ETensorLayoutKind>(c.fixed), true, 16, kAcceptsAll));
        const DnnOperator* converted = nullptr;
        // The graph holds one Conv2D, so the last match is the convolution after insertion.
        for (const DnnOperator& op : g.model.operators) {
            if (op.kind == OperatorKindConv2D) converted = &op;
        }
        ASSERT_NE(converted, nullptr);
        // Only the input side follows the flat-convolution rule: the placement and output layout
        // still follow the requirement.
        EXPECT_EQ(converted->physcLayout.layoutKind, c.required) << "the operator itself follows its requirement";
        EXPECT_EQ(DnnPhyscLayouts::LayoutAtIndex(0, converted->inLayouts).layoutKind, c.expectedInput);
        EXPECT_EQ(DnnPhyscLayouts::LayoutAtIndex(0, converted->outLayouts).layoutKind, c.required);
        EXPECT_EQ(g.model.readWriteOperands[converted->inputs[0]].physcLayout.layoutKind, c.expectedInput);
    }
}

TEST(InsertReLayout, WrongRequirementCountLeavesTheModel) {
    // The graph has two operators, so one requirement or three mismatch the count.
    for (const size_t count : {size_t{1}, size_t{3}}) {
        TestGraph g;
        const int a = g.Tensor("a");
        const int b = g.Tensor("b");
        const int c = g.Tensor("c");
        PlaceNCHW(g.Op(OperatorKindActivation, "act0", {a}, {b}));
        PlaceNCHW(g.Op(OperatorKindActivation, "act1", {b}, {c}));
        ASSERT_TRUE(g.Link({a}, {c}));
        // A full copy taken before the call, so the failing call can be compared against it for
        // any partial rewrite.
        const DnnModel before = g.model;
        const auto r = Requirements(Cpu(0, StorageDataKindFloat16), std::vector<DnnPhyscLayout>(count, Cpu(7)));
        EXPECT_FALSE(InsertReLayout(g.model, r, TensorLayoutKindNoLayout, false, 16, kAcceptsAll)) << count;
        EXPECT_EQ(Describe(g.model), Describe(before));
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(g.model.operators[i].physcLayout, before.operators[i].physcLayout);
            EXPECT_EQ(g.model.operators[i].inLayouts, before.operators[i].inLayouts);
        }
        EXPECT_EQ(g.model.inLayouts, before.inLayouts);
    }
}

TEST(InsertReLayout, AnOperatorThatCannotMoveKeepsItsPlacement) {
    TestGraph g;
    const int a = g.Tensor("a");
    const int b = g.Tensor("b");
    DnnOperator& op = g.Op(OperatorKindActivation, "act", {a}, {b});
    PlaceNCHW(op);
    op.physcLayout.layoutKind = TensorLayoutKindNoLayout; // nothing to convert from
    ASSERT_TRUE(g.Link({a}, {b}));
    const auto r = Requirements(Cpu(0, StorageDataKindFloat32), {Cpu(TensorLayoutKindNHWC)});
    ASSERT_TRUE(InsertReLayout(g.model, r, TensorLayoutKindNoLayout, false, 16, kAcceptsAll));
    // No conversion is inserted, and the operator keeps layout 0 with float32 data.
    EXPECT_EQ(Placements(g.model), "Activation:0:11 ");
}

// ------------------------------------------------------------------ merging

TEST(MergeReLayout, DuplicatesMergeExceptModelOutputs) {
    TestGraph g;
    const int x = g.Tensor("x");
    const int y1 = g.Tensor("y1");
    const int y2 = g.Tensor("y2");
    const int y3 = g.Tensor("y3");
    const int o1 = g.Tensor("o1");
    const int o2 = g.Tensor("o2");
    ReLayout(g, x, y1, Cpu(6), Cpu(7));
    g.Op(OperatorKindActivation, "a1", {y1}, {o1});
    ReLayout(g, x, y2, Cpu(6), Cpu(7));
    g.Op(OperatorKindActivation, "a2", {y2}, {o2});
    ReLayout(g, x, y3, Cpu(6), Cpu(7)); // writes a model output: stays
    // y3 is both a model output and the third ReLayout's output.
    ASSERT_TRUE(g.Link({x}, {o1, o2, y3}));
    ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
    // The one writing the model output is never merged away, so the others
    // merge into it: one conversion feeds both readers and the output.
    EXPECT_EQ(Describe(g.model), "Activation a1 [1]->[2]; Activation a2 [1]->[3]; ReLayout  [0]->[1]; "
                                 "| [0]->[2,3,1] | x y3 o1 o2");
    EXPECT_TRUE(LinksAreFresh(g.model));
}

// Each case builds a conversion and its exact inverse, either in layout (through NHWC) or in data
// kind (through float16); both are expected to vanish.
TEST(MergeReLayout, InversePairsCancel) {
    struct Case {
        const char* name;
        DnnPhyscLayout mid;
        int midKind;
    };
    const Case cases[] = {
        {"NCHW -> NHWC -> NCHW", Cpu(7), StorageDataKindFloat32},
        {"fp32 -> fp16 -> fp32", Cpu(6), StorageDataKindFloat16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g;
        const int x = g.Tensor("x");
        const int a = g.Tensor("a");
        const int b = g.Tensor("b", {1, 8, 4, 4}, c.midKind);
        const int d = g.Tensor("d");
        const int o = g.Tensor("o");
        g.Op(OperatorKindActivation, "first", {x}, {a});
        ReLayout(g, a, b, Cpu(6), c.mid, StorageDataKindFloat32, c.midKind);
        ReLayout(g, b, d, c.mid, Cpu(6), c.midKind, StorageDataKindFloat32);
        g.Op(OperatorKindActivation, "last", {d}, {o});
        ASSERT_TRUE(g.Link({x}, {o}));
        ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
        // Both conversions go, last reads a directly, and the unused operands b and d drop out of
        // the compacted list.
        EXPECT_EQ(Describe(g.model), "Activation first [0]->[1]; Activation last [1]->[2]; | [0]->[2] | x a o");
    }
}

TEST(MergeReLayout, PermuteUndoingALogicalConversionCancels) {
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "NHWC");
        TestGraph g;
        const int x = g.Tensor("x");
        const int a = g.Tensor("a");
        const int b = g.Tensor("b");
        const int o = g.Tensor("o");
        ReLayout(g, x, a, Cpu(6), Cpu(blocked ? 12 : 7));
        DnnOperator& permute = g.Op(OperatorKindPermute, "perm", {a}, {b});
        permute.physcLayout = Cpu(0, StorageDataKindFloat32);
        permute.inLayouts = {Cpu(0)};
        permute.outLayouts = {Cpu(0)};
        // Reading an NHWC tensor's dims in the order 0,3,1,2 yields N,C,H,W, so this Permute
        // undoes a conversion from NCHW to NHWC.
        const int nhwcToNchw[4] = {0, 3, 1, 2};
        permute.params.PermuteParams.orders.Set(4, nhwcToNchw);
        g.Op(OperatorKindActivation, "act", {b}, {o});
        ASSERT_TRUE(g.Link({x}, {o}));
        ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
        // A conversion to layout 12 is not undone by this order, so nothing merges; in the NHWC
        // case the conversion and the Permute both go, and act reads x.
        if (blocked) {
            EXPECT_EQ(Describe(g.model), "ReLayout  [0]->[1]; Permute perm [1]->[2]; Activation act [2]->[3]; "
                                         "| [0]->[3] | x a b o");
        } else {
            EXPECT_EQ(Describe(g.model), "Activation act [0]->[1]; | [0]->[1] | x o");
        }
    }
}

TEST(MergeReLayout, QuantisationFusesOnlyWithALayoutChange) {
    {
        SCOPED_TRACE("quantise then dequantise");
        TestGraph g;
        const int x = g.Tensor("x");
        const int q = g.Tensor("q", {1, 8, 4, 4}, StorageDataKindInt8);
        const int y = g.Tensor("y");
        const int o = g.Tensor("o");
        // A float32-to-int8 conversion followed by its exact inverse, with no layout change, is
        // expected to be left untouched.
        ReLayout(g, x, q, Cpu(6, 11), Cpu(6, 6), StorageDataKindFloat32, StorageDataKindInt8);
        ReLayout(g, q, y, Cpu(6, 6), Cpu(6, 11), StorageDataKindInt8, StorageDataKindFloat32);
        g.Op(OperatorKindActivation, "act", {y}, {o});
        ASSERT_TRUE(g.Link({x}, {o}));
        const std::string before = Describe(g.model);
        ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
        EXPECT_EQ(Describe(g.model), before);
    }
    {
        SCOPED_TRACE("layout change then quantise");
        TestGraph g;
        const int x = g.Tensor("x");
        const int a = g.Tensor("a");
        const int q = g.Tensor("q", {1, 8, 4, 4}, StorageDataKindInt8);
        const int o = g.Tensor("o", {1, 8, 4, 4}, StorageDataKindInt8);
        // A pure layout change followed by a pure quantisation, fused into one ReLayout that
        // changes layout 6>7 and data kind 11>6 together.
        ReLayout(g, x, a, Cpu(6, 11), Cpu(7, 11));
        ReLayout(g, a, q, Cpu(7, 11), Cpu(7, 6), StorageDataKindFloat32, StorageDataKindInt8);
        g.Op(OperatorKindActivation, "act", {q}, {o});
        ASSERT_TRUE(g.Link({x}, {o}));
        ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
        EXPECT_EQ(Describe(g.model), "ReLayout  [0]->[1]; Activation act [1]->[2]; | [0]->[2] | x q o");
        EXPECT_EQ(Placements(g.model), "R(6>7 11>6) Activation:6:11 ");
        // The fused conversion writes layout 7 with the quantised data kind.
        EXPECT_EQ(g.model.operators[0].outLayouts, (DnnPhyscLayouts::List{Cpu(7, 6)}));
    }
}

TEST(MergeReLayout, FencedOperatorMovesBackWhenSupported) {
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "supported in NCHW" : "NCHWcB only");
        TestGraph g;
        const int x0 = g.Tensor("x0");
        const int x1 = g.Tensor("x1");
        const int b0 = g.Tensor("b0");
        const int b1 = g.Tensor("b1");
        const int s = g.Tensor("s");
        const int o = g.Tensor("o");
        // The element-wise sum is fenced in layout 12: both of its inputs are converted into 12,
        // and its output is converted back to 6.
        ReLayout(g, x0, b0, Cpu(6), Cpu(12));
        ReLayout(g, x1, b1, Cpu(6), Cpu(12));
        DnnOperator& add = g.Op(OperatorKindElementWise, "sum", {b0, b1}, {s});
        add.physcLayout = Cpu(12, StorageDataKindFloat32);
        add.inLayouts = add.outLayouts = {Cpu(12)};
        ReLayout(g, s, o, Cpu(12), Cpu(6));
        ASSERT_TRUE(g.Link({x0, x1}, {o}));
        const std::string before = Describe(g.model);
        const SupportedIn blockedOnly(OperatorKindElementWise, TensorLayoutKindNCHWcB);
        // The cast gives both branches of the conditional the same base type, so either support
        // check can be passed by reference.
        ASSERT_TRUE(
            MergeReLayout(g.model, supported ? kAcceptsAll : static_cast<const IFnIsSupportOperator&>(blockedOnly)));
        if (supported) {
            // When the sum is supported outside 12, all three conversions go and sum runs in NCHW
            // directly on the model inputs.
            EXPECT_EQ(Describe(g.model), "ElementWise sum [0,1]->[2]; | [0,1]->[2] | x0 x1 o");
            EXPECT_EQ(g.model.operators[0].physcLayout.layoutKind, TensorLayoutKindNCHW);
            EXPECT_TRUE(LinksAreFresh(g.model));
        } else {
            EXPECT_EQ(Describe(g.model), before);
        }
    }
}

TEST(MergeReLayout, ConversionLeftWithoutReaderIsDropped) {
    // A Permute and a ReLayout both undo one conversion: they are no
    // duplicates of each other, so both are bypassed and the conversion
    // they read has nothing left to feed.
    TestGraph g;
    const int x = g.Tensor("x");
    const int a = g.Tensor("a");
    const int b = g.Tensor("b");
    const int c = g.Tensor("c");
    const int o1 = g.Tensor("o1");
    const int o2 = g.Tensor("o2");
    ReLayout(g, x, a, Cpu(6), Cpu(7));
    DnnOperator& permute = g.Op(OperatorKindPermute, "perm", {a}, {b});
    permute.physcLayout = Cpu(0, StorageDataKindFloat32);
    permute.inLayouts = permute.outLayouts = {Cpu(0)};
    const int nhwcToNchw[4] = {0, 3, 1, 2};
    permute.params.PermuteParams.orders.Set(4, nhwcToNchw);
    ReLayout(g, a, c, Cpu(7), Cpu(6));
    g.Op(OperatorKindActivation, "u1", {b}, {o1});
    g.Op(OperatorKindActivation, "u2", {c}, {o2});
    ASSERT_TRUE(g.Link({x}, {o1, o2}));
    ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
    // After the bypass, both readers take x directly and the first conversion is gone.
    EXPECT_EQ(Describe(g.model), "Activation u1 [0]->[1]; Activation u2 [0]->[2]; | [0]->[1,2] | x o1 o2");
    EXPECT_TRUE(LinksAreFresh(g.model));
}

// A graph with no ReLayout is expected to come back unchanged, with success.
TEST(MergeReLayout, NoConversionsNoChange) {
    TestGraph g;
    const int x = g.Tensor("x");
    const int o = g.Tensor("o");
    g.Op(OperatorKindActivation, "act", {x}, {o});
    ASSERT_TRUE(g.Link({x}, {o}));
    const std::string before = Describe(g.model);
    ASSERT_TRUE(MergeReLayout(g.model, kAcceptsAll));
    EXPECT_EQ(Describe(g.model), before);
}

} // namespace relayout_test
} // namespace test
} // namespace dnn
} // namespace kova

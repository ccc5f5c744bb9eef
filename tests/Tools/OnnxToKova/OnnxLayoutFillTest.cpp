// Channel-first layout regions on hand-built graphs: which operators the NCW
// and NCHW fills reach, what layout lists they leave, and how constant
// operands of a Binary are widened to the region's rank.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/GraphTrans/GtTestGraph.h"
#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/OnnxConverter.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_layout_fill_test {

using dnn::DnnPhyscLayout;
using dnn::test::TestGraph;

// A graph whose operators start without any layout, as converters leave them.
struct OpenGraph : TestGraph {
    // Builds the operator through TestGraph::Op, then overwrites physcLayout with a
    // default-constructed DnnPhyscLayout. Each test therefore sees only the layouts the fill
    // itself sets, whatever Op would have put there.
    dnn::DnnOperator& OpenOp(int kind, const std::string& name, std::vector<int> in, std::vector<int> out,
                             std::vector<int> weights = {}) {
        dnn::DnnOperator& op = Op(kind, name, std::move(in), std::move(out), std::move(weights));
        op.physcLayout = DnnPhyscLayout();
        return op;
    }
    // Indices follow the order of the OpenOp calls. at() throws on an index past the operator list
    // instead of reading beyond it.
    const dnn::DnnOperator& At(size_t i) const { return model.operators.at(i); }
};

// Picks which of the converter's two fill entry points RunFill calls.
enum class Fill { kNcw, kNchw };

// A fresh converter is made on each call, and the chosen fill edits the model in place through the
// reference. Tests can therefore run both fills one after the other on the same model.
void RunFill(Fill fill, dnn::DnnModel& model) {
    const OnnxConverter converter(false);
    if (fill == Fill::kNcw) {
        converter.SetPhyscLayoutsToNCWForSomeOps(model);
    } else {
        converter.SetPhyscLayoutsToNCHWForSomeOps(model);
    }
}

// Keeps only each entry's layoutKind, so expectations ignore the other fields of a layout. An
// empty list gives an empty vector.
std::vector<int> LayoutKinds(const dnn::DnnPhyscLayouts::List& list) {
    std::vector<int> kinds;
    for (const DnnPhyscLayout& layout : list) kinds.push_back(layout.layoutKind);
    return kinds;
}

// A Conv2D, then a middle operator, then a Conv2D. Both convolutions take NCHW; the middle
// operator joins only if its kind is one the fill lets a region cross.
TEST(OnnxLayoutFill, RegionsStopAtOperatorsThatAreNotSimple) {
    struct Case {
        const char* what;
        int middleKind;
        int expectedMiddle; // layout kind of the middle operator afterwards
    };
    const Case cases[] = {
        {"an activation joins both convolutions' regions", dnn::OperatorKindActivation, TensorLayoutKindNCHW},
        {"a reshape is not a simple kind and keeps its layouts", dnn::OperatorKindReshape, TensorLayoutKindNoLayout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenGraph g;
        // The tensors get no explicit shape, so they use the TestGraph default shape.
        const int x = g.Tensor("x"), a = g.Tensor("a"), b = g.Tensor("b"), y = g.Tensor("y");
        g.OpenOp(dnn::OperatorKindConv2D, "conv1", {x}, {a});
        g.OpenOp(c.middleKind, "middle", {a}, {b});
        g.OpenOp(dnn::OperatorKindConv2D, "conv2", {b}, {y});
        // ASSERT stops the case if linking fails, so the fill never runs on a half-built graph.
        ASSERT_TRUE(g.Link({x}, {y}));
        RunFill(Fill::kNchw, g.model);
        EXPECT_EQ(g.At(0).physcLayout.layoutKind, TensorLayoutKindNCHW);
        EXPECT_EQ(g.At(1).physcLayout.layoutKind, c.expectedMiddle);
        EXPECT_EQ(g.At(2).physcLayout.layoutKind, TensorLayoutKindNCHW);
        // For the kind that stays out, the fill must neither set its kind nor add entries to its
        // lists.
        if (c.expectedMiddle == TensorLayoutKindNoLayout) {
            EXPECT_TRUE(g.At(1).inLayouts.empty());
            EXPECT_TRUE(g.At(1).outLayouts.empty());
        }
    }
}

// A Binary after a Conv2D carries one constant weight. The fill rewrites the weight's logic shape
// in place to rank 4 by adding leading ones, or leaves the Binary out when that cannot be done.
TEST(OnnxLayoutFill, BinaryWeightsAreWidenedToTheRegionRank) {
    struct Case {
        const char* what;
        std::vector<int> weightShape;
        bool joins;
        std::vector<int> shapeAfter;
        const char* error; // expected ERROR line, or null
    };
    const Case cases[] = {
        {"a per-channel weight [C] becomes [1, 1, 1, C]", {8}, true, {1, 1, 1, 8}, nullptr},
        {"a weight [a, b] becomes [1, 1, a, b]", {4, 4}, true, {1, 1, 4, 4}, nullptr},
        {"a weight of rank 5 refuses the Binary",
         {1, 1, 8, 4, 4},
         false,
         {1, 1, 8, 4, 4},
         "        Failed to expand weights[0] to 4D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenGraph g;
        const int x = g.Tensor("x"), a = g.Tensor("a"), y = g.Tensor("y");
        // count is the product of the dimensions, so the weight data matches its shape: {4, 4}
        // gives 16 values and {1, 1, 8, 4, 4} gives 128.
        size_t count = 1;
        for (int d : c.weightShape) count *= static_cast<size_t>(d);
        const int w = g.Weight("w", c.weightShape, std::vector<float>(count, 1.0f));
        g.OpenOp(dnn::OperatorKindConv2D, "conv", {x}, {a});
        g.OpenOp(dnn::OperatorKindBinary, "add", {a}, {y}, {w});
        ASSERT_TRUE(g.Link({x}, {y}));
        // Created before the fill so that its ERROR lines are captured.
        LogLines log;
        RunFill(Fill::kNchw, g.model);
        const dnn::DnnOperator& add = g.At(1);
        EXPECT_EQ(add.physcLayout.layoutKind, c.joins ? TensorLayoutKindNCHW : TensorLayoutKindNoLayout);
        // The weight index w doubles as the index into readOnlyOperands. Reading the shape back
        // after the fill shows the widening, e.g. [8] read as [1, 1, 1, 8]. In the refused case it
        // stays at rank 5.
        const auto& shape = g.model.readOnlyOperands[static_cast<size_t>(w)].tensorParams.logicShape;
        EXPECT_EQ(std::vector<int>(shape.Data(), shape.Data() + shape.Size()), c.shapeAfter);
        if (c.joins) {
            // A joining kind keeps the shape of its lists: empty lists become one entry.
            EXPECT_EQ(LayoutKinds(add.inLayouts), std::vector<int>{TensorLayoutKindNCHW});
            EXPECT_EQ(LayoutKinds(add.outLayouts), std::vector<int>{TensorLayoutKindNCHW});
        }
        // A refusal must log exactly one error, compared verbatim, leading spaces included.
        if (c.error != nullptr) {
            ASSERT_EQ(log.Errors().size(), 1u);
            EXPECT_EQ(log.Errors()[0], c.error);
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
    }
}

// The Binary's first input comes from the conv, but its second operand has rank 2 ({1, 128}). One
// operand without rank 4 is enough to keep the Binary out of the region.
TEST(OnnxLayoutFill, JoiningKindsNeedTheRankOnEveryOperand) {
    OpenGraph g;
    const int x = g.Tensor("x"), a = g.Tensor("a"), flat = g.Tensor("flat", {1, 128}), y = g.Tensor("y");
    g.OpenOp(dnn::OperatorKindConv2D, "conv", {x}, {a});
    g.OpenOp(dnn::OperatorKindBinary, "add", {a, flat}, {y});
    ASSERT_TRUE(g.Link({x, flat}, {y}));
    RunFill(Fill::kNchw, g.model);
    EXPECT_EQ(g.At(1).physcLayout.layoutKind, TensorLayoutKindNoLayout);
}

// A Split inside the region has an extra rank-2 input and a rank-2 second output. Its lists get
// one entry per operand: NCHW for rank 4 and NoLayout for rank 2.
TEST(OnnxLayoutFill, ListsHoldOneEntryPerOperandByRank) {
    OpenGraph g;
    const int x = g.Tensor("x"), a = g.Tensor("a"), side = g.Tensor("side", {1, 8});
    const int y = g.Tensor("y"), z = g.Tensor("z", {8, 4}), p = g.Tensor("p");
    g.OpenOp(dnn::OperatorKindConv2D, "conv", {x}, {a});
    g.OpenOp(dnn::OperatorKindSplit, "split", {a, side}, {y, z});
    g.OpenOp(dnn::OperatorKindSoftmax, "softmax", {y}, {p});
    ASSERT_TRUE(g.Link({x, side}, {z, p}));
    RunFill(Fill::kNchw, g.model);
    // The order of entries follows the order of the operands: a, then side.
    EXPECT_EQ(LayoutKinds(g.At(1).inLayouts), (std::vector<int>{TensorLayoutKindNCHW, TensorLayoutKindNoLayout}));
    EXPECT_EQ(LayoutKinds(g.At(1).outLayouts), (std::vector<int>{TensorLayoutKindNCHW, TensorLayoutKindNoLayout}));
    // Whole layouts are compared here, not just kinds, so the Softmax's single entry must also
    // carry 0 in its other two fields.
    EXPECT_EQ(g.At(2).inLayouts, (dnn::DnnPhyscLayouts::List{DnnPhyscLayout(TensorLayoutKindNCHW, 0, 0)}));
    EXPECT_EQ(g.At(2).outLayouts, (dnn::DnnPhyscLayouts::List{DnnPhyscLayout(TensorLayoutKindNCHW, 0, 0)}));
    EXPECT_EQ(g.At(2).physcLayout.layoutKind, TensorLayoutKindNCHW);
}

// Global pooling seeds a region only in the fill whose rank matches its tensors: rank 3 for NCW,
// rank 4 for NCHW.
TEST(OnnxLayoutFill, SeedsAreChosenByTheRankOfTheirTensors) {
    struct Case {
        const char* what;
        std::vector<int> shape;
        Fill fill;
        int expected;
    };
    const Case cases[] = {
        {"rank-3 global pooling seeds the NCW fill", {1, 8, 5}, Fill::kNcw, TensorLayoutKindNCW},
        {"rank-3 global pooling is no NCHW seed", {1, 8, 5}, Fill::kNchw, TensorLayoutKindNoLayout},
        {"rank-4 global pooling seeds the NCHW fill", {1, 8, 5, 5}, Fill::kNchw, TensorLayoutKindNCHW},
        {"rank-4 global pooling is no NCW seed", {1, 8, 5, 5}, Fill::kNcw, TensorLayoutKindNoLayout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenGraph g;
        // The pooled shape has the input's rank, with ones everywhere except channel 8 at index 1.
        // For example, {1, 8, 5, 5} gives {1, 8, 1, 1}.
        std::vector<int> pooled(c.shape.size(), 1);
        pooled[1] = 8;
        const int x = g.Tensor("x", c.shape), a = g.Tensor("a", pooled), y = g.Tensor("y", pooled);
        g.OpenOp(dnn::OperatorKindGlobalPooling, "gap", {x}, {a});
        g.OpenOp(dnn::OperatorKindActivation, "relu", {a}, {y});
        ASSERT_TRUE(g.Link({x}, {y}));
        RunFill(c.fill, g.model);
        EXPECT_EQ(g.At(0).physcLayout.layoutKind, c.expected);
        // The Activation after the seed follows its region, so it expects the same kind as the
        // pooling.
        EXPECT_EQ(g.At(1).physcLayout.layoutKind, c.expected);
    }
}

TEST(OnnxLayoutFill, SlicesWithAxesFromAnInputAndGraphsWithoutSeedsAreLeftAlone) {
    {
        OpenGraph g;
        const int x = g.Tensor("x"), a = g.Tensor("a"), axes = g.Tensor("axes", {1}), y = g.Tensor("y");
        g.OpenOp(dnn::OperatorKindConv2D, "conv", {x}, {a});
        // With axesIsInput set, the Slice stays out of the NCHW region even though its data comes
        // straight from a conv.
        g.OpenOp(dnn::OperatorKindSlice, "slice", {a, axes}, {y}).params.SliceParams.axesIsInput = 1;
        ASSERT_TRUE(g.Link({x, axes}, {y}));
        RunFill(Fill::kNchw, g.model);
        EXPECT_EQ(g.At(1).physcLayout.layoutKind, TensorLayoutKindNoLayout);
    }
    {
        OpenGraph g;
        const int x = g.Tensor("x"), a = g.Tensor("a"), y = g.Tensor("y");
        // Neither a convolution nor a pooling appears here, so neither fill finds a seed.
        g.OpenOp(dnn::OperatorKindActivation, "relu", {x}, {a});
        g.OpenOp(dnn::OperatorKindSoftmax, "softmax", {a}, {y});
        ASSERT_TRUE(g.Link({x}, {y}));
        // A full copy of the model, so every operator's layout and lists can be compared after
        // both fills.
        const dnn::DnnModel before = g.model;
        LogLines log;
        // Both fills run in turn. Neither may change any layout or log anything.
        RunFill(Fill::kNchw, g.model);
        RunFill(Fill::kNcw, g.model);
        for (size_t i = 0; i < before.operators.size(); ++i) {
            EXPECT_EQ(g.At(i).physcLayout, before.operators[i].physcLayout);
            EXPECT_EQ(g.At(i).inLayouts, before.operators[i].inLayouts);
            EXPECT_EQ(g.At(i).outLayouts, before.operators[i].outLayouts);
        }
        EXPECT_TRUE(log.Info().empty());
        EXPECT_TRUE(log.Errors().empty());
    }
}

} // namespace onnx_layout_fill_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

/*
 * Tests the GraphPatternUtils helpers on their own. CreateRWTensor and CreateROTensor append
 * default operands, and AddOperator appends a default operator. CreateConv2DFromGemm and
 * CreateConv2DFromMatmul write a 1x1 convolution with a transposed copy of the weight. The
 * fixtures give each helper a new graph that has its own operator and read-write lists but shares
 * inputs, outputs and read-only operands with the model, the same view a pattern rewrite gets. The
 * refusal tables spoil one detail per case and check three things: the helper returns false, no
 * operator is added, and at most one read-only operand without data is left appended.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../DnnTestLog.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace graph_pattern_utils_test {

using kova::test::FloatValuesOf;
using kova::test::GraphBuilder;

CPUTensor Ref(const std::string& name) {
    kova::test::NpyArray a;
    EXPECT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, name + ".npy"), a)) << name;
    return kova::test::TensorFromNpy(a);
}

// Copies the logic shape into a vector so it compares directly with a literal.
std::vector<int> ShapeOf(const DnnTensorParams& t) {
    return std::vector<int>(t.logicShape.begin(), t.logicShape.end());
}

TEST(GraphPatternUtilsTest, CreateTensorsAppendDefaultOperands) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.Constant("w", {2}, std::vector<float>{1, 2});
    // The graph view writes into the model's own lists, so the appends show up in g.Model().
    DnnGraphRef graph = g.Graph();
    // The new index equals the list size before the append. One read-write operand (x) and one
    // read-only operand (w) already exist, so both calls return 1.
    EXPECT_EQ(CreateRWTensor(StorageDataKindFloat16, graph), 1);
    EXPECT_EQ(CreateROTensor(StorageDataKindInt8, graph), 1);
    const DnnReadWriteOperand& rw = g.Model().readWriteOperands[1];
    EXPECT_EQ(rw.tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_TRUE(rw.name.empty());
    // A new operand has no shape, no producer (-1) and no consumers until an operator or a link
    // sets them.
    EXPECT_EQ(rw.tensorParams.logicShape.Size(), 0);
    EXPECT_EQ(rw.producer, -1);
    EXPECT_TRUE(rw.consumers.empty());
    const DnnReadOnlyOperand& ro = g.Model().readOnlyOperands[1];
    EXPECT_EQ(ro.tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_FALSE(ro.data.HasData());
}

// The returned pointer is the caller's only until the next AddOperator:
// fill it at once, or keep the index.
TEST(GraphPatternUtilsTest, AddOperatorAppendsADefaultOperator) {
    GraphBuilder g;
    DnnGraphRef graph = g.Graph();
    DnnOperator* first = AddOperator(OperatorKindBinary, {0, 1}, {2}, graph);
    first->params.BinaryParams.binaryKind = BinaryKindMul;
    // The returned pointer is used on the spot, before any further append.
    AddOperator(OperatorKindUnary, {2}, {3}, graph)->params.UnaryParams.unaryKind = UnaryKindExp;
    ASSERT_EQ(g.Model().operators.size(), 2u);
    const DnnOperator& a = g.Model().operators[0];
    EXPECT_EQ(a.kind, OperatorKindBinary);
    EXPECT_EQ(a.inputs, (std::vector<int>{0, 1}));
    EXPECT_EQ(a.outputs, (std::vector<int>{2}));
    EXPECT_TRUE(a.name.empty());
    EXPECT_TRUE(a.weights.empty());
    // Apart from kind, inputs and outputs, the new operator is empty: no name, no weights, no
    // custom operator.
    EXPECT_EQ(a.customOp.Get(), nullptr);
    EXPECT_EQ(a.params.BinaryParams.binaryKind, BinaryKindMul);
    EXPECT_EQ(g.Model().operators[1].params.UnaryParams.unaryKind, UnaryKindExp);
}

// The pointwise convolution both helpers make.
void ExpectPointwiseConv(const DnnOperator& conv, int input, int output, int inC, int outC, int hasBias) {
    // Checks the 1x1 convolution both helpers produce. Both spatial axes get kernel 1, explicit
    // zero padding, stride 1 and dilation 1, with one group and no activation, and the input,
    // output and physical layouts are all NCHW.
    EXPECT_EQ(conv.kind, OperatorKindConv2D);
    EXPECT_EQ(conv.inputs, (std::vector<int>{input}));
    EXPECT_EQ(conv.outputs, (std::vector<int>{output}));
    const DnnOpConv2DParams& p = conv.params.Conv2DParams;
    EXPECT_EQ(p.activation.activationKind, ActivationKindNone);
    for (const DnnOpFilter1DParams* axis : {&p.filter2DParams.height, &p.filter2DParams.width}) {
        EXPECT_EQ(axis->kernelSize, 1);
        EXPECT_EQ(axis->paddingKind, PaddingKindExplicit);
        EXPECT_EQ(axis->paddingBefore, 0);
        EXPECT_EQ(axis->paddingAfter, 0);
        EXPECT_EQ(axis->stride, 1);
        EXPECT_EQ(axis->dilation, 1);
    }
    EXPECT_EQ(p.inputC, inC);
    EXPECT_EQ(p.outputC, outC);
    EXPECT_EQ(p.groups, 1);
    EXPECT_EQ(p.hasBias, hasBias);
    ASSERT_EQ(conv.inLayouts.size(), 1u);
    ASSERT_EQ(conv.outLayouts.size(), 1u);
    EXPECT_EQ(conv.inLayouts[0].layoutKind, TensorLayoutKindNCHW);
    EXPECT_EQ(conv.outLayouts[0].layoutKind, TensorLayoutKindNCHW);
    EXPECT_EQ(conv.physcLayout.layoutKind, TensorLayoutKindNCHW);
}

// A FullyConnected over the NumPy arrays, and the graph the helper writes
// into (sharing its inputs, outputs and read-only operands).
struct FcGraph : GraphBuilder {
    // x and y are read-write operands 0 and 1, and w and b are read-only operands 0 and 1. b
    // exists even without a bias, so the helper's new weight always lands at read-only index 2.
    int x, y, w, b;
    std::vector<DnnOperator> newOperators;
    // Starts as a copy of the model's operands, so x and y are valid indices in the new graph too.
    std::vector<DnnReadWriteOperand> newReadWrite;
    explicit FcGraph(bool bias = true) {
        x = Input("x", {1, 5, 1, 1});
        y = Tensor("y");
        w = Constant("w", Ref("fc_weight"));
        b = Constant("b", Ref("fc_bias"));
        // Without a bias the FullyConnected takes only w as its weight and its hasBias is 0.
        DnnOpFullyConnectedParams& p =
            Op(OperatorKindFullyConnected, "fc", {x}, {y}, bias ? std::vector<int>{w, b} : std::vector<int>{w})
                .params.FullyConnectedParams;
        p.numInputs = 5;
        p.numOutputs = 3;
        p.axis = 1;
        p.hasBias = bias ? 1 : 0;
        Output(y);
        newReadWrite = Model().readWriteOperands;
    }
    DnnGraphRef NewGraph() {
        // Shares inputs, outputs and read-only operands with the model, but gives the new graph
        // its own operator and read-write lists.
        return DnnGraphRef(newOperators, Model().inputs, Model().outputs, Model().readOnlyOperands, newReadWrite);
    }
};

TEST(GraphPatternUtilsTest, Conv2DFromGemmTransposesTheWeights) {
    for (const bool bias : {true, false}) {
        SCOPED_TRACE(bias ? "with bias" : "without bias");
        FcGraph g(bias);
        // The quantised flag on the source is expected to carry over to the new weight.
        g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.isQuantized = 1; // kept
        DnnGraphRef newGraph = g.NewGraph();
        // The FullyConnected is operator 0 of the old graph, while the convolution goes into the
        // new list.
        ASSERT_TRUE(CreateConv2DFromGemm(0, g.x, g.y, newGraph, g.Graph()));
        ASSERT_EQ(g.newOperators.size(), 1u);
        ASSERT_EQ(g.Model().readOnlyOperands.size(), 3u);
        ExpectPointwiseConv(g.newOperators[0], g.x, g.y, 5, 3, bias ? 1 : 0);
        // The bias is the FullyConnected's own operand, not a copy.
        EXPECT_EQ(g.newOperators[0].weights, bias ? (std::vector<int>{2, g.b}) : (std::vector<int>{2}));
        const DnnReadOnlyOperand& w = g.Model().readOnlyOperands[2];
        EXPECT_EQ(w.tensorParams.dataKind, StorageDataKindFloat32);
        EXPECT_EQ(w.tensorParams.isQuantized, 1);
        // The FullyConnected weight [5, 3] becomes [3, 5, 1, 1]: the 3 output channels first, then
        // the 5 inputs.
        EXPECT_EQ(ShapeOf(w.tensorParams), (std::vector<int>{3, 5, 1, 1}));
        EXPECT_EQ(FloatValuesOf(w), kova::test::ValuesOf<float>(Ref("fc_weight_t")));
        // The new weight's data starts on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w.data.Data()) % 64, 0u);
    }
}

TEST(GraphPatternUtilsTest, Conv2DFromGemmRefusals) {
    struct Case {
        const char* name;
        void (*spoil)(FcGraph&);
        int fc;
        size_t appended; // read-only operands left appended
    };
    // Indices 1 and -1 are refused before anything is appended. The other cases are refused after
    // the new weight operand was appended, so it stays behind without data.
    const Case cases[] = {
        {"not an operator", [](FcGraph&) {}, 1, 0},
        {"a model input", [](FcGraph&) {}, -1, 0},
        {"no weights", [](FcGraph& g) { g.Model().operators[0].weights.clear(); }, 0, 1},
        {"weight index out of range", [](FcGraph& g) { g.Model().operators[0].weights = {7}; }, 0, 1},
        // The helpers copy 4-byte elements: an fp16 weight would be read
        // past its end.
        {"fp16 weight",
         [](FcGraph& g) {
             g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.dataKind = StorageDataKindFloat16;
         },
         0, 1},
        // More values named than the weight holds: read past the source.
        {"weight smaller than numInputs x numOutputs",
         [](FcGraph& g) { g.Model().operators[0].params.FullyConnectedParams.numOutputs = 4; }, 0, 1},
        {"weight without values",
         [](FcGraph& g) { g.Model().readOnlyOperands[static_cast<size_t>(g.w)].data = CPUStorage(); }, 0, 1},
        {"negative sizes",
         [](FcGraph& g) {
             g.Model().operators[0].params.FullyConnectedParams.numInputs = -5;
             g.Model().operators[0].params.FullyConnectedParams.numOutputs = -3;
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcGraph g;
        c.spoil(g);
        DnnGraphRef newGraph = g.NewGraph();
        test::LogCapture log;
        EXPECT_FALSE(CreateConv2DFromGemm(c.fc, g.x, g.y, newGraph, g.Graph()));
        EXPECT_TRUE(g.newOperators.empty());
        // The 2 is w and b. Nothing is appended beyond the one operand counted in appended.
        ASSERT_EQ(g.Model().readOnlyOperands.size(), 2u + c.appended);
        if (c.appended) {
            // The leftover operand was never filled.
            EXPECT_FALSE(g.Model().readOnlyOperands.back().data.HasData());
        }
    }
}

struct MatmulGraph : GraphBuilder {
    int x, y, w;
    std::vector<DnnOperator> newOperators;
    std::vector<DnnReadWriteOperand> newReadWrite;
    // x and y are read-write operands 0 and 1, and w is read-only operand 0. There is no bias
    // constant, so the new weight lands at read-only index 1.
    MatmulGraph() {
        x = Input("x", {1, 7, 4});
        y = Tensor("y");
        w = Constant("w", Ref("mm_weight")); // [4, 6]
        DnnOperator& mm = Op(OperatorKindMatMul, "mm", {x}, {y}, {w});
        mm.params.MatMulParams.dynamicA = 1;
        Output(y);
        newReadWrite = Model().readWriteOperands;
    }
    DnnGraphRef NewGraph() {
        return DnnGraphRef(newOperators, Model().inputs, Model().outputs, Model().readOnlyOperands, newReadWrite);
    }
};

TEST(GraphPatternUtilsTest, Conv2DFromMatmulTransposesTheConstant) {
    MatmulGraph g;
    // Quantisation parameters of the constant are not carried over.
    DnnTensorParams& source = g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams;
    source.isQuantized = 1;
    source.quantParams.numScaleAndZeroPoints = 1;
    // Gives the source's scales storage, so the test can see that the new weight gets none.
    ASSERT_TRUE(source.quantParams.scales.Create(4, 64));
    DnnGraphRef newGraph = g.NewGraph();
    // Operator 0 of the old graph is the MatMul, and the convolution is written into the new list.
    ASSERT_TRUE(CreateConv2DFromMatmul(0, g.x, g.y, newGraph, g.Graph()));
    ASSERT_EQ(g.newOperators.size(), 1u);
    ExpectPointwiseConv(g.newOperators[0], g.x, g.y, 4, 6, 0);
    EXPECT_EQ(g.newOperators[0].weights, (std::vector<int>{1}));
    const DnnReadOnlyOperand& w = g.Model().readOnlyOperands[1];
    EXPECT_EQ(w.tensorParams.isQuantized, 0);
    EXPECT_EQ(w.tensorParams.quantParams.numScaleAndZeroPoints, 0);
    EXPECT_FALSE(w.tensorParams.quantParams.scales.HasData());
    // The [4, 6] constant becomes [6, 4, 1, 1]: the 6 output channels first, then the 4 inputs.
    EXPECT_EQ(ShapeOf(w.tensorParams), (std::vector<int>{6, 4, 1, 1}));
    EXPECT_EQ(FloatValuesOf(w), kova::test::ValuesOf<float>(Ref("mm_weight_t")));
    // The source keeps its own (read through its index: appending the
    // weight moved the list).
    EXPECT_EQ(g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.isQuantized, 1);
}

TEST(GraphPatternUtilsTest, Conv2DFromMatmulRefusals) {
    struct Case {
        const char* name;
        void (*spoil)(MatmulGraph&);
        int mm;
        size_t appended;
    };
    // An index of 3 is refused before appending. Each other case fails after its new weight
    // operand was appended.
    const Case cases[] = {
        {"not an operator", [](MatmulGraph&) {}, 3, 0},
        {"rank-3 constant",
         [](MatmulGraph& g) {
             g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.logicShape = {1, 4, 6};
         },
         0, 1},
        {"two read-only operands", [](MatmulGraph& g) { g.Model().operators[0].weights = {g.w, g.w}; }, 0, 1},
        {"no read-only operand", [](MatmulGraph& g) { g.Model().operators[0].weights.clear(); }, 0, 1},
        {"constant index out of range", [](MatmulGraph& g) { g.Model().operators[0].weights = {-2}; }, 0, 1},
        {"fp16 constant",
         [](MatmulGraph& g) {
             g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.dataKind = StorageDataKindFloat16;
         },
         0, 1},
        // A shape larger than the values: read past the source.
        {"constant shorter than its shape",
         [](MatmulGraph& g) { g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.logicShape = {8, 6}; },
         0, 1},
        {"empty constant",
         [](MatmulGraph& g) { g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.logicShape = {0, 6}; },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatmulGraph g;
        c.spoil(g);
        DnnGraphRef newGraph = g.NewGraph();
        test::LogCapture log;
        EXPECT_FALSE(CreateConv2DFromMatmul(c.mm, g.x, g.y, newGraph, g.Graph()));
        EXPECT_TRUE(g.newOperators.empty());
        ASSERT_EQ(g.Model().readOnlyOperands.size(), 1u + c.appended);
        if (c.appended) {
            EXPECT_FALSE(g.Model().readOnlyOperands.back().data.HasData());
        }
    }
}

} // namespace graph_pattern_utils_test
} // namespace dnn
} // namespace kova

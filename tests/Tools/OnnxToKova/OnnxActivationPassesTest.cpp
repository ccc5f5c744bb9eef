// The activation fusions: FuseGELU, FuseHSigmoid, FuseHSwish, FuseRelu6.

#include <gtest/gtest.h>

#include <cmath>

#include "OnnxTestGraph.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_activation_passes_test {

// Nearest single-precision values of the formulas' constants.
const float Sqrt2 = 1.41421354f;
// The passes accept Sqrt2 and OneSixth, the nearest floats of the formulas' constants. The
// look-alike cases show that 1.414 and 0.1667 are refused, so the match is by value and not by any
// wide tolerance.
const float OneSixth = 0.166666672f;

// Checks what a successful fusion leaves behind. Exactly `marked` nodes carry op type "unusedOp":
// the fused nodes are relabelled in place, not removed. The new node is the last node, is named
// opType + "_0", reads `inputs`, writes `outputs` and has no attributes.
void ExpectSingleNode(const onnx::GraphProto& g, const std::string& opType, const Names& inputs, const Names& outputs,
                      int marked) {
    int unused = 0;
    // Each comparison adds 1 when true, so this counts the relabelled nodes.
    for (const auto& node : g.node()) unused += node.op_type() == "unusedOp";
    EXPECT_EQ(unused, marked);
    const onnx::NodeProto& last = LastNode(g);
    EXPECT_EQ(last.op_type(), opType);
    // "_0" is the first number the pass gives out. The HSwish test further down shows that every
    // form of a pass draws from one sequence.
    EXPECT_EQ(last.name(), opType + "_0");
    EXPECT_EQ(ToNames(last.input()), inputs);
    EXPECT_EQ(ToNames(last.output()), outputs);
    EXPECT_EQ(last.attribute_size(), 0);
}

// x -> Div(x, d) -> Erf -> Add(., 1) -> Mul(x, .) -> Mul(., 0.5) -> y
GraphBuilder GeluErf(float divisor) {
    // Node names div, erf, add, mul and half reappear in chain order in the pass's info line. Only
    // the divisor varies, so look-alikes can change one value.
    GraphBuilder b;
    b.FloatInit("sqrt2", {divisor});
    b.FloatInit("one", {1.0f});
    b.FloatInit("half", {0.5f});
    // Div reads x first and the divisor second. Swapping them gives divisor / x, which the
    // look-alikes show is refused.
    b.Node("Div", {"x", "sqrt2"}, {"d"}, "div");
    b.Node("Erf", {"d"}, {"e"}, "erf");
    // Add takes the constant as input 0, so the match accepts 1 + e as well as e + 1.
    b.Node("Add", {"one", "e"}, {"a"}, "add");
    b.Node("Mul", {"x", "a"}, {"m"}, "mul");
    b.Node("Mul", {"m", "half"}, {"y"}, "half");
    return b;
}

// 0.5 * x * (1 + tanh(sqrt(2/pi) * (x + 0.044715 * x^3)))
GraphBuilder GeluTanh(bool halfBeforeX) {
    // With halfBeforeX the chain is Pow, Mul, Add, Mul, Tanh, Add, Mul, Mul: eight nodes, which
    // the tanh test expects to be marked unused. The other order is one of the look-alikes left
    // unchanged.
    GraphBuilder b;
    // The exponent is an int64 initializer while every other constant is float.
    b.Int64Init("three", {3});
    b.FloatInit("c", {0.044715f});
    // k is computed in double and then narrowed, so it holds the nearest float of sqrt(2/pi).
    b.FloatInit("k", {static_cast<float>(std::sqrt(2.0 / M_PI))});
    b.FloatInit("one", {1.0f});
    b.FloatInit("half", {0.5f});
    b.Node("Pow", {"x", "three"}, {"p"});
    b.Node("Mul", {"c", "p"}, {"m1"});
    b.Node("Add", {"x", "m1"}, {"a1"});
    b.Node("Mul", {"a1", "k"}, {"m2"});
    b.Node("Tanh", {"m2"}, {"t"});
    b.Node("Add", {"t", "one"}, {"a2"});
    if (halfBeforeX) {
        b.Node("Mul", {"a2", "half"}, {"m3"});
        b.Node("Mul", {"x", "m3"}, {"y"});
    } else {
        b.Node("Mul", {"x", "a2"}, {"m3"});
        b.Node("Mul", {"m3", "half"}, {"y"});
    }
    return b;
}

// CheckBinaryScalarValue compares only the first operand that is a constant. For `both`, input 0
// (2.0) decides, so 0.5 is never compared with input 1. For `second`, input 0 is data, so input 1
// is checked.
TEST(CheckBinaryScalarValue, TestsTheFirstConstantOperandOnly) {
    GraphBuilder b;
    b.FloatInit("two", {2.0f});
    b.FloatInit("half", {0.5f});
    const onnx::NodeProto* both = b.Node("Mul", {"two", "half"}, {"a"});
    const onnx::NodeProto* second = b.Node("Mul", {"x", "half"}, {"c"});
    const onnx::NodeProto* none = b.Node("Mul", {"x", "y"}, {"d"});
    // The map is built from the graph's initializers; the checks look constants up in it by name.
    const OnnxTensorMap tensors = BuildOnnxTensorMap(b.Graph());
    // Input 0 is a constant, so input 1 is not tried.
    EXPECT_FALSE(CheckBinaryScalarValue(tensors, both, 0.5f));
    EXPECT_TRUE(CheckBinaryScalarValue(tensors, both, 2.0f));
    EXPECT_TRUE(CheckBinaryScalarValue(tensors, second, 0.5f));
    // BinaryDataOperand gives the operand that is not the constant.
    EXPECT_EQ(BinaryDataOperand(tensors, second), "x");
    // With no constant operand, the check fails whatever value is asked for.
    EXPECT_FALSE(CheckBinaryScalarValue(tensors, none, 0.0f));
}

TEST(FuseGELU, ErfFormBecomesOneNode) {
    GraphBuilder b = GeluErf(Sqrt2);
    // `log` gathers the info lines written while it lives. The expected line lists each fused
    // node's name followed by a space.
    LogLines log;
    EXPECT_TRUE(RunPass<FuseGELU>(b.Graph()));
    ExpectSingleNode(b.Graph(), "GELU", {"x"}, {"y"}, 5);
    EXPECT_EQ(log.Info(), (Names{"FuseGELU with [div erf add mul half ]"}));
}

TEST(FuseGELU, TanhFormBecomesOneNode) {
    GraphBuilder b = GeluTanh(true);
    EXPECT_TRUE(RunPass<FuseGELU>(b.Graph()));
    ExpectSingleNode(b.Graph(), "GELU", {"x"}, {"y"}, 8);
}

// Each look-alike must still let the pass succeed, yet leave the serialised graph byte for byte as
// before. Even a relabelled node would fail the comparison.
TEST(FuseGELU, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"divisor 1.414", GeluErf(1.414f)},
        {"divisor as input 0",
         [] {
             auto b = GeluErf(Sqrt2);
             // This makes the division sqrt2 / x.
             b.Graph().mutable_node(0)->mutable_input()->SwapElements(0, 1);
             return b;
         }()},
        {"product with another tensor",
         [] {
             auto b = GeluErf(Sqrt2);
             // The product reads z instead of x, so it is no longer x times the sum.
             b.Graph().mutable_node(3)->set_input(0, "z");
             return b;
         }()},
        {"erf result read elsewhere",
         [] {
             auto b = GeluErf(Sqrt2);
             // A second reader of the erf result would lose its input if erf were marked unused.
             b.Node("Relu", {"e"}, {"r"});
             return b;
         }()},
        {"sum is a graph output",
         [] {
             auto b = GeluErf(Sqrt2);
             // A graph output inside the chain must survive, so the pass leaves the chain alone.
             b.Output("a");
             return b;
         }()},
        {"tanh form with the Mul nodes swapped", GeluTanh(false)},
    };
    for (Case& c : cases) {
        const std::string before = Bytes(c.graph.Graph());
        // RunPass returns true when nothing matched, so its result reports success, not change.
        EXPECT_TRUE(RunPass<FuseGELU>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

// x -> Add(x, 3) -> Clip(., lo, hi) -> Div(., 6) or Mul(., 1/6) -> y
GraphBuilder HardSigmoid(const char* last, float factor, float lo = 0.0f, float hi = 6.0f) {
    // lo and hi default to the bounds 0 and 6. `last` and `factor` pick the Div-by-6 or Mul-by-1/6
    // ending; the scaling node is named "scale".
    GraphBuilder b;
    b.FloatInit("three", {3.0f});
    b.FloatInit("lo", {lo});
    b.FloatInit("hi", {hi});
    b.FloatInit("f", {factor});
    b.Node("Add", {"x", "three"}, {"a"}, "add");
    // The bounds are Clip inputs. Deleting them, as in "bounds as attributes", is refused.
    b.Node("Clip", {"a", "lo", "hi"}, {"c"}, "clip");
    b.Node(last, {"c", "f"}, {"y"}, "scale");
    return b;
}

TEST(FuseHSigmoid, DivAndMulFormsBecomeOneNode) {
    // Div needs the factor 6.0; Mul needs OneSixth.
    for (const auto& form : {std::make_pair("Div", 6.0f), std::make_pair("Mul", OneSixth)}) {
        GraphBuilder b = HardSigmoid(form.first, form.second);
        LogLines log;
        EXPECT_TRUE(RunPass<FuseHSigmoid>(b.Graph()));
        ExpectSingleNode(b.Graph(), "HSigmoid", {"x"}, {"y"}, 3);
        EXPECT_EQ(log.Info(), (Names{"FuseHSigmoid with [add clip scale ]"}));
    }
}

TEST(FuseHSigmoid, BoundsOfOtherTypesMatchByValue) {
    GraphBuilder b = HardSigmoid("Div", 6.0f);
    *b.Graph().mutable_initializer(1) = onnx::TensorProto();
    b.Int64Init("lo", {0});
    // hi is changed in place: its raw data is cleared and its value moves to int32_data with type
    // FLOAT16.
    onnx::TensorProto* hi = b.Graph().mutable_initializer(2);
    hi->clear_raw_data();
    hi->set_data_type(onnx::TensorProto::FLOAT16);
    hi->add_int32_data(0x4600); // 6.0 in half precision
    EXPECT_TRUE(RunPass<FuseHSigmoid>(b.Graph()));
    // Both bounds match by value after conversion from int64 and from half precision.
    EXPECT_EQ(LastNode(b.Graph()).op_type(), "HSigmoid");
}

TEST(FuseHSigmoid, ConstantFirstAddTakesTheDataOperand) {
    // Add(3, x): the new node reads x, not the constant.
    GraphBuilder b = HardSigmoid("Div", 6.0f);
    // Swapping gives Add(three, x).
    b.Graph().mutable_node(0)->mutable_input()->SwapElements(0, 1);
    EXPECT_TRUE(RunPass<FuseHSigmoid>(b.Graph()));
    EXPECT_EQ(ToNames(LastNode(b.Graph()).input()), (Names{"x"}));
}

TEST(FuseHSigmoid, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"factor 0.1667", HardSigmoid("Mul", 0.1667f)},
        {"upper bound 6.5", HardSigmoid("Div", 6.0f, 0.0f, 6.5f)},
        {"bounds as attributes",
         [] {
             auto b = HardSigmoid("Div", 6.0f);
             // DeleteSubrange(1, 2) drops lo and hi, leaving Clip with the data input only.
             b.Graph().mutable_node(1)->mutable_input()->DeleteSubrange(1, 2);
             return b;
         }()},
        {"Div(6, .)",
         [] {
             auto b = HardSigmoid("Div", 6.0f);
             // This gives 6 / c rather than c / 6.
             b.Graph().mutable_node(2)->mutable_input()->SwapElements(0, 1);
             return b;
         }()},
        {"clipped value read elsewhere",
         [] {
             auto b = HardSigmoid("Div", 6.0f);
             b.Node("Relu", {"c"}, {"r"});
             return b;
         }()},
    };
    for (Case& c : cases) {
        const std::string before = Bytes(c.graph.Graph());
        EXPECT_TRUE(RunPass<FuseHSigmoid>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

// x -> Add(x, 3) -> Clip(., 0, 6) -> Mul(x, .) -> Div(., 6) or Mul(., 1/6) -> y
GraphBuilder HardSwish(const char* last, float factor) {
    // The same chain as HardSigmoid plus Mul(x, c) before the scaling, so four nodes are fused.
    GraphBuilder b;
    b.FloatInit("three", {3.0f});
    b.FloatInit("lo", {0.0f});
    b.FloatInit("hi", {6.0f});
    b.FloatInit("f", {factor});
    b.Node("Add", {"x", "three"}, {"a"}, "add");
    b.Node("Clip", {"a", "lo", "hi"}, {"c"}, "clip");
    b.Node("Mul", {"x", "c"}, {"m"}, "mul");
    b.Node(last, {"m", "f"}, {"y"}, "scale");
    return b;
}

TEST(FuseHSwish, ChainFormsBecomeOneNode) {
    for (const auto& form : {std::make_pair("Div", 6.0f), std::make_pair("Mul", OneSixth)}) {
        GraphBuilder b = HardSwish(form.first, form.second);
        LogLines log;
        EXPECT_TRUE(RunPass<FuseHSwish>(b.Graph()));
        ExpectSingleNode(b.Graph(), "HSwish", {"x"}, {"y"}, 4);
        EXPECT_EQ(log.Info(), (Names{"FuseHSwish with [add clip mul scale ]"}));
    }
}

TEST(FuseHSwish, ProductWithXOnEitherSideMatches) {
    // x * clip(...) and clip(...) * x are the same product.
    GraphBuilder b = HardSwish("Div", 6.0f);
    // Swapping makes the product Mul(c, x).
    b.Graph().mutable_node(2)->mutable_input()->SwapElements(0, 1);
    EXPECT_TRUE(RunPass<FuseHSwish>(b.Graph()));
    EXPECT_EQ(LastNode(b.Graph()).op_type(), "HSwish");
}

TEST(FuseHSwish, HardSigmoidTimesXAfterFuseHSigmoid) {
    // Add, Clip, Div, Mul: FuseHSigmoid runs first, then the third form.
    GraphBuilder b = HardSigmoid("Div", 6.0f);
    // Mul(x, y) multiplies x by the hard sigmoid's output.
    b.Node("Mul", {"x", "y"}, {"z"}, "mul");
    EXPECT_TRUE(RunPass<FuseHSigmoid>(b.Graph()));
    EXPECT_TRUE(RunPass<FuseHSwish>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    // Add, Clip and Div are marked by FuseHSigmoid. The HSigmoid node and this Mul are marked by
    // FuseHSwish, which appends HSwish last.
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "unusedOp", "unusedOp", "unusedOp", "HSwish"}));
    EXPECT_EQ(LastNode(g).name(), "HSwish_0");
    EXPECT_EQ(ToNames(LastNode(g).input()), (Names{"x"}));
    EXPECT_EQ(ToNames(LastNode(g).output()), (Names{"z"}));
}

TEST(FuseHSwish, NodesOfAllFormsShareOneNumberSequence) {
    // Two candidates: the four-node chain, and HSigmoid(u) times u. The chain becomes HSwish_0 and
    // the product HSwish_1.
    GraphBuilder b = HardSwish("Mul", OneSixth);
    b.Node("HSigmoid", {"u"}, {"h"});
    b.Node("Mul", {"h", "u"}, {"v"});
    // The result is not checked here; only the names count.
    RunPass<FuseHSwish>(b.Graph());
    Names names;
    for (const auto& node : b.Graph().node()) {
        if (node.op_type() == "HSwish") names.push_back(node.name());
    }
    EXPECT_EQ(names, (Names{"HSwish_0", "HSwish_1"}));
}

TEST(FuseHSwish, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"factor 0.1667", HardSwish("Mul", 0.1667f)},
        {"product with another tensor",
         [] {
             auto b = HardSwish("Div", 6.0f);
             b.Graph().mutable_node(2)->set_input(0, "z");
             return b;
         }()},
        {"bounds as attributes",
         [] {
             auto b = HardSwish("Div", 6.0f);
             b.Graph().mutable_node(1)->mutable_input()->DeleteSubrange(1, 2);
             return b;
         }()},
        {"product read elsewhere",
         [] {
             auto b = HardSwish("Div", 6.0f);
             b.Node("Relu", {"m"}, {"r"});
             return b;
         }()},
        {"hard sigmoid of another tensor",
         [] {
             GraphBuilder b;
             b.Node("HSigmoid", {"u"}, {"h"});
             // The hard sigmoid reads u, but the product is with w, so it is not x times the hard
             // sigmoid of x.
             b.Node("Mul", {"h", "w"}, {"v"});
             return b;
         }()},
        {"hard sigmoid with other slope",
         [] {
             GraphBuilder b;
             auto* h = b.Node("HSigmoid", {"u"}, {"h"});
             // These alpha and beta attributes make the HSigmoid node one the pass will not fuse.
             AttrFloat(h, "alpha", 0.2f);
             AttrFloat(h, "beta", 0.5f);
             b.Node("Mul", {"h", "u"}, {"v"});
             return b;
         }()},
    };
    for (Case& c : cases) {
        const std::string before = Bytes(c.graph.Graph());
        EXPECT_TRUE(RunPass<FuseHSwish>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

// x -> Relu -> Clip(., lo, hi) -> y
GraphBuilder ReluClip(float lo, float hi) {
    // Relu feeds Clip, whose bounds are inputs; fusion needs them to be 0 and 6.
    GraphBuilder b;
    b.FloatInit("lo", {lo});
    b.FloatInit("hi", {hi});
    b.Node("Relu", {"x"}, {"r"}, "relu");
    b.Node("Clip", {"r", "lo", "hi"}, {"y"}, "clip");
    return b;
}

TEST(FuseRelu6, ReluThenClipZeroSixBecomesOneNode) {
    GraphBuilder b = ReluClip(0.0f, 6.0f);
    LogLines log;
    EXPECT_TRUE(RunPass<FuseRelu6>(b.Graph()));
    ExpectSingleNode(b.Graph(), "Relu6", {"x"}, {"y"}, 2);
    EXPECT_EQ(log.Info(), (Names{"FuseRelu6 with [relu clip ]"}));
}

TEST(FuseRelu6, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"bounds 0 and 6.5", ReluClip(0.0f, 6.5f)},
        {"bounds -1 and 6", ReluClip(-1.0f, 6.0f)},
        {"bounds as attributes",
         [] {
             auto b = ReluClip(0.0f, 6.0f);
             b.Graph().mutable_node(1)->mutable_input()->DeleteSubrange(1, 2);
             return b;
         }()},
        {"another first reader",
         [] {
             auto b = ReluClip(0.0f, 6.0f);
             b.Node("Sigmoid", {"r"}, {"s"});
             // Sigmoid is appended and then swapped before Clip, so the first node reading r is
             // Sigmoid, not Clip.
             b.Graph().mutable_node()->SwapElements(1, 2);
             return b;
         }()},
        {"Relu output read elsewhere",
         [] {
             auto b = ReluClip(0.0f, 6.0f);
             // Sigmoid is appended after Clip, so r has a second reader.
             b.Node("Sigmoid", {"r"}, {"s"});
             return b;
         }()},
        {"bound of an unread type",
         [] {
             auto b = ReluClip(0.0f, 6.0f);
             *b.Graph().mutable_initializer(0) = onnx::TensorProto();
             b.ByteInit("lo", onnx::TensorProto::UINT8, {0});
             return b;
         }()},
    };
    for (Case& c : cases) {
        const std::string before = Bytes(c.graph.Graph());
        LogLines log;
        EXPECT_TRUE(RunPass<FuseRelu6>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

} // namespace onnx_activation_passes_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

// The normalisation fusions: FuseGroupNorm and FuseLayerNorm.

#include <gtest/gtest.h>

#include <climits>

#include "OnnxTestGraph.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_norm_passes_test {

// x -> Reshape -> InstanceNormalization(ones, zeros) -> Reshape -> Mul(., gamma) -> Add(., beta) -> y
GraphBuilder GroupNormChain(int groups) {
    // Builds the grouped-normalisation export FuseGroupNorm looks for; x, gamma and beta are only
    // names, with no initializer or producer, and the fused node passes them through.
    GraphBuilder b;
    // With groups 32 the shape is {0, 32, -1}. Under ONNX Reshape rules, 0 keeps the batch size
    // and -1 takes whatever remains, so each row is one group.
    b.Int64Init("s1", {0, groups, -1});
    // InstanceNormalization's own scale and bias are all ones and all zeros, one value per group,
    // so it only normalises; the look-alike cases alter these to block the fusion.
    b.FloatInit("ones", std::vector<float>(groups, 1.0f), {groups});
    b.FloatInit("zeros", std::vector<float>(groups, 0.0f), {groups});
    // The restoring shape is fixed and does not follow groups.
    b.Int64Init("s2", {1, 64, 8, 8});
    b.Node("Reshape", {"x", "s1"}, {"r1"}, "r1");
    // The fused node takes its epsilon from this attribute; without it the chain is left alone.
    AttrFloat(b.Node("InstanceNormalization", {"r1", "ones", "zeros"}, {"in"}, "in"), "epsilon", 1e-5f);
    b.Node("Reshape", {"in", "s2"}, {"r2"}, "r2");
    b.Node("Mul", {"r2", "gamma"}, {"m"}, "mul");
    b.Node("Add", {"m", "beta"}, {"y"}, "add");
    return b;
}

TEST(FuseGroupNorm, ChainBecomesOneNode) {
    GraphBuilder b = GroupNormChain(32);
    LogLines log;
    // The pass reports true whether or not it fused anything, as the look-alike tests also show.
    EXPECT_TRUE(RunPass<FuseGroupNorm>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    // Replaced nodes become unusedOp placeholders where they stood, so the other nodes keep their
    // indices, and the fused node is appended at the end.
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "unusedOp", "unusedOp", "unusedOp", "GroupNorm"}));
    const onnx::NodeProto& node = LastNode(g);
    EXPECT_EQ(node.name(), "GroupNorm_0");
    // Only x, gamma and beta remain; both shape initializers and the identity scale and bias are
    // dropped.
    EXPECT_EQ(ToNames(node.input()), (Names{"x", "gamma", "beta"}));
    EXPECT_EQ(ToNames(node.output()), (Names{"y"}));
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<float>(&node, "epsilon"), 1e-5f);
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<long long>(&node, "groups"), 32);
    // The log lists the replaced node names in chain order, each followed by a space.
    EXPECT_EQ(log.Info(), (Names{"FuseGroupNorm with [r1 in r2 mul add ]"}));
}

TEST(FuseGroupNorm, ScaleAndBiasOnEitherSide) {
    // Mul(gamma, .) and Add(beta, .): gamma and beta, not the normalised tensor.
    GraphBuilder b = GroupNormChain(4);
    // Node 3 is the Mul and node 4 the Add; swapping puts gamma and beta in the first slot.
    b.Graph().mutable_node(3)->mutable_input()->SwapElements(0, 1);
    b.Graph().mutable_node(4)->mutable_input()->SwapElements(0, 1);
    EXPECT_TRUE(RunPass<FuseGroupNorm>(b.Graph()));
    EXPECT_EQ(ToNames(LastNode(b.Graph()).input()), (Names{"x", "gamma", "beta"}));
}

TEST(FuseGroupNorm, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        void (*edit)(GraphBuilder&);
    } cases[] = {
        {"scale from a Constant node",
         [](GraphBuilder& b) {
             // Initializer 1 is the ones tensor. Renaming it and adding a Constant node that
             // writes ones makes the scale come from a node instead of an initializer.
             b.Graph().mutable_initializer(1)->set_name("other");
             b.FloatConstant("ones", 1.0f);
         }},
        {"no epsilon attribute", [](GraphBuilder& b) { b.Graph().mutable_node(1)->clear_attribute(); }},
        {"scale without dimensions", [](GraphBuilder& b) { b.Graph().mutable_initializer(1)->clear_dims(); }},
        {"learned instance scale",
         [](GraphBuilder& b) { b.Graph().mutable_initializer(1)->mutable_raw_data()->assign(16, '\x01'); }},
        {"normalised groups read elsewhere", [](GraphBuilder& b) { b.Node("Relu", {"in"}, {"r"}); }},
    };
    for (const Case& c : cases) {
        GraphBuilder b = GroupNormChain(4);
        c.edit(b);
        // Comparing the serialised graph before and after fails on any change at all, while the
        // pass must still report true.
        const std::string before = Bytes(b.Graph());
        EXPECT_TRUE(RunPass<FuseGroupNorm>(b.Graph())) << c.what;
        EXPECT_EQ(Bytes(b.Graph()), before) << c.what;
    }
}

// The usual export of layer normalisation over `axes`; with `cast`, a Cast
// between the Sub and the Pow, whose output the Div reads as well.
GraphBuilder LayerNormChain(const std::vector<long long>& axes, float epsilon = 1e-5f, bool cast = false) {
    // Without the Cast the node order is mean, sub, pow, var, addeps, sqrt, div, mul, add;
    // initializer 0 is the exponent and 1 the epsilon. The look-alike edits index into this
    // layout.
    GraphBuilder b;
    b.FloatInit("two", {2.0f});
    b.FloatInit("eps", {epsilon});
    AttrInts(b.Node("ReduceMean", {"x"}, {"mean"}, "mean"), "axes", axes);
    b.Node("Sub", {"x", "mean"}, {"centred"}, "sub");
    // With the Cast, both Pow and Div read its output, so the Sub's output has the Cast as its one
    // reader.
    const std::string centred = cast ? "centred_f" : "centred";
    // 1 is FLOAT in ONNX's data type enumeration.
    if (cast) AttrInt(b.Node("Cast", {"centred"}, {centred}, "cast"), "to", 1);
    b.Node("Pow", {centred, "two"}, {"sq"}, "pow");
    // The variance must reduce over the same axes as the mean.
    AttrInts(b.Node("ReduceMean", {"sq"}, {"var"}, "var"), "axes", axes);
    b.Node("Add", {"var", "eps"}, {"vareps"}, "addeps");
    b.Node("Sqrt", {"vareps"}, {"std"}, "sqrt");
    b.Node("Div", {centred, "std"}, {"norm"}, "div");
    b.Node("Mul", {"norm", "gamma"}, {"scaled"}, "mul");
    b.Node("Add", {"scaled", "beta"}, {"y"}, "add");
    return b;
}

TEST(FuseLayerNorm, ChainBecomesOneNodeWithItsAxisRange) {
    // The axes become a half-open range: start is the smallest axis and end the largest plus one,
    // except that a largest axis of -1 gives INT_MAX. For {2, 1}, sorted 1, 2, the range is start
    // 1, end 3; for {-2, -1} it is start -2, end INT_MAX.
    const struct {
        std::vector<long long> axes;
        long long start, end;
    } cases[] = {
        {{-1}, -1, INT_MAX}, {{2}, 2, 3}, {{-2}, -2, -1}, {{-2, -1}, -2, INT_MAX}, {{2, 1}, 1, 3},
    };
    for (const auto& c : cases) {
        GraphBuilder b = LayerNormChain(c.axes);
        LogLines log;
        EXPECT_TRUE(RunPass<FuseLayerNorm>(b.Graph()));
        const onnx::NodeProto& node = LastNode(b.Graph());
        // If no LayerNorm was made, ASSERT ends the test, so the attribute checks never read some
        // other node; c.start names the failing case.
        ASSERT_EQ(node.op_type(), "LayerNorm") << c.start;
        EXPECT_EQ(node.name(), "LayerNorm_0");
        EXPECT_EQ(ToNames(node.input()), (Names{"x", "gamma", "beta"}));
        EXPECT_EQ(ToNames(node.output()), (Names{"y"}));
        // The attribute order is fixed: eps, startAxis, endAxis.
        ASSERT_EQ(node.attribute_size(), 3);
        EXPECT_EQ(node.attribute(0).name(), "eps");
        EXPECT_EQ(node.attribute(0).f(), 1e-5f);
        EXPECT_EQ(node.attribute(1).name(), "startAxis");
        EXPECT_EQ(node.attribute(1).i(), c.start);
        EXPECT_EQ(node.attribute(2).name(), "endAxis");
        EXPECT_EQ(node.attribute(2).i(), c.end);
        EXPECT_EQ(log.Info(), (Names{"FuseLayerNorm with [mean sub pow var addeps sqrt div mul add ]"}));
    }
}

TEST(FuseLayerNorm, ZeroEpsilonGivesTheDefault) {
    GraphBuilder b = LayerNormChain({-1}, 0.0f);
    // The return value is not checked here, only the epsilon the fused node receives.
    RunPass<FuseLayerNorm>(b.Graph());
    // A zero epsilon is not copied; the pass writes this fixed default instead.
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<float>(&LastNode(b.Graph()), "eps"), 9.99999975e-05f);
}

TEST(FuseLayerNorm, IntegerExponentAndACastInsideTheChain) {
    // The Cast reads a tensor that disappears with the chain, so it is
    // replaced too; a Constant where a search starts stays.
    GraphBuilder b = LayerNormChain({-1}, 1e-5f, true);
    *b.Graph().mutable_initializer(0) = onnx::TensorProto();
    // Initializer 0, the float exponent, was cleared above. This appends an int64 exponent under
    // the same name, which the pass still accepts.
    b.Int64Init("two", {2});
    // Appended after the ten chain nodes, so it sits at index 10 and must survive the pass.
    b.FloatConstant("unrelated", 0.0f);
    LogLines log;
    EXPECT_TRUE(RunPass<FuseLayerNorm>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    EXPECT_EQ(LastNode(g).op_type(), "LayerNorm");
    // Node 2 is the Cast, replaced like the chain nodes because the tensor it reads is gone.
    EXPECT_EQ(g.node(2).op_type(), "unusedOp");
    EXPECT_EQ(g.node(10).op_type(), "Constant");
    // The Cast is listed after the chain nodes, not where it sits in the graph.
    EXPECT_EQ(log.Info(), (Names{"FuseLayerNorm with [mean sub pow var addeps sqrt div mul add cast ]"}));
}

TEST(FuseLayerNorm, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        std::vector<long long> axes;
        void (*edit)(GraphBuilder&);
    } cases[] = {
        {"exponent 2.0001",
         {-1},
         [](GraphBuilder& b) { b.Graph().mutable_initializer(0)->set_raw_data(std::string("\x0d\x00\x00\x40", 4)); }},
        {"axes not contiguous", {1, 3}, [](GraphBuilder&) {}},
        {"axes of both signs", {1, -1}, [](GraphBuilder&) {}},
        {"axes as an input", {-1}, [](GraphBuilder& b) { b.Graph().mutable_node(0)->clear_attribute(); }},
        {"variance over other axes",
         {-1},
         [](GraphBuilder& b) { b.Graph().mutable_node(3)->mutable_attribute(0)->set_ints(0, -2); }},
        {"computed epsilon", {-1}, [](GraphBuilder& b) { b.Graph().mutable_node(4)->set_input(1, "e"); }},
        {"mean of another tensor subtracted",
         {-1},
         [](GraphBuilder& b) { b.Graph().mutable_node(1)->set_input(0, "z"); }},
        {"centred value read elsewhere", {-1}, [](GraphBuilder& b) { b.Node("Relu", {"centred"}, {"r"}); }},
        {"without scale and bias", {-1}, [](GraphBuilder& b) { b.Graph().mutable_node()->DeleteSubrange(7, 2); }},
    };
    // Each case breaks one condition of the match. They are: an exponent other than 2,
    // non-contiguous or mixed-sign axes, axes missing from the attribute, and variance axes that
    // differ. The rest are an epsilon that is not an initializer, a Sub of another tensor, an
    // extra reader of the centred value, and a chain ending at the Div. Each must leave the graph
    // unchanged byte for byte.
    for (const Case& c : cases) {
        GraphBuilder b = LayerNormChain(c.axes);
        c.edit(b);
        const std::string before = Bytes(b.Graph());
        EXPECT_TRUE(RunPass<FuseLayerNorm>(b.Graph())) << c.what;
        EXPECT_EQ(Bytes(b.Graph()), before) << c.what;
    }
}

} // namespace onnx_norm_passes_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

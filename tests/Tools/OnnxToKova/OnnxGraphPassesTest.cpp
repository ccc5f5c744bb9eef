// The structural passes: FuseClip, OnnxFuseSqueeze, FusePadToConv,
// RemoveEmpty and Rename.

#include <gtest/gtest.h>

#include "OnnxTestGraph.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_graph_passes_test {

// x [1, C, H, W] -> Reshape [1, C, H/b, b, W/b, b] -> Transpose perm ->
// Reshape [1, C*b*b, H/b, W/b]: ONNX's own definition of SpaceToDepth.
GraphBuilder SpaceToDepthChain(int64_t c, int64_t h, int64_t w, int64_t block,
                               const std::vector<long long>& perm = {0, 3, 5, 1, 2, 4}) {
    // Example: c=3, h=8, w=16, block=2 gives s1 {1, 3, 4, 2, 8, 2} and s2 {1, 12, 4, 8}. The node
    // names r1, t and r2 appear in the pass's log.
    GraphBuilder b;
    b.Input("x", {1, c, h, w});
    b.Int64Init("s1", {1, c, h / block, block, w / block, block});
    b.Int64Init("s2", {1, c * block * block, h / block, w / block});
    b.Node("Reshape", {"x", "s1"}, {"r1"}, "r1");
    AttrInts(b.Node("Transpose", {"r1"}, {"t"}, "t"), "perm", perm);
    b.Node("Reshape", {"t", "s2"}, {"y"}, "r2");
    return b;
}

// The FuseClip pass is the one that finds this chain and writes SpaceToDepth with the block read
// back from the shapes, checked for blocks 2 and 4.
TEST(FuseClip, SpaceToDepthChainBecomesOneNodeWithItsBlockSize) {
    for (int64_t block : {2, 4}) {
        GraphBuilder b = SpaceToDepthChain(3, 8, 16, block);
        LogLines log;
        EXPECT_TRUE(RunPass<FuseClip>(b.Graph()));
        const onnx::GraphProto& g = b.Graph();
        // The three matched nodes stay in place as "unusedOp" and the fused node is appended last,
        // so node indices before it don't move.
        EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "unusedOp", "SpaceToDepth"}));
        const onnx::NodeProto& node = LastNode(g);
        EXPECT_EQ(node.name(), "SpaceToDepth_0");
        EXPECT_EQ(ToNames(node.input()), (Names{"x"}));
        EXPECT_EQ(ToNames(node.output()), (Names{"y"}));
        EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<long long>(&node, "blocksize"), block);
        // Both shape initializers are kept even though no live node reads them.
        EXPECT_EQ(g.initializer_size(), 2); // the shapes stay
        EXPECT_EQ(log.Info(), (Names{"FuseClip with [r1 t r2 ]"}));
    }
}

// Further Transpose and Reshape nodes after y are not merged into the match.
TEST(FuseClip, OnlyTheFirstThreeOfALongerChainAreReplaced) {
    GraphBuilder b = SpaceToDepthChain(3, 8, 8, 2);
    b.Node("Transpose", {"y"}, {"t2"}, "t2");
    b.Node("Reshape", {"t2", "s2"}, {"z"}, "r3");
    RunPass<FuseClip>(b.Graph());
    EXPECT_EQ(OpTypes(b.Graph()), (Names{"unusedOp", "unusedOp", "unusedOp", "Transpose", "Reshape", "SpaceToDepth"}));
    // t2, now at index 3, still reads y, which the appended SpaceToDepth produces.
    EXPECT_EQ(ToNames(b.Graph().node(3).input()), (Names{"y"}));
}

// Each case is a Reshape-Transpose-Reshape that must leave the serialised graph unchanged, while
// the pass still returns true.
TEST(FuseClip, ReshapeTransposeReshapeThatIsNoSpaceToDepthStays) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"channel shuffle",
         [] {
             GraphBuilder b;
             b.Input("x", {1, 8, 4, 4});
             b.Int64Init("s1", {1, 2, 4, 4, 4});
             b.Int64Init("s2", {1, 8, 4, 4});
             b.Node("Reshape", {"x", "s1"}, {"r1"});
             AttrInts(b.Node("Transpose", {"r1"}, {"t"}), "perm", {0, 2, 1, 3, 4});
             b.Node("Reshape", {"t", "s2"}, {"y"});
             return b;
         }()},
        {"attention head split",
         [] {
             GraphBuilder b;
             b.Input("x", {1, 16, 64});
             b.Int64Init("s1", {1, 16, 4, 16});
             b.Int64Init("s2", {4, 16, 16});
             b.Node("Reshape", {"x", "s1"}, {"r1"});
             AttrInts(b.Node("Transpose", {"r1"}, {"t"}), "perm", {0, 2, 1, 3});
             b.Node("Reshape", {"t", "s2"}, {"y"});
             return b;
         }()},
        {"depth-to-space order", SpaceToDepthChain(3, 8, 8, 2, {0, 1, 3, 5, 2, 4})},
        {"input of another height",
         [] {
             GraphBuilder b = SpaceToDepthChain(3, 8, 8, 2);
             b.Graph()
                 .mutable_input(0)
                 ->mutable_type()
                 ->mutable_tensor_type()
                 ->mutable_shape()
                 ->mutable_dim(2)
                 ->set_dim_value(4);
             b.Graph()
                 .mutable_input(0)
                 ->mutable_type()
                 ->mutable_tensor_type()
                 ->mutable_shape()
                 ->mutable_dim(3)
                 ->set_dim_value(16);
             return b;
         }()},
        {"input shape unknown",
         [] {
             GraphBuilder b = SpaceToDepthChain(3, 8, 8, 2);
             b.Graph().clear_input();
             return b;
         }()},
        {"computed shape",
         [] {
             GraphBuilder b = SpaceToDepthChain(3, 8, 8, 2);
             // Renaming s1 leaves the first Reshape reading a name that no initializer supplies.
             b.Graph().mutable_initializer(0)->set_name("computed");
             return b;
         }()},
        {"transposed value read elsewhere",
         [] {
             GraphBuilder b = SpaceToDepthChain(3, 8, 8, 2);
             b.Node("Relu", {"t"}, {"r"});
             return b;
         }()},
        {"another first reader",
         [] {
             GraphBuilder b = SpaceToDepthChain(3, 8, 8, 2);
             b.Node("Relu", {"r1"}, {"r"});
             // The order becomes Reshape r1, Relu, Reshape r2, Transpose, so the first node after
             // r1 that reads it is the Relu.
             b.Graph().mutable_node()->SwapElements(1, 3);
             return b;
         }()},
    };
    for (Case& c : cases) {
        // The graph is compared as serialised bytes, so any change to a node, attribute or
        // initializer fails the case.
        const std::string before = Bytes(c.graph.Graph());
        EXPECT_TRUE(RunPass<FuseClip>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

// Axes as attributes on both nodes, named squeeze and unsqueeze for the log.
GraphBuilder SqueezeAttributes(const std::vector<long long>& squeezed, const std::vector<long long>& unsqueezed) {
    GraphBuilder b;
    AttrInts(b.Node("Squeeze", {"x"}, {"s"}, "squeeze"), "axes", squeezed);
    AttrInts(b.Node("Unsqueeze", {"s"}, {"y"}, "unsqueeze"), "axes", unsqueezed);
    return b;
}

// Axes as 1D Int64 initializers read as each node's second input.
GraphBuilder SqueezeInputs(const std::vector<int64_t>& squeezed, const std::vector<int64_t>& unsqueezed) {
    GraphBuilder b;
    b.Int64Init("a", squeezed, {int64_t(squeezed.size())});
    b.Int64Init("b", unsqueezed, {int64_t(unsqueezed.size())});
    b.Node("Squeeze", {"x", "a"}, {"s"}, "squeeze");
    b.Node("Unsqueeze", {"s", "b"}, {"y"}, "unsqueeze");
    return b;
}

// Matching pairs turn into an Identity from x to y, with the axes compared as sets ({0, 2} against
// {2, 0} still matches) and either form accepted.
TEST(OnnxFuseSqueeze, PairOverTheSameAxesBecomesIdentity) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"attribute form", SqueezeAttributes({0}, {0})},
        {"attribute form, other order", SqueezeAttributes({0, 2}, {2, 0})},
        {"input form", SqueezeInputs({1}, {1})},
    };
    for (Case& c : cases) {
        LogLines log;
        EXPECT_TRUE(RunPass<OnnxFuseSqueeze>(c.graph.Graph())) << c.what;
        const onnx::GraphProto& g = c.graph.Graph();
        // The pair stays in place as unusedOp nodes and the Identity is appended.
        EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "Identity"})) << c.what;
        EXPECT_EQ(LastNode(g).name(), "Identity_0");
        EXPECT_EQ(ToNames(LastNode(g).input()), (Names{"x"})) << c.what;
        EXPECT_EQ(ToNames(LastNode(g).output()), (Names{"y"})) << c.what;
        EXPECT_EQ(log.Info(), (Names{"OnnxFuseSqueeze with [squeeze unsqueeze ]"}));
    }
}

// Near matches that must stay: different axis sets, a negative axis not resolved against a
// positive one, mixed forms, a Squeeze with no axes, and a squeezed value that is still needed
// elsewhere.
TEST(OnnxFuseSqueeze, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"same count, other axes", SqueezeAttributes({0, 0}, {0, 1})},
        {"same axis written differently", SqueezeAttributes({1}, {-3})},
        {"attribute then input",
         [] {
             GraphBuilder b = SqueezeInputs({0}, {0});
             AttrInts(b.Graph().mutable_node(0), "axes", {0});
             // Drops the Squeeze's "a" input, leaving it with attribute axes while the Unsqueeze
             // keeps the input form.
             b.Graph().mutable_node(0)->mutable_input()->RemoveLast();
             return b;
         }()},
        {"squeeze of every unit axis",
         [] {
             GraphBuilder b;
             b.Node("Squeeze", {"x"}, {"s"});
             AttrInts(b.Node("Unsqueeze", {"s"}, {"y"}), "axes", {0});
             return b;
         }()},
        {"squeezed value read elsewhere",
         [] {
             GraphBuilder b = SqueezeAttributes({0}, {0});
             b.Node("Relu", {"s"}, {"r"});
             return b;
         }()},
        {"squeezed value is a graph output",
         [] {
             GraphBuilder b = SqueezeAttributes({0}, {0});
             b.Output("s");
             return b;
         }()},
    };
    for (Case& c : cases) {
        const std::string before = Bytes(c.graph.Graph());
        EXPECT_TRUE(RunPass<OnnxFuseSqueeze>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

// x -> Pad(constant, pads, value) -> Conv(., W) with zero pads -> y
GraphBuilder PadConv(const std::vector<long long>& pads, const char* mode = "constant", float value = 0.0f) {
    GraphBuilder b;
    // The Pad carries mode, pads and value as attributes.
    onnx::NodeProto* pad = b.Node("Pad", {"x"}, {"p"}, "pad");
    AttrString(pad, "mode", mode);
    AttrInts(pad, "pads", pads);
    AttrFloat(pad, "value", value);
    // Conv attributes in the order dilations, group, kernel_shape, pads, strides, so attribute 3
    // is pads, which the "already padded" case relies on.
    onnx::NodeProto* conv = b.Node("Conv", {"p", "W"}, {"y"}, "conv");
    AttrInts(conv, "dilations", {1, 1});
    AttrInt(conv, "group", 1);
    AttrInts(conv, "kernel_shape", {3, 3});
    // Zero pads sized from the Pad's: 8 Pad values over 4 axes leave 4 for the two spatial axes.
    AttrInts(conv, "pads", std::vector<long long>(pads.size() - 4, 0));
    AttrInts(conv, "strides", {1, 1});
    return b;
}

TEST(FusePadToConv, ZeroPadFoldsIntoTheConvolution) {
    // The Pad lists the begins of N, C, H, W and then their ends: H and W begin by 1 and 2 and end
    // by 3 and 4, which become Conv pads {1, 2, 3, 4}.
    GraphBuilder b = PadConv({0, 0, 1, 2, 0, 0, 3, 4});
    LogLines log;
    EXPECT_TRUE(RunPass<FusePadToConv>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "Conv"}));
    EXPECT_EQ(ToNames(g.node(1).input()), (Names{"x", "W"}));
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(&g.node(1), "pads"),
              (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(&g.node(1), "strides"),
              (std::vector<long long>{1, 1}));
    EXPECT_EQ(log.Info(), (Names{"FusePadToConv with [pad ]"}));
}

TEST(FusePadToConv, PadsAttributeIsFoundByNameWhereverItStands) {
    // A Conv with auto_pad first: the fifth attribute would be "pads" only by chance.
    GraphBuilder b = PadConv({0, 0, 1, 1, 0, 0, 1, 1});
    onnx::NodeProto* conv = b.Graph().mutable_node(1);
    AttrString(conv, "auto_pad", "NOTSET");
    // With auto_pad added at index 5 and swapped to the front, the order becomes auto_pad, group,
    // kernel_shape, pads, strides, dilations.
    conv->mutable_attribute()->SwapElements(0, 5);
    RunPass<FusePadToConv>(b.Graph());
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(conv, "pads"),
              (std::vector<long long>{1, 1, 1, 1}));
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(conv, "dilations"), (std::vector<long long>{1, 1}));
}

// Each case is a Pad that must stay unfused: a non-constant mode, a non-zero fill, padding on N or
// C, a negative pad, pads already on the Conv, a Pad with a second input, the padded value read as
// the weight or by another node, or auto_pad on the Conv.
TEST(FusePadToConv, PadsTheConvolutionCannotTakeStay) {
    struct Case {
        const char* what;
        GraphBuilder graph;
    } cases[] = {
        {"reflect", PadConv({0, 0, 1, 1, 0, 0, 1, 1}, "reflect")},
        {"edge", PadConv({0, 0, 1, 1, 0, 0, 1, 1}, "edge")},
        {"fill value 0.5", PadConv({0, 0, 1, 1, 0, 0, 1, 1}, "constant", 0.5f)},
        {"channel padding", PadConv({0, 1, 1, 1, 0, 0, 1, 1})},
        {"batch padding", PadConv({0, 0, 1, 1, 1, 0, 1, 1})},
        {"cropping", PadConv({0, 0, -1, 0, 0, 0, 0, 0})},
        {"convolution already padded",
         [] {
             GraphBuilder b = PadConv({0, 0, 1, 1, 0, 0, 1, 1});
             // Attribute 3 is the Conv's pads, so its first entry becomes 1.
             b.Graph().mutable_node(1)->mutable_attribute(3)->set_ints(0, 1);
             return b;
         }()},
        {"pads as inputs",
         [] {
             GraphBuilder b = PadConv({0, 0, 1, 1, 0, 0, 1, 1});
             b.Graph().mutable_node(0)->add_input("pads");
             return b;
         }()},
        {"padded tensor is the weight",
         [] {
             GraphBuilder b = PadConv({0, 0, 1, 1, 0, 0, 1, 1});
             // The Conv now reads W as its data and the padded p as its weight.
             b.Graph().mutable_node(1)->mutable_input()->SwapElements(0, 1);
             return b;
         }()},
        {"padded tensor read elsewhere",
         [] {
             GraphBuilder b = PadConv({0, 0, 1, 1, 0, 0, 1, 1});
             b.Node("Relu", {"p"}, {"r"});
             return b;
         }()},
        {"automatic padding",
         [] {
             GraphBuilder b = PadConv({0, 0, 1, 1, 0, 0, 1, 1});
             AttrString(b.Graph().mutable_node(1), "auto_pad", "SAME_UPPER");
             return b;
         }()},
    };
    for (Case& c : cases) {
        const std::string before = Bytes(c.graph.Graph());
        EXPECT_TRUE(RunPass<FusePadToConv>(c.graph.Graph())) << c.what;
        EXPECT_EQ(Bytes(c.graph.Graph()), before) << c.what;
    }
}

// Inputs without dimensions are dropped when they are listed initializers (w), unread scalars
// (unread) or non-tensors (seq). A scalar that a node reads (scale) stays.
TEST(RemoveEmpty, InputsWithoutDimensionsThatAreWeightsOrUnreadGo) {
    GraphBuilder b;
    b.Input("x", {1, 3, 224, 224});
    b.Graph().add_input()->set_name("w"); // a weight listed as an input, no shape
    b.FloatInit("w", {1.0f});
    b.Input("unread", {});
    onnx::ValueInfoProto* sequence = b.Graph().add_input();
    sequence->set_name("seq");
    sequence->mutable_type()->mutable_sequence_type();
    b.Input("scale", {}); // a real scalar input: stays
    b.Node("Conv", {"x", "w"}, {"c"});
    b.Node("Mul", {"c", "scale"}, {"y"});
    LogLines log;
    EXPECT_TRUE(RunPass<RemoveEmpty>(b.Graph()));
    Names inputs;
    for (const auto& input : b.Graph().input()) inputs.push_back(input.name());
    EXPECT_EQ(inputs, (Names{"x", "scale"}));
    // The initializer w itself stays; only its entry in the input list goes.
    EXPECT_EQ(b.Graph().initializer_size(), 1);
    // Removed names are logged in input order, each followed by a space.
    EXPECT_EQ(log.Info(), (Names{"Erase Empty Input [w unread seq ]"}));
}

// A symbolic dimension counts as a dimension, so n stays even though no node reads it, and the log
// line is written with an empty list.
TEST(RemoveEmpty, LogsAlsoWhenNothingGoes) {
    GraphBuilder b;
    b.Input("x", {1, 3});
    onnx::ValueInfoProto* symbolic = b.Graph().add_input();
    symbolic->set_name("n");
    symbolic->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim()->set_dim_param("batch");
    LogLines log;
    EXPECT_TRUE(RunPass<RemoveEmpty>(b.Graph()));
    EXPECT_EQ(b.Graph().input_size(), 2);
    EXPECT_EQ(log.Info(), (Names{"Erase Empty Input []"}));
}

// Only the exact spelling "Log1p" is renamed; "log1p" and "Log1P" keep their types.
TEST(Rename, Log1pBecomesLog1P) {
    GraphBuilder b;
    b.Node("Log1p", {"x"}, {"a"});
    b.Node("log1p", {"a"}, {"b"});
    b.Node("Log1P", {"b"}, {"c"});
    EXPECT_TRUE(RunPass<Rename>(b.Graph()));
    EXPECT_EQ(OpTypes(b.Graph()), (Names{"Log1P", "log1p", "Log1P"}));
    GraphBuilder empty;
    // A graph with no nodes still reports success.
    EXPECT_TRUE(RunPass<Rename>(empty.Graph()));
}

} // namespace onnx_graph_passes_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

// The simplification framework: matcher, naming, node editing, marking and
// the manager's fixed order.

#include <gtest/gtest.h>

#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyMgr.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_simplify_pass_test {

// A pass that only exposes the base operations.
class ProbePass : public OnnxSimplifyPass {
public:
    // Simplify does nothing and only lets the probe be built. FuseGELU is the name EarseOldNodes
    // puts at the head of its info line, as the marking test expects.
    bool Simplify(onnx::GraphProto&, const OnnxTensorMap&) override { return true; }
    std::string GetPassName() override { return "FuseGELU"; }
    // Copies the names of the base's matched list, so tests compare strings rather than node
    // pointers.
    Names MatchedNames() const {
        Names names;
        for (const auto* node : MatchedNodes()) names.push_back(node->name());
        return names;
    }
    using OnnxSimplifyPass::ChainIsPrivate;
};

// Starting at index 0, the Constant is stepped over as a listed skip type, then div and erf match
// in turn. The matched list holds only the two pattern nodes, but count ends at 3, so the
// stepped-over node is counted too.
TEST(OnnxSimplifyPass, MatcherStepsOverSkippedNodesAndFollowsFirstConsumers) {
    GraphBuilder b;
    // Renamed from the builder's default; the Constant is node 0, where the match starts.
    b.FloatConstant("c", 1.4142135f)->set_name("const");
    b.Node("Div", {"x", "c"}, {"d"}, "div");
    b.Node("Erf", {"d"}, {"e"}, "erf");
    ProbePass pass;
    int count = 0;
    EXPECT_TRUE(pass.CheckNodePattern(b.Graph(), 0, {"Constant"}, count, "Div", "Erf"));
    EXPECT_EQ(pass.MatchedNames(), (Names{"div", "erf"}));
    EXPECT_EQ(count, 3);
}

// Tensor d has two readers, and sigmoid comes first in node order. The walk tests only sigmoid
// against Erf and fails. The list is empty after the failure, and count is 2, for div and sigmoid.
TEST(OnnxSimplifyPass, MatcherLooksAtTheFirstConsumerOnly) {
    GraphBuilder b;
    b.Node("Div", {"x", "c"}, {"d"}, "div");
    b.Node("Sigmoid", {"d"}, {"s"}, "sigmoid");
    b.Node("Erf", {"d"}, {"e"}, "erf"); // a later reader of d
    ProbePass pass;
    int count = 0;
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf"));
    EXPECT_TRUE(pass.MatchedNodes().empty());
    EXPECT_EQ(count, 2);
}

// No node reads d, so the walk stops after div. The call fails, yet div stays in the matched list
// until the next call, starting at relu, replaces it.
TEST(OnnxSimplifyPass, MatcherWithoutConsumerKeepsThePartialListUntilTheNextStart) {
    GraphBuilder b;
    b.Node("Div", {"x", "c"}, {"d"}, "div");
    b.Node("Relu", {"y"}, {"r"}, "relu");
    ProbePass pass;
    int count = 0;
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf"));
    EXPECT_EQ(pass.MatchedNames(), (Names{"div"}));
    count = 0;
    // A one-name pattern starting at index 1 matches relu alone.
    EXPECT_TRUE(pass.CheckNodePattern(b.Graph(), 1, {}, count, "Relu"));
    EXPECT_EQ(pass.MatchedNames(), (Names{"relu"}));
}

TEST(OnnxSimplifyPass, MatcherSeesAppendedNodesAndEditedInputs) {
    // Within one pass the graph changes between matches: nodes are appended
    // and inputs rewired; the consumer lookup must follow both.
    GraphBuilder b;
    b.Node("Div", {"x", "c"}, {"d"}, "div");
    onnx::NodeProto* erf = b.Node("Erf", {"z"}, {"e"}, "erf");
    ProbePass pass;
    int count = 0;
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf"));
    // The next match over the same graph must see erf rewired from z to d.
    pass.ReplaceNodeInput(erf, 0, "d");
    count = 0;
    EXPECT_TRUE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf"));
    count = 0;
    // Nothing reads e yet, so Erf to Sqrt fails until a reader exists.
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 1, {}, count, "Erf", "Sqrt"));
    // CreateNode appends a bare Sqrt at the end of the graph. Adding input e makes it erf's first
    // reader, and the next call finds it.
    pass.CreateNode("Sqrt", b.Graph())->add_input("e");
    count = 0;
    EXPECT_TRUE(pass.CheckNodePattern(b.Graph(), 1, {}, count, "Erf", "Sqrt"));
}

// cast_ab turns a into b and cast_ba turns b back into a. With Cast in the skip list the walk
// could go round forever, but the test expects it to end with a failure and an empty list.
TEST(OnnxSimplifyPass, CycleOfSteppedOverNodesEndsTheWalk) {
    GraphBuilder b;
    b.Node("Cast", {"a"}, {"b"}, "cast_ab");
    b.Node("Cast", {"b"}, {"a"}, "cast_ba");
    ProbePass pass;
    int count = 0;
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 0, {"Cast"}, count, "Sqrt"));
    EXPECT_TRUE(pass.MatchedNodes().empty());
}

TEST(OnnxSimplifyPass, AbsentOutputsLinkNothing) {
    // An empty output name is an absent output; an empty input name an
    // absent optional input. They are not one tensor.
    GraphBuilder b;
    // div's only output and erf's only input are both empty strings. Equal names alone must not
    // make erf a reader of div.
    b.Node("Div", {"x", "c"}, {""}, "div");
    b.Node("Erf", {""}, {"e"}, "erf");
    ProbePass pass;
    int count = 0;
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf"));
}

// The node of marker type unusedOp is d's first reader. The expected failure shows it is not taken
// as the Erf step, and the walk does not pass over it to reach erf, the later reader.
TEST(OnnxSimplifyPass, MarkedNodesMatchNothing) {
    GraphBuilder b;
    b.Node("Div", {"x", "c"}, {"d"}, "div");
    b.Node("unusedOp", {"d"}, {"e"}, "old");
    b.Node("Erf", {"d"}, {"e2"}, "erf");
    ProbePass pass;
    int count = 0;
    EXPECT_FALSE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf"));
}

// One counter names both nodes and initializers. The two GELU nodes take 0 and 1, so the
// initializer made next is axis_2.
TEST(OnnxSimplifyPass, CreatedNodesAndInitializersShareOneRunningNumber) {
    GraphBuilder b;
    ProbePass pass;
    onnx::NodeProto* first = pass.CreateNode("GELU", b.Graph());
    onnx::NodeProto* second = pass.CreateNode("GELU", b.Graph());
    // Adds a scalar INT64 initializer holding 3 and appends its name as an input of second.
    pass.SetNodeInitializer(b.Graph(), second, "axis", 3);
    EXPECT_EQ(first->name(), "GELU_0");
    EXPECT_EQ(first->op_type(), "GELU");
    // A created node starts empty: no inputs, outputs or attributes.
    EXPECT_EQ(first->input_size() + first->output_size() + first->attribute_size(), 0);
    EXPECT_EQ(second->name(), "GELU_1");
    ASSERT_EQ(b.Graph().initializer_size(), 1);
    const onnx::TensorProto& axis = b.Graph().initializer(0);
    EXPECT_EQ(axis.name(), "axis_2");
    EXPECT_EQ(axis.data_type(), onnx::TensorProto::INT64);
    EXPECT_EQ(axis.dims_size(), 0);
    ASSERT_EQ(axis.int64_data_size(), 1);
    EXPECT_EQ(axis.int64_data(0), 3);
    EXPECT_EQ(ToNames(second->input()), (Names{"axis_2"}));
}

// Each SetNodeAttr appends, so six calls give six attributes, duplicates of eps and axes included.
TEST(OnnxSimplifyPass, AttributesAppendAndTheFirstOfANameIsRead) {
    onnx::NodeProto node;
    ProbePass pass;
    pass.SetNodeAttr(&node, "eps", 1e-5f);
    pass.SetNodeAttr(&node, "eps", 2e-5f);
    pass.SetNodeAttr(&node, "groups", 32);
    pass.SetNodeAttr(&node, "axes", std::vector<long long>{1, 2});
    pass.SetNodeAttr(&node, "axes", std::vector<long long>{3});
    pass.SetNodeAttr(&node, "operator", std::string("fake_quantize_per_tensor_affine"));
    EXPECT_EQ(node.attribute_size(), 6);
    EXPECT_FALSE(node.attribute(0).has_type()); // readers go by the value field
    // Of the two eps entries, the first is read: 1e-5.
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<float>(&node, "eps"), 1e-5f);
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<long long>(&node, "groups"), 32);
    // For a list, both axes entries are joined in order, {1, 2} then {3}, to give {1, 2, 3}.
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(&node, "axes"), (std::vector<long long>{1, 2, 3}));
    // A missing name reads as zero for scalars, not as an error.
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<float>(&node, "missing"), 0.0f);
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<long long>(&node, "missing"), 0);
    EXPECT_EQ(node.attribute(5).s(), "fake_quantize_per_tensor_affine");
}

TEST(OnnxSimplifyPass, InputEditing) {
    onnx::NodeProto node;
    ProbePass pass;
    // Sets the three inputs x, y, z in order.
    pass.SetNodeInputs(&node, "x", "y", "z");
    pass.ReplaceNodeInput(&node, 1, "w");
    // Index 3 is one past the last of three inputs and -1 is before the first. Neither changes an
    // input or adds one.
    pass.ReplaceNodeInput(&node, 3, "outside");
    pass.ReplaceNodeInput(&node, -1, "outside");
    EXPECT_EQ(ToNames(node.input()), (Names{"x", "w", "z"}));
}

// EarseOldNodes(0, 2) marks matched entries 0 and 1, that is a and b, turning their op type into
// unusedOp. c at entry 2 is left alone, so the end of the range is exclusive.
TEST(OnnxSimplifyPass, MarkingARangeLogsItAndEmptiesTheList) {
    GraphBuilder b;
    b.Node("Div", {"x", "c"}, {"d"}, "a");
    b.Node("Erf", {"d"}, {"e"}, "b");
    b.Node("Add", {"e", "one"}, {"f"}, "c");
    ProbePass pass;
    int count = 0;
    ASSERT_TRUE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Div", "Erf", "Add"));
    // Created after the match, so it captures only the marking's line.
    LogLines log;
    pass.EarseOldNodes(0, 2);
    EXPECT_EQ(OpTypes(b.Graph()), (Names{"unusedOp", "unusedOp", "Add"}));
    // The line is the pass name, then each marked name followed by a space, inside brackets.
    EXPECT_EQ(log.Info(), (Names{"FuseGELU with [a b ]"}));
    EXPECT_TRUE(pass.MatchedNodes().empty());
}

TEST(OnnxSimplifyPass, ChainIsPrivateOnlyWhenNothingOutsideReadsItsIntermediates) {
    enum Reader { None, Live, Replaced, OwnNodeOfMarkerType };
    struct Case {
        const char* what;
        Reader reader;
        bool intermediateIsOutput;
        bool privateChain;
    } cases[] = {
        {"plain chain", None, false, true},
        {"intermediate read elsewhere", Live, false, false},
        {"intermediate is a graph output", None, true, false},
        {"only a replaced node reads it", Replaced, false, true},
        // The model's own node whose op type is the passes' marker is a
        // live reader like any other.
        {"a node of the model named like the marker reads it", OwnNodeOfMarkerType, false, false},
    };
    // Each case builds relu, then r, then clip. r is the intermediate, and its readers decide the
    // result.
    for (const Case& c : cases) {
        GraphBuilder b;
        b.Node("Relu", {"x"}, {"r"}, "relu");
        b.Node("Clip", {"r", "zero", "six"}, {"y"}, "clip");
        // The Sigmoid reader is node 2. In the Replaced case it is matched and marked before the
        // chain is checked.
        if (c.reader == Live || c.reader == Replaced) b.Node("Sigmoid", {"r"}, {"s"});
        // Built with the marker op type, but never marked by the pass.
        if (c.reader == OwnNodeOfMarkerType) b.Node("unusedOp", {"r"}, {"s"});
        // A graph output is read outside the graph, so r cannot be dropped.
        if (c.intermediateIsOutput) b.Output("r");
        ProbePass pass;
        int count = 0;
        if (c.reader == Replaced) {
            ASSERT_TRUE(pass.CheckNodePattern(b.Graph(), 2, {}, count, "Sigmoid")) << c.what;
            // With no range given, the matched Sigmoid is marked, and IsReplaced then reports it.
            pass.EarseOldNodes();
            EXPECT_TRUE(pass.IsReplaced(b.Graph().node(2))) << c.what;
            count = 0;
        }
        ASSERT_TRUE(pass.CheckNodePattern(b.Graph(), 0, {}, count, "Relu", "Clip")) << c.what;
        EXPECT_EQ(pass.ChainIsPrivate(b.Graph()), c.privateChain) << c.what;
    }
}

// The loader drops what the passes replaced, and only that: a node of the
// file whose op type happens to be the passes' marker stays, in its place.
TEST(OnnxSimplifyPass, LoaderDropsOnlyReplacedNodes) {
    GraphBuilder b;
    b.FloatInit("zero", {0.0f});
    b.FloatInit("six", {6.0f});
    b.Node("unusedOp", {"x"}, {"u"}, "own");
    b.Node("Relu", {"u"}, {"r"}, "relu");
    b.Node("Clip", {"r", "zero", "six"}, {"y"}, "clip");
    b.Node("unusedOp", {"y"}, {"z"}, "ownToo");
    b.Output("z");
    onnx::ModelProto model;
    *model.mutable_graph() = b.Graph();
    // Serialised so that the loader parses the graph from bytes, as it would a file.
    const std::string bytes = model.SerializeAsString();
    onnx::ModelProto loaded;
    // Loads with default options and runs the passes. Relu followed by Clip with the initializers
    // 0 and 6 becomes one Relu6.
    ASSERT_TRUE(LoadAndSimplifyOnnxModelProto(bytes.data(), bytes.size(), loaded, OnnxSimplifyOptions()).IsOk());
    // The fused Relu6 is appended; the file's two nodes keep their order.
    ASSERT_EQ(OpTypes(loaded.graph()), (Names{"unusedOp", "unusedOp", "Relu6"}));
    const onnx::GraphProto& g = loaded.graph();
    // own keeps its tensors. ownToo still reads y, which Relu6 now writes from u.
    EXPECT_EQ(g.node(0).input(0), "x");
    EXPECT_EQ(g.node(0).output(0), "u");
    EXPECT_EQ(g.node(1).input(0), "y");
    EXPECT_EQ(g.node(2).input(0), "u");
    EXPECT_EQ(g.node(2).output(0), "y");
}

TEST(OnnxSimplifyPass, CyclicGraphsKeepEveryProducerTheyRead) {
    // Hostile files: a Relu reading its own output ahead of a Clip 0..6, a
    // weight's fake quantisation reading its own output beside one reader,
    // and one with a second output. None may be replaced or dropped.
    GraphBuilder relu;
    relu.FloatInit("zero", {0.0f});
    relu.FloatInit("six", {6.0f});
    relu.Node("Relu", {"r"}, {"r"});
    relu.Node("Clip", {"r", "zero", "six"}, {"y"});
    GraphBuilder fakeQuant;
    fakeQuant.FloatInit("w", {1.0f});
    fakeQuant.Node("ATen", {"w", "sc", "zp", "mn", "fq"}, {"fq"});
    fakeQuant.Node("Conv", {"x", "fq"}, {"y"});
    GraphBuilder twoOutputs; // the first output unread, the second read
    twoOutputs.FloatInit("w", {1.0f});
    twoOutputs.Node("ATen", {"w", "sc", "zp", "mn"}, {"mx", "fq"});
    twoOutputs.Node("Conv", {"x", "fq"}, {"y"});
    // Each graph is serialised before and after a full manager run, and any change in the bytes
    // fails the case. The value Simplify returns is not checked here.
    for (GraphBuilder* b : {&relu, &fakeQuant, &twoOutputs}) {
        const std::string before = Bytes(b->Graph());
        OnnxSimplifyManager manager{OnnxSimplifyOptions()};
        manager.Simplify(b->Graph(), BuildOnnxTensorMap(b->Graph()));
        EXPECT_EQ(Bytes(b->Graph()), before);
    }
}

// int7Range set on the options reaches every pass, and the fourteen names come back in a fixed
// order.
TEST(OnnxSimplifyPass, ManagerRunsTheFourteenPassesInOrder) {
    OnnxSimplifyOptions options;
    options.int7Range = true;
    OnnxSimplifyManager manager(options);
    Names names;
    for (const auto& pass : manager.Passes()) {
        names.push_back(pass->GetPassName());
        EXPECT_TRUE(pass->Int7Range());
    }
    EXPECT_EQ(names, (Names{"FuseATen", "FuseConvTrans", "FuseClip", "FuseGELU", "FuseGroupNorm", "FuseHSigmoid",
                            "OnnxFuseSqueeze", "FuseHSwish", "FuseLayerNorm", "FusePadToConv", "FuseRelu6",
                            "DuplicateFakeQ", "RemoveEmpty", "Rename"}));
}

TEST(OnnxSimplifyPass, AFailingPassLeavesTheLaterOnesToRun) {
    // With 7-bit ranges an unsigned zero point stops FuseATen; Rename still runs.
    GraphBuilder b;
    b.FloatInit("scale", {0.5f});
    // An unsigned 8-bit zero point of 128.
    b.ByteInit("zp", onnx::TensorProto::UINT8, {128});
    b.Node("QuantizeLinear", {"x", "scale", "zp"}, {"q"}, "q");
    b.Node("DequantizeLinear", {"q", "scale", "zp"}, {"dq"}, "dq");
    b.Node("Log1p", {"dq"}, {"y"}, "log");
    OnnxSimplifyOptions options;
    options.int7Range = true;
    OnnxSimplifyManager manager(options);
    LogLines log;
    // Simplify still returns true although FuseATen logged an error. The Q and DQ pair stays,
    // while the last op type becomes Log1P.
    EXPECT_TRUE(manager.Simplify(b.Graph(), BuildOnnxTensorMap(b.Graph())));
    EXPECT_EQ(OpTypes(b.Graph()), (Names{"QuantizeLinear", "DequantizeLinear", "Log1P"}));
    EXPECT_EQ(log.Errors(), (Names{"Data type for int7 op can't be unsigned !"}));
}

} // namespace onnx_simplify_pass_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

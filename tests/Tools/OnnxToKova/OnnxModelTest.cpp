// The prepared ONNX model: constants as read-only operands, the rewrites of
// the preparation steps, model inputs and outputs, read-write indices.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "OnnxPrepTestUtil.h"
#include "OnnxTestGraph.h"
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_model_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;
using kova::test::TestDataPath;

// Wraps the builder's graph in a model that imports only the default domain "" at version 13, so
// each test here loads under opset 13 unless it builds its own opset list, as the opset test does.
onnx::ModelProto ModelOf(GraphBuilder& builder) {
    onnx::ModelProto model;
    *model.mutable_graph() = builder.Graph();
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(13);
    return model;
}

// Reads the whole file in binary. A missing file gives no bytes and returns false before parsing,
// so a missing file and an unparsable one both make the caller's ASSERT fail.
bool ReadModelFile(const std::string& name, onnx::ModelProto& model) {
    std::ifstream file(std::string(KOVA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return !bytes.empty() && model.ParseFromString(bytes);
}

// Lists the kept nodes' op types in order, so tests can see which nodes Load removed, renamed or
// appended.
Names NodeOpTypes(const OnnxModel& model) {
    Names types;
    for (const auto& node : model.mNodes) types.push_back(node.op_type());
    return types;
}

// Copies the logical shape into a vector<int> so EXPECT_EQ can compare it with a braced list.
std::vector<int> ShapeOf(const dnn::DnnTensorParams& params) {
    return std::vector<int>(params.logicShape.begin(), params.logicShape.end());
}

// Reads the operand as fp32, with Size() treated as a byte count: 16 bytes give 4 floats.
std::vector<float> FloatsOf(const dnn::DnnReadOnlyOperand& operand) {
    const float* data = static_cast<const float*>(operand.data.Data());
    return std::vector<float>(data, data + operand.data.Size() / 4);
}

// The "operator" attribute is joined to the op type with a dot. A node without that attribute, or
// with an empty one, stays plain "ATen".
TEST(OnnxModel, ATenNodesAreKeyedByTheirOperator) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    AttrString(g.Node("ATen", {"x"}, {"a"}), "operator", "fake_quantize_per_channel_affine");
    g.Node("ATen", {"a"}, {"b"});
    AttrString(g.Node("ATen", {"b"}, {"c"}), "operator", "");
    g.Output("c");
    OnnxModel model(false, FixedInputTable());
    ASSERT_TRUE(model.Load(ModelOf(g)).IsOk());
    EXPECT_EQ(NodeOpTypes(model), (Names{"ATen.fake_quantize_per_channel_affine", "ATen", "ATen"}));
}

// Constant nodes and initializers become read-only operands. Where a node reads one as a tensor
// input, Load also keeps or appends a Constant node that produces it.
TEST(OnnxModel, ConstantsBecomeReadOnlyOperandsAndStayAsNodesWhereReadAsTensors) {
    GraphBuilder g;
    g.Input("x", {1, 2});
    g.Input("unread", {3}); // an initializer no node reads, listed as a graph input
    g.FloatInit("w", {1, 2, 3, 4}, {2, 2});
    g.FloatInit("unread", {5, 6, 7}, {3});
    g.FloatInit("lhs", {1, 1}, {1, 2});
    g.FloatInit("shared", {2, 2}, {1, 2});
    g.FloatConstant("k", 3.0f);
    g.FloatConstant("nobody", 4.0f);
    g.Node("Conv", {"x", "w"}, {"c"});
    g.Node("Add", {"lhs", "c"}, {"s"});         // position 0 < 1: a tensor input
    g.Node("Mystery", {"s", "k"}, {"m"});       // no converter: kept
    g.Node("Gemm", {"m", "shared"}, {"y"});     // weight ...
    g.Node("Concat", {"y", "shared"}, {"cat"}); // ... and a tensor input of Concat
    g.Output("cat");
    g.Output("nobody"); // a graph output that nothing reads is still removed
    OnnxModel model(false, FixedInputTable());
    Status status = model.Load(ModelOf(g));
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();

    // "k" keeps its Constant node at the front because Mystery, which has no converter, reads it.
    // "lhs" and "shared" get Constant nodes appended in this order. "w" is read only as Conv's
    // weight and gets none. "nobody" is read by no node and is dropped, although it is a graph
    // output.
    EXPECT_EQ(NodeOpTypes(model),
              (Names{"Constant", "Conv", "Add", "Mystery", "Gemm", "Concat", "Constant", "Constant"}));
    EXPECT_EQ(ToNames(model.mNodes[0].output()), (Names{"k"}));
    EXPECT_EQ(ToNames(model.mNodes[6].output()), (Names{"lhs"}));
    EXPECT_EQ(ToNames(model.mNodes[7].output()), (Names{"shared"}));
    Names constants;
    for (const auto& entry : model.mReadOnlyOperands) constants.push_back(entry.first);
    // The read-only operands are walked in name order, not in declaration order.
    EXPECT_EQ(constants, (Names{"k", "lhs", "shared", "w"}));
    const dnn::DnnReadOnlyOperand* w = model.GetReadOnlyOperand("w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->name, "w");
    EXPECT_EQ(ShapeOf(w->tensorParams), (std::vector<int>{2, 2}));
    EXPECT_EQ(FloatsOf(*w), (std::vector<float>{1, 2, 3, 4}));
    // "unread" stays a model input even though its initializer produces no read-only operand
    // (checked below), and "nobody" stays listed as an output.
    EXPECT_EQ(model.mModelInputNames, (Names{"x", "unread"}));
    EXPECT_EQ(model.mModelOutputNames, (Names{"cat", "nobody"}));
    EXPECT_EQ(model.GetReadOnlyOperand("nobody"), nullptr);
    EXPECT_EQ(model.GetReadOnlyOperand("unread"), nullptr);
    // Node 0 is the Constant for "k" and has no inputs, so the check holds for it. Conv reads "x",
    // which is read-write.
    EXPECT_TRUE(model.AreAllInputsReadOnlyOperands(model.mNodes[0]));
    EXPECT_FALSE(model.AreAllInputsReadOnlyOperands(model.mNodes[1]));

    // AllLogLines collects only lines logged after it is built, so the error counted comes from
    // this lookup alone.
    AllLogLines log;
    EXPECT_EQ(model.GetMutableReadOnlyOperand("x"), nullptr);
    EXPECT_EQ(log.Errors(), (Names{"Failed to get read-only operand: x"}));
}

TEST(OnnxModel, VerboseLoadListsConsumersAndReadWriteTensors) {
    GraphBuilder g;
    // The open first size is logged below as 1, "(1, 2)", the same substitution ModelInputShapes
    // checks.
    g.Input("x", {-1, 2});
    g.FloatInit("w", {1, 2}, {1, 2});
    g.Node("Conv", {"x", "w"}, {"c"});
    g.Node("Gemm", {"c", "w"}, {"y"});
    g.Output("y");
    AllLogLines log;
    // Verbose mode (true) is what makes Load log each constant's consumers and the read-write
    // tensor table.
    OnnxModel model(true, FixedInputTable());
    ASSERT_TRUE(model.Load(ModelOf(g)).IsOk());
    const Names& info = log.At(KvLogging::LogSeverityInfo);
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "Constant output: w"));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "    Consuming node types : Conv.input(1), Gemm.input(1)"));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "Add read-write operand: x"));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "Number of tensors: 4"));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "    [0]: c"));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "    [0]: x, dim = 2 (1, 2) , dataKind = fp32"));
    EXPECT_FALSE(info.empty());
}

TEST(OnnxModel, GroupedConvTransposeWeightIsRearrangedOnceForAllReaders) {
    // Two nodes read one weight: rearranging it per reader (as a plain
    // walk over the nodes does) would undo the layout for the second.
    onnx::ModelProto proto;
    // Loaded from a prepared data file rather than built with GraphBuilder; the expected
    // rearranged weight comes from a matching .npy.
    ASSERT_TRUE(ReadModelFile("conv_transpose_group.onnx", proto));
    OnnxModel model(false, FixedInputTable());
    Status status = model.Load(proto);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    NpyArray expected;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "conv_transpose_w.npy"), expected));
    const dnn::DnnReadOnlyOperand* w = model.GetReadOnlyOperand("w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ShapeOf(w->tensorParams), (std::vector<int>{6, 2, 2, 2}));
    EXPECT_EQ(FloatsOf(*w), expected.As<float>());
}

// A ConvTranspose weight [a, b, k...] with group g becomes [b*g, a/g, k...]. With {4, 3, 2, 2} and
// group 1 it becomes [3, 4, 2, 2] with k = 48 / 12 = 4. Group 3 is refused because 4 channels do
// not split into 3 groups. A float-typed group of -2 is refused by its value.
TEST(OnnxModel, ConvTransposeWeightChecks) {
    const struct {
        std::vector<int64_t> dims;
        int group;
        bool floatGroup;
        const char* error; // null: success
    } cases[] = {
        {{4, 3, 2, 2}, 1, false, nullptr},
        {{4, 3, 2}, 4, false, nullptr},
        {{4, 3, 2, 2}, 3, false, "[ONNX] ConvTranspose: Illegal channels per group"},
        {{4, 3, 2, 2}, 0, false, "[ONNX] ConvTranspose: Illegal group: 0"},
        {{4, 3, 2, 2}, -2, true, "[ONNX] ConvTranspose: Illegal group: -2"},
        {{4, 3}, 1, false, "[ONNX] ConvTranspose: weight MUST have dimension 3 or 4"},
    };
    for (const auto& c : cases) {
        GraphBuilder g;
        g.Input("x", {1, 4, 3, 3});
        // Element count is the product of the dims: 4*3*2*2 = 48.
        int64_t count = 1;
        for (int64_t d : c.dims) count *= d;
        std::vector<float> values(static_cast<size_t>(count));
        // Each value is its own flat index, so the expected order below can be written from
        // positions alone.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
        g.FloatInit("w", values, c.dims);
        onnx::NodeProto* node = g.Node("ConvTranspose", {"x", "w"}, {"y"});
        if (c.floatGroup) {
            AttrFloat(node, "group", static_cast<float>(c.group));
        } else {
            AttrInt(node, "group", c.group);
        }
        g.Output("y");
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(ModelOf(g));
        if (!c.error) {
            ASSERT_TRUE(status.IsOk()) << status.FullDesc();
            const dnn::DnnReadOnlyOperand* w = model.GetReadOnlyOperand("w");
            const int a = static_cast<int>(c.dims[0]), b = static_cast<int>(c.dims[1]);
            // First axis is b * group. The {4, 3, 2} case with group 4 gives 12, and the second
            // axis gives 4 / 4 = 1.
            EXPECT_EQ(w->tensorParams.logicShape[0], b * c.group);
            EXPECT_EQ(w->tensorParams.logicShape[1], a / c.group);
            // k is the product of the kernel axes: 48 / (4*3) = 4, or 24 / 12 = 2 for the rank-3
            // case.
            const int k = static_cast<int>(count) / (a * b);
            // Naive transpose of the two channel axes within each group:
            // output channel g * b + ib, input channel ia of group g.
            const int perGroup = a / c.group;
            std::vector<float> expected;
            // Worked case, group 1: output position (ib*4 + ia)*4 + ik. For ib = 1, ia = 0, ik = 0
            // that is position 16, which holds source index (0*3 + 1)*4 + 0 = 4.
            for (int group = 0; group < c.group; ++group)
                for (int ib = 0; ib < b; ++ib)
                    for (int ia = 0; ia < perGroup; ++ia)
                        for (int ik = 0; ik < k; ++ik)
                            expected.push_back(static_cast<float>(((group * perGroup + ia) * b + ib) * k + ik));
            EXPECT_EQ(FloatsOf(*w), expected);
        } else {
            // Every refusal here carries this same code, so only the description tells the cases
            // apart.
            EXPECT_EQ(status.LastCode().Value(), 0x80020001u);
            EXPECT_EQ(status.LastDesc(), c.error);
        }
    }
}

// One weight can be rearranged only once, so nodes that share it must agree on the group. The
// message names both groups in node order.
TEST(OnnxModel, ConvTransposeSharedWeightWithDifferentGroupsIsRefused) {
    GraphBuilder g;
    g.Input("x", {1, 4, 3, 3});
    g.FloatInit("w", std::vector<float>(48, 1.0f), {4, 3, 2, 2});
    AttrInt(g.Node("ConvTranspose", {"x", "w"}, {"y0"}), "group", 2);
    AttrInt(g.Node("ConvTranspose", {"x", "w"}, {"y1"}), "group", 4);
    g.Output("y0");
    OnnxModel model(false, FixedInputTable());
    Status status = model.Load(ModelOf(g));
    EXPECT_EQ(status.LastDesc(), "[ONNX] ConvTranspose: weight w is shared by nodes of groups 2 and 4");
}

// The slope collapses to one axis of its element count: {1, 16, 1, 1} becomes {16}, and both a
// scalar and {1, 1} become {1}. {2, 16}, with two axes larger than 1, is refused.
TEST(OnnxModel, PReluSlopeIsFlattened) {
    const struct {
        std::vector<int64_t> dims;
        std::vector<int> shape; // empty: refused
    } cases[] = {{{1, 16, 1, 1}, {16}}, {{16}, {16}}, {{}, {1}}, {{1, 1}, {1}}, {{2, 16}, {}}};
    for (const auto& c : cases) {
        GraphBuilder g;
        g.Input("x", {1, 16, 2, 2});
        int64_t count = 1;
        for (int64_t d : c.dims) count *= d;
        g.FloatInit("slope", std::vector<float>(static_cast<size_t>(count), 0.25f), c.dims);
        g.Node("PRelu", {"x", "slope"}, {"y"});
        g.Output("y");
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(ModelOf(g));
        if (c.shape.empty()) {
            EXPECT_EQ(status.LastDesc(), "[ONNX] Unsupported shape for PReLU's weight");
        } else {
            ASSERT_TRUE(status.IsOk()) << status.FullDesc();
            EXPECT_EQ(ShapeOf(model.GetReadOnlyOperand("slope")->tensorParams), c.shape);
        }
    }
}

// Open sizes, written either as a symbol or as -1, are recorded by axis in mModelInputOpenSizes.
// An open axis 0 becomes 1 and an open later axis becomes 0, while a fixed 0 stays 0 and is not
// open. A negative size other than -1 is refused.
TEST(OnnxModel, ModelInputShapes) {
    const struct {
        std::vector<int64_t> dims; // -7: symbolic
        std::vector<int> shape;    // empty: refused (unless dims is empty too)
        std::vector<int> open;     // the sizes left open
    } cases[] = {
        {{-7, 3, 224, 224}, {1, 3, 224, 224}, {0}},
        {{1, -7, 224}, {1, 0, 224}, {1}},
        {{-1, 3}, {1, 3}, {0}}, // -1: unknown, as some exporters write it
        {{1, 3, -1}, {1, 3, 0}, {2}},
        {{0, 3}, {0, 3}, {}}, // a fixed empty size
        {{-5, 3}, {}, {}},    // used to run as 1
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        GraphBuilder g;
        onnx::ValueInfoProto* input = g.Graph().add_input();
        input->set_name("x");
        auto* type = input->mutable_type()->mutable_tensor_type();
        // INT8 is used so the test also checks that the element type maps to the stored data kind.
        type->set_elem_type(onnx::TensorProto::INT8);
        auto* shape = type->mutable_shape();
        for (int64_t d : c.dims) {
            if (d == -7) {
                shape->add_dim()->set_dim_param("N");
            } else {
                shape->add_dim()->set_dim_value(d);
            }
        }
        g.Node("Relu", {"x"}, {"y"});
        g.Output("y");
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(ModelOf(g));
        // Only the -5 case is refused. The empty-dims case loads, with an empty shape and no open
        // axes.
        if (c.shape.empty() && !c.dims.empty()) {
            EXPECT_EQ(status.LastDesc(), "[ONNX] Input x dimension 0 is -5: a size is at least 0, or left open");
            continue;
        }
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const dnn::DnnTensorParams& params = model.mModelInputParams.at("x");
        EXPECT_EQ(params.dataKind, StorageDataKindInt8);
        EXPECT_EQ(ShapeOf(params), c.shape);
        const auto open = model.mModelInputOpenSizes.find("x");
        EXPECT_EQ(open == model.mModelInputOpenSizes.end() ? std::vector<int>() : open->second.axes, c.open);
    }
    // Without a shape the rank is open too.
    GraphBuilder g;
    onnx::ValueInfoProto* input = g.Graph().add_input();
    input->set_name("x");
    input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    g.Node("Relu", {"x"}, {"y"});
    g.Output("y");
    OnnxModel model(false, FixedInputTable());
    ASSERT_TRUE(model.Load(ModelOf(g)).IsOk());
    EXPECT_TRUE(model.mModelInputOpenSizes.at("x").rank);
}

TEST(OnnxModel, ModelInputRefusals) {
    {
        GraphBuilder g;
        // Nine dimensions are one more than the eight that are accepted.
        g.Input("x", {1, 1, 1, 1, 1, 1, 1, 1, 1}); // nine dimensions
        g.Node("Relu", {"x"}, {"y"});
        g.Output("y");
        OnnxModel model(false, FixedInputTable());
        EXPECT_EQ(model.Load(ModelOf(g)).LastDesc(), "[ONNX] Input x has 9 dimensions, at most 8 are supported");
    }
    {
        GraphBuilder g;
        g.Input("x", {1});
        g.Graph().mutable_input(0)->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::STRING);
        g.Node("Relu", {"x"}, {"y"});
        g.Output("y");
        OnnxModel model(false, FixedInputTable());
        EXPECT_EQ(model.Load(ModelOf(g)).LastDesc(), "[ONNX] Illegal input tensor data type: 8");
    }
    {
        // No graph output is declared, so the output count of 0 is refused before anything else is
        // checked.
        GraphBuilder g;
        g.Input("x", {1});
        g.Node("Relu", {"x"}, {"y"});
        OnnxModel model(false, FixedInputTable());
        EXPECT_EQ(model.Load(ModelOf(g)).LastDesc(),
                  "[ONNX] Illegal input or output size with input size: 1 and output size: 0");
    }
}

// Identity nodes are removed and their readers are rewired to the source tensor. When an Identity
// writes a graph output, the producer of its source is renamed to write that output instead.
TEST(OnnxModel, IdentityChainsResolveAndGraphOutputsKeepTheirNames) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.Node("Relu", {"x"}, {"a"});
    g.Node("Identity", {"a"}, {"b"});
    g.Node("Identity", {"b"}, {"c"});
    g.Node("Relu", {"c"}, {"d"});
    g.Node("Identity", {"d"}, {"out"}); // a graph output made by an Identity
    g.Node("Relu", {"out"}, {"e"});
    g.Node("Identity", {"x"}, {"xcopy"}); // a copy of a model input
    g.Output("out");
    g.Output("e");
    g.Output("xcopy");
    AllLogLines log;
    OnnxModel model(false, FixedInputTable());
    ASSERT_TRUE(model.Load(ModelOf(g)).IsOk());
    ASSERT_EQ(NodeOpTypes(model), (Names{"Relu", "Relu", "Relu"}));
    // The Relu that read "c" through two Identities now reads "a" directly.
    EXPECT_EQ(ToNames(model.mNodes[1].input()), (Names{"a"}));
    // The producer of "d" now writes "out" itself, so the output keeps its
    // name and a producer; its reader follows.
    EXPECT_EQ(ToNames(model.mNodes[1].output()), (Names{"out"}));
    EXPECT_EQ(ToNames(model.mNodes[2].input()), (Names{"out"}));
    // A copy of a model input cannot take its name: the output is the input.
    EXPECT_EQ(model.mModelOutputNames, (Names{"out", "e", "x"}));
    EXPECT_EQ(log.Warnings(), (Names{"[ONNX] Graph output xcopy copies x and is kept under that name"}));
    // Every graph output, including the renamed and redirected ones, has a read-write index.
    for (const auto& name : model.mModelOutputNames) EXPECT_TRUE(model.mRWTensorIndices.count(name)) << name;
}

// Indices follow the model inputs, then the inputs each node reads in node order, then the
// outputs, each name once.
TEST(OnnxModel, ReadWriteIndicesListInputsThenNodeInputsThenOutputs) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.FloatConstant("k", 1.0f);
    g.Node("Add", {"k", "x"}, {"s"}); // k is kept (read at position 0) and gets an index
    g.Node("Dropout", {"s"}, {"d", "mask"});
    g.Node("Relu", {"d"}, {"y"});
    g.Node("Resize", {"y", "", ""}, {"r", ""}); // omitted optional inputs, an unused output
    g.Output("r");
    OnnxModel model(false, FixedInputTable());
    ASSERT_TRUE(model.Load(ModelOf(g)).IsOk());
    // Empty names are no tensors and get no index.
    EXPECT_EQ(model.mRWTensorNames, (Names{"x", "k", "s", "d", "y", "r"}));
    for (size_t i = 0; i < model.mRWTensorNames.size(); ++i) {
        EXPECT_EQ(model.mRWTensorIndices.at(model.mRWTensorNames[i]), static_cast<int>(i));
    }
    EXPECT_EQ(model.mRWTensorIndices.count("mask"), 0u);
}

// The version comes from the default domain, "" or "ai.onnx", and custom domains are skipped. With
// no usable entry (version 0, or no imports) the result is the largest int, with one warning.
TEST(OnnxModel, OpsetVersionIsTheDefaultDomains) {
    const struct {
        std::vector<std::pair<std::string, int>> imports;
        int version;
    } cases[] = {
        {{{"com.microsoft", 1}, {"", 13}}, 13}, // a custom domain first
        {{{"ai.onnx", 11}, {"", 13}}, 11},
        {{{"", 0}}, 2147483647},
        {{}, 2147483647},
    };
    for (const auto& c : cases) {
        GraphBuilder g;
        g.Input("x", {1});
        g.Node("Relu", {"x"}, {"y"});
        g.Output("y");
        onnx::ModelProto proto;
        *proto.mutable_graph() = g.Graph();
        for (const auto& import : c.imports) {
            auto* opset = proto.add_opset_import();
            opset->set_domain(import.first);
            opset->set_version(import.second);
        }
        OnnxModel model(false, FixedInputTable());
        ASSERT_TRUE(model.Load(proto).IsOk());
        // The log starts after Load, so the warning counted is logged by GetOpsetVersion itself.
        AllLogLines log;
        EXPECT_EQ(model.GetOpsetVersion(), c.version);
        EXPECT_EQ(log.Warnings().size(), c.version == 2147483647 ? 1u : 0u);
    }
}

TEST(OnnxModel, MalformedGraphsAreRefused) {
    const struct {
        const char* what;
        void (*build)(GraphBuilder&);
        const char* error;
    } cases[] = {
        {"constant with two outputs",
         [](GraphBuilder& g) {
             // Adding a second output to the Constant node triggers the output-count check.
             g.FloatConstant("k", 1.0f)->add_output("k2");
             g.Node("Add", {"x", "k"}, {"y"});
         },
         "[ONNX] Illegal number of outputs for Constant operator"},
        {"constant without value",
         [](GraphBuilder& g) {
             // A Constant node with no value attribute is refused even though its output is read.
             g.Node("Constant", {}, {"k"});
             g.Node("Add", {"x", "k"}, {"y"});
         },
         "[ONNX] Missing tensor value in Constant operator"},
        {"conv transpose with one input", [](GraphBuilder& g) { g.Node("ConvTranspose", {"x"}, {"y"}); },
         "[ONNX] Illegal number of inputs for ConvTranspose"},
        {"conv transpose weight from another node",
         [](GraphBuilder& g) {
             // The weight is produced by another node, not an initializer, so it cannot be
             // rearranged at load time and is refused.
             g.Node("Relu", {"x"}, {"w"});
             g.Node("ConvTranspose", {"x", "w"}, {"y"});
         },
         "[ONNX] Quantized weight MUST BE stored in ATen operator"},
        {"prelu with one input", [](GraphBuilder& g) { g.Node("PRelu", {"x"}, {"y"}); },
         "[ONNX] Illegal number of inputs for PReLU"},
        {"identity with two inputs",
         [](GraphBuilder& g) {
             g.Node("Identity", {"x", "x"}, {"y"});
         },
         "[ONNX] Illegal number of inputs/outputs for Identity"},
        {"dropout without outputs",
         [](GraphBuilder& g) {
             // The Relu still supplies "y", so the Dropout without outputs is the only fault in
             // this graph.
             g.Node("Dropout", {"x"}, {});
             g.Node("Relu", {"x"}, {"y"});
         },
         "[ONNX] Illegal number of outputs for Dropout"},
    };
    for (const auto& c : cases) {
        GraphBuilder g;
        g.Input("x", {1, 4});
        c.build(g);
        g.Output("y");
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(ModelOf(g));
        // Each case adds its nodes to the same input "x" and output "y", so each error must come
        // from the node under test.
        EXPECT_EQ(status.LastCode().Value(), 0x80020001u) << c.what;
        EXPECT_EQ(status.LastDesc(), c.error) << c.what;
    }
}

TEST(OnnxModel, DataKindTable) {
    // Indexed by element type code, where -1 marks a refused code. Codes -1 and 15 are also
    // checked, at both ends of the table.
    const int expected[] = {0, 11, 2, 6, 3, 7, 8, 9, -1, 2, 10, 12, 4, 5, -1, -1};
    for (int code = -1; code < 16; ++code) {
        // Starts with a sentinel kind so the test can check that a refused code leaves the kind
        // unchanged.
        EStorageDataKind kind = StorageDataKindInt16;
        const bool ok = OnnxModel::ConvertToStorageDataKind(kind, code);
        const int want = code >= 0 ? expected[code] : -1;
        EXPECT_EQ(ok, want >= 0) << code;
        EXPECT_EQ(static_cast<int>(kind), want >= 0 ? want : static_cast<int>(StorageDataKindInt16)) << code;
    }
}

} // namespace onnx_model_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

// The fake-quantisation passes: FuseATen, FuseConvTrans, DuplicateFakeQ.

#include <gtest/gtest.h>

#include "OnnxTestGraph.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_quant_passes_test {

// Linear search of the initializers by name; returns the first match, or nullptr when none has
// that name.
const onnx::TensorProto* FindInit(const onnx::GraphProto& graph, const std::string& name) {
    for (const auto& tensor : graph.initializer()) {
        if (tensor.name() == name) return &tensor;
    }
    return nullptr;
}

// Reads a scalar held in int64_data, the form the passes write their new initializers in; a
// missing tensor or any other count records a failure.
int64_t InitValue(const onnx::GraphProto& graph, const std::string& name) {
    const onnx::TensorProto* tensor = FindInit(graph, name);
    EXPECT_TRUE(tensor && tensor->int64_data_size() == 1) << name;
    // The -99999 fallback makes the caller's comparison fail too, instead of dereferencing null.
    return tensor && tensor->int64_data_size() == 1 ? tensor->int64_data(0) : -99999;
}

// x -> QuantizeLinear -> DequantizeLinear -> y with a scalar scale.
GraphBuilder QdqPair(int zeroPointType, int zeroPoint) {
    // The pair most FuseATen tests start from: one scale and one zero point of the given type,
    // both read by both nodes, with y a graph output.
    GraphBuilder b;
    b.FloatInit("scale", {0.5f});
    b.ByteInit("zp", zeroPointType, {zeroPoint});
    b.Node("QuantizeLinear", {"x", "scale", "zp"}, {"q"}, "q");
    b.Node("DequantizeLinear", {"q", "scale", "zp"}, {"y"}, "dq");
    b.Output("y");
    return b;
}

TEST(FuseATen, PerTensorPairBecomesOneATenNode) {
    for (bool int7 : {false, true}) {
        GraphBuilder b = QdqPair(onnx::TensorProto::INT8, -3);
        LogLines log;
        // The flag selects the 7-bit range: per tensor this is -128..127 for int8 and -64..63 for
        // int7, as checked below.
        EXPECT_TRUE(RunPass<FuseATen>(b.Graph(), int7));
        const onnx::GraphProto& g = b.Graph();
        // Both pair nodes become placeholders and the ATen is appended.
        EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "ATen"}));
        const onnx::NodeProto& aten = LastNode(g);
        EXPECT_EQ(aten.name(), "ATen_0");
        // The extra inputs are new initializers named from one counter shared with the node name:
        // ATen_0, then Aten_min_1 and Aten_max_2.
        EXPECT_EQ(ToNames(aten.input()), (Names{"x", "scale", "zp", "Aten_min_1", "Aten_max_2"}));
        EXPECT_EQ(ToNames(aten.output()), (Names{"y"}));
        ASSERT_EQ(aten.attribute_size(), 1);
        EXPECT_EQ(aten.attribute(0).name(), "operator");
        EXPECT_EQ(aten.attribute(0).s(), "fake_quantize_per_tensor_affine");
        EXPECT_EQ(InitValue(g, "Aten_min_1"), int7 ? -64 : -128);
        EXPECT_EQ(InitValue(g, "Aten_max_2"), int7 ? 63 : 127);
        const onnx::TensorProto* scale = FindInit(g, "scale");
        // The shared scale is rewritten in place as a DOUBLE in double_data, with its raw bytes
        // cleared; the zero point likewise becomes INT64 in int64_data.
        EXPECT_EQ(scale->data_type(), onnx::TensorProto::DOUBLE);
        EXPECT_FALSE(scale->has_raw_data());
        ASSERT_EQ(scale->double_data_size(), 1);
        EXPECT_EQ(scale->double_data(0), 0.5);
        const onnx::TensorProto* zp = FindInit(g, "zp");
        EXPECT_EQ(zp->data_type(), onnx::TensorProto::INT64);
        EXPECT_FALSE(zp->has_raw_data());
        ASSERT_EQ(zp->int64_data_size(), 1);
        EXPECT_EQ(zp->int64_data(0), -3);
        EXPECT_EQ(log.Info(), (Names{"FuseATen with [q dq ]"}));
    }
}

TEST(FuseATen, PerChannelPairTakesTheAxisAttributeByName) {
    for (bool int7 : {false, true}) {
        GraphBuilder b;
        b.FloatInit("scale", {0.5f, 0.25f, 2.0f}, {3});
        b.ByteInit("zp", onnx::TensorProto::INT8, {0, 1, -1}, {3});
        onnx::NodeProto* q = b.Node("QuantizeLinear", {"x", "scale", "zp"}, {"q"}, "q");
        AttrInt(q, "saturate", 1); // not the axis, though it comes first
        AttrInt(q, "axis", 0);
        b.Node("DequantizeLinear", {"q", "scale", "zp"}, {"y"}, "dq");
        EXPECT_TRUE(RunPass<FuseATen>(b.Graph(), int7));
        const onnx::GraphProto& g = b.Graph();
        const onnx::NodeProto& aten = LastNode(g);
        EXPECT_EQ(aten.attribute(0).s(), "fake_quantize_per_channel_affine");
        // Per channel, an axis initializer comes before min and max, so the counter gives axis_1,
        // Aten_min_2, Aten_max_3.
        EXPECT_EQ(ToNames(aten.input()), (Names{"x", "scale", "zp", "axis_1", "Aten_min_2", "Aten_max_3"}));
        EXPECT_EQ(InitValue(g, "axis_1"), 0);
        // The per-channel range is symmetric, -127 or -63, rather than -128 or -64.
        EXPECT_EQ(InitValue(g, "Aten_min_2"), int7 ? -63 : -127);
        EXPECT_EQ(InitValue(g, "Aten_max_3"), int7 ? 63 : 127);
        // The per-channel scale keeps its type and data.
        EXPECT_EQ(FindInit(g, "scale")->data_type(), onnx::TensorProto::FLOAT);
        // Three floats of four bytes each: the per-channel scale's raw data is left as it was.
        EXPECT_EQ(FindInit(g, "scale")->raw_data().size(), 12u);
        const onnx::TensorProto* zp = FindInit(g, "zp");
        ASSERT_EQ(zp->int64_data_size(), 3);
        // The zero point still becomes int64, and -1 stays signed.
        EXPECT_EQ(zp->int64_data(2), -1);
    }
}

TEST(FuseATen, FormFollowsTheScaleNotTheAttributes) {
    // A one-value scale is per tensor even with an axis; a per-channel scale
    // without an axis attribute quantises along ONNX's default axis 1.
    GraphBuilder single;
    // The dims {1} give a one-element scale; the form depends on this count, not on the axis
    // attribute below.
    single.FloatInit("scale", {0.5f}, {1});
    single.ByteInit("zp", onnx::TensorProto::INT8, {0}, {1});
    AttrInt(single.Node("QuantizeLinear", {"x", "scale", "zp"}, {"q"}), "axis", 0);
    single.Node("DequantizeLinear", {"q", "scale", "zp"}, {"y"});
    RunPass<FuseATen>(single.Graph());
    EXPECT_EQ(LastNode(single.Graph()).attribute(0).s(), "fake_quantize_per_tensor_affine");
    // Five inputs: the per-tensor form gets no axis initializer.
    EXPECT_EQ(LastNode(single.Graph()).input_size(), 5);

    GraphBuilder channels;
    channels.FloatInit("scale", {0.5f, 1.0f}, {2});
    channels.ByteInit("zp", onnx::TensorProto::INT8, {0, 0}, {2});
    channels.Node("QuantizeLinear", {"x", "scale", "zp"}, {"q"});
    channels.Node("DequantizeLinear", {"q", "scale", "zp"}, {"y"});
    RunPass<FuseATen>(channels.Graph());
    const onnx::NodeProto& aten = LastNode(channels.Graph());
    EXPECT_EQ(aten.attribute(0).s(), "fake_quantize_per_channel_affine");
    // Input 3 is the added axis initializer; it holds 1 because the QuantizeLinear has no axis
    // attribute.
    EXPECT_EQ(InitValue(channels.Graph(), aten.input(3)), 1);
}

TEST(FuseATen, UnsignedZeroPointKeepsItsBytesUnsigned) {
    GraphBuilder b = QdqPair(onnx::TensorProto::UINT8, 200);
    RunPass<FuseATen>(b.Graph());
    // The byte 200 is read unsigned, not as -56, and the range becomes 0..255.
    EXPECT_EQ(FindInit(b.Graph(), "zp")->int64_data(0), 200);
    EXPECT_EQ(InitValue(b.Graph(), "Aten_min_1"), 0);
    EXPECT_EQ(InitValue(b.Graph(), "Aten_max_2"), 255);
}

TEST(FuseATen, UnsignedZeroPointWithInt7RangeStopsThePassWithoutAHalfBuiltNode) {
    GraphBuilder b = QdqPair(onnx::TensorProto::UINT8, 200);
    // A second pair reads the first pair's output, so a partly applied pass would show in the
    // bytes.
    b.Node("QuantizeLinear", {"y", "scale", "zp"}, {"q2"}, "q2");
    b.Node("DequantizeLinear", {"q2", "scale", "zp"}, {"y2"}, "dq2");
    const std::string before = Bytes(b.Graph());
    LogLines log;
    // With int7 set, an unsigned zero point logs an error and the pass returns false.
    EXPECT_FALSE(RunPass<FuseATen>(b.Graph(), true));
    EXPECT_EQ(log.Errors(), (Names{"Data type for int7 op can't be unsigned !"}));
    // Nothing is changed: a node writing y beside the DequantizeLinear would
    // give y two producers.
    EXPECT_EQ(Bytes(b.Graph()), before);
}

TEST(FuseATen, OtherZeroPointTypesStopThePass) {
    GraphBuilder b = QdqPair(onnx::TensorProto::INT8, 0);
    // Initializer 1 is the zero point; retyping it to INT32 makes the pass fail with an error
    // instead of skipping the pair.
    b.Graph().mutable_initializer(1)->set_data_type(onnx::TensorProto::INT32);
    LogLines log;
    EXPECT_FALSE(RunPass<FuseATen>(b.Graph()));
    EXPECT_EQ(log.Errors(), (Names{"Data type of quantize operator must be int8 or uint8 !"}));
}

TEST(FuseATen, TwoPairsSharingAZeroPointBothFuseWithOneNumberSequence) {
    GraphBuilder b = QdqPair(onnx::TensorProto::INT8, 5);
    b.Node("QuantizeLinear", {"y", "scale", "zp"}, {"q2"}, "q2");
    b.Node("DequantizeLinear", {"q2", "scale", "zp"}, {"y2"}, "dq2");
    EXPECT_TRUE(RunPass<FuseATen>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    // Four placeholders for the two pairs, then the two ATens in pair order.
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "unusedOp", "unusedOp", "ATen", "ATen"}));
    EXPECT_EQ(ToNames(g.node(4).input()), (Names{"x", "scale", "zp", "Aten_min_1", "Aten_max_2"}));
    // The counter runs on across pairs: ATen_3, Aten_min_4, Aten_max_5.
    EXPECT_EQ(g.node(5).name(), "ATen_3");
    EXPECT_EQ(ToNames(g.node(5).input()), (Names{"y", "scale", "zp", "Aten_min_4", "Aten_max_5"}));
    // The shared zero point is converted once and still holds a single value after the second pair
    // reuses it.
    EXPECT_EQ(FindInit(g, "zp")->int64_data_size(), 1);
}

TEST(FuseATen, QuantisationReadByTwoDequantisationsGivesOneATenEach) {
    // Fusing only the first pair would leave the second DequantizeLinear
    // reading values that no node produces any more.
    GraphBuilder b = QdqPair(onnx::TensorProto::INT8, 1);
    // A second DequantizeLinear reads the same quantised tensor.
    b.Node("DequantizeLinear", {"q", "scale", "zp"}, {"y2"}, "dq2");
    LogLines log;
    EXPECT_TRUE(RunPass<FuseATen>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "unusedOp", "ATen", "ATen"}));
    EXPECT_EQ(ToNames(g.node(3).input()), (Names{"x", "scale", "zp", "Aten_min_1", "Aten_max_2"}));
    EXPECT_EQ(ToNames(g.node(3).output()), (Names{"y"}));
    // The second ATen reads x directly, because q no longer has a producer.
    EXPECT_EQ(ToNames(g.node(4).input()), (Names{"x", "scale", "zp", "Aten_min_4", "Aten_max_5"}));
    EXPECT_EQ(ToNames(g.node(4).output()), (Names{"y2"}));
    EXPECT_EQ(FindInit(g, "zp")->int64_data_size(), 1);
    EXPECT_EQ(FindInit(g, "scale")->double_data_size(), 1);
    // The QuantizeLinear is logged once, followed by both dequantisations.
    EXPECT_EQ(log.Info(), (Names{"FuseATen with [q dq dq2 ]"}));
}

TEST(FuseATen, ZeroPointOfAConstantNodeIsRewrittenInsideIt) {
    GraphBuilder b;
    b.FloatInit("scale", {0.5f});
    // The zero point comes from a Constant node's value attribute instead of an initializer.
    onnx::NodeProto* constant = b.Node("Constant", {}, {"zp"});
    onnx::AttributeProto* value = constant->add_attribute();
    value->set_name("value");
    value->mutable_t()->set_data_type(onnx::TensorProto::INT8);
    value->mutable_t()->add_int32_data(-7); // the typed-list form
    b.Node("QuantizeLinear", {"x", "scale", "zp"}, {"q"});
    b.Node("DequantizeLinear", {"q", "scale", "zp"}, {"y"});
    EXPECT_TRUE(RunPass<FuseATen>(b.Graph()));
    // The tensor is converted where it lives, inside the Constant at node 0.
    const onnx::TensorProto& zp = b.Graph().node(0).attribute(0).t();
    EXPECT_EQ(zp.data_type(), onnx::TensorProto::INT64);
    ASSERT_EQ(zp.int64_data_size(), 1);
    EXPECT_EQ(zp.int64_data(0), -7);
    // The int32_data list is emptied, so the value is not held in two lists.
    EXPECT_EQ(zp.int32_data_size(), 0);
}

TEST(FuseATen, ANodeOutsideThePairKeepsTheFilesScaleAndZeroPoint) {
    // Mul reads the scale, Cast the zero point: rewriting them in place for
    // the fake quantisation would hand these nodes a double and an int64.
    GraphBuilder b = QdqPair(onnx::TensorProto::UINT8, 200);
    b.Node("Mul", {"y", "scale"}, {"m"}, "mul");
    b.Node("Cast", {"zp"}, {"c"}, "cast");
    EXPECT_TRUE(RunPass<FuseATen>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    EXPECT_EQ(ToNames(LastNode(g).input()), (Names{"x", "scale", "zp", "Aten_min_1", "Aten_max_2"}));
    EXPECT_EQ(FindInit(g, "scale")->data_type(), onnx::TensorProto::DOUBLE);
    const onnx::NodeProto& mul = g.node(2);
    const onnx::NodeProto& cast = g.node(3);
    ASSERT_EQ(mul.input_size(), 2);
    // The outside reader is pointed at a new initializer under another name, holding the original
    // float.
    const onnx::TensorProto* scale = FindInit(g, mul.input(1));
    ASSERT_NE(scale, nullptr);
    EXPECT_NE(mul.input(1), "scale");
    EXPECT_EQ(scale->data_type(), onnx::TensorProto::FLOAT);
    float value = 0;
    EXPECT_TRUE(GetNodeAttrFloat(value, *scale));
    EXPECT_EQ(value, 0.5f);
    const onnx::TensorProto* zp = FindInit(g, cast.input(0));
    ASSERT_NE(zp, nullptr);
    EXPECT_NE(cast.input(0), "zp");
    EXPECT_EQ(zp->data_type(), onnx::TensorProto::UINT8);
    ASSERT_EQ(zp->raw_data().size(), 1u);
    // The unsigned byte 200 survives in the copy's raw data.
    EXPECT_EQ(static_cast<unsigned char>(zp->raw_data()[0]), 200);
}

TEST(FuseATen, LookAlikePairsStayUnchanged) {
    struct Case {
        const char* what;
        void (*edit)(GraphBuilder&);
    } cases[] = {
        {"two inputs", [](GraphBuilder& b) { b.Graph().mutable_node(0)->mutable_input()->RemoveLast(); }},
        {"computed zero point", [](GraphBuilder& b) { b.Graph().mutable_initializer(1)->set_name("other"); }},
        {"another first consumer",
         [](GraphBuilder& b) {
             // q is node 0 and dq node 1; swapping nodes 1 and 2 makes this Relu the first reader
             // of q.
             b.Node("Relu", {"q"}, {"r"});
             b.Graph().mutable_node()->SwapElements(1, 2);
         }},
        {"other dequantisation scale", [](GraphBuilder& b) { b.Graph().mutable_node(1)->set_input(1, "scale2"); }},
        {"dequantisation without zero point",
         [](GraphBuilder& b) { b.Graph().mutable_node(1)->mutable_input()->RemoveLast(); }},
        {"quantised values read elsewhere", [](GraphBuilder& b) { b.Node("Cast", {"q"}, {"c"}); }},
        {"quantised values are a graph output", [](GraphBuilder& b) { b.Output("q"); }},
    };
    // Each case breaks one condition of the pair match. They are: a QuantizeLinear without its
    // zero point, a zero point that is no initializer, a first reader of q other than the
    // dequantisation, a different dequantisation scale or no zero point there, a non-dequantising
    // reader of q, or q as a graph output.
    for (const Case& c : cases) {
        GraphBuilder b = QdqPair(onnx::TensorProto::INT8, 0);
        // Added in every case, so the initializer list is the same everywhere and only one case
        // reads it.
        b.FloatInit("scale2", {0.25f});
        c.edit(b);
        const std::string before = Bytes(b.Graph());
        LogLines log;
        EXPECT_TRUE(RunPass<FuseATen>(b.Graph())) << c.what;
        EXPECT_EQ(Bytes(b.Graph()), before) << c.what;
        // These pairs are skipped silently, unlike the zero-point type failures above, which log
        // errors.
        EXPECT_TRUE(log.Errors().empty()) << c.what;
    }
}

// W -> Transpose -> Reshape -> ATen(6 inputs) -> Reshape -> Transpose -> ConvTranspose
GraphBuilder ConvTransWeightChain(int atenInputs) {
    // Weight path of a transposed convolution. W, shaped 2x4x1x1, is transposed and reshaped to
    // {4, 2} for a per-channel fake quantisation, then brought back before the ConvTranspose reads
    // it.
    GraphBuilder b;
    b.FloatInit("W", std::vector<float>(8, 1.0f), {2, 4, 1, 1});
    b.Int64Init("s", {4, 2});
    b.Node("Transpose", {"W"}, {"t1"}, "t1");
    b.Node("Reshape", {"t1", "s"}, {"r1"}, "r1");
    Names inputs = {"r1", "sc", "zp", "ax", "mn", "mx"};
    // Resizing to five drops mx; the pass then declines the ATen, although its operator attribute
    // still names the per-channel form.
    inputs.resize(atenInputs);
    AttrString(b.Node("ATen", inputs, {"a"}, "aten"), "operator", "fake_quantize_per_channel_affine");
    b.Node("Reshape", {"a", "s"}, {"r2"}, "r2");
    b.Node("Transpose", {"r2"}, {"t2"}, "t2");
    b.Node("ConvTranspose", {"x", "t2"}, {"y"}, "deconv");
    return b;
}

TEST(FuseConvTrans, WeightChainBecomesOnePerChannelATen) {
    GraphBuilder b = ConvTransWeightChain(6);
    LogLines log;
    EXPECT_TRUE(RunPass<FuseConvTrans>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    // The five weight-path nodes become placeholders, the ConvTranspose keeps index 5, and the new
    // ATen is appended.
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "unusedOp", "unusedOp", "unusedOp", "unusedOp", "ConvTranspose", "ATen"}));
    const onnx::NodeProto& aten = LastNode(g);
    EXPECT_EQ(aten.name(), "ATen_0");
    // The ATen quantises W directly and writes t2, the name the ConvTranspose already reads, so
    // that node needs no change.
    EXPECT_EQ(ToNames(aten.input()), (Names{"W", "sc", "zp", "ax", "mn", "mx"}));
    EXPECT_EQ(ToNames(aten.output()), (Names{"t2"}));
    EXPECT_EQ(aten.attribute(0).s(), "fake_quantize_per_channel_affine");
    EXPECT_EQ(ToNames(g.node(5).input()), (Names{"x", "t2"}));
    EXPECT_EQ(log.Info(), (Names{"FuseConvTrans with [t1 r1 aten r2 t2 ]"}));
}

TEST(FuseConvTrans, LookAlikeChainsStayUnchanged) {
    struct Case {
        const char* what;
        int atenInputs;
        void (*edit)(GraphBuilder&);
    } cases[] = {
        {"per-tensor ATen", 5, [](GraphBuilder&) {}},
        {"computed weight", 6, [](GraphBuilder& b) { b.Graph().mutable_initializer(0)->set_name("W0"); }},
        {"another first reader", 6,
         [](GraphBuilder& b) {
             // Swapping nodes 5 and 6 makes this Relu the first reader of t2, ahead of the
             // ConvTranspose.
             b.Node("Relu", {"t2"}, {"r"});
             b.Graph().mutable_node()->SwapElements(5, 6);
         }},
        {"intermediate read elsewhere", 6, [](GraphBuilder& b) { b.Node("Relu", {"r1"}, {"r"}); }},
        {"reshape of the shape input", 6,
         [](GraphBuilder& b) {
             // Swapping the data and shape inputs makes the Reshape take s as its data, so the
             // chain no longer runs through it.
             b.Graph().mutable_node(1)->set_input(0, "s");
             b.Graph().mutable_node(1)->set_input(1, "t1");
         }},
    };
    for (const Case& c : cases) {
        GraphBuilder b = ConvTransWeightChain(c.atenInputs);
        c.edit(b);
        const std::string before = Bytes(b.Graph());
        EXPECT_TRUE(RunPass<FuseConvTrans>(b.Graph())) << c.what;
        EXPECT_EQ(Bytes(b.Graph()), before) << c.what;
    }
}

// An ATen fake quantisation of `input` whose output "fq" the given nodes read.
GraphBuilder FakeQuantRead(const std::string& input, int readers) {
    // w is the only initializer, so any other input name has neither an initializer nor a
    // producer. Each Conv reads fq as its second input.
    GraphBuilder b;
    b.FloatInit("w", {1.0f, 2.0f}, {2});
    AttrString(b.Node("ATen", {input, "sc", "zp", "mn", "mx"}, {"fq"}, "fq_node"), "operator",
               "fake_quantize_per_tensor_affine");
    for (int r = 0; r < readers; ++r) b.Node("Conv", {"x" + std::to_string(r), "fq"}, {"y" + std::to_string(r)});
    return b;
}

TEST(DuplicateFakeQ, WeightReadByTwoNodesGetsOneCopyEach) {
    GraphBuilder b = FakeQuantRead("w", 2);
    LogLines log;
    EXPECT_TRUE(RunPass<DuplicateFakeQ>(b.Graph()));
    const onnx::GraphProto& g = b.Graph();
    // The shared ATen becomes a placeholder, and each reader is pointed at its own appended copy,
    // numbered from 1 in reader order.
    EXPECT_EQ(OpTypes(g), (Names{"unusedOp", "Conv", "Conv", "ATen", "ATen"}));
    EXPECT_EQ(ToNames(g.node(1).input()), (Names{"x0", "fq_1"}));
    EXPECT_EQ(ToNames(g.node(2).input()), (Names{"x1", "fq_2"}));
    for (int copy : {3, 4}) {
        // The copies keep the shared node's name, inputs and attribute; only the output is new.
        EXPECT_EQ(g.node(copy).name(), "fq_node");
        EXPECT_EQ(ToNames(g.node(copy).input()), ToNames(g.node(0).input()));
        EXPECT_EQ(g.node(copy).attribute_size(), 1);
    }
    EXPECT_EQ(ToNames(g.node(3).output()), (Names{"fq_1"}));
    EXPECT_EQ(ToNames(g.node(4).output()), (Names{"fq_2"}));
    EXPECT_EQ(log.Info(), (Names{"DuplicateFakeQ with [fq_node ]"}));
}

TEST(DuplicateFakeQ, ReaderListingTheOutputTwiceReadsOneCopy) {
    GraphBuilder b = FakeQuantRead("w", 1);
    b.Node("Add", {"fq", "fq"}, {"sum"});
    RunPass<DuplicateFakeQ>(b.Graph());
    // One reader that lists fq twice gets one copy for both slots; it is the second reader, hence
    // fq_2.
    EXPECT_EQ(ToNames(b.Graph().node(2).input()), (Names{"fq_2", "fq_2"}));
}

TEST(DuplicateFakeQ, WeightWithoutReadersIsDropped) {
    GraphBuilder b = FakeQuantRead("w", 0);
    EXPECT_TRUE(RunPass<DuplicateFakeQ>(b.Graph()));
    // With no readers the ATen is replaced by a placeholder and no copy is added.
    EXPECT_EQ(OpTypes(b.Graph()), (Names{"unusedOp"}));
}

TEST(DuplicateFakeQ, TwoSharedNodesNumberTheirCopiesIndependently) {
    GraphBuilder b = FakeQuantRead("w", 2);
    b.FloatInit("v", {1.0f});
    // A second shared ATen over another initializer, read by two Mul nodes.
    b.Node("ATen", {"v", "sc", "zp", "mn", "mx"}, {"gq"}, "gq_node");
    b.Node("Mul", {"gq", "a"}, {"m1"});
    b.Node("Mul", {"gq", "b"}, {"m2"});
    RunPass<DuplicateFakeQ>(b.Graph());
    Names outputs;
    // The copies start at index 6, after the six original nodes, and each shared node numbers its
    // own copies from 1.
    for (int k = 6; k < b.Graph().node_size(); ++k) outputs.push_back(b.Graph().node(k).output(0));
    EXPECT_EQ(outputs, (Names{"fq_1", "fq_2", "gq_1", "gq_2"}));
}

TEST(DuplicateFakeQ, GraphOutputCountsAsAReader) {
    // The shared node keeps producing the graph output; only node readers
    // get copies, and a node whose one reader is the graph output is kept.
    GraphBuilder b = FakeQuantRead("w", 1);
    b.Output("fq");
    EXPECT_TRUE(RunPass<DuplicateFakeQ>(b.Graph()));
    // The original stays at index 0 to write the graph output, and the Conv reads the appended
    // copy.
    EXPECT_EQ(OpTypes(b.Graph()), (Names{"ATen", "Conv", "ATen"}));
    EXPECT_EQ(ToNames(b.Graph().node(1).input()), (Names{"x0", "fq_1"}));
    EXPECT_EQ(ToNames(b.Graph().node(0).output()), (Names{"fq"}));

    GraphBuilder alone = FakeQuantRead("w", 0);
    alone.Output("fq");
    const std::string before = Bytes(alone.Graph());
    RunPass<DuplicateFakeQ>(alone.Graph());
    // A node read only by the graph output is left as it is.
    EXPECT_EQ(Bytes(alone.Graph()), before);
}

TEST(DuplicateFakeQ, LookAlikesStayUnchanged) {
    struct Case {
        const char* what;
        std::string input;
        int readers;
        bool constantInput;
    } cases[] = {
        {"one reader", "w", 1, false},
        {"activation", "act", 3, false},
        {"Constant node value", "cw", 2, true},
    };
    // The three cases are an initializer with one reader, an input with no initializer, and a
    // value from a Constant node. None of them gets copies, so the graph must stay unchanged.
    for (const Case& c : cases) {
        GraphBuilder b = FakeQuantRead(c.input, c.readers);
        // The Constant writing cw is added after the readers; a value it writes does not count as
        // an initializer weight.
        if (c.constantInput) b.FloatConstant("cw", 1.0f);
        const std::string before = Bytes(b.Graph());
        EXPECT_TRUE(RunPass<DuplicateFakeQ>(b.Graph())) << c.what;
        EXPECT_EQ(Bytes(b.Graph()), before) << c.what;
    }
}

} // namespace onnx_quant_passes_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

// Fake-quantised weights folded at load time, and the parameter checks.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "OnnxPrepTestUtil.h"
#include "OnnxTestGraph.h"
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/OnnxFakeQuantize.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_fake_quantize_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;
using kova::test::TestDataPath;

// Builds a scalar Float64 initializer: one double_data entry and no dims, so it reads as a scalar.
// It returns the proto so callers can change it further.
onnx::TensorProto* DoubleInit(GraphBuilder& g, const std::string& name, double value) {
    onnx::TensorProto* t = g.Graph().add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::DOUBLE);
    t->add_double_data(value);
    return t;
}

// A per-tensor node "fq" over x (2, 3) read by `reader` at `position`.
struct PerTensorGraph {
    float scale = 0.5f;
    // Chooses the scale's form: true writes "s" through DoubleInit as a Float64 scalar, false
    // writes a one-element Float32 initializer, which the per-tensor path refuses.
    bool doubleScale = true;
    int64_t zeroPoint = 0, quantMin = -128, quantMax = 127;
    // Written into the ATen node's "operator" attribute. The loaded node's op type becomes "ATen."
    // followed by this string.
    std::string opType = "fake_quantize_per_tensor_affine";
    std::string reader = "Conv";
    // Which of the reader's two inputs is xq; the other stays "in". Only 0 or 1 fits the
    // two-element Names below.
    int position = 1;
    // False makes a Relu over "in" the only reader, so xq is produced but never read.
    bool read = true;

    onnx::ModelProto Build() const {
        GraphBuilder g;
        g.Input("in", {1, 3});
        // Picked for rounding and clamping at scale 0.5 over -128..127, whose representable span
        // is -64..63.5: -0.74/0.5=-1.48 rounds to -1 (-0.5), 0.76 gives 1.52, which rounds to 2
        // (1.0), 63.6 gives 127.2, which rounds to 127 (63.5), and 100 gives 200, which clamps to
        // 127 (63.5).
        g.FloatInit("x", {-40.0f, -0.74f, 0.25f, 0.76f, 63.6f, 100.0f}, {2, 3});
        if (doubleScale) {
            DoubleInit(g, "s", scale);
        } else {
            g.FloatInit("s", {scale});
        }
        g.Int64Init("z", {zeroPoint});
        g.Int64Init("qmin", {quantMin});
        g.Int64Init("qmax", {quantMax});
        // Inputs in the order x, s, z, qmin, qmax; the folding reads them by this position.
        AttrString(g.Node("ATen", {"x", "s", "z", "qmin", "qmax"}, {"xq"}), "operator", opType);
        if (read) {
            Names inputs{"in", "in"};
            inputs[position] = "xq";
            g.Node(reader, inputs, {"y"});
        } else {
            g.Node("Relu", {"in"}, {"y"});
        }
        g.Output("y");
        onnx::ModelProto model;
        *model.mutable_graph() = g.Graph();
        return model;
    }
};

// Takes Size() as a byte count and reads it as four-byte floats, so it is only meaningful on
// Float32 storage; a 24-byte storage gives 6 values.
std::vector<float> FloatsOf(const CPUStorage& storage) {
    const float* data = static_cast<const float*>(storage.Data());
    return std::vector<float>(data, data + storage.Size() / 4);
}

// Default graph: a Conv reads xq as its weight (input 1), the case where the node folds into a
// quantised read-only operand.
TEST(OnnxFakeQuantize, PerTensorWeightIsFoldedIntoAQuantisedOperand) {
    OnnxModel model(false, FixedInputTable());
    Status status = model.Load(PerTensorGraph().Build());
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    // mModelProto keeps the original node list; the folding shows only in mNodes and in the
    // read-only operands.
    EXPECT_EQ(OpTypes(model.mModelProto.graph()), (Names{"ATen", "Conv"}));
    // The node is gone; x stays, and its Constant too: the per-tensor
    // converter takes input 0 as a tensor.
    Names kept;
    // Each kept node is recorded as type:first-output, so both a dropped node and a reordering
    // would show.
    for (const auto& node : model.mNodes) kept.push_back(node.op_type() + ":" + node.output(0));
    EXPECT_EQ(kept, (Names{"Conv:y", "Constant:x"}));
    EXPECT_NE(model.GetReadOnlyOperand("x"), nullptr);
    const dnn::DnnReadOnlyOperand* r = model.GetReadOnlyOperand("xq");
    ASSERT_NE(r, nullptr);
    const dnn::DnnTensorParams& p = r->tensorParams;
    EXPECT_EQ(r->name, "xq");
    EXPECT_EQ(p.dataKind, StorageDataKindFloat32);
    // Bounds -128..127 give 8 bits, full range. A single scale and zero point, stored with axis 0,
    // describe the whole tensor.
    EXPECT_EQ(p.isQuantized, 1);
    EXPECT_EQ(p.quantParams.range.bitDepth, 8);
    EXPECT_EQ(p.quantParams.range.fullRange, 1);
    EXPECT_EQ(p.quantParams.axis, 0);
    EXPECT_EQ(p.quantParams.numScaleAndZeroPoints, 1);
    EXPECT_EQ(p.quantParams.ScalesData()[0], 0.5f);
    EXPECT_EQ(p.quantParams.ZeroPointsData()[0], 0);
    // Multiples of 0.5 clamped to -64..63.5 (0.25 and 0.75 round to even).
    EXPECT_EQ(FloatsOf(r->data), (std::vector<float>{-40.0f, -0.5f, 0.0f, 1.0f, 63.5f, 63.5f}));
}

// Two outcomes that don't fold: a reader taking xq at input 0 keeps the node, and no reader drops
// it. Neither makes an xq operand.
TEST(OnnxFakeQuantize, NodeStaysWhenReadAsATensorAndGoesWhenUnread) {
    PerTensorGraph asTensor;
    asTensor.reader = "Add";
    asTensor.position = 0;
    OnnxModel model(false, FixedInputTable());
    ASSERT_TRUE(model.Load(asTensor.Build()).IsOk());
    EXPECT_EQ(model.mNodes.size(), 3u); // the ATen node, Add and x's Constant
    // The kept node's op type joins "ATen" and its operator attribute with a dot.
    EXPECT_EQ(model.mNodes[0].op_type(), "ATen.fake_quantize_per_tensor_affine");
    EXPECT_EQ(model.GetReadOnlyOperand("xq"), nullptr);

    PerTensorGraph unread;
    unread.read = false;
    OnnxModel other(false, FixedInputTable());
    ASSERT_TRUE(other.Load(unread.Build()).IsOk());
    EXPECT_EQ(other.mNodes.size(), 2u); // Relu and x's Constant
    EXPECT_EQ(other.GetReadOnlyOperand("xq"), nullptr);
}

// Bits and full range follow from the bounds: -128..127 is 8 bits full, -127..127 is 8 bits
// symmetric (not full), -64..63 is 7 bits full and -63..63 is 7 bits symmetric. Other bounds,
// oversized values and a zero point outside the bounds are refused with the listed messages.
TEST(OnnxFakeQuantize, RangeRule) {
    const struct {
        int64_t quantMin, quantMax, zeroPoint;
        int bits, full;    // expected when no error
        const char* error; // null: success
    } cases[] = {
        {-128, 127, 0, 8, 1, nullptr},
        {-127, 127, 0, 8, 0, nullptr},
        {-64, 63, 0, 7, 1, nullptr},
        {-63, 63, 0, 7, 0, nullptr},
        {-128, 255, 0, 0, 0, "[ONNX] Fake quantization illegal rangeMax"},
        {-126, 127, 0, 0, 0, "[ONNX] Fake quantization illegal rangeMin"},
        {-128, 1LL << 40, 0, 0, 0, "[ONNX] Fake quantization quant_min/max is too large"},
        {-128, 127, 200, 0, 0, "[ONNX] Fake quantization zeroPoint: 200 out of the range: [-128, 127]"},
    };
    for (const auto& c : cases) {
        PerTensorGraph graph;
        graph.quantMin = c.quantMin;
        graph.quantMax = c.quantMax;
        graph.zeroPoint = c.zeroPoint;
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(graph.Build());
        if (c.error) {
            // Every refused case is checked for one and the same code value, so only the
            // description tells the cases apart.
            EXPECT_EQ(status.LastCode().Value(), 0x80020001u);
            EXPECT_EQ(status.LastDesc(), c.error);
            continue;
        }
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        // Read only after a successful load. The operand pointer is used without a null check, so
        // a success without xq would crash here.
        const auto& range = model.GetReadOnlyOperand("xq")->tensorParams.quantParams.range;
        EXPECT_EQ(range.bitDepth, c.bits);
        EXPECT_EQ(range.fullRange, c.full);
    }
}

// Per-tensor needs a Float64 scalar scale, while the per-channel path further down accepts only
// Float32 scales.
TEST(OnnxFakeQuantize, PerTensorInputChecks) {
    PerTensorGraph floatScale;
    floatScale.doubleScale = false;
    OnnxModel model(false, FixedInputTable());
    EXPECT_EQ(model.Load(floatScale.Build()).LastDesc(),
              "[ONNX] Per-tensor fake quantization scale MUST BE a Float64 scalar");

    // Any other "ATen.fake_quantize_per_" op type is read as per-tensor.
    PerTensorGraph other;
    // Any other operator after the "fake_quantize_per_" prefix still loads and folds as
    // per-tensor.
    other.opType = "fake_quantize_per_something";
    OnnxModel otherModel(false, FixedInputTable());
    ASSERT_TRUE(otherModel.Load(other.Build()).IsOk());
    EXPECT_NE(otherModel.GetReadOnlyOperand("xq"), nullptr);
}

TEST(OnnxFakeQuantize, PerChannelWeightMatchesNumPyAndQuantizesToInt8) {
    // Per channel along axis 1 of a (2, 3, 2, 2) weight, per tensor on a
    // Gemm weight; references from NumPy.
    std::ifstream file(std::string(KOVA_TEST_DATA_DIR) + "/fake_quant.onnx", std::ios::binary);
    // Reads the whole binary file into a string for ParseFromString. An unopened stream yields an
    // empty string.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    onnx::ModelProto proto;
    ASSERT_TRUE(proto.ParseFromString(bytes));
    OnnxModel model(false, FixedInputTable());
    Status status = model.Load(proto);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    Names types;
    for (const auto& node : model.mNodes) types.push_back(node.op_type());
    // The per-channel weight's Constant is gone from mNodes, unlike wt's.
    EXPECT_EQ(types, (Names{"Conv", "Gemm", "Constant"})); // wt stays for the per-tensor rule

    NpyArray channel, channelQ, tensor;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "fq_channel.npy"), channel));
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "fq_channel_q.npy"), channelQ));
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "fq_tensor.npy"), tensor));
    const dnn::DnnReadOnlyOperand* wc = model.GetReadOnlyOperand("wc_fq");
    ASSERT_NE(wc, nullptr);
    EXPECT_EQ(wc->tensorParams.quantParams.axis, 1);
    // The (2, 3, 2, 2) weight along axis 1 carries one scale and zero point for each of its 3
    // channels.
    EXPECT_EQ(wc->tensorParams.quantParams.numScaleAndZeroPoints, 3);
    EXPECT_EQ(FloatsOf(wc->data), channel.As<float>());
    const dnn::DnnReadOnlyOperand* wt = model.GetReadOnlyOperand("wt_fq");
    ASSERT_NE(wt, nullptr);
    EXPECT_EQ(wt->tensorParams.quantParams.range.fullRange, 0);
    EXPECT_EQ(FloatsOf(wt->data), tensor.As<float>());

    // The folded weight quantises along the same axis.
    dnn::DnnReadOnlyOperand q = *wc;
    ASSERT_TRUE(q.QuantizeMe());
    EXPECT_EQ(q.tensorParams.dataKind, StorageDataKindInt8);
    const int8_t* values = static_cast<const int8_t*>(q.data.Data());
    // 24 values, the element count of 2 x 3 x 2 x 2, compared with NumPy's Int8 reference.
    EXPECT_EQ(std::vector<int8_t>(values, values + 24), channelQ.As<int8_t>());
}

// A per-channel node over x of `dims` along `axis` with `channels` scales.
onnx::ModelProto PerChannel(const std::vector<int64_t>& dims, int64_t axis, int channels,
                            int type = onnx::TensorProto::FLOAT, bool doubleScales = false) {
    GraphBuilder g;
    g.Input("in", {1, 3});
    // Element count of x, for example 12 for dims {4, 3}.
    int64_t count = 1;
    for (int64_t d : dims) count *= d;
    if (type == onnx::TensorProto::FLOAT) {
        g.FloatInit("x", std::vector<float>(static_cast<size_t>(count), 1.0f), dims);
    } else {
        // For non-float kinds, writes count*2 zero bytes (two per element, sized for a 16-bit kind
        // such as FLOAT16) and then relabels the tensor with the requested type.
        g.ByteInit("x", onnx::TensorProto::UINT8, std::vector<int>(static_cast<size_t>(count) * 2, 0), dims)
            ->set_data_type(type);
    }
    // Float64 scales as a 1D tensor of `channels` entries, all 0.1, which the per-channel path
    // refuses.
    if (doubleScales) {
        onnx::TensorProto* s = g.Graph().add_initializer();
        s->set_name("s");
        s->set_data_type(onnx::TensorProto::DOUBLE);
        s->add_dims(channels);
        for (int c = 0; c < channels; ++c) s->add_double_data(0.1);
    } else {
        g.FloatInit("s", std::vector<float>(static_cast<size_t>(channels), 0.1f), {channels});
    }
    g.Int64Init("z", std::vector<int64_t>(static_cast<size_t>(channels), 0), {channels});
    // The axis is a separate Int64 initializer input, unlike the per-tensor form, which has no
    // axis input.
    g.Int64Init("axis", {axis});
    g.Int64Init("qmin", {-128});
    g.Int64Init("qmax", {127});
    AttrString(g.Node("ATen", {"x", "s", "z", "axis", "qmin", "qmax"}, {"xq"}), "operator",
               "fake_quantize_per_channel_affine");
    g.Node("Conv", {"in", "xq"}, {"y"});
    g.Output("y");
    onnx::ModelProto model;
    *model.mutable_graph() = g.Graph();
    return model;
}

// Each case is a weight shape, an axis and a scale count. Success needs the axis to pick a
// dimension of the shape and the count to equal that dimension's size.
TEST(OnnxFakeQuantize, PerChannelAxisAndCounts) {
    const struct {
        std::vector<int64_t> dims;
        int64_t axis;
        int channels;
        const char* error;
    } cases[] = {
        {{4, 3}, 0, 4, nullptr},
        {{4, 3}, -1, 3, nullptr},
        {{4, 3}, 1, 3, nullptr},
        {{4, 3}, 8, 4, "[ONNX] Per-channel fake quantization axis value out of range"},
        {{4, 3}, 2, 4, "[ONNX] Node: ATen.fake_quantize_per_channel_affine has illegal quantization shape"},
        {{4, 3}, -3, 4, "[ONNX] Node: ATen.fake_quantize_per_channel_affine has illegal quantization shape"},
        // Fewer or more scales than the axis has channels: reading past the
        // scales, or ignoring some, is refused.
        {{4, 3}, 0, 3, "[ONNX] Node: ATen.fake_quantize_per_channel_affine has 3 scales for 4 channels"},
        {{4, 3}, 1, 4, "[ONNX] Node: ATen.fake_quantize_per_channel_affine has 4 scales for 3 channels"},
    };
    for (const auto& c : cases) {
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(PerChannel(c.dims, c.axis, c.channels));
        if (c.error) {
            // Axis 8 fails with the range message; axes 2 and -3, just outside rank 2, fail with
            // the shape message instead.
            EXPECT_EQ(status.LastDesc(), c.error) << c.axis;
            continue;
        }
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const dnn::DnnReadOnlyOperand* r = model.GetReadOnlyOperand("xq");
        // The stored axis is compared with the axis as given, so -1 is expected to stay -1 rather
        // than become 1.
        EXPECT_EQ(r->tensorParams.quantParams.axis, c.axis);
        EXPECT_EQ(r->tensorParams.quantParams.numScaleAndZeroPoints, c.channels);
        // A weight of ones at scale 0.1 maps to 10 steps and back to about 1.0. EXPECT_FLOAT_EQ
        // allows the few-ulp error of 10 * 0.1f.
        for (float v : FloatsOf(r->data)) EXPECT_FLOAT_EQ(v, 1.0f);
    }
}

TEST(OnnxFakeQuantize, ConvTransposeWeightIsQuantisedAlongItsOutputChannels) {
    // A (2 in, 3 out, 2, 2) ConvTranspose weight quantised per output
    // channel (axis 1) is rearranged to (3, 2, 2, 2) first: the channels are
    // then along axis 0.
    const float scales[3] = {0.3f, 0.7f, 0.6f};
    // Group 1 is folded and rearranged; group 2 along axis 1 is refused with the message below.
    for (int group : {1, 2}) {
        GraphBuilder g;
        g.Input("in", {1, 2, 3, 3});
        g.FloatInit("x", std::vector<float>(24, 1.0f), {2, 3, 2, 2});
        g.FloatInit("s", std::vector<float>(scales, scales + 3), {3});
        g.Int64Init("z", {0, 0, 0}, {3});
        g.Int64Init("axis", {1});
        g.Int64Init("qmin", {-128});
        g.Int64Init("qmax", {127});
        AttrString(g.Node("ATen", {"x", "s", "z", "axis", "qmin", "qmax"}, {"xq"}), "operator",
                   "fake_quantize_per_channel_affine");
        AttrInt(g.Node("ConvTranspose", {"in", "xq"}, {"y"}), "group", group);
        g.Output("y");
        onnx::ModelProto proto;
        *proto.mutable_graph() = g.Graph();
        OnnxModel model(false, FixedInputTable());
        Status status = model.Load(proto);
        if (group == 2) {
            EXPECT_EQ(status.LastDesc(), "[ONNX] Node: ATen.fake_quantize_per_channel_affine quantizes the grouped "
                                         "ConvTranspose weight x along axis 1, which is not supported");
            continue;
        }
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const dnn::DnnReadOnlyOperand* r = model.GetReadOnlyOperand("xq");
        ASSERT_NE(r, nullptr);
        // The (2, 3, 2, 2) weight becomes (3, 2, 2, 2), so the stored axis is 0.
        EXPECT_EQ(r->tensorParams.logicShape, (dnn::DnnSizeLimitedArray<int, 8>{3, 2, 2, 2}));
        EXPECT_EQ(r->tensorParams.quantParams.axis, 0);
        std::vector<float> expected;
        for (int c = 0; c < 3; ++c) {
            // Steps from 1/scale: 3.33 rounds to 3, 1.43 to 1 and 1.67 to 2.
            const float q = std::nearbyint(1.0f * (1.0f / scales[c])) * scales[c]; // 0.9, 0.7, 1.2
            // Each output channel holds 2 x 2 x 2 = 8 values after rearrangement, so the expected
            // data is three runs of 8.
            expected.insert(expected.end(), 8, q);
        }
        EXPECT_EQ(FloatsOf(r->data), expected);
    }
}

TEST(OnnxFakeQuantize, NonFloat32WeightsAndFloat64ScalesAreRefused) {
    OnnxModel half(false, FixedInputTable());
    // A FLOAT16 weight is refused by data kind before any value is read.
    EXPECT_EQ(half.Load(PerChannel({4, 3}, 0, 4, onnx::TensorProto::FLOAT16)).LastDesc(),
              "[ONNX] Node: ATen.fake_quantize_per_channel_affine quantizes weight x of data kind fp16, only fp32 is "
              "supported");
    OnnxModel doubles(false, FixedInputTable());
    EXPECT_EQ(doubles.Load(PerChannel({4, 3}, 0, 4, onnx::TensorProto::FLOAT, true)).LastDesc(),
              "[ONNX] Per-channel fake quantization scales MUST BE a 1D array of Float32");
}

// Direct calls to the two converters: scales must hold one Float64 per element of their shape, and
// zero points must fit both the given bounds and Int8.
TEST(OnnxFakeQuantize, ScaleAndZeroPointConversion) {
    dnn::DnnReadOnlyOperand scales;
    scales.tensorParams.dataKind = StorageDataKindFloat64;
    scales.tensorParams.logicShape = {2};
    CPUStorage out;
    // No storage created yet, so the scales count as empty.
    EXPECT_EQ(ConvertScalesToFloat32(out, scales).LastDesc(), "[ONNX] Fake quantization empty scales");
    // 8 bytes for shape {2} of Float64, which needs 16, is refused as bad data.
    ASSERT_TRUE(scales.data.Create(8, 64));
    EXPECT_EQ(ConvertScalesToFloat32(out, scales).LastDesc(), "[ONNX] Fake quantization bad scales data");
    scales.data.Destroy();
    ASSERT_TRUE(scales.data.Create(16, 64));
    const double values[2] = {0.1, 3.0};
    std::memcpy(scales.data.Data(), values, 16);
    ASSERT_TRUE(ConvertScalesToFloat32(out, scales).IsOk());
    EXPECT_EQ(FloatsOf(out), (std::vector<float>{0.1f, 3.0f}));
    // Only a Float64 kind is converted; Int32 scales are refused by kind.
    scales.tensorParams.dataKind = StorageDataKindInt32;
    EXPECT_EQ(ConvertScalesToFloat32(out, scales).LastDesc(), "[ONNX] Fake quantization bad data kind");

    dnn::DnnReadOnlyOperand zeroPoints;
    zeroPoints.tensorParams.dataKind = StorageDataKindInt64;
    zeroPoints.tensorParams.logicShape = {2};
    ASSERT_TRUE(zeroPoints.data.Create(16, 64));
    const int64_t zps[2] = {-1, 130};
    std::memcpy(zeroPoints.data.Data(), zps, 16);
    // 130 lies outside the bounds -128..127, so the bounds message is given.
    EXPECT_EQ(ConvertZeroPointsToInt8(out, zeroPoints, -128, 127).LastDesc(),
              "[ONNX] Fake quantization zeroPoint: 130 out of the range: [-128, 127]");
    // Widened bounds pass 130, but it still does not fit Int8, which gives the second message.
    EXPECT_EQ(ConvertZeroPointsToInt8(out, zeroPoints, -1000, 1000).LastDesc(),
              "[ONNX] Fake quantization zeroPoint: 130 out of the range of Int8");
    zeroPoints.tensorParams.dataKind = StorageDataKindInt32;
    // Int32 zero points are refused; only Int64 reaches the range checks.
    EXPECT_FALSE(ConvertZeroPointsToInt8(out, zeroPoints, -128, 127).IsOk());
}

} // namespace onnx_fake_quantize_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

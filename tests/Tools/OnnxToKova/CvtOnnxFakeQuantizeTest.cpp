// Fake-quantise converters: ATen fake-quantisation nodes on run-time data
// become FakeQuantize operators with fp32 scales and s8 zero points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "OnnxPrepTestUtil.h"
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/Converters/ATen/CvtOnnxFakeQuantize.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_fake_quantize_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;

// Builds small ONNX graphs around the two ATen fake-quantisation node types, prepares them,
// converts one node and checks the resulting FakeQuantize operator: its params and its two
// read-only operands, scales first and zero points second. The fixture's graph helpers supply
// every parameter as an initializer, so only the data input is fed at run time. Tests that loop
// over cases reset mDnnModel before each conversion, and most also clear mWeightIndices, so
// operator and operand indices start from zero every time. A refusal is checked by a false return
// and an empty operator list, and some tests also check the exact error log lines.
const char* const kPerTensor = "ATen.fake_quantize_per_tensor_affine";
const char* const kPerChannel = "ATen.fake_quantize_per_channel_affine";

class CvtOnnxFakeQuantizeTest : public ConverterTest {
protected:
    // x [1, channels, 2, 2] -> y through one per-tensor node.
    void PerTensorGraph(GraphBuilder& g, double scale, int64_t zeroPoint, int64_t qmin, int64_t qmax) {
        g.Input("x", {1, 4, 2, 2});
        // The per-tensor scale is a double initializer; ScaleDataKinds shows that a float one is
        // refused, and the converter narrows it to fp32, so 0.05 is stored as float(0.05).
        RawInit<double>(g, "scale", onnx::TensorProto::DOUBLE, {scale});
        g.Int64Init("zp", {zeroPoint});
        g.Int64Init("qmin", {qmin});
        g.Int64Init("qmax", {qmax});
        g.Node(kPerTensor, {"x", "scale", "zp", "qmin", "qmax"}, {"y"}, "fq");
        g.Output("y");
    }
    // The same per channel, along `axis`, with `count` scales and zero points.
    void PerChannelGraph(GraphBuilder& g, int count, int zeroPointCount, int64_t axis) {
        g.Input("x", {1, 16, 2, 2});
        // count and zeroPointCount are separate so PerChannelRefusals can build a mismatched pair.
        std::vector<float> scales(count);
        std::vector<int64_t> zeroPoints(zeroPointCount);
        // Scales 0.01, 0.02, ... and zero points i - 8 (-8 to 7 for 16 entries) differ per channel
        // and fit int8, so each stored element can be checked by its index.
        for (int i = 0; i < count; ++i) scales[i] = 0.01f * (i + 1);
        for (int i = 0; i < zeroPointCount; ++i) zeroPoints[i] = i - 8;
        g.FloatInit("scales", scales, {count});
        g.Int64Init("zps", zeroPoints, {zeroPointCount});
        g.Int64Init("axis", {axis});
        g.Int64Init("qmin", {-128});
        g.Int64Init("qmax", {127});
        g.Node(kPerChannel, {"x", "scales", "zps", "axis", "qmin", "qmax"}, {"y"}, "fq");
        g.Output("y");
    }
    // Params and Weight read the last operator, so they describe whichever node ConvertNode
    // converted most recently; Weight maps one of that operator's weight indices into the model's
    // read-only operand list.
    const dnn::DnnOpFakeQuantizeParams& Params() const { return LastOperator().params.FakeQuantizeParams; }
    const dnn::DnnReadOnlyOperand& Weight(int i) const {
        return mDnnModel.readOnlyOperands.at(LastOperator().weights.at(i));
    }
};

TEST_F(CvtOnnxFakeQuantizeTest, PerTensorNode) {
    GraphBuilder g;
    PerTensorGraph(g, 0.05, 0, -128, 127);
    ASSERT_TRUE(Prepare(g));
    ASSERT_TRUE(ConvertNode(0));
    const dnn::DnnOperator& op = LastOperator();
    EXPECT_EQ(op.kind, dnn::OperatorKindFakeQuantize);
    EXPECT_EQ(op.name, "fq");
    EXPECT_EQ(op.inputs, Indices({"x"}));
    EXPECT_EQ(op.outputs, Indices({"y"}));
    // Both layout lists hold one default-constructed layout, one for the single input and one for
    // the single output.
    EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout()});
    EXPECT_EQ(op.outLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout()});
    EXPECT_EQ(op.shapeCalcMode, 0);
    // [-128, 127] spans 256 values, giving bit depth 8, and fullRange is 1 because the low end
    // reaches -2^7 instead of stopping at the symmetric -127.
    EXPECT_EQ(Params().range.bitDepth, 8);
    EXPECT_EQ(Params().range.fullRange, 1);
    EXPECT_EQ(Params().axis, 0);
    EXPECT_EQ(Params().numScaleAndZeroPoints, 1);

    ASSERT_EQ(op.weights.size(), 2u);
    const dnn::DnnReadOnlyOperand& scale = Weight(0);
    const dnn::DnnReadOnlyOperand& zeroPoint = Weight(1);
    EXPECT_EQ(scale.name, "scale");
    EXPECT_EQ(scale.tensorParams.dataKind, StorageDataKindFloat32);
    // A single per-tensor scale is stored as a scalar with an empty logical shape.
    EXPECT_EQ(scale.tensorParams.logicShape.Size(), 0);
    EXPECT_EQ(static_cast<const float*>(scale.data.Data())[0], static_cast<float>(0.05));
    EXPECT_EQ(scale.tensorParams.isQuantized, 0);
    EXPECT_EQ(zeroPoint.name, "zp");
    EXPECT_EQ(zeroPoint.tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_EQ(static_cast<const int8_t*>(zeroPoint.data.Data())[0], 0);
}

// quant_min, quant_max and the zero point: the range they give, or refusal.
TEST_F(CvtOnnxFakeQuantizeTest, RangesAndZeroPoints) {
    struct Case {
        int64_t qmin, qmax, zeroPoint;
        bool converts;
        int bitDepth, fullRange;
    };
    // Accepted ranges are signed: [-2^(b-1), 2^(b-1)-1] gives fullRange 1 and the symmetric
    // [-(2^(b-1)-1), 2^(b-1)-1] gives 0, so [-64, 63] is 7 bits full and [-63, 63] is 7 bits
    // symmetric. Unsigned or lopsided ranges, a zero point outside [qmin, qmax] (128, 100, or -128
    // in the symmetric 8-bit range) and a qmin of 2^40 are all refused.
    const Case cases[] = {
        {-128, 127, -5, true, 8, 1}, {-127, 127, 127, true, 8, 0},   {-64, 63, -64, true, 7, 1},
        {-63, 63, 0, true, 7, 0},    {-128, 255, 0, false, 0, 0},    {0, 255, 0, false, 0, 0},
        {-126, 127, 0, false, 0, 0}, {-64, 127, 0, false, 0, 0},     {-128, 127, 128, false, 0, 0},
        {-64, 63, 100, false, 0, 0}, {-127, 127, -128, false, 0, 0}, {int64_t(1) << 40, 127, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("quant_min " + std::to_string(c.qmin) + ", quant_max " + std::to_string(c.qmax) + ", zero point " +
                     std::to_string(c.zeroPoint));
        GraphBuilder g;
        PerTensorGraph(g, 0.5, c.zeroPoint, c.qmin, c.qmax);
        ASSERT_TRUE(Prepare(g));
        // Reset the model and the weight-name map so each case's operator and operands start from
        // an empty list.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        AllLogLines log;
        ASSERT_EQ(ConvertNode(0), c.converts);
        EXPECT_TRUE(log.Errors().empty()); // the helpers' texts are not logged
        if (!c.converts) {
            // A refused node must leave neither an operator nor a read-only operand behind in the
            // model.
            EXPECT_TRUE(mDnnModel.operators.empty());
            EXPECT_TRUE(mDnnModel.readOnlyOperands.empty());
            continue;
        }
        EXPECT_EQ(Params().range.bitDepth, c.bitDepth);
        EXPECT_EQ(Params().range.fullRange, c.fullRange);
        // The zero point keeps its value as int8, so -5 stays -5.
        EXPECT_EQ(static_cast<const int8_t*>(Weight(1).data.Data())[0], c.zeroPoint);
    }
}

TEST_F(CvtOnnxFakeQuantizeTest, PerChannelNode) {
    GraphBuilder g;
    PerChannelGraph(g, 16, 16, -4);
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    {
        ScopedDumpDir dump("cvt-fq-dump");
        // The second argument asks ConvertNode to dump the operator's weights; they appear in the
        // scoped directory as Node[0]_Op_<op type>_weight[i].npy.
        ASSERT_TRUE(ConvertNode(0, true));
        const std::string base = std::string("Node[0]_Op_") + kPerChannel;
        NpyArray scales, zeroPoints;
        ASSERT_TRUE(LoadNpy(dump.Path(base + "_weight[0].npy"), scales));
        ASSERT_TRUE(LoadNpy(dump.Path(base + "_weight[1].npy"), zeroPoints));
        // These are NumPy dtype strings: little-endian fp32 for the scales and one-byte int8 for
        // the zero points, the first of which is -8 as PerChannelGraph builds it.
        EXPECT_EQ(scales.dtype, "<f4");
        EXPECT_EQ(scales.shape, std::vector<int64_t>{16});
        EXPECT_EQ(zeroPoints.dtype, "|i1");
        EXPECT_EQ(zeroPoints.As<int8_t>()[0], -8);
    }
    EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
    EXPECT_EQ(Params().axis, -4); // stored as given
    EXPECT_EQ(Params().numScaleAndZeroPoints, 16);
    EXPECT_EQ(Params().range.bitDepth, 8);
    const dnn::DnnReadOnlyOperand& scales = Weight(0);
    const dnn::DnnReadOnlyOperand& zeroPoints = Weight(1);
    ASSERT_EQ(scales.tensorParams.logicShape.Size(), 1);
    EXPECT_EQ(scales.tensorParams.logicShape[0], 16);
    ASSERT_EQ(zeroPoints.tensorParams.logicShape.Size(), 1);
    EXPECT_EQ(zeroPoints.tensorParams.logicShape[0], 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(static_cast<const float*>(scales.data.Data())[i], 0.01f * (i + 1));
        EXPECT_EQ(static_cast<const int8_t*>(zeroPoints.data.Data())[i], i - 8);
    }
    // The verbose log must hold these five lines back to back and in this order; std::search finds
    // that contiguous run anywhere in the log.
    const Names& verbose = log.At(KvLogging::LogSeverityVerbose);
    const Names listing{" ", "    axis = -4", " ", "    rangeMin = -128", "    rangeMax = 127"};
    EXPECT_NE(std::search(verbose.begin(), verbose.end(), listing.begin(), listing.end()), verbose.end());
}

TEST_F(CvtOnnxFakeQuantizeTest, PerChannelRefusals) {
    struct Case {
        const char* what;
        int count, zeroPointCount;
        int64_t axis;
    };
    // The case names give the accepted axis span as -8 through 7, and scale and zero-point counts
    // must match.
    const Case cases[] = {
        {"16 scales, 8 zero points", 16, 8, 1},
        {"axis below -8", 16, 16, -9},
        {"axis above 7", 16, 16, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        PerChannelGraph(g, c.count, c.zeroPointCount, c.axis);
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        EXPECT_FALSE(ConvertNode(0));
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

// Scales of the wrong data kind for the form are refused.
TEST_F(CvtOnnxFakeQuantizeTest, ScaleDataKinds) {
    {
        GraphBuilder g;
        g.Input("x", {1, 4});
        // FloatInit makes an fp32 scale, which the per-tensor form refuses; it accepts only the
        // double scale that PerTensorGraph builds.
        g.FloatInit("scale", {0.5f});
        g.Int64Init("zp", {0});
        g.Int64Init("qmin", {-128});
        g.Int64Init("qmax", {127});
        g.Node(kPerTensor, {"x", "scale", "zp", "qmin", "qmax"}, {"y"});
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        EXPECT_FALSE(ConvertNode(0));
    }
    {
        GraphBuilder g;
        g.Input("x", {1, 2});
        // The per-channel form works the other way round: it refuses double scales and accepts
        // only fp32 ones.
        RawInit<double>(g, "scales", onnx::TensorProto::DOUBLE, {0.5, 0.25}, {2});
        g.Int64Init("zps", {0, 0}, {2});
        g.Int64Init("axis", {1});
        g.Int64Init("qmin", {-128});
        g.Int64Init("qmax", {127});
        g.Node(kPerChannel, {"x", "scales", "zps", "axis", "qmin", "qmax"}, {"y"});
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        EXPECT_FALSE(ConvertNode(0));
    }
    // mDnnModel is not reset between the two blocks, so an empty list shows that neither node
    // produced an operator.
    EXPECT_TRUE(mDnnModel.operators.empty());
}

TEST_F(CvtOnnxFakeQuantizeTest, InputCountsAndRunTimeParameters) {
    struct Case {
        const char* what;
        const char* opType;
        Names inputs;
        Names errors;
    };
    // Per tensor takes exactly 5 inputs and per channel takes 6, the axis being the only
    // difference. A parameter fed from the graph input runScale counts as a second run-time tensor
    // beside x, and the converter allows at most one.
    const Case cases[] = {
        {"per tensor with an axis",
         kPerTensor,
         {"x", "scale", "zp", "axis", "qmin", "qmax"},
         {std::string("Node[0]_Op_") + kPerTensor + ": Number of ONNX input should be 5, rather than: 6"}},
        {"per channel without an axis",
         kPerChannel,
         {"x", "scale", "zp", "qmin", "qmax"},
         {std::string("Node[0]_Op_") + kPerChannel + ": Number of ONNX input should be 6, rather than: 5"}},
        {"scale computed at run time",
         kPerTensor,
         {"x", "runScale", "zp", "qmin", "qmax"},
         {std::string("Node[0]_Op_") + kPerTensor + ": Number of input tensors MUST <= 1"}},
        {"two outputs",
         kPerTensor,
         {"x", "scale", "zp", "qmin", "qmax"},
         {std::string("Node[0]_Op_") + kPerTensor + ": Number of output tensors MUST == 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        // Every case declares the same inputs and initializers, used or not, so only the op type,
        // the node's input list and its output count differ.
        g.Input("x", {1, 4});
        g.Input("runScale", {1});
        RawInit<double>(g, "scale", onnx::TensorProto::DOUBLE, {0.5});
        g.Int64Init("zp", {0});
        g.Int64Init("axis", {0});
        g.Int64Init("qmin", {-128});
        g.Int64Init("qmax", {127});
        const bool twoOutputs = std::string(c.what) == "two outputs";
        g.Node(c.opType, c.inputs, twoOutputs ? Names{"y", "y2"} : Names{"y"});
        // Only y is a graph output, so in the two-output case the node produces y2 but nothing
        // consumes it.
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        EXPECT_FALSE(ConvertNode(0));
        // The whole error log must equal the single expected line, which carries the
        // Node[0]_Op_<op type> prefix.
        EXPECT_EQ(log.Errors(), c.errors);
    }
}

// An unfolded initializer as data: the per-tensor form maps it through its
// kept Constant node, the per-channel form maps no input at all.
TEST_F(CvtOnnxFakeQuantizeTest, ConstantDataInput) {
    for (const char* opType : {kPerTensor, kPerChannel}) {
        SCOPED_TRACE(opType);
        const bool perChannel = opType == kPerChannel;
        GraphBuilder g;
        g.Input("x", {1, 4});
        g.FloatInit("w", {1, 2, 3, 4}, {1, 4});
        g.FloatInit("scales", {0.5f}, {1});
        RawInit<double>(g, "scale", onnx::TensorProto::DOUBLE, {0.5});
        g.Int64Init("zp", {0});
        g.Int64Init("zps", {0}, {1});
        g.Int64Init("axis", {1});
        g.Int64Init("qmin", {-128});
        g.Int64Init("qmax", {127});
        Names inputs = perChannel ? Names{"w", "scales", "zps", "axis", "qmin", "qmax"}
                                  : Names{"w", "scale", "zp", "qmin", "qmax"};
        g.Node(opType, inputs, {"wq"});
        // Add reads its first operand as a tensor, whatever it is: not folded.
        g.Node("Add", {"wq", "x"}, {"y"});
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        // Node 0 must still be the fake-quantise node after preparation, so that ConvertNode(0)
        // converts it.
        ASSERT_EQ(mModel->mNodes.at(0).op_type(), opType);
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        AllLogLines log;
        if (perChannel) {
            EXPECT_FALSE(ConvertNode(0));
            // The per-channel converter finds no run-time data tensor and fails with this single
            // indented error line.
            EXPECT_EQ(log.Errors(), (Names{"    Number of input tensor should be > 0"}));
        } else {
            ASSERT_TRUE(ConvertNode(0));
            // The per-tensor operator's data input is mapped to the index of w.
            EXPECT_EQ(LastOperator().inputs, Indices({"w"}));
        }
    }
}

TEST_F(CvtOnnxFakeQuantizeTest, NodesNamingTheSameParametersShareTheWeights) {
    GraphBuilder g;
    PerTensorGraph(g, 0.25, 3, -128, 127);
    // A second node reads y and names the same scale, zero-point and range initializers; the
    // graph's output is renamed to its result z.
    g.Node(kPerTensor, {"y", "scale", "zp", "qmin", "qmax"}, {"z"}, "fq2");
    g.Graph().mutable_output(0)->set_name("z");
    ASSERT_TRUE(Prepare(g));
    ASSERT_TRUE(ConvertNode(0));
    ASSERT_TRUE(ConvertNode(1));
    // The second conversion reuses the two operands created for the first, so the model holds only
    // two, at indices 0 and 1.
    ASSERT_EQ(mDnnModel.readOnlyOperands.size(), 2u);
    EXPECT_EQ(mDnnModel.operators[0].weights, (std::vector<int>{0, 1}));
    EXPECT_EQ(mDnnModel.operators[1].weights, (std::vector<int>{0, 1}));
    EXPECT_EQ(mDnnModel.operators[1].inputs, Indices({"y"}));
}

} // namespace cvt_onnx_fake_quantize_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

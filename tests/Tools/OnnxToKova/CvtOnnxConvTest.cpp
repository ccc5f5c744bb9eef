// Convolution and pooling converters: the records single nodes give, their
// weights, and the refusals of nodes they cannot convert.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/KvDnnOperatorKind.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "OnnxPrepTestUtil.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_conv_test {

using NodeEdit = std::function<void(onnx::NodeProto*)>;

// Builds one axis record in field order: kernelSize, paddingKind, paddingBefore, paddingAfter,
// stride, dilation. The cases use paddingKind 1 for SAME_UPPER and 0 otherwise.
dnn::DnnOpFilter1DParams Axis(int kernel, int same, int before, int after, int stride, int dilation) {
    return {kernel, same, before, after, stride, dilation};
}

// Compares the six fields one by one, so a mismatch in any of them fails the case.
bool SameAxis(const dnn::DnnOpFilter1DParams& a, const dnn::DnnOpFilter1DParams& b) {
    return a.kernelSize == b.kernelSize && a.paddingKind == b.paddingKind && a.paddingBefore == b.paddingBefore &&
           a.paddingAfter == b.paddingAfter && a.stride == b.stride && a.dilation == b.dilation;
}

class CvtOnnxConvTest : public ConverterTest {
protected:
    // x -> y through one node; `w` (and `b` when given) as initialisers.
    bool ConvertOne(const std::string& opType, const std::vector<int64_t>& filter, const NodeEdit& edit,
                    bool withBias = false, const Names& extraInputs = {}) {
        // Each call builds a fresh graph whose input x has shape 1x8x16x16; the filter w is filled
        // with 0.5 and the bias b with 1.0.
        GraphBuilder g;
        g.Input("x", {1, 8, 16, 16});
        Names inputs{"x"};
        if (!filter.empty()) {
            // Element count of the filter; for example, {8, 3, 3, 3} gives 216 values.
            int64_t count = 1;
            for (int64_t d : filter) count *= d;
            g.FloatInit("w", std::vector<float>(static_cast<size_t>(count), 0.5f), filter);
            inputs.push_back("w");
        }
        if (withBias) {
            // The bias has filter[0] values, so withBias needs a non-empty filter.
            g.FloatInit("b", std::vector<float>(static_cast<size_t>(filter[0]), 1.0f), {filter[0]});
            inputs.push_back("b");
        }
        // Extra inputs come after w and b, so an extra name takes the bias position when withBias
        // is false.
        inputs.insert(inputs.end(), extraInputs.begin(), extraInputs.end());
        onnx::NodeProto* node = g.Node(opType, inputs, {"y"}, "n");
        // The edit runs before Prepare, so the preparation sees the attributes.
        edit(node);
        g.Output("y");
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        // A false return covers both a failed preparation and a refused conversion. With one node
        // in the graph, index 0 is that node.
        if (!Prepare(g)) return false;
        return ConvertNode(0);
    }
};

const NodeEdit kNoEdit = [](onnx::NodeProto*) {};

TEST_F(CvtOnnxConvTest, Conv2DRecords) {
    struct Case {
        const char* what;
        std::vector<int64_t> filter;
        NodeEdit edit;
        dnn::DnnOpFilter1DParams width, height;
        int inputC, outputC, groups;
    };
    // inputC is the filter's second extent times the group count, so {8, 4, 3, 3} with group 2
    // gives 8, and {8, 1, 3, 3} with group 8 also gives 8; outputC is the first extent. A single
    // kernel_shape value is the height, with the width of 1 taken from filter {4, 2, 3, 1}.
    const Case cases[] = {
        {"3x3, no other attribute",
         {8, 3, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
         },
         Axis(3, 0, 0, 0, 1, 1),
         Axis(3, 0, 0, 0, 1, 1),
         3,
         8,
         1},
        {"group 2",
         {8, 4, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrInt(n, "group", 2);
         },
         Axis(3, 0, 0, 0, 1, 1),
         Axis(3, 0, 0, 0, 1, 1),
         8,
         8,
         2},
        {"kernel [3] is 3 x 1",
         {4, 2, 3, 1},
         [](onnx::NodeProto* n) { AttrInts(n, "kernel_shape", {3}); },
         Axis(1, 0, 0, 0, 1, 1),
         Axis(3, 0, 0, 0, 1, 1),
         2,
         4,
         1},
        {"1x1 filter without kernel_shape",
         {4, 8, 1, 1},
         kNoEdit,
         Axis(1, 0, 0, 0, 1, 1),
         Axis(1, 0, 0, 0, 1, 1),
         8,
         4,
         1},
        {"3x5 filter without kernel_shape: the kernel is the filter's extent",
         {4, 8, 3, 5},
         [](onnx::NodeProto* n) {
             // pads {1, 2, 1, 2} give 1 before and after on the height and 2 on the width. With no
             // kernel_shape, the height of 3 and width of 5 come from the filter's last two
             // extents.
             AttrInts(n, "pads", {1, 2, 1, 2});
             AttrInts(n, "strides", {2, 1});
         },
         Axis(5, 0, 2, 2, 1, 1),
         Axis(3, 0, 1, 1, 2, 1),
         8,
         4,
         1},
        {"pads top, left, bottom, right; strides and dilations H, W",
         {4, 8, 3, 5},
         [](onnx::NodeProto* n) {
             // Begin pads come first (top 1, left 2), then end pads (bottom 3, right 4). Strides
             // {2, 1} and dilations {1, 3} run height then width, so the width gets dilation 3 and
             // the height gets stride 2.
             AttrInts(n, "kernel_shape", {3, 5});
             AttrInts(n, "pads", {1, 2, 3, 4});
             AttrInts(n, "strides", {2, 1});
             AttrInts(n, "dilations", {1, 3});
         },
         Axis(5, 0, 2, 4, 1, 3),
         Axis(3, 0, 1, 3, 2, 1),
         8,
         4,
         1},
        {"SAME_UPPER on both axes",
         {4, 8, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrString(n, "auto_pad", "SAME_UPPER");
         },
         Axis(3, 1, 0, 0, 1, 1),
         Axis(3, 1, 0, 0, 1, 1),
         8,
         4,
         1},
        {"depthwise",
         {8, 1, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrInt(n, "group", 8);
         },
         Axis(3, 0, 0, 0, 1, 1),
         Axis(3, 0, 0, 0, 1, 1),
         8,
         8,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AllLogLines log;
        ASSERT_TRUE(ConvertOne("Conv", c.filter, c.edit));
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindConv2D);
        const dnn::DnnOpConv2DParams& p = op.params.Conv2DParams;
        EXPECT_EQ(p.activation.activationKind, dnn::ActivationKindNone);
        EXPECT_TRUE(SameAxis(p.filter2DParams.width, c.width));
        EXPECT_TRUE(SameAxis(p.filter2DParams.height, c.height));
        EXPECT_EQ(p.inputC, c.inputC);
        EXPECT_EQ(p.outputC, c.outputC);
        EXPECT_EQ(p.groups, c.groups);
        // No bias is passed, so hasBias is 0 and w is the only weight.
        EXPECT_EQ(p.hasBias, 0);
        EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout(6, 0, 0)});
        EXPECT_EQ(op.outLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout(6, 0, 0)});
        EXPECT_EQ(op.inputs, Indices({"x"}));
        ASSERT_EQ(op.weights.size(), 1u);
        EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[0]).name, "w");
    }
}

TEST_F(CvtOnnxConvTest, KindAndLayoutFollowTheFilterRank) {
    struct Case {
        const char* opType;
        std::vector<int64_t> filter;
        int kind;
        int layout;
    };
    // Filter ranks 3, 4 and 5 select the 1-D, 2-D and 3-D kinds, with layout codes 1, 6 and 14.
    // ConvTranspose is checked at ranks 3 and 4 only.
    const Case cases[] = {
        {"Conv", {4, 8, 3}, dnn::OperatorKindConv1D, 1},
        {"Conv", {4, 8, 3, 3}, dnn::OperatorKindConv2D, 6},
        {"Conv", {4, 8, 3, 3, 3}, dnn::OperatorKindConv3D, 14},
        {"ConvTranspose", {8, 4, 3}, dnn::OperatorKindConv1DTranspose, 1},
        {"ConvTranspose", {8, 4, 3, 3}, dnn::OperatorKindConv2DTranspose, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opType) + " of rank " + std::to_string(c.filter.size()));
        // kernel_shape is the filter's extents after the first two; for example, {4, 8, 3, 3}
        // gives {3, 3}.
        const std::vector<long long> kernel(c.filter.begin() + 2, c.filter.end());
        ASSERT_TRUE(ConvertOne(
            c.opType, c.filter, [&](onnx::NodeProto* n) { AttrInts(n, "kernel_shape", kernel); }, true));
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, c.kind);
        EXPECT_EQ(op.physcLayout, dnn::DnnPhyscLayout(c.layout, 0, 0));
        // With the bias requested there are two weights, in the order w then b.
        ASSERT_EQ(op.weights.size(), 2u);
        EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[0]).name, "w");
        EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[1]).name, "b");
    }
}

// ONNX takes the kernel from the filter when "kernel_shape" is absent: every
// form and rank of both operators converts with the filter's extents.
TEST_F(CvtOnnxConvTest, KernelWithoutKernelShapeIsTheFiltersExtent) {
    struct Case {
        const char* opType;
        std::vector<int64_t> filter;
        int kind;
    };
    const Case cases[] = {
        {"Conv", {4, 8, 5}, dnn::OperatorKindConv1D},
        {"Conv", {4, 8, 3, 2}, dnn::OperatorKindConv2D},
        {"Conv", {4, 8, 3, 5, 7}, dnn::OperatorKindConv3D},
        {"ConvTranspose", {8, 4, 4}, dnn::OperatorKindConv1DTranspose},
        {"ConvTranspose", {8, 4, 2, 3}, dnn::OperatorKindConv2DTranspose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opType) + " of rank " + std::to_string(c.filter.size()));
        AllLogLines log;
        ASSERT_TRUE(ConvertOne(c.opType, c.filter, kNoEdit));
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        ASSERT_EQ(op.kind, c.kind);
        const dnn::DnnOperatorParams& p = op.params;
        std::vector<int64_t> kernel;
        // Each kind keeps the kernel in its own record. The 2-D and 3-D records are read outermost
        // axis first, so the list lines up with the filter's spatial extents.
        switch (op.kind) {
        case dnn::OperatorKindConv1D: kernel = {p.Conv1DParams.filter1DParams.kernelSize}; break;
        case dnn::OperatorKindConv1DTranspose: kernel = {p.Conv1DTransposeParams.filter1DParams.kernelSize}; break;
        case dnn::OperatorKindConv2D:
            kernel = {p.Conv2DParams.filter2DParams.height.kernelSize, p.Conv2DParams.filter2DParams.width.kernelSize};
            break;
        case dnn::OperatorKindConv2DTranspose:
            kernel = {p.Conv2DTransposeParams.filter2DParams.height.kernelSize,
                      p.Conv2DTransposeParams.filter2DParams.width.kernelSize};
            break;
        default:
            kernel = {p.Conv3DParams.filter3DParams.depth.kernelSize, p.Conv3DParams.filter3DParams.height.kernelSize,
                      p.Conv3DParams.filter3DParams.width.kernelSize};
        }
        EXPECT_EQ(kernel, std::vector<int64_t>(c.filter.begin() + 2, c.filter.end()));
    }
}

TEST_F(CvtOnnxConvTest, Conv3DRecord) {
    ASSERT_TRUE(ConvertOne("Conv", {4, 8, 3, 5, 7}, [](onnx::NodeProto* n) {
        AttrInts(n, "kernel_shape", {3, 5, 7});
        AttrInts(n, "pads", {1, 2, 3, 4, 5, 6});
        AttrInts(n, "strides", {1, 2, 3});
    }));
    // pads list the three begins (depth, height, width) and then the three ends, so depth gets 1
    // and 4, height 2 and 5, and width 3 and 6. Strides {1, 2, 3} follow the same axis order.
    const dnn::DnnOpConv3DParams& p = LastOperator().params.Conv3DParams;
    EXPECT_TRUE(SameAxis(p.filter3DParams.width, Axis(7, 0, 3, 6, 3, 1)));
    EXPECT_TRUE(SameAxis(p.filter3DParams.height, Axis(5, 0, 2, 5, 2, 1)));
    EXPECT_EQ(p.filter3DParams.depth.kernelSize, 3);
    EXPECT_EQ(p.filter3DParams.depth.paddingBefore, 1);
    EXPECT_EQ(p.filter3DParams.depth.paddingAfter, 4);
    EXPECT_EQ(p.filter3DParams.depth.stride, 1);
    EXPECT_EQ(p.inputC, 8);
    EXPECT_EQ(p.outputC, 4);
}

// The preparation rearranges ONNX's (C, M / group, k...) to
// (M, C / group, k...): channels and groups are read from that.
TEST_F(CvtOnnxConvTest, ConvTransposeChannelsFromThePreparedFilter) {
    // ONNX's filter {8, 3, 4, 4} with group 2 means C = 8 and M / group = 3, so M = 6. The
    // prepared shape starts with 6 and 8 / 2 = 4, and the record gets inputC 8 and outputC 6.
    ASSERT_TRUE(ConvertOne("ConvTranspose", {8, 3, 4, 4}, [](onnx::NodeProto* n) {
        AttrInts(n, "kernel_shape", {4, 4});
        AttrInt(n, "group", 2);
    }));
    const dnn::DnnOperator& op = LastOperator();
    const dnn::DnnOpConv2DParams& p = op.params.Conv2DTransposeParams;
    EXPECT_EQ(p.inputC, 8);
    EXPECT_EQ(p.outputC, 6);
    EXPECT_EQ(p.groups, 2);
    const auto& shape = mDnnModel.readOnlyOperands.at(op.weights[0]).tensorParams.logicShape;
    ASSERT_EQ(shape.Size(), 4);
    EXPECT_EQ(shape[0], 6);
    EXPECT_EQ(shape[1], 4);
}

// ONNX's output size of a transposed convolution, written out, against
// the converted record's own size computation: output_padding is taken off
// the end padding, so the decoder's rows all come out.
TEST_F(CvtOnnxConvTest, ConvTransposeOutputPaddingGivesOnnxsOutputSize) {
    struct Case {
        int kernel, stride, dilation, padBegin, padEnd, outputPadding;
    };
    const Case cases[] = {
        {3, 2, 1, 1, 1, 1}, {4, 2, 1, 1, 1, 0}, {3, 3, 1, 1, 2, 2}, {3, 2, 2, 2, 2, 1}, {5, 4, 1, 2, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "k " << c.kernel << " s " << c.stride << " d " << c.dilation << " op " << c.outputPadding);
        ASSERT_TRUE(ConvertOne("ConvTranspose", {4, 8, c.kernel, c.kernel}, [&](onnx::NodeProto* n) {
            AttrInts(n, "kernel_shape", {c.kernel, c.kernel});
            AttrInts(n, "strides", {c.stride, c.stride});
            AttrInts(n, "dilations", {c.dilation, c.dilation});
            AttrInts(n, "pads", {c.padBegin, c.padBegin, c.padEnd, c.padEnd});
            AttrInts(n, "output_padding", {c.outputPadding, c.outputPadding});
        }));
        const dnn::DnnOpFilter2DParams& f = LastOperator().params.Conv2DTransposeParams.filter2DParams;
        for (int in : {1, 5, 16}) {
            // For kernel 3, stride 2, dilation 1, pads 1 and 1, output_padding 1 and an input of
            // 5, this is 8 + 1 + 3 - 1 - 1 = 10, which the record's own computation must match on
            // both axes.
            const int onnx =
                c.stride * (in - 1) + c.outputPadding + ((c.kernel - 1) * c.dilation + 1) - c.padBegin - c.padEnd;
            int outH = 0, outW = 0;
            ASSERT_TRUE(f.GetConv2DTransposeOutputSize(in, in, outH, outW));
            EXPECT_EQ(outH, onnx) << "in " << in;
            EXPECT_EQ(outW, onnx) << "in " << in;
        }
        // The begin padding passes through unchanged, so output_padding can only have been taken
        // off the end side.
        EXPECT_EQ(f.height.paddingBefore, c.padBegin);
    }
}

TEST_F(CvtOnnxConvTest, Refusals) {
    struct Case {
        const char* what;
        const char* opType;
        std::vector<int64_t> filter;
        NodeEdit edit;
        std::string error; // after the label; "" for a silent refusal
    };
    // kernel_shape {3} is refused here, although {4, 2, 3, 1} was accepted above, because the
    // single value leaves a width of 1 against a filter extent of 3. Extents and kernel_shape
    // values above 128 are refused, each with its own message. output_padding must fit within the
    // explicit end padding, which is 0 without pads and under SAME_UPPER; -1 is refused even with
    // an end padding of 1.
    const Case cases[] = {
        {"kernel [3] with a 3x3 filter",
         "Conv",
         {4, 8, 3, 3},
         [](onnx::NodeProto* n) { AttrInts(n, "kernel_shape", {3}); },
         ": kernel_shape 1 on spatial axis 1 differs from the weight's extent 3"},
        {"filter extent 129 without kernel_shape",
         "Conv",
         {4, 8, 129, 1},
         kNoEdit,
         ": weight extent 129 on spatial axis 0 is outside [0, 128]"},
        {"ConvTranspose filter extent 200 without kernel_shape",
         "ConvTranspose",
         {8, 4, 3, 200},
         kNoEdit,
         ": weight extent 200 on spatial axis 1 is outside [0, 128]"},
        {"kernel 129",
         "Conv",
         {4, 8, 129, 1},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {129, 1});
         },
         ": failed to convert Conv 'n': kernel_shape = 129, must be 0 to 128"},
        {"SAME_UPPER with pads",
         "Conv",
         {4, 8, 1, 1},
         [](onnx::NodeProto* n) {
             AttrString(n, "auto_pad", "SAME_UPPER");
             AttrInts(n, "pads", {0, 0, 0, 0});
         },
         ": failed to convert Conv 'n': auto_pad = SAME_UPPER, explicit pads need NOTSET or VALID"},
        {"filter of rank 2", "Conv", {4, 8}, kNoEdit, ": Invalid dimension (2) of weight"},
        {"negative pad",
         "Conv",
         {4, 8, 1, 1},
         [](onnx::NodeProto* n) {
             AttrInts(n, "pads", {-1, 0, 0, 0});
         },
         ": pads MUST in [0, 16384], rather than: -1"},
        {"group 0",
         "Conv",
         {4, 8, 1, 1},
         [](onnx::NodeProto* n) { AttrInt(n, "group", 0); },
         ": group MUST >= 1, rather than: 0"},
        {"negative group",
         "Conv",
         {4, 8, 1, 1},
         [](onnx::NodeProto* n) { AttrInt(n, "group", -2); },
         ": group MUST >= 1, rather than: -2"},
        {"output_shape",
         "ConvTranspose",
         {8, 4, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrInts(n, "output_shape", {32, 32});
         },
         ": Auto pad generation is not supported"},
        {"ConvTranspose of rank 5", "ConvTranspose", {8, 4, 3, 3, 3}, kNoEdit, ""},
        {"output_padding beyond the end padding",
         "ConvTranspose",
         {8, 4, 2, 2},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2});
             AttrInts(n, "strides", {2, 2});
             AttrInts(n, "output_padding", {1, 1});
         },
         ": output_padding 1 is only supported within explicit end padding, rather than: 0"},
        {"output_padding with SAME_UPPER",
         "ConvTranspose",
         {8, 4, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrString(n, "auto_pad", "SAME_UPPER");
             AttrInts(n, "output_padding", {1, 1});
         },
         ": output_padding 1 is only supported within explicit end padding, rather than: 0"},
        {"negative output_padding",
         "ConvTranspose",
         {8, 4, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrInts(n, "pads", {1, 1, 1, 1});
             AttrInts(n, "output_padding", {-1, 0});
         },
         ": output_padding -1 is only supported within explicit end padding, rather than: 1"},
        {"output_padding of one value in 2-D",
         "ConvTranspose",
         {8, 4, 3, 3},
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrInts(n, "output_padding", {0});
         },
         ": output_padding should have 2 values, rather than: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AllLogLines log;
        // A rank-5 ConvTranspose filter is refused by the preparation already.
        GraphBuilder probe;
        // The rank-5 case runs only if OnnxModel can load the graph on its own, and is skipped
        // otherwise. If the graph loads, the conversion must refuse it without any error line.
        if (std::string(c.what) == "ConvTranspose of rank 5") {
            probe.Input("x", {1, 8, 4, 4, 4});
            // 8 * 4 * 27 is the element count of filter {8, 4, 3, 3, 3}.
            probe.FloatInit("w", std::vector<float>(8 * 4 * 27, 0.0f), c.filter);
            probe.Node("ConvTranspose", {"x", "w"}, {"y"});
            probe.Output("y");
            onnx::ModelProto proto;
            *proto.mutable_graph() = probe.Graph();
            OnnxModel model(false, mRegistry.mOpNumFixedInputs);
            if (!model.Load(proto).IsOk()) continue;
        }
        EXPECT_FALSE(ConvertOne(c.opType, c.filter, c.edit));
        // A refusal adds no operator to the model.
        EXPECT_TRUE(mDnnModel.operators.empty());
        if (c.error.empty()) {
            // The streamed first error is only evaluated when the expectation fails, that is, when
            // the list is non-empty.
            EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
        } else {
            // Exactly one error line is expected, labelled with the node's index 0 and its op
            // type.
            EXPECT_EQ(log.Errors(), std::vector<std::string>{std::string("Node[0]_Op_") + c.opType + c.error});
        }
    }
}

// Converted ConvTranspose nodes run through the reference scatter with the
// converted record and weights (the filter as the preparation rearranged
// it), against NumPy's evaluation of ONNX's definition: output_padding
// gives ONNX's output shape and values, groups and dilations included.
TEST_F(CvtOnnxConvTest, ConvTransposeComputesTheOnnxOperator) {
    // Each name selects a model file and a pair of NumPy files, the input and the expected output,
    // under KOVA_TEST_DATA_DIR.
    for (const char* name : {"decoder", "grouped", "dilated", "no_output_padding"}) {
        SCOPED_TRACE(name);
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(PrepareFile(std::string("convt_") + name + ".onnx"));
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOperator& op = LastOperator();
        ASSERT_EQ(op.kind, dnn::OperatorKindConv2DTranspose);
        const dnn::DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
        ASSERT_EQ(op.weights.size(), 2u);
        const dnn::DnnReadOnlyOperand& w = mDnnModel.readOnlyOperands.at(op.weights[0]);
        const dnn::DnnReadOnlyOperand& b = mDnnModel.readOnlyOperands.at(op.weights[1]);

        kova::test::NpyArray x, y;
        const std::string dir = std::string(KOVA_TEST_DATA_DIR) + "/convt_" + name;
        ASSERT_TRUE(kova::test::LoadNpy(dir + "_x.npy", x));
        ASSERT_TRUE(kova::test::LoadNpy(dir + "_y.npy", y));
        ASSERT_EQ(x.shape.size(), 4u);
        ASSERT_EQ(y.shape.size(), 4u);
        int outH = 0, outW = 0;
        // The output size comes from the converted record alone and must match the spatial extents
        // of the NumPy output.
        ASSERT_TRUE(p.filter2DParams.GetConv2DTransposeOutputSize(static_cast<int>(x.shape[2]),
                                                                  static_cast<int>(x.shape[3]), outH, outW));
        EXPECT_EQ(outH, y.shape[2]);
        EXPECT_EQ(outW, y.shape[3]);
        EXPECT_EQ(p.outputC, y.shape[1]);
        // A size mismatch has already failed above. The element comparison is skipped in that
        // case, since the out tensor is sized from the record.
        if (outH != y.shape[2] || outW != y.shape[3]) continue;

        std::vector<int> wShape;
        // The weight's shape and values are taken from the converted read-only operand, so the
        // filter is the one the preparation rearranged.
        for (int i = 0; i < w.tensorParams.logicShape.Size(); ++i) wShape.push_back(w.tensorParams.logicShape[i]);
        const std::vector<float> wValues(static_cast<const float*>(w.data.Data()),
                                         static_cast<const float*>(w.data.Data()) + w.tensorParams.ElementCount());
        const std::vector<float> bValues(static_cast<const float*>(b.data.Data()),
                                         static_cast<const float*>(b.data.Data()) + b.tensorParams.ElementCount());
        CPUTensor in = kova::test::MakeTensorOf({static_cast<int>(x.shape[0]), static_cast<int>(x.shape[1]),
                                                 static_cast<int>(x.shape[2]), static_cast<int>(x.shape[3])},
                                                StorageDataKindFloat32, x.As<float>());
        CPUTensor weight = kova::test::MakeTensorOf(wShape, StorageDataKindFloat32, wValues);
        CPUTensor bias = kova::test::MakeTensorOf({static_cast<int>(bValues.size())}, StorageDataKindFloat32, bValues);
        CPUTensor out =
            kova::test::MakeTensor({static_cast<int>(y.shape[0]), p.outputC, outH, outW}, StorageDataKindFloat32);
        const dnn::DnnOpFilter2DParams& f = p.filter2DParams;
        // Only the begin paddings are passed; the end padding and output_padding reach the
        // reference only through out's height and width.
        ASSERT_TRUE(uref::Conv2DTransImplNCS<float>(out, in, weight, bias, f.height.paddingBefore,
                                                    f.width.paddingBefore, f.height.kernelSize, f.width.kernelSize,
                                                    f.height.stride, f.width.stride, f.height.dilation,
                                                    f.width.dilation, p.inputC, p.outputC, p.groups, p.hasBias != 0));
        const std::vector<float> got = kova::test::ValuesOf<float>(out);
        const std::vector<float> expected = y.As<float>();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << "element " << i;
    }
}

// w is a graph input rather than an initializer, so the filter would be a second run-time input;
// the mapping refuses the node on the input count.
TEST_F(CvtOnnxConvTest, RunTimeFilterIsRefusedByTheMapping) {
    GraphBuilder g;
    g.Input("x", {1, 8, 4, 4});
    g.Input("w", {4, 8, 1, 1});
    g.Node("Conv", {"x", "w"}, {"y"});
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    EXPECT_FALSE(ConvertNode(0));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityError, "Node[0]_Op_Conv: Number of input tensors MUST == 1"));
}

// The empty name passed as an extra input sits in the bias position, and the weight lookup for it
// fails.
TEST_F(CvtOnnxConvTest, EmptyBiasNameFailsInAddWeight) {
    AllLogLines log;
    EXPECT_FALSE(ConvertOne("Conv", {4, 8, 1, 1}, kNoEdit, false, {""}));
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityError, "Node[0]_Op_Conv: Can't find weight: "));
}

class CvtOnnxPoolingTest : public ConverterTest {
protected:
    // Same pattern for a single pooling node. x has shape 1x8x16x16, "indices" is added as a
    // second output when outputs is 2, and only "y" is declared as a graph output.
    bool ConvertOne(const std::string& opType, const NodeEdit& edit, int outputs = 1) {
        GraphBuilder g;
        g.Input("x", {1, 8, 16, 16});
        Names outs{"y"};
        if (outputs == 2) outs.push_back("indices");
        onnx::NodeProto* node = g.Node(opType, {"x"}, outs, "pool");
        edit(node);
        g.Output("y");
        mDnnModel = dnn::DnnModel();
        if (!Prepare(g)) return false;
        return ConvertNode(0);
    }
};

TEST_F(CvtOnnxPoolingTest, Records) {
    struct Case {
        const char* what;
        const char* opType;
        NodeEdit edit;
        int kind;
        int layout;
        int poolingKind;
        dnn::DnnOpFilter1DParams width, height; // height unused for 1-D
        int ceilMode, countIncludePad;
    };
    // ceil_mode 7 is recorded as 1, and MaxPool reads ceil_mode just as AveragePool does. The 1-D
    // case leaves the height empty and checks only the width.
    const Case cases[] = {
        {"MaxPool 2x2 stride 2", "MaxPool",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2});
             AttrInts(n, "strides", {2, 2});
         },
         dnn::OperatorKindPooling2D, 6, 1, Axis(2, 0, 0, 0, 2, 1), Axis(2, 0, 0, 0, 2, 1), 0, 0},
        {"AveragePool 1-D",
         "AveragePool",
         [](onnx::NodeProto* n) { AttrInts(n, "kernel_shape", {3}); },
         dnn::OperatorKindPooling1D,
         1,
         0,
         Axis(3, 0, 0, 0, 1, 1),
         {},
         0,
         0},
        {"AveragePool SAME_UPPER", "AveragePool",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrString(n, "auto_pad", "SAME_UPPER");
         },
         dnn::OperatorKindPooling2D, 6, 0, Axis(3, 1, 0, 0, 1, 1), Axis(3, 1, 0, 0, 1, 1), 0, 0},
        {"pads, ceil_mode 7, count_include_pad", "AveragePool",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 5});
             AttrInts(n, "pads", {1, 2, 1, 2});
             AttrInt(n, "ceil_mode", 7);
             AttrInt(n, "count_include_pad", 1);
         },
         dnn::OperatorKindPooling2D, 6, 0, Axis(5, 0, 2, 2, 1, 1), Axis(3, 0, 1, 1, 1, 1), 1, 1},
        {"MaxPool reads ceil_mode too", "MaxPool",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {3, 3});
             AttrInt(n, "ceil_mode", 1);
         },
         dnn::OperatorKindPooling2D, 6, 1, Axis(3, 0, 0, 0, 1, 1), Axis(3, 0, 0, 0, 1, 1), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ConvertOne(c.opType, c.edit));
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, c.kind);
        EXPECT_EQ(op.physcLayout, dnn::DnnPhyscLayout(c.layout, 0, 0));
        EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout(c.layout, 0, 0)});
        EXPECT_TRUE(op.weights.empty());
        // The 1-D record holds a single axis, which is compared against the width.
        if (c.kind == dnn::OperatorKindPooling1D) {
            const dnn::DnnOpPooling1DParams& p = op.params.Pooling1DParams;
            EXPECT_EQ(p.poolingKind, c.poolingKind);
            EXPECT_TRUE(SameAxis(p.filter1DParams, c.width));
            EXPECT_EQ(p.ceilMode, c.ceilMode);
            EXPECT_EQ(p.countIncludePad, c.countIncludePad);
        } else {
            const dnn::DnnOpPooling2DParams& p = op.params.Pooling2DParams;
            EXPECT_EQ(p.poolingKind, c.poolingKind);
            EXPECT_TRUE(SameAxis(p.filter2DParams.width, c.width));
            EXPECT_TRUE(SameAxis(p.filter2DParams.height, c.height));
            EXPECT_EQ(p.ceilMode, c.ceilMode);
            EXPECT_EQ(p.countIncludePad, c.countIncludePad);
        }
    }
}

TEST_F(CvtOnnxPoolingTest, GlobalPoolingReadsNoAttribute) {
    for (const char* opType : {"GlobalAveragePool", "GlobalMaxPool"}) {
        SCOPED_TRACE(opType);
        // An empty kernel_shape attribute does not stop the conversion of either global pool.
        ASSERT_TRUE(ConvertOne(opType, [](onnx::NodeProto* n) { AttrInts(n, "kernel_shape", {}); }));
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindGlobalPooling);
        EXPECT_EQ(op.params.GlobalPoolingParams.poolingKind,
                  std::string(opType) == "GlobalMaxPool" ? dnn::PoolingKindMax : dnn::PoolingKindAvg);
        EXPECT_EQ(op.physcLayout, dnn::DnnPhyscLayout(6, 0, 0));
    }
}

TEST_F(CvtOnnxPoolingTest, Refusals) {
    struct Case {
        const char* what;
        NodeEdit edit;
        int outputs;
        std::string error;
    };
    // Without kernel_shape, or with three values on a 4-D input, MaxPool is refused without an
    // error line. The pad 1 << 40 is printed whole in the message, as 1099511627776, against the
    // bound of 16384. A second "indices" output is refused on the output count.
    const Case cases[] = {
        {"no kernel_shape", kNoEdit, 1, ""},
        {"three kernel values",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2, 2});
         },
         1, ""},
        {"stride 200",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2});
             AttrInts(n, "strides", {200, 1});
         },
         1, ": failed to convert MaxPool 'pool': strides = 200, must be 0 to 128"},
        {"SAME_LOWER",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2});
             AttrString(n, "auto_pad", "SAME_LOWER");
         },
         1, ": SAME_LOWER padding is not supported"},
        {"huge pad",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2});
             AttrInts(n, "pads", {0, 0, 0, 1LL << 40});
         },
         1, ": pads MUST in [0, 16384], rather than: 1099511627776"},
        {"indices output",
         [](onnx::NodeProto* n) {
             AttrInts(n, "kernel_shape", {2, 2});
         },
         2, ": Number of output tensors MUST == 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AllLogLines log;
        // Every case converts MaxPool, so each message carries the label Node[0]_Op_MaxPool.
        EXPECT_FALSE(ConvertOne("MaxPool", c.edit, c.outputs));
        EXPECT_TRUE(mDnnModel.operators.empty());
        if (c.error.empty()) {
            EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
        } else {
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_MaxPool" + c.error});
        }
    }
}

} // namespace cvt_onnx_conv_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

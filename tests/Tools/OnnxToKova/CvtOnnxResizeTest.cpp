// Resize and Upsample converters: scales, sizes and run-time size inputs by
// opset, coordinate modes, and the refusals of what the Resize2D operator
// cannot compute.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/KvDnnOperatorKind.h"
#include "OnnxPrepTestUtil.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_resize_test {

using GraphEdit = std::function<void(GraphBuilder&)>;

// Fields follow the order in which Check compares them. In the cases, nearest gives kind 0 and
// linear gives kind 1. A constant sizes input fills outH and outW and leaves both zooms at 0;
// constant scales do the reverse. A run-time input sets its pair to -1 and shapeCalcMode to 1.
struct Expected {
    int kind, outH, outW, alignCorners, halfPixel;
    float zoomH, zoomW;
    int shapeCalcMode;
};

class CvtOnnxResizeTest : public ConverterTest {
protected:
    // x (1, 3, 8, 6) -> y through one node with `inputs` after x; `setup`
    // adds initialisers or run-time inputs and the node's attributes.
    bool ConvertOne(const std::string& opType, const Names& inputs, int opset, const GraphEdit& setup,
                    const std::function<void(onnx::NodeProto*)>& attributes) {
        // The graph is rebuilt on every call, so loop iterations share nothing but the fixture's
        // model, which is reset below.
        GraphBuilder g;
        g.Input("x", {1, 3, 8, 6});
        setup(g);
        // x always comes first; the given names follow and may include "" to leave an optional
        // slot empty.
        Names all{"x"};
        all.insert(all.end(), inputs.begin(), inputs.end());
        // setup adds only initialisers or graph inputs, so this Resize or Upsample is node 0, the
        // node converted below.
        onnx::NodeProto* node = g.Node(opType, all, {"y"}, "rs");
        attributes(node);
        g.Output("y");
        // The model is emptied before Prepare so a refused case's empty-operator check is not
        // passed or failed by what an earlier case added.
        mDnnModel = dnn::DnnModel();
        if (!Prepare(g, opset)) return false;
        return ConvertNode(0);
    }
    // Zooms are compared with exact float equality; every expected zoom in the cases (0.5, 2, 3,
    // 4, -1, 0) is exactly representable.
    void Check(const Expected& e) {
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindResize2D);
        const dnn::DnnOpResize2DParams& p = op.params.Resize2DParams;
        EXPECT_EQ(p.resizeKind, e.kind);
        EXPECT_EQ(p.outH, e.outH);
        EXPECT_EQ(p.outW, e.outW);
        EXPECT_EQ(p.alignCorners, e.alignCorners);
        EXPECT_EQ(p.halfPixel, e.halfPixel);
        EXPECT_EQ(p.zoomH, e.zoomH);
        EXPECT_EQ(p.zoomW, e.zoomW);
        EXPECT_EQ(op.shapeCalcMode, e.shapeCalcMode);
    }
};

// The returned lambda copies the two pointers, which point at string literals, so it stays valid
// after Modes returns. A null coordinates leaves the attribute out so the converter's default is
// tested.
auto Modes(const char* mode, const char* coordinates) {
    return [=](onnx::NodeProto* n) {
        AttrString(n, "mode", mode);
        if (coordinates) AttrString(n, "coordinate_transformation_mode", coordinates);
        // Asymmetric positions are floored by the operator's nearest
        // sampling: ONNX's default round_prefer_floor is refused there.
        if (coordinates && std::string(mode) == "nearest" && std::string(coordinates) == "asymmetric") {
            AttrString(n, "nearest_mode", "floor");
        }
    };
}

TEST_F(CvtOnnxResizeTest, ResizeForms) {
    struct Case {
        const char* what;
        int opset;
        Names inputs;
        GraphEdit setup;
        std::function<void(onnx::NodeProto*)> attributes;
        Expected expected;
        // The names expected as the operator's read-write inputs: a constant scales or sizes
        // tensor is folded into the parameters and appears in neither the inputs nor the weights.
        Names rwInputs;
    };
    // Each call gives a setup with an roi that holds no values, plus four float scales, matching
    // the opset-11 input order x, roi, scales.
    const auto scales = [](std::vector<float> v) {
        return [=](GraphBuilder& g) {
            g.FloatInit("roi", {}, {0});
            g.FloatInit("scales", v, {4});
        };
    };
    // Scales (1, 1, 2, 3) read as zoomH 2 and zoomW 3: only the last two entries reach the record.
    const Case cases[] = {
        {"opset 11 nearest asymmetric scales",
         11,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("nearest", "asymmetric"),
         {0, 0, 0, 0, 0, 2.0f, 2.0f, 0},
         {"x"}},
        {"opset 13 sizes after two empty names",
         13,
         {"", "", "sizes"},
         [](GraphBuilder& g) {
             g.Int64Init("sizes", {1, 3, 64, 48}, {4});
         },
         Modes("nearest", "half_pixel"),
         {0, 64, 48, 0, 1, 0.0f, 0.0f, 0},
         {"x"}},
        {"linear align_corners",
         11,
         {"roi", "scales"},
         scales({1, 1, 0.5f, 3}),
         Modes("linear", "align_corners"),
         {1, 0, 0, 1, 0, 0.5f, 3.0f, 0},
         {"x"}},
        {"pytorch_half_pixel",
         11,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("linear", "pytorch_half_pixel"),
         {1, 0, 0, 0, 1, 2.0f, 2.0f, 0},
         {"x"}},
        {"run-time scales",
         13,
         {"roi", "s"},
         [](GraphBuilder& g) {
             g.FloatInit("roi", {}, {0});
             g.Input("s", {4});
         },
         Modes("nearest", "asymmetric"),
         {0, 0, 0, 0, 0, -1.0f, -1.0f, 1},
         {"x", "s"}},
        {"run-time sizes",
         13,
         {"", "", "hw"},
         [](GraphBuilder& g) { g.Input("hw", {4}); },
         Modes("nearest", "asymmetric"),
         {0, -1, -1, 0, 0, 0.0f, 0.0f, 1},
         {"x", "hw"}},
        {"scales with an empty sizes name",
         13,
         {"roi", "scales", ""},
         scales({1, 1, 2, 4}),
         Modes("nearest", "asymmetric"),
         {0, 0, 0, 0, 0, 2.0f, 4.0f, 0},
         {"x"}},
        // Without the attribute ONNX samples at half-pixel positions.
        {"opset 13 linear, default coordinates",
         13,
         {"", "scales"},
         [](GraphBuilder& g) {
             g.FloatInit("scales", {1, 1, 2, 2}, {4});
         },
         Modes("linear", nullptr),
         {1, 0, 0, 0, 1, 2.0f, 2.0f, 0},
         {"x"}},
        {"opset 11 nearest, default coordinates",
         11,
         {"roi", "scales"},
         scales({1, 1, 2, 3}),
         Modes("nearest", nullptr),
         {0, 0, 0, 0, 1, 2.0f, 3.0f, 0},
         {"x"}},
        // Resize-10 has no coordinate mode: ONNX defines its sampling as
        // asymmetric.
        {"opset 10",
         10,
         {"scales"},
         [](GraphBuilder& g) {
             g.FloatInit("scales", {1, 1, 2, 2}, {4});
         },
         Modes("nearest", nullptr),
         {0, 0, 0, 0, 0, 2.0f, 2.0f, 0},
         {"x"}},
    };
    // SCOPED_TRACE tags every failure with the case name; an ASSERT failure ends the whole test at
    // that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ConvertOne("Resize", c.inputs, c.opset, c.setup, c.attributes));
        Check(c.expected);
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.inputs, Indices(c.rwInputs));
        // x takes layout (6, 0, 0); a second read-write input, a run-time scales or sizes tensor,
        // takes (0, 0, 0).
        std::vector<dnn::DnnPhyscLayout> layouts{dnn::DnnPhyscLayout(6, 0, 0)};
        if (c.rwInputs.size() == 2) layouts.push_back(dnn::DnnPhyscLayout(0, 0, 0));
        EXPECT_EQ(op.inLayouts, layouts);
        EXPECT_TRUE(op.weights.empty());
    }
}

TEST_F(CvtOnnxResizeTest, ResizeRefusals) {
    struct Case {
        const char* what;
        int opset;
        Names inputs;
        GraphEdit setup;
        std::function<void(onnx::NodeProto*)> attributes;
        std::string error; // last ERROR line after the label; "" for a silent refusal
    };
    const auto scales = [](std::vector<float> v) {
        return [=](GraphBuilder& g) {
            g.FloatInit("roi", {}, {0});
            // The dims follow the value count, so the three-value case reaches the converter's
            // length check rather than failing while the graph is built.
            g.FloatInit("scales", v, {static_cast<int64_t>(v.size())});
        };
    };
    const auto sizes = [](std::vector<int64_t> v) {
        return [=](GraphBuilder& g) { g.Int64Init("sizes", v, {static_cast<int64_t>(v.size())}); };
    };
    // NaN compares false with everything, so the NaN case is expected to take the same "> 0"
    // refusal as zero.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"scales on the channels",
         11,
         {"roi", "scales"},
         scales({1, 2, 2, 2}),
         Modes("nearest", "asymmetric"),
         ": Only support scale in height and width dimention"},
        {"three scales",
         11,
         {"roi", "scales"},
         scales({1, 1, 2}),
         Modes("nearest", "asymmetric"),
         ": Unsupport scales factor, size MUST equal 4"},
        {"zero scale",
         11,
         {"roi", "scales"},
         scales({1, 1, 0, 2}),
         Modes("nearest", "asymmetric"),
         ": Zoom factor should > 0"},
        {"NaN scale",
         11,
         {"roi", "scales"},
         scales({1, 1, nan, 2}),
         Modes("nearest", "asymmetric"),
         ": Zoom factor should > 0"},
        {"cubic",
         11,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("cubic", "asymmetric"),
         ": Unsupport resize mode: cubic"},
        {"no mode", 11, {"roi", "scales"}, scales({1, 1, 2, 2}), [](onnx::NodeProto*) {}, ""},
        {"opset 10 with three inputs",
         10,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("nearest", nullptr),
         ": Number of ONNX input should be 2, rather than: 3"},
        {"opset 11 with two inputs",
         11,
         {"roi"},
         [](GraphBuilder& g) { g.FloatInit("roi", {}, {0}); },
         Modes("nearest", "asymmetric"),
         ": Number of ONNX input should be larger than 2, rather than: 2"},
        // Sampling positions the kernels do not implement are not converted
        // as half_pixel.
        {"tf_crop_and_resize",
         11,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("linear", "tf_crop_and_resize"),
         ": Resize param not support now: tf_crop_and_resize"},
        {"tf_half_pixel_for_nn",
         11,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("nearest", "tf_half_pixel_for_nn"),
         ": Resize param not support now: tf_half_pixel_for_nn"},
        {"half_pixel_symmetric",
         13,
         {"roi", "scales"},
         scales({1, 1, 2, 2}),
         Modes("linear", "half_pixel_symmetric"),
         ": Resize param not support now: half_pixel_symmetric"},
        // x is (1, 3, 8, 6): Resize2D keeps batch and channels.
        {"sizes that change the channels",
         13,
         {"", "", "sizes"},
         sizes({1, 6, 16, 12}),
         Modes("nearest", "asymmetric"),
         ": Only support resize in height and width dimention, sizes: 1, 6 for input 1, 3"},
        {"pytorch_half_pixel to one column",
         13,
         {"", "", "sizes"},
         sizes({1, 3, 3, 1}),
         Modes("linear", "pytorch_half_pixel"),
         ": pytorch_half_pixel with an output size of 1 is not supported"},
        {"sizes that change the batch",
         13,
         {"", "", "sizes"},
         sizes({2, 3, 16, 12}),
         Modes("nearest", "asymmetric"),
         ": Only support resize in height and width dimention, sizes: 2, 3 for input 1, 3"},
        {"three sizes",
         13,
         {"", "", "sizes"},
         sizes({3, 16, 12}),
         Modes("nearest", "asymmetric"),
         ": Unsupport outputHW, size MUST equal 4"},
        {"size beyond 32 bits",
         13,
         {"", "", "sizes"},
         sizes({1, 3, 1LL << 32, 12}),
         Modes("nearest", "asymmetric"),
         ": Illegal output size: 4294967296 x 12"},
        {"zero size",
         13,
         {"", "", "sizes"},
         sizes({1, 3, 0, 12}),
         Modes("nearest", "asymmetric"),
         ": Illegal output size: 0 x 12"},
        {"neither scales nor sizes",
         13,
         {"", ""},
         [](GraphBuilder&) {},
         Modes("nearest", "asymmetric"),
         ": Neither scales nor sizes given"},
        {"int64 scales are not read as floats",
         11,
         {"roi", "scales"},
         [](GraphBuilder& g) {
             g.FloatInit("roi", {}, {0});
             g.Int64Init("scales", {1, 1, 2, 2}, {4});
         },
         Modes("nearest", "asymmetric"),
         ""},
    };
    // Every case must be refused with no operator added and, apart from region-of-interest notes,
    // exactly the one expected error line or none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log collector is scoped to one case, so lines from earlier cases do not leak into
        // its error list.
        AllLogLines log;
        EXPECT_FALSE(ConvertOne("Resize", c.inputs, c.opset, c.setup, c.attributes));
        EXPECT_TRUE(mDnnModel.operators.empty());
        // The region-of-interest notes are logged on the way and refuse nothing.
        std::vector<std::string> errors;
        for (const std::string& line : log.Errors()) {
            if (line.find("ROI") == std::string::npos) errors.push_back(line);
        }
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            // Error lines are prefixed with the node's index and op type; the Resize is node 0.
            const std::string label = "Node[0]_Op_Resize";
            EXPECT_EQ(errors, std::vector<std::string>{label + c.error});
        }
    }
}

// A stated region of interest is noted and ignored: it only matters for
// tf_crop_and_resize, which is refused. (An empty one loads as rank 0.)
TEST_F(CvtOnnxResizeTest, RegionOfInterestNotes) {
    // The eight roi values are a full begin and end pair for each of the four axes; conversion
    // still succeeds, with a single ROI error line.
    AllLogLines log;
    ASSERT_TRUE(ConvertOne(
        "Resize", {"roi", "scales"}, 11,
        [](GraphBuilder& g) {
            g.FloatInit("roi", {0, 0, 0, 0, 1, 1, 1, 1}, {8});
            g.FloatInit("scales", {1, 1, 2, 2}, {4});
        },
        Modes("nearest", "asymmetric")));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_Resize: ROI resize not supported"});
}

// An omitted region of interest (an empty input name, as exporters write
// it) is no error.
TEST_F(CvtOnnxResizeTest, OmittedRegionOfInterestIsNoError) {
    AllLogLines log;
    ASSERT_TRUE(ConvertOne(
        "Resize", {"", "scales"}, 13,
        [](GraphBuilder& g) {
            g.FloatInit("scales", {1, 1, 2, 2}, {4});
        },
        Modes("linear", "half_pixel")));
    EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

// Upsample shares Resize's scale checks and messages, but its label names the Upsample op.
TEST_F(CvtOnnxResizeTest, Upsample) {
    const auto constScales = [](std::vector<float> v) {
        return [=](GraphBuilder& g) { g.FloatInit("scales", v, {static_cast<int64_t>(v.size())}); };
    };
    {
        AllLogLines log;
        // At opset 9 the scales come as a second input; with nearest and no coordinate mode, the
        // record gets halfPixel 1 and a warning is logged.
        ASSERT_TRUE(ConvertOne("Upsample", {"scales"}, 9, constScales({1, 1, 2, 3}), Modes("nearest", nullptr)));
        Check({0, 0, 0, 0, 1, 2.0f, 3.0f, 0});
        EXPECT_TRUE(
            log.Has(KvLogging::LogSeverityWarning, "Onnx Upsample only support align_corners=False in PyTorch"));
    }
    {
        SCOPED_TRACE("opset 7: the attribute, any second input ignored");
        ASSERT_TRUE(ConvertOne(
            "Upsample", {}, 7, [](GraphBuilder&) {},
            [](onnx::NodeProto* n) {
                AttrString(n, "mode", "linear");
                // The float-list attribute is built directly on the NodeProto; at opset 7 the
                // scales come from this attribute rather than from an input.
                onnx::AttributeProto* a = n->add_attribute();
                a->set_name("scales");
                a->set_type(onnx::AttributeProto::FLOATS);
                for (float v : {1.0f, 1.0f, 4.0f, 2.0f}) a->add_floats(v);
            }));
        Check({1, 0, 0, 0, 1, 4.0f, 2.0f, 0});
    }
    struct Refusal {
        const char* what;
        std::vector<float> scales;
        std::string error;
    };
    const Refusal refusals[] = {
        {"zero zoom", {1, 1, 0, 2}, ": Zoom factor should > 0"},
        {"channel scale", {1, 2, 2, 2}, ": Only support scale in height and width dimention"},
        {"three scales", {1, 1, 2}, ": Unsupport scales factor, size MUST equal 4"},
    };
    // Each refusal is expected to log exactly one error line, with the Upsample label.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        AllLogLines log;
        EXPECT_FALSE(ConvertOne("Upsample", {"scales"}, 9, constScales(r.scales), Modes("nearest", nullptr)));
        EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_Upsample" + r.error});
    }
}

} // namespace cvt_onnx_resize_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

// Crop (axis and spatial modes) and CropAndResize: shapes, refusals, costs,
// texts and layout answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace crop_op_test {

// Expected outcome of one Crop run: out is the shape on success and stays empty for the failing
// cases.
struct CropCase {
    Shape input, reference;
    int axis;
    Shape offsets;
    Shape out;
    const char* error; // nullptr: success; "": fails without a message
};

// Builds input, reference and an empty output and wires them into a Crop operator with the given
// layout, mode and offsets. It then checks the result through ExpectShape; the trace prints the
// shapes and offsets so a failure names its case.
void RunCrop(const CropCase& c, bool spatial, int layoutKind) {
    OpHarness h;
    // The reference is the second input; only its shape is read.
    const int x = h.AddRW(c.input), r = h.AddRW(c.reference), y = h.AddRW({});
    DnnOperator op = MakeLayoutOp(OperatorKindCrop, {x, r}, {y}, {}, layoutKind);
    op.params.CropParams.axis = c.axis;
    op.params.CropParams.useSpatialAxes = spatial ? 1 : 0;
    op.params.CropParams.offsets = c.offsets;
    SCOPED_TRACE(::testing::PrintToString(c.input) + " " + ::testing::PrintToString(c.reference) + " offsets " +
                 ::testing::PrintToString(c.offsets));
    ExpectShape(h, op, y, c.out, c.error);
}

TEST(CropOp, AxisMode) {
    // Axis mode crops every axis from axis onward to the reference's size. Offsets may list one
    // value per cropped axis, give one value shared by all of them, or be left out to mean 0.
    // Offset 5 fails because 5 + 6 = 11 exceeds 10. Three offsets cover more axes than the two
    // cropped ones. Axis -2 resolves to 2 in a rank-4 tensor, while -5 lies outside [-4, 4).
    const CropCase cases[] = {
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {2, 2}, {1, 3, 6, 6}, nullptr},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {4}, {1, 3, 6, 6}, nullptr},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {}, {1, 3, 6, 6}, nullptr}, // offset 0
        // Axes before `axis` keep the input's size whatever the reference says.
        {{1, 3, 10, 10}, {7, 7, 6, 6}, -2, {}, {1, 3, 6, 6}, nullptr},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {5}, {}, "Crop op dim: 2 is out-of-bounds"},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {1, 1, 1}, {}, "Crop op wrong #offsets"},
        {{1, 3, 10, 10}, {1, 3, 6}, 2, {}, {}, "Crop op dim of inputs[0] and inputs[1] differs"},
        {{1, 3, 0, 10}, {1, 3, 6, 6}, 2, {}, {}, "Crop op empty input"},
        // A negative offset would start the window before the tensor.
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {0, -1}, {}, "Crop op dim: 3 is out-of-bounds"},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 2, {-2147483647 - 1}, {}, "Crop op dim: 2 is out-of-bounds"},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, -5, {}, {}, "Crop op illegal axis"},
    };
    for (const CropCase& c : cases) RunCrop(c, false, TensorLayoutKindNCHW);
}

TEST(CropOp, SpatialMode) {
    // Spatial mode crops only H and W and ignores axis. One offset serves both, and two give H
    // then W. Offset 5 overruns, as does -1. A channel mismatch fails with no message, and rank 3
    // is refused.
    const CropCase nchw[] = {
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 0, {4}, {1, 3, 6, 6}, nullptr},
        {{1, 3, 10, 12}, {1, 3, 6, 6}, 0, {4, 6}, {1, 3, 6, 6}, nullptr},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 0, {5}, {}, "Crop op offset out-of-bounds"},
        {{1, 3, 10, 10}, {1, 3, 6, 6}, 0, {-1, 0}, {}, "Crop op offset out-of-bounds"},
        {{1, 3, 10, 10}, {1, 4, 6, 6}, 0, {}, {}, ""},
        {{3, 10, 10}, {3, 6, 6}, 0, {}, {}, "Crop op dim != 4 is not supported"},
    };
    // The layout decides which axes are H and W.
    for (const CropCase& c : nchw) RunCrop(c, true, TensorLayoutKindNCHW);
    // Channel-last: H and W are axes 1 and 2.
    RunCrop({{1, 10, 10, 3}, {1, 6, 6, 3}, 0, {4}, {1, 6, 6, 3}, nullptr}, true, TensorLayoutKindNHWC);
    // Without a layout there are no H and W axes to find.
    RunCrop({{1, 3, 10, 10}, {1, 3, 6, 6}, 0, {}, {}, "Crop op illegal input layout"}, true, TensorLayoutKindNoLayout);
}

TEST(CropOp, FusedActivationTextsAndLayouts) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 10, 10}), r = h.AddRW({1, 3, 6, 6}), y = h.AddRW({});
    DnnOperator op = MakeLayoutOp(OperatorKindCrop, {x, r}, {y});
    op.params.CropParams.axis = 2;
    op.params.CropParams.offsets = Shape{2, 2};
    ASSERT_TRUE(h.Shape(op));
    // With no activation the crop itself adds no comparisons and no bytes.
    EXPECT_EQ(h.stats.numComp + h.stats.numBytes, 0) << "no activation, no cost";
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Crop"), std::string("axis=2, offsets=(2,2)")));

    op.params.CropParams.activation.activationKind = ActivationKindReLU;
    // With no offsets the description drops them and shows only the axis.
    op.params.CropParams.offsets = Shape{};
    ASSERT_TRUE(h.Shape(op));
    // 108 = 1*3*6*6.
    EXPECT_EQ(h.stats.numComp, 108); // one comparison per output element
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Crop (+) ReLU"), std::string("axis=2")));

    LogCapture log;
    int kind = 0;
    // Crop needs exactly the input and the reference.
    op.inputs = {x};
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "Crop op #inputs != 2");

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    // Axis mode names fixed axis numbers, so a layout change would point them at other axes;
    // keeping the same layout is accepted.
    EXPECT_FALSE(h.Convert(op, nchw, nhwc)) << "axis mode keeps its axes";
    EXPECT_TRUE(h.Convert(op, nchw, nchw));
    op.params.CropParams.useSpatialAxes = 1;
    EXPECT_TRUE(h.Convert(op, nchw, nhwc)) << "spatial mode finds H and W through the layouts";

    log.Clear();
    // The validator checks the axis range alone, without any tensor; 8 lies outside
    // [-MaxTensorDim, MaxTensorDim).
    DnnOpCropParams p{};
    p.axis = 8;
    EXPECT_FALSE(DnnParamsValidator<DnnOpCropParams>::Validate(p));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: axis MUST in [-MaxTensorDim, MaxTensorDim)");
}

TEST(CropAndResizeOp, Shapes) {
    struct Case {
        Shape images, boxes, indices;
        Shape out;
        const char* error;
    };
    // Images, boxes {numBoxes, 4} and int32 indices {numBoxes} give the output {numBoxes, C,
    // cropH, cropW}. Failing cases: boxes with 3 columns, 4 indices for 5 boxes, indices of rank
    // 2, rank-3 images, and zero boxes.
    const Case cases[] = {
        {{2, 3, 20, 20}, {5, 4}, {5}, {5, 3, 7, 9}, nullptr},
        {{2, 3, 20, 20}, {5, 3}, {5}, {}, "CropAndResize op illegal boxes/boxIdxs"},
        {{2, 3, 20, 20}, {5, 4}, {4}, {}, "CropAndResize op illegal boxes/boxIdxs"},
        {{2, 3, 20, 20}, {5, 4}, {5, 1}, {}, "CropAndResize op illegal boxes/boxIdxs"},
        {{3, 20, 20}, {5, 4}, {5}, {}, "CropAndResize op unsupported tensor dim: 3"},
        {{2, 3, 20, 20}, {0, 4}, {0}, {}, "CropAndResize op one or more empty input"},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.images), b = h.AddRW(c.boxes), i = h.AddRW(c.indices, StorageDataKindInt32);
        const int y = h.AddRW({});
        DnnOperator op = MakeLayoutOp(OperatorKindCropAndResize, {x, b, i}, {y});
        // Field order: resizeKind, useDynamicCropSize, cropH, cropW, then a float.
        op.params.CropAndResizeParams = {ResizeKindBilinear, 0, 7, 9, 0.0f};
        SCOPED_TRACE(::testing::PrintToString(c.images) + ::testing::PrintToString(c.boxes));
        ExpectShape(h, op, y, c.out, c.error);
        if (!c.error) {
            // Bilinear costs 4 MACs per output element, and 945 = 5*3*7*9 elements.
            EXPECT_EQ(h.stats.numMacc, 4 * 945);
            EXPECT_EQ(h.stats.numBytes, 0);
        }
    }
}

TEST(CropAndResizeOp, LayoutsDynamicSizeCostsAndTexts) {
    OpHarness h;
    // NHWC images keep C last. size carries a run-time crop size of two values, and badSize has
    // three.
    const int x = h.AddRW({2, 20, 20, 3}), b = h.AddRW({5, 4}), i = h.AddRW({5}, StorageDataKindInt32);
    const int size = h.AddRW({2}, StorageDataKindInt32), badSize = h.AddRW({3}, StorageDataKindInt32);
    const int y = h.AddRW({});
    DnnOperator op = MakeLayoutOp(OperatorKindCropAndResize, {x, b, i}, {y}, {}, TensorLayoutKindNHWC);
    op.params.CropAndResizeParams = {ResizeKindNearest, 0, 7, 9, 0.0f};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_EQ(h.Out(y), (Shape{5, 7, 9, 3}));
    EXPECT_EQ(h.stats.numMacc, 0) << "Nearest costs nothing";
    EXPECT_EQ(OpHarness::Format(op),
              std::make_pair(std::string("CropAndResizeNearest"), std::string("cropH=7, cropW=9")));

    // With a run-time crop size the output keeps the height and width it
    // already holds; until it holds some, cropH and cropW stand in.
    LogCapture log;
    int kind = 0;
    op.params.CropAndResizeParams.useDynamicCropSize = 1;
    // A dynamic crop size needs a fourth input for the size tensor.
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "CropAndResize op #inputs != 4");
    op.inputs = {x, b, i, size};
    ASSERT_TRUE(h.DataKind(op, kind));
    h.rw[y].tensorParams.logicShape = Shape{5, 11, 13, 3};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_EQ(h.Out(y), (Shape{5, 11, 13, 3}));
    // A zero height counts as holding no size yet, so 7x9 comes back.
    h.rw[y].tensorParams.logicShape = Shape{5, 0, 13, 3};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_EQ(h.Out(y), (Shape{5, 7, 9, 3}));
    log.Clear();
    // The size tensor must hold exactly two values.
    op.inputs = {x, b, i, badSize};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "CropAndResize op illegal cropSize");

    // A dynamic size replaces cropH/cropW in the description with dynamicHW, so zero crop sizes
    // still format.
    op.params.CropAndResizeParams = {ResizeKindBilinear, 1, 0, 0, 0.0f};
    EXPECT_EQ(OpHarness::Format(op).first, "CropAndResizeBilinear");
    EXPECT_EQ(OpHarness::Format(op).second, "dynamicHW");
    // An out-of-range resizeKind formats as Invalid instead of failing.
    op.params.CropAndResizeParams.resizeKind = 2;
    EXPECT_EQ(OpHarness::Format(op).first, "CropAndResizeInvalid");

    // Without a layout the images have no channel axis to read.
    log.Clear();
    op.inLayouts = {DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32)};
    op.inputs = {x, b, i, size};
    op.params.CropAndResizeParams.resizeKind = ResizeKindBilinear;
    EXPECT_FALSE(h.Shape(op));
    // This refusal logs nothing.
    EXPECT_TRUE(log.Errors().empty());

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    // CropAndResize accepts a change from NCHW to NHWC.
    EXPECT_TRUE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)));

    // Each params value fails validation with one message: a resizeKind of 2 or -1, a zero cropH
    // and a negative cropW.
    const struct {
        DnnOpCropAndResizeParams p;
        const char* error;
    } invalid[] = {
        {{2, 0, 7, 9, 0.0f}, "Illegal parameter: resizeKind MUST in [0, ResizeKindCount)"},
        {{-1, 0, 7, 9, 0.0f}, "Illegal parameter: resizeKind MUST in [0, ResizeKindCount)"},
        {{0, 0, 0, 9, 0.0f}, "Illegal parameter: cropH MUST > 0"},
        {{0, 0, 7, -9, 0.0f}, "Illegal parameter: cropW MUST > 0"},
    };
    for (const auto& v : invalid) {
        log.Clear();
        EXPECT_FALSE(DnnParamsValidator<DnnOpCropAndResizeParams>::Validate(v.p));
        EXPECT_EQ(log.SingleError(), v.error);
    }
}

} // namespace crop_op_test
} // namespace test
} // namespace dnn
} // namespace kova

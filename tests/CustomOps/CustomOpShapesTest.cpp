// Data kinds and shapes of the four operators, one table each, with the
// exact ERROR texts, and the prior box's parameter checks.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace custom_op_shapes_test {

// Tests the data-kind and shape calculations of the Trilu, Bucketize, OneHot and PriorBox custom
// operators, and the prior box's parameter checks, ratio expansion and layout handling. Most tests
// walk a table of cases: each case builds a fresh OpHarness, adds operands with AddRW, wraps a new
// operator object in a DnnOperator through CustomOp, and then checks the result with
// ExpectDataKind and ExpectShape, or with ShapeInPlace for OneHot. An error of nullptr expects
// success, an empty string expects a failure that logs nothing, and any other text must be the
// single logged error. The prior-box tests also call SetParams and ConvertPhyscLayouts directly
// and check the priors and ratios they rebuild.
constexpr int F32 = StorageDataKindFloat32;
constexpr int S32 = StorageDataKindInt32;

// A Custom operator around `object` over the given operands.
DnnOperator CustomOp(IDnnCustomOperator* object, std::vector<int> inputs, std::vector<int> outputs) {
    // The object is wrapped in DnnCustomOperatorPtr inside the operator, so each call takes a
    // freshly allocated object and callers never reuse one.
    DnnOperator op{DnnCustomOperatorPtr(object)};
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    return op;
}

// Runs the data-kind member; checks the result, the output's kind and the
// logged message ("" none) when it fails.
void ExpectDataKind(OpHarness& h, const DnnOperator& op, int y, int expectedKind, const char* error) {
    // The capture opens before DataKind runs, so any message the calculation logs is collected for
    // the checks below.
    LogCapture log;
    // Starts at -1, so a success that never writes the kind fails the comparison with the expected
    // kind.
    int opKind = -1;
    const bool ok = h.DataKind(op, opKind);
    // When a failure is expected, the output operand's kind is not inspected; expectedKind then
    // goes unused, which is why callers pass 0 for it.
    if (error) {
        EXPECT_FALSE(ok);
        if (*error) {
            EXPECT_EQ(log.SingleError(), error);
        } else {
            EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
        }
        return;
    }
    // An unexpected failure prints the logged error, which helps tell a count mistake from a kind
    // mistake.
    ASSERT_TRUE(ok) << log.SingleError();
    EXPECT_EQ(opKind, expectedKind);
    // Checks both the kind the operator returns and the kind written into output operand y, so
    // both must be set.
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, expectedKind);
}

// ---------------------------------------------------------------------------
// Trilu

TEST(CustomOpShapes, Trilu) {
    struct Case {
        const char* name;
        int inputs;  // 0..3: data, k, extra
        int outputs; // 1 or 2
        bool badIndex;
        const char* error;
    };
    const Case cases[] = {
        {"data only", 1, 1, false, nullptr},
        {"data and k", 2, 1, false, nullptr},
        {"no input", 0, 1, false, "Trilu op #inputs != 1 or 2"},
        {"three inputs", 3, 1, false, "Trilu op #inputs != 1 or 2"},
        {"two outputs", 1, 2, false, "Trilu op #outputs != 1"},
        {"input index out of range", 1, 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpHarness h;
        // The data is UInt8 while y starts as F32, so the expected UInt8 output shows that the
        // output takes the data's kind rather than keeping its own.
        const int x = h.AddRW({2, 3, 4}, StorageDataKindUInt8);
        const int k = h.AddRW({1}, StorageDataKindInt32); // k's kind is not checked here
        const int extra = h.AddRW({1});
        const int y = h.AddRW({}, F32), y2 = h.AddRW({});
        // Index 99 lies past the five operands added above; the case expects a failure with no
        // logged message.
        std::vector<int> in = {c.badIndex ? 99 : x, k, extra};
        // Cuts the list to the case's input count: 0 leaves it empty, and 3 keeps the extra
        // operand so the count check fails.
        in.resize(c.inputs);
        const DnnOperator op =
            CustomOp(new OpTrilu(), in, c.outputs == 1 ? std::vector<int>{y} : std::vector<int>{y, y2});
        // Each Trilu case expects the same outcome from the data-kind and the shape calculation.
        ExpectDataKind(h, op, y, StorageDataKindUInt8, c.error);
        ExpectShape(h, op, y, {2, 3, 4}, c.error);
    }
    // A rank-1 input has a shape (the kernel refuses it), and the bytes are counted.
    OpHarness h;
    // A Float16 rank-1 input still gets a shape equal to the input's, here [5].
    const int x = h.AddRW({5}, StorageDataKindFloat16), y = h.AddRW({});
    const DnnOperator op = CustomOp(new OpTrilu(), {x}, {y});
    ExpectShape(h, op, y, {5}, nullptr);
    // A successful shape calculation also adds to the harness's byte statistics.
    EXPECT_GT(h.stats.numBytes, 0);
    // Trilu keeps the layouts an operator already has.
    DnnOperator laidOut;
    laidOut.inLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, F32)};
    laidOut.physcLayout = laidOut.inLayouts[0];
    // The custom operator pointer is assigned after the layouts were set; the checks below expect
    // the layouts to survive that assignment.
    laidOut = DnnCustomOperatorPtr(new OpTrilu());
    EXPECT_EQ(laidOut.inLayouts.size(), 1u);
    EXPECT_TRUE(laidOut.physcLayout == DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, F32));
}

// ---------------------------------------------------------------------------
// Bucketize

TEST(CustomOpShapes, Bucketize) {
    struct Case {
        const char* name;
        int inKind;
        int inputs;
        int outputs;
        const char* kindError; // data-kind calculation
        // Unlike the data-kind check, the shape calculation does not look at the input's kind, so
        // it passes for the s32 and fp16 inputs.
        bool shapeOk;          // the shape calculation checks only the counts
    };
    const Case cases[] = {
        {"fp32", F32, 1, 1, nullptr, true},
        {"fp*", StorageDataKindAnyFloat, 1, 1, nullptr, true},
        {"s32 input", S32, 1, 1, "", true},
        {"fp16 input", StorageDataKindFloat16, 1, 1, "", true},
        {"two inputs", F32, 2, 1, "Bucketize op #inputs != 1", false},
        {"no input", F32, 0, 1, "Bucketize op #inputs != 1", false},
        {"two outputs", F32, 1, 2, "Bucketize op #outputs != 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpHarness h;
        // x carries the case's kind, while x2 keeps the default kind and is used only by the
        // two-input case.
        const int x = h.AddRW({2, 3}, c.inKind), x2 = h.AddRW({2, 3});
        const int y = h.AddRW({}), y2 = h.AddRW({});
        std::vector<int> in = {x, x2};
        in.resize(c.inputs);
        const DnnOperator op =
            CustomOp(new OpBucketize(), in, c.outputs == 1 ? std::vector<int>{y} : std::vector<int>{y, y2});
        // Every accepted case outputs S32 whatever the float input kind was; s32 and fp16 inputs
        // are refused without a message.
        ExpectDataKind(h, op, y, S32, c.kindError);
        // The output shape copies the input's shape, [2, 3], and the calculation fails silently
        // only on wrong operand counts.
        ExpectShape(h, op, y, {2, 3}, c.shapeOk ? nullptr : "");
    }
}

// ---------------------------------------------------------------------------
// OneHot

TEST(CustomOpShapes, OneHotDataKind) {
    OpHarness h;
    // The three calls share one harness; the output takes the kind of the third input, values,
    // here Float16.
    const int idx = h.AddRW({2}, S32), depth = h.AddRW({}, S32), values = h.AddRW({2}, StorageDataKindFloat16);
    const int y = h.AddRW({});
    ExpectDataKind(h, CustomOp(new OpOneHot(), {idx, depth, values}, {y}), y, StorageDataKindFloat16, nullptr);
    // On these failures the expected kind of 0 is never compared.
    ExpectDataKind(h, CustomOp(new OpOneHot(), {idx, depth}, {y}), y, 0, "OneHot op #inputs != 3");
    ExpectDataKind(h, CustomOp(new OpOneHot(), {idx, depth, values}, {y, y}), y, 0, "OneHot op #outputs != 1");
}

TEST(CustomOpShapes, OneHotReadsTheDepth) {
    using Shape = DnnSizeLimitedArray<int, 8>;
    struct Case {
        const char* name;
        Shape indices;
        int32_t axis;
        int depthKind;
        Shape depthShape;
        std::vector<int32_t> depthValues; // as s32 (s64 cases store them widened)
        bool ok;
        Shape out;
    };
    // The output shape inserts the depth into the indices' shape at the wrapped axis, where R is
    // the output rank. For example, indices [2, 2] with axis 1 and depth 4 give [2, 4, 2]. With
    // indices [2], R is 2: axis 5 gives 5 mod 2 = 1, so [2, 3]; axis -4 gives -4 + 2 = -2, whose
    // remainder is 0, so [3, 2]; axis -3 is below -R and is refused.
    const Case cases[] = {
        {"[2], axis -1, scalar depth", {2}, -1, S32, {}, {3}, true, {2, 3}},
        {"[2], axis 0", {2}, 0, S32, {}, {3}, true, {3, 2}},
        {"[2, 2], axis 1, depth 4", {2, 2}, 1, S32, {}, {4}, true, {2, 4, 2}},
        {"depth as [1]", {2}, -1, S32, {1}, {3}, true, {2, 3}},
        {"depth [2] uses the first", {2}, -1, S32, {2}, {5, 9}, true, {2, 5}},
        {"depth 0", {2}, -1, S32, {}, {0}, true, {2, 0}},
        {"axis R wraps to 0", {2}, 2, S32, {}, {3}, true, {3, 2}},
        {"axis 5 wraps to 1", {2}, 5, S32, {}, {3}, true, {2, 3}},
        {"axis -R", {2, 2}, -3, S32, {}, {4}, true, {4, 2, 2}},
        {"axis INT32_MAX", {2}, std::numeric_limits<int32_t>::max(), S32, {}, {3}, true, {2, 3}},
        {"axis below -R", {2}, -3, S32, {}, {3}, false, {}},
        {"axis INT32_MIN", {2, 2}, std::numeric_limits<int32_t>::min(), S32, {}, {3}, false, {}},
        // The remainder of axis + R is 0 for a multiple of R: -4 wraps to 0.
        {"axis -4 with R 2", {2}, -4, S32, {}, {3}, true, {3, 2}},
        {"depth s64", {2}, -1, StorageDataKindInt64, {}, {3}, false, {}},
        {"depth empty [0]", {2}, -1, S32, {0}, {}, false, {}},
        {"depth negative", {2}, -1, S32, {}, {-1}, false, {}},
        {"depth without a value yet", {2}, -1, S32, {}, {}, false, {}},
        {"indices rank 7 gives rank 8", {1, 1, 1, 1, 1, 1, 2}, -1, S32, {}, {3}, true, {1, 1, 1, 1, 1, 1, 2, 3}},
        {"indices rank 8", {1, 1, 1, 1, 1, 1, 1, 2}, -1, S32, {}, {3}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpHarness h;
        // The depth operand takes the case's kind and shape, so the s64 and empty-shape cases
        // reach the operator as written.
        const int idx = h.AddRW(c.indices, S32), depth = h.AddRW(c.depthShape, c.depthKind);
        const int values = h.AddRW({2}, F32), y = h.AddRW({});
        auto* object = new OpOneHot();
        object->axis = c.axis;
        const DnnOperator op = CustomOp(object, {idx, depth, values}, {y});
        // The harness is initialized before the depth's values are written into it.
        ASSERT_TRUE(h.Init());
        // A case with neither a depth shape nor depth values leaves the depth with no values
        // written.
        if (c.depthValues.empty() && c.depthShape.Empty()) {
            // The depth tensor was never given memory.
        } else if (c.depthKind == StorageDataKindInt64) {
            // The s64 values are widened to int64 so that the tensor holds real s64 data, yet the
            // case still expects a refusal.
            ASSERT_TRUE(h.SetValues(depth, std::vector<int64_t>(c.depthValues.begin(), c.depthValues.end())));
        } else {
            ASSERT_TRUE(h.SetValues(depth, c.depthValues));
        }
        LogCapture log;
        // Every refusal in the table is silent; the check below expects no logged error in any
        // case.
        EXPECT_EQ(h.ShapeInPlace(op), c.ok);
        EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
        if (c.ok) {
            EXPECT_EQ(h.Out(y), c.out);
        }
    }
    // Wrong counts fail the shape calculation without a message.
    OpHarness h;
    const int idx = h.AddRW({2}, S32), depth = h.AddRW({}, S32), y = h.AddRW({});
    ASSERT_TRUE(h.Init());
    ASSERT_TRUE(h.SetValues(depth, std::vector<int32_t>{3}));
    LogCapture log;
    // Only two inputs are given, so the count check fails even though the depth holds a valid 3.
    EXPECT_FALSE(h.ShapeInPlace(CustomOp(new OpOneHot(), {idx, depth}, {y})));
    EXPECT_TRUE(log.Errors().empty());
}

// ---------------------------------------------------------------------------
// PriorBox

OpPriorBox* PriorBoxAt(int layoutKind, std::vector<float> minSizes = {30.f}, std::vector<float> maxSizes = {},
                       std::vector<float> ratios = {}) {
    // Builds a prior box on a CPU F32 layout of the given kind; the default is one min size of 30
    // with no max sizes or ratios. A refused SetParams fails the calling test.
    auto* object = new OpPriorBox();
    OpPriorBox::Params p;
    p.inPhyscLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, F32);
    p.minSizes = std::move(minSizes);
    p.maxSizes = std::move(maxSizes);
    p.aspectRatios = std::move(ratios);
    EXPECT_TRUE(object->SetParams(p));
    return object;
}

TEST(CustomOpShapes, PriorBox) {
    using Shape = DnnSizeLimitedArray<int, 8>;
    struct Case {
        const char* name;
        int layoutKind;
        Shape feature;
        int inputs;
        int outputs;
        bool withPriors;
        const char* error;
        Shape out;
    };
    // Two priors per cell (ratios [1, 2, 0.5] → 3, one min size, no max: 3).
    const Case cases[] = {
        {"NCHW", TensorLayoutKindNCHW, {1, 8, 3, 4}, 2, 1, true, nullptr, {1, 2, 4 * 3 * 4 * 3}},
        {"NHWC", TensorLayoutKindNHWC, {1, 3, 4, 8}, 2, 1, true, nullptr, {1, 2, 4 * 3 * 4 * 3}},
        {"NCHWcB", TensorLayoutKindNCHWcB, {1, 8, 3, 4}, 2, 1, true, nullptr, {1, 2, 4 * 3 * 4 * 3}},
        {"NCW has one spatial axis",
         TensorLayoutKindNCW,
         {1, 8, 4},
         2,
         1,
         true,
         "PriorBox op illegal input layout",
         {}},
        {"no prior before SetParams", TensorLayoutKindNCHW, {1, 8, 3, 4}, 2, 1, false, "PriorBox op no prior", {}},
        {"one input", TensorLayoutKindNCHW, {1, 8, 3, 4}, 1, 1, true, "PriorBox op #inputs != 2", {}},
        {"two outputs", TensorLayoutKindNCHW, {1, 8, 3, 4}, 2, 2, true, "PriorBox op #outputs != 1", {}},
        {"4·H·W·priors overflows",
         TensorLayoutKindNCHW,
         {1, 8, 20000, 20000},
         2,
         1,
         true,
         "PriorBox op output size overflows",
         {}},
    };
    // In the accepted cases the feature map has H 3 and W 4 and there are 3 priors per cell, so
    // the output is [1, 2, 4·3·4·3] = [1, 2, 144]. In the overflow case, 4·20000·20000·3 = 4.8e9,
    // which exceeds INT32_MAX.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpHarness h;
        // The Float16 feature map is what the data-kind check expects the output to take; the
        // image size is not part of the expected shape.
        const int feature = h.AddRW(c.feature, StorageDataKindFloat16), image = h.AddRW({1, 3, 300, 300});
        const int y = h.AddRW({}), y2 = h.AddRW({});
        // The ratio 2 expands to [1, 2, 0.5], three priors for the one min size; without priors, a
        // bare operator is used and is expected to be refused with "no prior".
        IDnnCustomOperator* object = c.withPriors ? PriorBoxAt(c.layoutKind, {30.f}, {}, {2.f}) : new OpPriorBox();
        std::vector<int> in = {feature, image};
        in.resize(c.inputs);
        DnnOperator op = CustomOp(object, in, c.outputs == 1 ? std::vector<int>{y} : std::vector<int>{y, y2});
        // The data kind is checked only for cases whose shape calculation succeeds.
        ExpectShape(h, op, y, c.out, c.error);
        if (!c.error) {
            // The default rule: the output takes the feature map's data kind.
            ExpectDataKind(h, op, y, StorageDataKindFloat16, nullptr);
        }
    }
}

TEST(CustomOpShapes, PriorBoxLayouts) {
    // Building the operator from the pointer fills one input layout from the parameters, one
    // default output layout, and a physical layout equal to the input layout.
    DnnOperator op{DnnCustomOperatorPtr(PriorBoxAt(TensorLayoutKindNHWC))};
    ASSERT_EQ(op.inLayouts.size(), 1u);
    EXPECT_TRUE(op.inLayouts[0] == DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, F32));
    ASSERT_EQ(op.outLayouts.size(), 1u);
    EXPECT_TRUE(op.outLayouts[0] == DnnPhyscLayout());
    EXPECT_TRUE(op.physcLayout == op.inLayouts[0]);

    // A move takes the first input layout of the target lists.
    auto& object = dynamic_cast<OpPriorBox&>(*op.customOp);
    DnnPhyscLayouts target;
    target.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHWcB, DeviceKindCPU, F32)};
    DnnPhyscLayout layout(TensorLayoutKindNCHWcB, DeviceKindCPU, F32);
    // A successful move copies the first input layout of the target into the parameters.
    EXPECT_TRUE(object.ConvertPhyscLayouts(target, layout));
    EXPECT_TRUE(object.GetParams().inPhyscLayout == target.inLayouts[0]);
    // Empty lists give the all-zero layout; an unknown target kind is refused.
    EXPECT_TRUE(object.ConvertPhyscLayouts(DnnPhyscLayouts(), layout));
    EXPECT_TRUE(object.GetParams().inPhyscLayout == DnnPhyscLayout());
    // With an out-of-range layout kind the call fails, and the parameters keep the layout that the
    // previous call left.
    layout.layoutKind = TensorLayoutKindCount;
    EXPECT_FALSE(object.ConvertPhyscLayouts(target, layout));
    EXPECT_TRUE(object.GetParams().inPhyscLayout == DnnPhyscLayout());
}

TEST(CustomOpShapes, PriorBoxParameterChecks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(OpPriorBox::Params&)> change;
        const char* error; // null: accepted
    };
    const Case cases[] = {
        {"valid", [](OpPriorBox::Params&) {}, nullptr},
        {"layout kind 21", [](OpPriorBox::Params& p) { p.inPhyscLayout.layoutKind = 21; },
         "Illegal parameter: Input physical layoutKind MUST in [0, TensorLayoutKindCount)"},
        {"layout kind -1", [](OpPriorBox::Params& p) { p.inPhyscLayout.layoutKind = -1; },
         "Illegal parameter: Input physical layoutKind MUST in [0, TensorLayoutKindCount)"},
        {"no min size", [](OpPriorBox::Params& p) { p.minSizes.clear(); }, "Illegal parameter: Require min size"},
        {"two min, one max",
         [](OpPriorBox::Params& p) {
             // The comma operator makes both assignments.
             p.minSizes = {30, 60}, p.maxSizes = {60};
         },
         "Illegal parameter: Require same number of max/min sizes"},
        {"max equal to min", [](OpPriorBox::Params& p) { p.maxSizes = {30}; },
         "Illegal parameter: Max size MUST > min size"},
        {"max NaN", [nan](OpPriorBox::Params& p) { p.maxSizes = {nan}; },
         "Illegal parameter: Max size MUST > min size"},
        {"min 0 with max", [](OpPriorBox::Params& p) { p.minSizes = {0}, p.maxSizes = {10}; },
         "Illegal parameter: Min size MUST > 0"},
        {"min NaN", [nan](OpPriorBox::Params& p) { p.minSizes = {nan}; }, "Illegal parameter: Min size MUST > 0"},
        {"min negative",
         [](OpPriorBox::Params& p) {
             // Only the second min size is negative, so every min size is checked, not only the
             // first.
             p.minSizes = {30, -1};
         },
         "Illegal parameter: Min size MUST > 0"},
        {"two variances",
         [](OpPriorBox::Params& p) {
             p.variances = {0.1f, 0.2f};
         },
         "Illegal parameter: MUST provide 4 variances"},
        {"one variance of 0", [](OpPriorBox::Params& p) { p.variances = {0}; }, "Illegal parameter: Variance MUST > 0"},
        {"a NaN variance of four",
         [nan](OpPriorBox::Params& p) {
             // NaN fails the "> 0" test, so the check refuses it just as it refuses 0; max NaN is
             // refused the same way by "> min".
             p.variances = {0.1f, nan, 0.1f, 0.1f};
         },
         "Illegal parameter: Variance MUST > 0"},
        {"generator 2", [](OpPriorBox::Params& p) { p.generatorKind = 2; },
         "Illegal parameter: generatorKind MUST in [0, GeneratorKindCount)"},
        {"generator -1", [](OpPriorBox::Params& p) { p.generatorKind = -1; },
         "Illegal parameter: generatorKind MUST in [0, GeneratorKindCount)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpPriorBox::Params p;
        // Every case starts from a single min size of 30, which is valid on its own, and changes
        // one thing.
        p.minSizes = {30};
        c.change(p);
        OpPriorBox op;
        LogCapture log;
        // SetParams succeeds exactly when the case names no error.
        EXPECT_EQ(op.SetParams(p), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(log.SingleError(), c.error);
            // A refused set leaves no priors, yet the parameters passed in are still stored, as
            // the next checks show.
            EXPECT_EQ(op.NumPriors(), 0);
            // The parameters stay copied.
            EXPECT_EQ(op.GetParams().minSizes.size(), p.minSizes.size());
            EXPECT_EQ(op.GetParams().generatorKind, p.generatorKind);
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
    }
}

TEST(CustomOpShapes, PriorBoxRatiosAndPriorCount) {
    struct Case {
        std::vector<float> ratios;
        int flip;
        std::vector<float> minSizes, maxSizes;
        std::vector<float> expanded;
        int priors;
    };
    // The expansion starts with 1 and adds each new ratio, plus its reciprocal when flip is on; a
    // repeat is skipped. The priors are the expanded ratio count times the min sizes, plus one per
    // max size. For {2, 3} with flip on, two min sizes and two max sizes: 5·2 + 2 = 12.
    const Case cases[] = {
        {{}, 1, {30}, {}, {1}, 1},
        {{2, 0.5f}, 1, {30}, {}, {1, 2, 0.5f}, 3}, // 0.5 is the flipped 2
        {{2, 0.5f}, 0, {30}, {}, {1, 2, 0.5f}, 3},
        {{2, 3}, 0, {30}, {}, {1, 2, 3}, 3},
        {{2, 3}, 1, {30, 60}, {60, 90}, {1, 2, 0.5f, 3, 1.f / 3}, 12},
        {{1.0000005f}, 1, {30}, {}, {1}, 1}, // within 1e-6 of the leading 1
        {{1, 2, 2}, 1, {30}, {45}, {1, 2, 0.5f}, 4},
    };
    for (const Case& c : cases) {
        OpPriorBox::Params p;
        p.aspectRatios = c.ratios;
        p.flip = c.flip;
        p.minSizes = c.minSizes;
        p.maxSizes = c.maxSizes;
        OpPriorBox op;
        ASSERT_TRUE(op.SetParams(p));
        EXPECT_EQ(op.AspectRatios(), c.expanded);
        EXPECT_EQ(op.NumPriors(), c.priors);
        // With no variances given, each case ends with the single default [0.1].
        EXPECT_EQ(op.Variances(), std::vector<float>{0.1f});
    }
}

// A failed SetParams after a good one leaves the operator without priors:
// the ratio list it rebuilt no longer matches the old count, and the
// generators must never write more boxes than the output holds.
TEST(CustomOpShapes, FailedSetParamsDropsThePriors) {
    OpPriorBox op;
    OpPriorBox::Params p;
    p.minSizes = {30};
    // The default parameters with one min size give one prior, the ratio 1.
    ASSERT_TRUE(op.SetParams(p));
    ASSERT_EQ(op.NumPriors(), 1);
    p.aspectRatios = {2, 3};
    p.variances = {0.1f, 0.2f}; // refused after the ratios were rebuilt
    LogCapture log;
    // SetParams returns false here, and the operator must not keep the old count of 1.
    EXPECT_FALSE(op.SetParams(p));
    EXPECT_EQ(op.NumPriors(), 0);
    OpHarness h;
    const int feature = h.AddRW({1, 8, 3, 4}), image = h.AddRW({1, 3, 300, 300}), y = h.AddRW({});
    // A second, fresh operator gets only the refused parameters; its SetParams result is ignored,
    // so the shape calculation must report "no prior".
    DnnOperator priorBox{DnnCustomOperatorPtr(new OpPriorBox())};
    priorBox.inputs = {feature, image};
    priorBox.outputs = {y};
    dynamic_cast<OpPriorBox&>(*priorBox.customOp).SetParams(p);
    ExpectShape(h, priorBox, y, {}, "PriorBox op no prior");
}

} // namespace custom_op_shapes_test
} // namespace test
} // namespace dnn
} // namespace kova

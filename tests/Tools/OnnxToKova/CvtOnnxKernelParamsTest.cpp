// The kernel geometry readers shared by convolution and pooling converters:
// every attribute rule with its exact message, in the three forms.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OnnxPrepTestUtil.h"
#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxConv.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_kernel_params_test {

using U = std::vector<unsigned>;

// Outputs outermost axis first, as preset by the callers: extents,
// strides and dilations 1, pads 0.
struct Geometry {
    // One entry per axis; begin and end hold the leading and trailing pad of each axis, and same
    // is the flag a read sets for SAME_UPPER.
    U kernel, stride, dilation, begin, end;
    bool same = false;
};

// Gives the values each read starts from, and the fallback for a case's empty vectors: Preset(2)
// is kernel {1, 1}, stride {1, 1}, dilation {1, 1}, begin {0, 0}, end {0, 0}, same false. The
// vectors need `axes` entries because Read indexes them up to axes - 1.
Geometry Preset(int axes) {
    return {U(axes, 1), U(axes, 1), U(axes, 1), U(axes, 0), U(axes, 0), false};
}

// Calls the public form of `axes` with its argument order.
bool Read(CvtOnnxBase& converter, int axes, Geometry& g) {
    // Kernel, stride and dilation are passed grouped by kind, but the pads are passed as a begin,
    // end pair per axis, so the 2-D form receives begin[0], end[0], begin[1], end[1].
    if (axes == 1) {
        return converter.GetKernelParams1D(g.kernel[0], g.stride[0], g.dilation[0], g.begin[0], g.end[0], g.same);
    }
    if (axes == 2) {
        return converter.GetKernelParams2D(g.kernel[0], g.kernel[1], g.stride[0], g.stride[1], g.dilation[0],
                                           g.dilation[1], g.begin[0], g.end[0], g.begin[1], g.end[1], g.same);
    }
    // Any count other than 1 or 2 reaches the 3-D form, which indexes three entries of each
    // vector.
    return converter.GetKernelParams3D(g.kernel[0], g.kernel[1], g.kernel[2], g.stride[0], g.stride[1], g.stride[2],
                                       g.dilation[0], g.dilation[1], g.dilation[2], g.begin[0], g.end[0], g.begin[1],
                                       g.end[1], g.begin[2], g.end[2], g.same);
}

// One table row: the node's attributes, the form used to read them, and either the geometry a
// successful read yields or the single error line a refusal logs.
struct Case {
    const char* what;
    int axes;
    // Applied to a bare node before the converter is built, so the readers see exactly these
    // attributes.
    std::function<void(onnx::NodeProto*)> attributes;
    // The return value the read must give; a failing row skips the geometry check.
    bool ok;
    Geometry expected; // checked when ok; empty vectors: the preset
    std::string error; // the ERROR line after the label; "" for none
};

// Node[4] comes from the node index 4 that the test sets in the context, and Conv from the node's
// op type; every expected error line starts with this label.
const std::string kLabel = "Node[4]_Op_Conv";

std::vector<Case> Cases() {
    // Builds a setter for an integer-list attribute. The name and values are captured by copy, so
    // the setter stays usable after Cases returns.
    auto ints = [](const char* name, std::vector<long long> v) {
        return [=](onnx::NodeProto* n) { AttrInts(n, name, v); };
    };
    auto both = [](std::function<void(onnx::NodeProto*)> a, std::function<void(onnx::NodeProto*)> b) {
        // The comma operator runs a before b, so the attributes are added in that order.
        return [=](onnx::NodeProto* n) { a(n), b(n); };
    };
    // Sets the string attribute auto_pad; the lower-case row shows that its value is
    // case-sensitive.
    auto autoPad = [](const char* v) { return [=](onnx::NodeProto* n) { AttrString(n, "auto_pad", v); }; };
    // Leaves the node without attributes, so the preset values must come back unchanged.
    const auto none = [](onnx::NodeProto*) {};
    // Shorter lists fill the outer axes and leave the rest at the preset: kernel [3] in 2-D gives
    // {3, 1}. Longer lists are read only up to the form's axis count. Kernel, stride and dilation
    // must lie in 0..128 and pads in 0..16384. Values are checked before any narrowing, so
    // 4294967299 is reported as it is rather than read as 3. Two pads in 2-D pad only the height,
    // {1, 2} giving begin {1, 0} and end {2, 0}, while four pads list all begins, then all ends.
    return {
        {"2-D without attributes", 2, none, true, {}, ""},
        {"2-D kernel [3]: width 1", 2, ints("kernel_shape", {3}), true, {{3, 1}, {}, {}, {}, {}}, ""},
        {"3-D kernel [3, 5]", 3, ints("kernel_shape", {3, 5}), true, {{3, 5, 1}, {}, {}, {}, {}}, ""},
        {"1-D kernel [7, 9]: first only", 1, ints("kernel_shape", {7, 9}), true, {{7}, {}, {}, {}, {}}, ""},
        {"2-D strides and dilations",
         2,
         both(ints("strides", {2, 3}), ints("dilations", {4, 5})),
         true,
         {{}, {2, 3}, {4, 5}, {}, {}},
         ""},
        {"empty kernel_shape", 2, ints("kernel_shape", {}), false, {}, ": Kernel shape must lager than 0"},
        {"empty strides", 2, ints("strides", {}), false, {}, ": Strides shape must lager than 0"},
        {"empty dilations", 3, ints("dilations", {}), false, {}, ": Dilations shape must lager than 0"},
        {"stride 129 named",
         2,
         ints("strides", {129, 1}),
         false,
         {},
         ": failed to convert Conv 'c1': strides = 129, must be 0 to 128"},
        {"kernel 256 named",
         2,
         ints("kernel_shape", {3, 256}),
         false,
         {},
         ": failed to convert Conv 'c1': kernel_shape = 256, must be 0 to 128"},
        {"3-D dilation 200 named",
         3,
         ints("dilations", {1, 1, 200}),
         false,
         {},
         ": failed to convert Conv 'c1': dilations = 200, must be 0 to 128"},
        {"stride 128 and 0 pass", 2, ints("strides", {128, 0}), true, {{}, {128, 0}, {}, {}, {}}, ""},
        {"negative kernel named",
         2,
         ints("kernel_shape", {-1, 3}),
         false,
         {},
         ": failed to convert Conv 'c1': kernel_shape = -1, must be 0 to 128"},
        {"kernel 2^32 + 3 does not wrap to 3",
         2,
         ints("kernel_shape", {4294967299LL, 3}),
         false,
         {},
         ": failed to convert Conv 'c1': kernel_shape = 4294967299, must be 0 to 128"},
        {"output_shape refused", 2, ints("output_shape", {8, 8}), false, {}, ": Auto pad generation is not supported"},
        {"kernel message before output_shape",
         2,
         both(ints("kernel_shape", {}), ints("output_shape", {8})),
         false,
         {},
         ": Kernel shape must lager than 0"},
        {"SAME_UPPER", 2, autoPad("SAME_UPPER"), true, {{}, {}, {}, {}, {}, true}, ""},
        {"SAME_UPPER with pads named",
         2,
         both(autoPad("SAME_UPPER"), ints("pads", {1, 1, 1, 1})),
         false,
         {},
         ": failed to convert Conv 'c1': auto_pad = SAME_UPPER, explicit pads need NOTSET or VALID"},
        {"SAME_LOWER", 2, autoPad("SAME_LOWER"), false, {}, ": SAME_LOWER padding is not supported"},
        {"lower-case same_upper", 2, autoPad("same_upper"), false, {}, ": Unexpected auto_pad value (same_upper)"},
        {"VALID keeps stated pads",
         2,
         both(autoPad("VALID"), ints("pads", {1, 2, 3, 4})),
         true,
         {{}, {}, {}, {1, 2}, {3, 4}},
         ""},
        {"2-D pads [1, 2] pad the height", 2, ints("pads", {1, 2}), true, {{}, {}, {}, {1, 0}, {2, 0}}, ""},
        {"2-D pads of 3", 2, ints("pads", {1, 2, 3}), false, {}, ": pad dim should be 2 or 4, rather than: 3"},
        {"2-D pads of 6: first four", 2, ints("pads", {1, 2, 3, 4, 5, 6}), true, {{}, {}, {}, {1, 2}, {3, 4}}, ""},
        {"1-D pads [4]", 1, ints("pads", {4}), false, {}, ": pad dim should be 2, rather than: 1"},
        {"1-D pads [1, 2, 3]", 1, ints("pads", {1, 2, 3}), true, {{}, {}, {}, {1}, {2}}, ""},
        {"3-D pads [1, 2, 3] pad the depth", 3, ints("pads", {1, 2, 3}), true, {{}, {}, {}, {1, 0, 0}, {2, 0, 0}}, ""},
        {"3-D pads of 6", 3, ints("pads", {1, 2, 3, 4, 5, 6}), true, {{}, {}, {}, {1, 2, 3}, {4, 5, 6}}, ""},
        {"3-D pads of 4", 3, ints("pads", {1, 2, 3, 4}), false, {}, ": pad dim should be 3 or 6, rather than: 4"},
        // Pads are checked on their ONNX value: never stored as wrapped
        // unsigned sizes.
        {"negative pad", 2, ints("pads", {0, -1, 0, 0}), false, {}, ": pads MUST in [0, 16384], rather than: -1"},
        {"huge pad",
         2,
         ints("pads", {0, 0, 4294967296LL, 0}),
         false,
         {},
         ": pads MUST in [0, 16384], rather than: 4294967296"},
        {"pad 16384 passes", 1, ints("pads", {16384, 0}), true, {{}, {}, {}, {16384}, {0}}, ""},
    };
}

// Each row gets a fresh node, context and converter, so no attribute carries over between rows;
// SCOPED_TRACE names the row in any failure.
TEST(CvtOnnxKernelParams, EveryRuleOfTheThreeForms) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        onnx::NodeProto node;
        node.set_op_type("Conv");
        // The name c1 and the op type appear in the "failed to convert Conv 'c1'" messages.
        node.set_name("c1");
        c.attributes(&node);
        CvtOnnxBase::Context context;
        context.mpNode = &node;
        // Supplies the 4 in kLabel's Node[4].
        context.mNodeIndex = 4;
        CvtOnnxConv converter(context);
        // Starting from the preset means any value the reader leaves untouched still equals the
        // preset in the comparison below.
        Geometry got = Preset(c.axes);
        // Opened after the converter is built and just before Read; its error lines are what the
        // checks below compare.
        AllLogLines log;
        EXPECT_EQ(Read(converter, c.axes, got), c.ok);
        if (c.error.empty()) {
            // The streamed message is built only when the assertion fails, so front() is called
            // only on a non-empty list, where it prints the unexpected line.
            EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
        } else {
            // A refusal must log exactly one error line: the label followed by the row's suffix.
            EXPECT_EQ(log.Errors(), std::vector<std::string>{kLabel + c.error});
        }
        // A refused read has no geometry to compare.
        if (!c.ok) continue;
        // Rebuilds the expectation from the preset, replacing only the vectors the row gives. same
        // is always taken from the row, whose default is false.
        Geometry expected = Preset(c.axes);
        if (!c.expected.kernel.empty()) expected.kernel = c.expected.kernel;
        if (!c.expected.stride.empty()) expected.stride = c.expected.stride;
        if (!c.expected.dilation.empty()) expected.dilation = c.expected.dilation;
        if (!c.expected.begin.empty()) expected.begin = c.expected.begin;
        if (!c.expected.end.empty()) expected.end = c.expected.end;
        expected.same = c.expected.same;
        EXPECT_EQ(got.kernel, expected.kernel);
        EXPECT_EQ(got.stride, expected.stride);
        EXPECT_EQ(got.dilation, expected.dilation);
        EXPECT_EQ(got.begin, expected.begin);
        EXPECT_EQ(got.end, expected.end);
        EXPECT_EQ(got.same, expected.same);
    }
}

// The verbose listing names every value it read, in the form's own words;
// without attributes nothing is listed, even in verbose mode.
TEST(CvtOnnxKernelParams, VerboseListing) {
    // The verbose lines one form logs for kernel 3, stride 2, dilation 1 and pad 1 on every axis.
    struct Listing {
        int axes;
        std::vector<std::string> lines;
    };
    // Each listing opens with a line holding a single space. The 2-D pads are listed in the order
    // T, L, B, R, and the 3-D form adds the pair padding0 and padding1 to that order.
    const Listing listings[] = {
        {1,
         {" ", "    kernel   = 3", "    stride   = 2", "    dilation   = 1", "    paddingL  = 1", "    paddingR  = 1"}},
        {2,
         {" ", "    kernelH  = 3", "    kernelW  = 3", "    strideH  = 2", "    strideW  = 2", "    dilationH  = 1",
          "    dilationW  = 1", "    paddingT  = 1", "    paddingL  = 1", "    paddingB  = 1", "    paddingR  = 1"}},
        {3,
         {" ", "    kernelD  = 3", "    kernelH  = 3", "    kernelW  = 3", "    strideD  = 2", "    strideH  = 2",
          "    strideW  = 2", "    dilationD  = 1", "    dilationH  = 1", "    dilationW  = 1", "    padding0  = 1",
          "    paddingT  = 1", "    paddingL  = 1", "    padding1  = 1", "    paddingB  = 1", "    paddingR  = 1"}},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.axes);
        onnx::NodeProto node;
        // Every list has one entry per axis except pads, which hold a begin and an end per axis,
        // so 2 * axes values.
        AttrInts(&node, "kernel_shape", std::vector<long long>(listing.axes, 3));
        AttrInts(&node, "strides", std::vector<long long>(listing.axes, 2));
        AttrInts(&node, "dilations", std::vector<long long>(listing.axes, 1));
        AttrInts(&node, "pads", std::vector<long long>(2 * listing.axes, 1));
        CvtOnnxBase::Context context;
        context.mpNode = &node;
        // Verbose mode is what makes the readers log the listing.
        context.mVerbose = true;
        CvtOnnxConv converter(context);
        Geometry got = Preset(listing.axes);
        AllLogLines log;
        // ASSERT ends the whole test on a failed read, since the listing would then have nothing
        // to compare.
        ASSERT_TRUE(Read(converter, listing.axes, got));
        EXPECT_EQ(log.At(KvLogging::LogSeverityVerbose), listing.lines);
    }
    // A node without any attribute, still in verbose mode, must produce no verbose line at all,
    // not even the single-space opener.
    onnx::NodeProto bare;
    CvtOnnxBase::Context context;
    context.mpNode = &bare;
    context.mVerbose = true;
    CvtOnnxConv converter(context);
    Geometry got = Preset(2);
    AllLogLines log;
    ASSERT_TRUE(Read(converter, 2, got));
    EXPECT_TRUE(log.At(KvLogging::LogSeverityVerbose).empty());
}

} // namespace cvt_onnx_kernel_params_test
} // namespace test
} // namespace onnxtokova
} // namespace kova

// Pooling edge cases that the NumPy and ONNX cases do not reach: NaN taps,
// half-precision averages over many values, and the refusals, which must
// leave the output as it was.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "PoolingRunner.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace pooling_edge_test {

const float NaN = std::numeric_limits<float>::quiet_NaN();

CPUTensor Filled(const std::vector<int>& shape, bool half, float value) {
    int64_t count = 1;
    for (int s : shape) count *= s;
    const std::vector<float> values(size_t(count), value);
    return half ? MakeHalfTensor(shape, values) : MakeTensorOf<float>(shape, StorageDataKindFloat32, values);
}

CPUTensor Values(const std::vector<int>& shape, bool half, const std::vector<float>& values) {
    return half ? MakeHalfTensor(shape, values) : MakeTensorOf<float>(shape, StorageDataKindFloat32, values);
}

std::vector<float> Read(const CPUTensor& t, bool half) {
    return half ? HalfValuesOf(t) : ValuesOf<float>(t);
}

// One batch item and one channel of `width` positions along the last
// spatial axis, in the layout's axis order.
std::vector<int> OneChannel(EPoolLayout layout, int dims, int width) {
    const bool last = layout == EPoolLayout::NSC;
    if (dims == 1) return last ? std::vector<int>{1, width, 1} : std::vector<int>{1, 1, width};
    return last ? std::vector<int>{1, 1, width, 1} : std::vector<int>{1, 1, 1, width};
}

bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// One window of three taps, pooled by every form (1-D and 2-D in both
// layouts, global in both layouts) and both element types.
struct WindowCase {
    const char* what;
    std::vector<float> taps;
    int kind;
    float windowed; // 1-D and 2-D result
    float global;   // global pooling result
};

TEST(PoolingEdges, NaNTapsAndEmptyWindows) {
    // Max pooling takes the larger number over a NaN (maxNum). A window whose
    // taps are all NaN keeps the windowed forms' start value, the most negative
    // finite number (a deliberate difference from NumPy's and ONNX's NaN
    // propagation); global max starts from the first value and so gives NaN.
    const std::vector<WindowCase> cases = {
        {"max ignores a NaN", {NaN, 1.5f, NaN}, 1, 1.5f, 1.5f},
        {"max of NaN first", {NaN, -2.0f, -3.0f}, 1, -2.0f, -2.0f},
        {"max of all NaN", {NaN, NaN, NaN}, 1, -FLT_MAX, NaN},
        {"average propagates NaN", {1.0f, NaN, 2.0f}, 0, NaN, NaN},
        {"average", {1.0f, 2.0f, 4.5f}, 0, 2.5f, 2.5f},
    };
    for (const WindowCase& c : cases) {
        for (bool half : {false, true}) {
            const float windowed = (half && c.windowed == -FLT_MAX) ? -65504.0f : c.windowed;
            const std::string what = std::string(c.what) + (half ? " fp16" : " fp32");
            for (EPoolLayout layout : {EPoolLayout::NCS, EPoolLayout::NSC}) {
                for (int dims : {1, 2}) {
                    PoolCall call;
                    call.dims = dims;
                    call.layout = layout;
                    call.half = half;
                    call.kind = c.kind;
                    call.kernel[dims - 1] = 3;
                    CPUTensor in = Values(OneChannel(layout, dims, 3), half, c.taps);
                    CPUTensor out = Filled(OneChannel(layout, dims, 1), half, 7.0f);
                    ASSERT_TRUE(RunPool(call, out, in)) << what << " dims " << dims;
                    EXPECT_PRED2(SameFloat, Read(out, half)[0], windowed) << what << " dims " << dims;
                }
                CPUTensor in = Values(OneChannel(layout, 1, 3), half, c.taps);
                CPUTensor out = Filled(OneChannel(layout, 1, 1), half, 7.0f);
                ASSERT_TRUE(RunGlobalPool(layout, half, c.kind, out, in)) << what;
                EXPECT_PRED2(SameFloat, Read(out, half)[0], c.global) << what << " global";
            }
        }
    }
}

// Half-precision averages are summed in fp32 and rounded once. Summed in
// half, the running sum of ones stops at 2048 and a count of 4097 rounds to
// 4096 (so 4097 ones would average 0.5); the reciprocal of 65536 positions
// is 0 in half (so a 256 x 256 map would average 0); and the half reciprocal
// of 11 makes eleven ones average 0.99951171875.
TEST(PoolingEdges, HalfAveragesOverManyValues) {
    struct Case {
        const char* what;
        int count;
    };
    for (const Case& c : {Case{"11 values", 11}, Case{"4097 values", 4097}, Case{"256 x 256 values", 65536}}) {
        for (EPoolLayout layout : {EPoolLayout::NCS, EPoolLayout::NSC}) {
            CPUTensor in = Filled(OneChannel(layout, 1, c.count), true, 1.0f);
            CPUTensor out = Filled(OneChannel(layout, 1, 1), true, 7.0f);
            ASSERT_TRUE(RunGlobalPool(layout, true, 0, out, in)) << c.what;
            EXPECT_EQ(HalfValuesOf(out)[0], 1.0f) << c.what << " global";
            if (c.count > 4097) continue; // a window of 65536 taps is not a case the 1-D tests need
            PoolCall call;
            call.dims = 1;
            call.layout = layout;
            call.half = true;
            call.kernel[0] = c.count;
            out = Filled(OneChannel(layout, 1, 1), true, 7.0f);
            ASSERT_TRUE(RunPool(call, out, in)) << c.what;
            EXPECT_EQ(HalfValuesOf(out)[0], 1.0f) << c.what << " windowed";
        }
    }
}

// A refusal returns false and leaves the output as it was.
struct Refusal {
    const char* what;
    std::function<void(PoolCall&, CPUTensor& out, CPUTensor& in)> change;
};

// `global`: run the global pooling of the call's layout and kind instead.
void ExpectRefused(const Refusal& r, PoolCall call, const std::vector<int>& inShape, const std::vector<int>& outShape,
                   const PackingInfo& packing = PackingInfo(), bool global = false) {
    for (bool half : {false, true}) {
        call.half = half;
        CPUTensor in = Filled(inShape, half, 1.0f);
        in.SetPacking(packing);
        CPUTensor out = Filled(outShape, half, 7.0f);
        CPUTensor kept = out; // shares the memory: the view the test reads back
        r.change(call, out, in);
        const bool ran = global ? RunGlobalPool(call.layout, half, call.kind, out, in) : RunPool(call, out, in);
        EXPECT_FALSE(ran) << r.what << (half ? " fp16" : " fp32");
        for (float v : Read(kept, half)) ASSERT_EQ(v, 7.0f) << r.what << " wrote the output";
    }
}

const EStorageDataKind F32 = StorageDataKindFloat32;
const EStorageDataKind F16 = StorageDataKindFloat16;

// The first spatial axis of a tensor of the call's layout.
int SpatialAxis(const PoolCall& c) {
    return c.layout == EPoolLayout::NSC ? 1 : 2;
}

// Refusals every pooling form shares.
std::vector<Refusal> SharedRefusals() {
    return {
        {"input not created", [](PoolCall&, CPUTensor&, CPUTensor& in) { in = CPUTensor(); }},
        {"output not created", [](PoolCall&, CPUTensor& out, CPUTensor&) { out = CPUTensor(); }},
        {"input of another kind", [](PoolCall& c, CPUTensor&, CPUTensor& in) { in.SetDataKind(c.half ? F32 : F16); }},
        {"output of another kind",
         [](PoolCall& c, CPUTensor& out, CPUTensor&) { out.SetDataKind(c.half ? F32 : F16); }},
        {"input not packed", [](PoolCall&, CPUTensor&, CPUTensor& in) { in.Strides()[0] += 1; }},
        {"output not packed", [](PoolCall&, CPUTensor& out, CPUTensor&) { out.Strides()[0] += 1; }},
        {"batch differs", [](PoolCall&, CPUTensor& out, CPUTensor&) { out.Shape()[0] = 0; }},
        {"pooling kind 2", [](PoolCall& c, CPUTensor&, CPUTensor&) { c.kind = 2; }},
        {"pooling kind -1", [](PoolCall& c, CPUTensor&, CPUTensor&) { c.kind = -1; }},
        // A shape that grew after the memory was made: refused, never overrun.
        {"input larger than its memory",
         [](PoolCall& c, CPUTensor&, CPUTensor& in) {
             in.Shape()[SpatialAxis(c)] += 1;
             in.UpdateStrides();
         }},
    };
}

// Refusals of the windowed forms.
std::vector<Refusal> WindowRefusals() {
    std::vector<Refusal> r = SharedRefusals();
    const std::vector<Refusal> more = {
        {"counted pads with a dilation, max",
         [](PoolCall& c, CPUTensor&, CPUTensor&) {
             c.kind = 1;
             c.countIncludePad = true;
             c.dilation[0] = 2;
         }},
        {"kernel 0", [](PoolCall& c, CPUTensor&, CPUTensor&) { c.kernel[0] = 0; }},
        {"stride 0", [](PoolCall& c, CPUTensor&, CPUTensor&) { c.stride[0] = 0; }},
        {"dilation 0", [](PoolCall& c, CPUTensor&, CPUTensor&) { c.dilation[0] = 0; }},
        {"negative pad", [](PoolCall& c, CPUTensor&, CPUTensor&) { c.pads[0] = -1; }},
        {"output larger than its memory",
         [](PoolCall& c, CPUTensor& out, CPUTensor&) {
             out.Shape()[SpatialAxis(c)] += 1;
             out.UpdateStrides();
         }},
    };
    r.insert(r.end(), more.begin(), more.end());
    return r;
}

Refusal AxisSize(const char* what, bool input, int axis, int size) {
    return {what, [=](PoolCall&, CPUTensor& out, CPUTensor& in) {
                CPUTensor& t = input ? in : out;
                if (size == 0) {
                    t.Shape().SetSize(axis); // drop the axes from `axis` on
                } else if (axis == t.Rank()) {
                    t.Shape().PushBack(size);
                } else {
                    t.Shape()[axis] = size;
                }
            }};
}

TEST(PoolingRefusals, WindowedFormsLeaveTheOutputUntouched) {
    for (EPoolLayout layout : {EPoolLayout::NCS, EPoolLayout::NSC}) {
        const bool last = layout == EPoolLayout::NSC;
        PoolCall call;
        call.layout = layout;
        call.kernel[0] = call.kernel[1] = 2;
        call.stride[0] = call.stride[1] = 2;
        const std::vector<int> in2 = last ? std::vector<int>{1, 4, 4, 2} : std::vector<int>{1, 2, 4, 4};
        for (const Refusal& r : WindowRefusals()) ExpectRefused(r, call, in2, {1, 2, 2, 2});
        for (const Refusal& r : {AxisSize("channels differ", false, last ? 3 : 1, 1),
                                 AxisSize("input rank 3", true, 3, 0), AxisSize("output rank 5", false, 4, 1)})
            ExpectRefused(r, call, in2, {1, 2, 2, 2});

        call.dims = 1;
        const std::vector<int> in1 = last ? std::vector<int>{1, 4, 2} : std::vector<int>{1, 2, 4};
        for (const Refusal& r : WindowRefusals()) ExpectRefused(r, call, in1, {1, 2, 2});
        for (const Refusal& r : {AxisSize("channels differ", false, last ? 2 : 1, 1),
                                 AxisSize("input rank 2", true, 2, 0), AxisSize("output rank 4", false, 3, 1)})
            ExpectRefused(r, call, in1, {1, 2, 2});
    }
}

TEST(PoolingRefusals, ChannelBlockedFormLeavesTheOutputUntouched) {
    PoolCall call;
    call.dims = 1;
    call.layout = EPoolLayout::NCScB;
    call.kernel[0] = 2;
    call.stride[0] = 2;
    PackingInfo five; // five channels in two blocks of four
    five.channels = 5;
    for (const Refusal& r : WindowRefusals()) ExpectRefused(r, call, {1, 2, 4, 4}, {1, 2, 2, 4}, five);
    for (const Refusal& r : {AxisSize("block count differs", false, 1, 1), AxisSize("block size differs", false, 3, 2),
                             AxisSize("rank 3", true, 3, 0)})
        ExpectRefused(r, call, {1, 2, 4, 4}, {1, 2, 2, 4}, five);
    // Three blocks of four for five channels: the third would be all padding.
    ExpectRefused({"block count not ceil(C / B)", [](PoolCall&, CPUTensor&, CPUTensor&) {}}, call, {1, 3, 4, 4},
                  {1, 3, 2, 4}, five);
    ExpectRefused({"no channel count", [](PoolCall&, CPUTensor&, CPUTensor&) {}}, call, {1, 2, 4, 4}, {1, 2, 2, 4});
}

TEST(PoolingRefusals, GlobalFormLeavesTheOutputUntouched) {
    for (EPoolLayout layout : {EPoolLayout::NCS, EPoolLayout::NSC}) {
        const bool last = layout == EPoolLayout::NSC;
        PoolCall call;
        call.layout = layout;
        const std::vector<int> in = last ? std::vector<int>{1, 3, 3, 2} : std::vector<int>{1, 2, 3, 3};
        const std::vector<int> out = last ? std::vector<int>{1, 1, 1, 2} : std::vector<int>{1, 2, 1, 1};
        for (const Refusal& r : SharedRefusals()) ExpectRefused(r, call, in, out, PackingInfo(), true);
        for (const Refusal& r : {AxisSize("channels differ", false, last ? 3 : 1, 1),
                                 AxisSize("output rank 3", false, 3, 0), AxisSize("output rank 5", false, 4, 1)})
            ExpectRefused(r, call, in, out, PackingInfo(), true);
        // A spatial size other than 1 in the output (its memory holds it).
        const std::vector<int> wide = last ? std::vector<int>{1, 2, 1, 2} : std::vector<int>{1, 2, 2, 1};
        ExpectRefused({"output spatial 2 x 1", [](PoolCall&, CPUTensor&, CPUTensor&) {}}, call, in, wide, PackingInfo(),
                      true);
        ExpectRefused({"input rank 2", [](PoolCall&, CPUTensor&, CPUTensor&) {}}, call, {2, 3}, {2, 3}, PackingInfo(),
                      true);
        // No spatial positions at all: nothing to seed a maximum or average by.
        for (int kind : {0, 1}) {
            call.kind = kind;
            ExpectRefused({kind == 0 ? "average of spatial size 0" : "max of spatial size 0",
                           [](PoolCall& c, CPUTensor&, CPUTensor& in) {
                               in.Shape()[SpatialAxis(c)] = 0;
                               in.UpdateStrides();
                           }},
                          call, in, out, PackingInfo(), true);
        }
    }
}

} // namespace pooling_edge_test
} // namespace test
} // namespace kova

// The reference script's split, pad, crop, tile and slice cases (NumPy's
// split, pad, tile and slicing, the box crop, and the ONNX node tests
// re-derived with NumPy) run through the algorithm of their layout family,
// over s8, fp16, fp32 and s64 data, and compared byte for byte. Outputs start
// filled with 0xAB so that an element the algorithm fails to write (a padding
// lane left unzeroed, say) shows up.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnCrop.h"
#include "DNN/Reference/URefCnnPad.h"
#include "DNN/Reference/URefCnnSlice.h"
#include "DNN/Reference/URefCnnSplit.h"
#include "DNN/Reference/URefCnnTile.h"

#include <gtest/gtest.h>

namespace kova {
namespace test {
namespace numpy_cases_test {

using uref::PadArray;

// Slot 0 holds a one-byte 0x55 sentinel that indices never names, so outputs sit at positions
// 1..n. A split that writes any tensor not picked through indices changes the sentinel, which is
// checked at the end.
template<int L>
void RunSplit(const MoveCase& c, const Arrays& a) {
    std::vector<CPUTensor> tensors{TensorOf<int8_t>({1}, {0x55})};
    std::vector<int> indices;
    for (size_t j = 0; j < a.out.size(); ++j) {
        // Taken before the push, so it is the new output's position.
        indices.push_back(static_cast<int>(tensors.size()));
        tensors.push_back(ExpectedLike(c, a.out[j], j));
    }
    uref::RefCnnSplit<L> split;
    uref::RefCnnSplitParams params;
    params.axis = c.Int("axis");
    ASSERT_TRUE(split.Create(params));
    // The input's blocking comes from entry 0 of cin; each output's comes from its cout entry
    // through ExpectedLike.
    const bool done = split.Execute(indices, tensors, TensorFromNpy(a.in[0], ChannelsAt(c, "cin", 0)));
    // Refused cases are still executed, so the refusal itself is under test.
    if (Refused(c)) {
        EXPECT_FALSE(done);
        return;
    }
    ASSERT_TRUE(done);
    for (size_t j = 0; j < a.out.size(); ++j) {
        SCOPED_TRACE("output " + std::to_string(j));
        ExpectBytes(tensors[indices[j]], a.out[j]);
    }
    EXPECT_EQ(BytesOf(tensors[0]), std::vector<uint8_t>{0x55});
}

PadArray PadsOf(const std::vector<long long>& v) {
    PadArray pads;
    // pb=0,1,2 gives pads {0, 1, 2}; "-" gives none.
    for (long long p : v) pads.PushBack(p);
    return pads;
}

template<int L>
void RunPad(const MoveCase& c, const Arrays& a) {
    uref::RefCnnPad<L> pad;
    uref::RefCnnPadParams params;
    params.boundaryMode = c.Int("mode");
    ASSERT_TRUE(pad.Create(params));
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    // A case carries both a float and an integer fill; ifill goes through stoll so 64-bit fills
    // keep their value.
    ASSERT_TRUE(pad.Execute(out, TensorFromNpy(a.in[0], ChannelsAt(c, "cin", 0)), PadsOf(c.Ints("pb")),
                            PadsOf(c.Ints("pe")), static_cast<float>(c.Real("ffill")), std::stoll(c.Get("ifill"))));
    ExpectBytes(out, a.out[0]);
    // For blocked layouts the output must also report the case's output channel count.
    if (L != 0) {
        EXPECT_EQ(out.Packing().channels, ChannelsAt(c, "cout", 0));
    }
}

template<int L>
void RunCrop(const MoveCase& c, const Arrays& a) {
    uref::RefCnnCrop<L> crop;
    uref::RefCnnCropParams params;
    // axis is optional in cases.txt and defaults to 0.
    params.axis = c.kv.count("axis") ? c.Int("axis") : 0;
    params.spatial = c.Int("spatial") != 0;
    for (long long v : c.Ints("offsets")) params.offsets.PushBack(static_cast<int>(v));
    ASSERT_TRUE(crop.Create(params));
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    const bool done = crop.Execute(out, TensorFromNpy(a.in[0], ChannelsAt(c, "cin", 0)));
    if (Refused(c)) {
        EXPECT_FALSE(done);
        // A refusing crop must leave every byte at the 0xAB fill.
        EXPECT_EQ(BytesOf(out), std::vector<uint8_t>(BytesOf(out).size(), 0xAB)) << "written before refusing";
        return;
    }
    ASSERT_TRUE(done);
    ExpectBytes(out, a.out[0]);
}

void RunTile(const MoveCase& c, const Arrays& a) {
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    ASSERT_TRUE(uref::RefCnnTile().Execute(out, TensorFromNpy(a.in[0])));
    ExpectBytes(out, a.out[0]);
}

void RunSlice(const MoveCase& c, const Arrays& a) {
    const std::vector<long long> starts = c.Ints("starts");
    const std::vector<long long> steps = c.Ints("steps");
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    ASSERT_TRUE(uref::RefCnnSlice<0>().Execute(out, TensorFromNpy(a.in[0]), starts.data(), steps.data()));
    ExpectBytes(out, a.out[0]);
}

class DataMovementNumPy : public ::testing::TestWithParam<MoveCase> {};

TEST_P(DataMovementNumPy, MatchesReference) {
    const MoveCase& c = GetParam();
    const Arrays a = LoadArrays(KOVA_TEST_DATA_DIR, c);
    // Stops on a missing or unreadable array before any run reads it.
    ASSERT_FALSE(HasFailure());
    const std::string op = c.Get("op");
    // A case with no layout, or one not listed for its op, runs the layout-0 algorithm.
    const int layout = c.kv.count("layout") ? c.Int("layout") : 0;
    if (op == "split") {
        if (layout == 7) return RunSplit<7>(c, a);
        if (layout == 8) return RunSplit<8>(c, a);
        return RunSplit<0>(c, a);
    }
    if (op == "pad") {
        if (layout == 7) return RunPad<7>(c, a);
        if (layout == 8) return RunPad<8>(c, a);
        return RunPad<0>(c, a);
    }
    if (op == "crop") {
        if (layout == 1) return RunCrop<1>(c, a);
        if (layout == 2) return RunCrop<2>(c, a);
        if (layout == 7) return RunCrop<7>(c, a);
        return RunCrop<0>(c, a);
    }
    if (op == "tile") return RunTile(c, a);
    if (op == "slice") return RunSlice(c, a);
    FAIL() << "unknown op " << op;
}

// Cases are read when the suite is instantiated, and each test is named after its case, so names
// must be unique valid test names.
INSTANTIATE_TEST_SUITE_P(Cases, DataMovementNumPy,
                         ::testing::ValuesIn(LoadMoveCases(KOVA_TEST_DATA_DIR,
                                                           {"split", "pad", "crop", "tile", "slice"})),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.Name(); });

} // namespace numpy_cases_test
} // namespace test
} // namespace kova

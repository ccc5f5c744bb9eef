// The reference script's expand, range, gather, gather-elements, scatter,
// permute, channel-shuffle and depth/space cases (NumPy's broadcast_to,
// arange, take, take_along_axis and transpose, ONNX's ScatterND loop,
// reshape-transpose-reshape for the shuffle and the depth/space moves, and
// the ONNX node tests re-derived with NumPy) run through the algorithms over
// s8, fp16, fp32 and s64 data (s32 too for scatter). Moves compare byte for byte; the float range within an
// ulp, since NumPy rounds start + i·delta from double and the algorithm uses
// a single-precision fused multiply-add. Outputs start filled with 0xAB so
// that an element left unwritten shows up.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnDepthToSpace.h"
#include "DNN/Reference/URefCnnExpand.h"
#include "DNN/Reference/URefCnnGather.h"
#include "DNN/Reference/URefCnnGatherElts.h"
#include "DNN/Reference/URefCnnPermute.h"
#include "DNN/Reference/URefCnnRange.h"
#include "DNN/Reference/URefCnnScatterND.h"
#include "DNN/Reference/URefCnnShuffleCh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace kova {
namespace test {
namespace rearrange_numpy_test {

constexpr const char* kDataDir = KOVA_TEST_DATA_DIR "/rearrange";

void RunExpand(const Arrays& a) {
    CPUTensor out = ExpectedLike({}, a.out[0], 0);
    ASSERT_TRUE(uref::RefCnnExpand().Execute(out, TensorFromNpy(a.in[0])));
    ExpectBytes(out, a.out[0]);
}

void RunRange(const Arrays& a) {
    CPUTensor out = ExpectedLike({}, a.out[0], 0);
    ASSERT_TRUE(
        uref::RefCnnRange().Execute(out, TensorFromNpy(a.in[0]), TensorFromNpy(a.in[1]), TensorFromNpy(a.in[2])));
    if (out.DataKind() != StorageDataKindFloat32) return ExpectBytes(out, a.out[0]);
    const std::vector<float> got = ValuesOf<float>(out);
    const std::vector<float> want = a.out[0].As<float>();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1.2e-7f * std::max(1.0f, std::fabs(want[i]))) << "element " << i;
    }
}

template<typename Algo>
void RunGather(const MoveCase& c, const Arrays& a) {
    Algo algo;
    typename Algo::Params params;
    params.axis = c.Int("axis");
    ASSERT_TRUE(algo.Create(params));
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    ASSERT_TRUE(algo.Execute(out, TensorFromNpy(a.in[0]), TensorFromNpy(a.in[1])));
    ExpectBytes(out, a.out[0]);
}

void RunScatter(const MoveCase& c, const Arrays& a) {
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    const bool done = uref::RefCnnScatterND(c.Int("reduction"))
                          .Execute(out, TensorFromNpy(a.in[0]), TensorFromNpy(a.in[1]), TensorFromNpy(a.in[2]));
    EXPECT_EQ(done, c.Get("expect") != "copied");
    ExpectBytes(out, a.out[0]);
}

void RunPermute(const MoveCase& c, const Arrays& a) {
    uref::RefCnnPermute permute;
    for (long long o : c.Ints("orders")) permute.orders.PushBack(static_cast<int>(o));
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    ASSERT_TRUE(permute.Execute(out, TensorFromNpy(a.in[0])));
    ExpectBytes(out, a.out[0]);
}

// Refused cases (8-byte elements where the family moves 1, 2 or 4 bytes)
// must leave the output as it was.
void ExpectDoneOrUntouched(bool done, const MoveCase& c, const CPUTensor& out, const NpyArray& expected) {
    if (Refused(c)) {
        EXPECT_FALSE(done);
        EXPECT_EQ(BytesOf(out), std::vector<uint8_t>(BytesOf(out).size(), 0xAB));
        return;
    }
    ASSERT_TRUE(done);
    ExpectBytes(out, expected);
}

template<int L>
void RunShuffle(const MoveCase& c, const Arrays& a) {
    uref::RefCnnShuffleChannel<L> shuffle;
    uref::RefCnnShuffleChannelParams params;
    params.groups = c.Int("groups");
    ASSERT_TRUE(shuffle.Create(params));
    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    const bool done = shuffle.Execute(out, TensorFromNpy(a.in[0], ChannelsAt(c, "cin", 0)), storage);
    ExpectDoneOrUntouched(done, c, out, a.out[0]);
    if (L == 7) {
        EXPECT_EQ(storage.GetPooledCount(), Refused(c) ? 0u : 1u) << "scratch handed back";
    }
}

template<typename Algo>
void RunDepthSpace(const MoveCase& c, const Arrays& a) {
    Algo algo;
    typename Algo::Params params;
    params.blockSize = c.Int("bs");
    if constexpr (std::is_same_v<typename Algo::Params, uref::RefCnnDepthToSpaceParams>) {
        params.depthToSpaceKind = c.Int("mode");
    }
    ASSERT_TRUE(algo.Create(params));
    CPUTensor out = ExpectedLike(c, a.out[0], 0);
    ExpectDoneOrUntouched(algo.Execute(out, TensorFromNpy(a.in[0])), c, out, a.out[0]);
}

class RearrangeNumPy : public ::testing::TestWithParam<MoveCase> {};

TEST_P(RearrangeNumPy, MatchesReference) {
    const MoveCase& c = GetParam();
    const Arrays a = LoadArrays(kDataDir, c);
    ASSERT_FALSE(HasFailure());
    const std::string op = c.Get("op");
    if (op == "expand") return RunExpand(a);
    if (op == "range") return RunRange(a);
    if (op == "gather") return RunGather<uref::RefCnnGather<0>>(c, a);
    if (op == "gather_elements") return RunGather<uref::RefCnnGatherElements<0>>(c, a);
    if (op == "scatter_nd") return RunScatter(c, a);
    if (op == "permute") return RunPermute(c, a);
    const int layout = c.Int("layout");
    if (op == "shuffle") {
        if (layout == 1) return RunShuffle<1>(c, a);
        if (layout == 2) return RunShuffle<2>(c, a);
        return RunShuffle<7>(c, a);
    }
    if (op == "depth_to_space") {
        if (layout == 1) return RunDepthSpace<uref::RefCnnDepthToSpace<1>>(c, a);
        return RunDepthSpace<uref::RefCnnDepthToSpace<2>>(c, a);
    }
    if (op == "space_to_depth") {
        if (layout == 1) return RunDepthSpace<uref::RefCnnSpaceToDepth<1>>(c, a);
        return RunDepthSpace<uref::RefCnnSpaceToDepth<2>>(c, a);
    }
    FAIL() << "unknown op " << op;
}

INSTANTIATE_TEST_SUITE_P(Cases, RearrangeNumPy,
                         ::testing::ValuesIn(LoadMoveCases(kDataDir, {"expand", "range", "gather", "gather_elements",
                                                                      "scatter_nd", "permute", "shuffle",
                                                                      "depth_to_space", "space_to_depth"})),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.Name(); });

} // namespace rearrange_numpy_test
} // namespace test
} // namespace kova

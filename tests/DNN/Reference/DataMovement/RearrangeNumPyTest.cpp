// The reference script's expand, range, gather and gather-elements cases
// (NumPy's broadcast_to, arange, take and take_along_axis, and the ONNX node
// tests re-derived with NumPy) run through the algorithms over s8, fp16,
// fp32 and s64 data. Moves compare byte for byte; the float range within an
// ulp, since NumPy rounds start + i·delta from double and the algorithm uses
// a single-precision fused multiply-add. Outputs start filled with 0xAB so
// that an element left unwritten shows up.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnExpand.h"
#include "DNN/Reference/URefCnnGather.h"
#include "DNN/Reference/URefCnnGatherElts.h"
#include "DNN/Reference/URefCnnRange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kova {
namespace test {
namespace {

constexpr const char* kDataDir = KOVA_TEST_DATA_DIR "/rearrange";

void RunExpand(const Arrays& a) {
  CPUTensor out = ExpectedLike({}, a.out[0], 0);
  ASSERT_TRUE(uref::RefCnnExpand().Execute(out, TensorFromNpy(a.in[0])));
  ExpectBytes(out, a.out[0]);
}

void RunRange(const Arrays& a) {
  CPUTensor out = ExpectedLike({}, a.out[0], 0);
  ASSERT_TRUE(uref::RefCnnRange().Execute(out, TensorFromNpy(a.in[0]), TensorFromNpy(a.in[1]),
                                          TensorFromNpy(a.in[2])));
  if (out.DataKind() != StorageDataKindFloat32) return ExpectBytes(out, a.out[0]);
  const std::vector<float> got = ValuesOf<float>(out);
  const std::vector<float> want = a.out[0].As<float>();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1.2e-7f * std::max(1.0f, std::fabs(want[i]))) << "element " << i;
  }
}

template <typename Algo>
void RunGather(const MoveCase& c, const Arrays& a) {
  Algo algo;
  typename Algo::Params params;
  params.axis = c.Int("axis");
  ASSERT_TRUE(algo.Create(params));
  CPUTensor out = ExpectedLike(c, a.out[0], 0);
  ASSERT_TRUE(algo.Execute(out, TensorFromNpy(a.in[0]), TensorFromNpy(a.in[1])));
  ExpectBytes(out, a.out[0]);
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
  FAIL() << "unknown op " << op;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RearrangeNumPy,
    ::testing::ValuesIn(LoadMoveCases(kDataDir, {"expand", "range", "gather", "gather_elements"})),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.Name(); });

} // namespace
} // namespace test
} // namespace kova

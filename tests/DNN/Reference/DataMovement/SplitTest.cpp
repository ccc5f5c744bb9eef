// Split: the channel-blocked lane re-packing on literal values, channel
// counts that do not add up, and outputs that would read past the input.

#include "DataMovementTestUtil.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnSplit.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace kova {
namespace test {
namespace split_test {

template<int L>
bool Split(int axis, std::vector<CPUTensor>& outputs, const CPUTensor& in) {
    std::vector<int> indices(outputs.size());
    std::iota(indices.begin(), indices.end(), 0);
    uref::RefCnnSplit<L> split;
    uref::RefCnnSplitParams params;
    params.axis = axis;
    split.Create(params);
    return split.Execute(indices, outputs, in);
}

TEST(DataMoveSplit, ParamsFromTheOperatorRecord) {
    dnn::DnnOpSplitParams split{};
    split.axis = 2;
    split.splitPoints = {1, 2};
    EXPECT_EQ(uref::RefCnnSplitParams(split).axis, 2);
}

// NCScB input of 5 channels (block 4) split into 3 and 2: each output's
// block holds its channels with zeros in the remaining lanes.
TEST(DataMoveSplit, BlockedChannelFirstRepacksLanes) {
    const CPUTensor in = TensorOf<float>({1, 2, 1, 4}, {0, 1, 2, 3, 4, 0, 0, 0}, 5);
    std::vector<CPUTensor> outs{BlankF({1, 1, 1, 4}, 3), BlankF({1, 1, 1, 4}, 2)};
    ASSERT_TRUE(Split<7>(1, outs, in));
    EXPECT_EQ(ValuesOf<float>(outs[0]), (std::vector<float>{0, 1, 2, 0}));
    EXPECT_EQ(ValuesOf<float>(outs[1]), (std::vector<float>{3, 4, 0, 0}));
}

// Outputs that hold fewer channels than the input are all written, and the
// result says the channels did not add up.
TEST(DataMoveSplit, BlockedChannelsThatDoNotAddUpReportFalse) {
    const CPUTensor in = TensorOf<float>({1, 1, 2, 4}, {0, 1, 2, 3, 4, 5, 0, 0}, 6);
    std::vector<CPUTensor> outs{BlankF({1, 1, 1, 4}, 3)};
    EXPECT_FALSE(Split<8>(-1, outs, in));
    EXPECT_EQ(ValuesOf<float>(outs[0]), (std::vector<float>{0, 1, 2, 0}));

    const CPUTensor blocked = TensorOf<float>({1, 2, 1, 4}, {0, 1, 2, 3, 4, 0, 0, 0}, 5);
    std::vector<CPUTensor> none;
    EXPECT_FALSE(Split<7>(1, none, blocked)) << "an empty list covers 0 channels only";
}

// Outputs that would take more than the input holds are refused before
// their copy (they would read past the input).
TEST(DataMoveSplit, OutputsBeyondTheInputAreRefusedBeforeTheirCopy) {
    const CPUTensor in = TensorOf<float>({2, 3}, IotaF(6, 0));
    std::vector<CPUTensor> outs{BlankF({2, 2}), BlankF({2, 2})};
    EXPECT_FALSE(Split<0>(1, outs, in));
    EXPECT_EQ(ValuesOf<float>(outs[0]), (std::vector<float>{0, 1, 3, 4})) << "earlier outputs stay";
    EXPECT_EQ(ValuesOf<float>(outs[1]), std::vector<float>(4, kBlankF));

    std::vector<CPUTensor> other{BlankF({3, 1})};
    EXPECT_FALSE(Split<0>(1, other, in)) << "another extent off the axis";

    const CPUTensor blocked = TensorOf<float>({1, 1, 1, 4}, {0, 1, 2, 0}, 3);
    for (int layout : {7, 8}) {
        std::vector<CPUTensor> lanes{BlankF({1, 1, 1, 4}, 2), BlankF({1, 1, 1, 4}, 2)};
        EXPECT_FALSE(layout == 7 ? Split<7>(1, lanes, blocked) : Split<8>(-1, lanes, blocked));
        EXPECT_EQ(ValuesOf<float>(lanes[1]), std::vector<float>(4, kBlankF)) << layout;
    }
}

TEST(DataMoveSplit, AxesOutsideTheRankAreRefused) {
    const CPUTensor in = TensorOf<int64_t>({1, 2, 1, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<CPUTensor> outs{TensorOf<int64_t>({1, 2, 1, 4}, std::vector<int64_t>(8, 0))};
    for (int axis : {-5, 4, INT32_MIN}) {
        EXPECT_FALSE(Split<0>(axis, outs, in)) << axis;
        EXPECT_FALSE(Split<7>(axis, outs, in)) << axis;
        EXPECT_FALSE(Split<8>(axis, outs, in)) << axis;
    }
    ASSERT_TRUE(Split<0>(-4, outs, in));
    EXPECT_EQ(ValuesOf<int64_t>(outs[0]), ValuesOf<int64_t>(in));
}

} // namespace split_test
} // namespace test
} // namespace kova

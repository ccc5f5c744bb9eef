// Concat: the reference script's cases (np.concatenate and the ONNX Concat
// node tests, plain and channel-blocked, s8/fp16/fp32/s64) with 1 and 3
// threads; the channel-blocked lane re-packing on literal values, refusals
// that must come before any write (inputs that do not tile the output, axes
// out of range), skipped inputs, thread counts and the scratch pool.

#include "DataMovementTestUtil.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnConcat.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvStorageManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace kova {
namespace test {
namespace concat_test {

// Process-wide thread cap raised for the test, so that "several threads"
// really means several.
struct MaxThreads {
    explicit MaxThreads(int n) : saved(KvParallel::GetMaxParallelThreadCount()) {
        KvParallel::SetMaxParallelThreadCount(n);
    }
    ~MaxThreads() { KvParallel::SetMaxParallelThreadCount(saved); }
    int saved;
};

template<int L>
void RunConcat(const MoveCase& c, const Arrays& a) {
    // The index list selects from the tensor list: put the inputs there in
    // reverse order behind a decoy, and name them by index.
    std::vector<CPUTensor> tensors{TensorOf<int8_t>({1}, {0x55})};
    std::vector<int> indices(a.in.size());
    for (size_t i = a.in.size(); i-- > 0;) {
        indices[i] = static_cast<int>(tensors.size());
        tensors.push_back(TensorFromNpy(a.in[i], ChannelsAt(c, "cin", i)));
    }
    uref::RefCnnConcat<L> concat;
    uref::RefCnnConcatParams params;
    params.axis = c.Int("axis");
    ASSERT_TRUE(concat.Create(params));
    MaxThreads threads(4);
    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    for (uint32_t numThreads : {1u, 3u}) {
        CPUTensor out = ExpectedLike(c, a.out[0], 0);
        ASSERT_TRUE(concat.Execute(out, indices, tensors, numThreads, storage)) << numThreads << " threads";
        ExpectBytes(out, a.out[0]);
    }
}

class ConcatNumPy : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ConcatNumPy, MatchesReference) {
    const MoveCase& c = GetParam();
    const Arrays a = LoadArrays(KOVA_TEST_DATA_DIR, c);
    ASSERT_FALSE(HasFailure());
    const int layout = c.Int("layout");
    if (layout == 7) return RunConcat<7>(c, a);
    if (layout == 8) return RunConcat<8>(c, a);
    RunConcat<0>(c, a);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcatNumPy, ::testing::ValuesIn(LoadMoveCases(KOVA_TEST_DATA_DIR, {"concat"})),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.Name(); });

template<int L>
bool Concat(int axis, CPUTensor& out, const std::vector<CPUTensor>& inputs, uint32_t threads = 1) {
    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    std::vector<int> indices(inputs.size());
    std::iota(indices.begin(), indices.end(), 0);
    uref::RefCnnConcat<L> concat;
    uref::RefCnnConcatParams params;
    params.axis = axis;
    concat.Create(params);
    return concat.Execute(out, indices, inputs, threads, storage);
}

TEST(DataMoveConcat, ParamsFromTheOperatorRecords) {
    dnn::DnnOpConcatParams concat{};
    concat.axis = -3;
    EXPECT_EQ(uref::RefCnnConcatParams(concat).axis, -3);
    EXPECT_EQ(uref::RefCnnConcat<7>().GetParams().axis, 0);
}

// NCScB [1, 1, 2, 4] holding channels 0..2 (A: 10, 11, 12 at position 0;
// 20, 21, 22 at position 1) and [1, 1, 2, 4] holding channels 0..1
// (B: 30, 31; 40, 41), concatenated with block 4: the first output block
// holds A's three channels and B's channel 0, the second B's channel 1 and
// zeros in lanes 1..3.
TEST(DataMoveConcat, BlockedChannelFirstRepacksLanes) {
    const CPUTensor a = TensorOf<float>({1, 1, 2, 4}, {10, 11, 12, 0, 20, 21, 22, 0}, 3);
    const CPUTensor b = TensorOf<float>({1, 1, 2, 4}, {30, 31, 0, 0, 40, 41, 0, 0}, 2);
    CPUTensor out = BlankF({1, 2, 2, 4}, 5);
    ASSERT_TRUE(Concat<7>(1, out, {a, b}));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{10, 11, 12, 30, 20, 21, 22, 40, 31, 0, 0, 0, 41, 0, 0, 0}));
}

TEST(DataMoveConcat, BlockedChannelLastRepacksLanes) {
    // NSCcB [1, 2, 1, 4]: pixel 0 then pixel 1.
    const CPUTensor a = TensorOf<float>({1, 2, 1, 4}, {10, 11, 12, 0, 20, 21, 22, 0}, 3);
    const CPUTensor b = TensorOf<float>({1, 2, 1, 4}, {30, 31, 0, 0, 40, 41, 0, 0}, 2);
    CPUTensor out = BlankF({1, 2, 2, 4}, 5);
    ASSERT_TRUE(Concat<8>(-1, out, {a, b}));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{10, 11, 12, 30, 31, 0, 0, 0, 20, 21, 22, 40, 41, 0, 0, 0}));
}

// The channel counts must add up before anything is written: 5 channels into
// an output of 6 would leave lanes of every pixel stale, and more channels
// than the output holds would run into the next pixel or past the buffer.
TEST(DataMoveConcat, BlockedChannelCountsThatDoNotAddUpAreRefusedUntouched) {
    const CPUTensor a = TensorOf<float>({1, 1, 1, 4}, {1, 2, 3, 0}, 3);
    const CPUTensor b = TensorOf<float>({1, 1, 1, 4}, {4, 5, 0, 0}, 2);
    for (int outChannels : {6, 4}) {
        CPUTensor out = BlankF({1, 1, 2, 4}, outChannels);
        EXPECT_FALSE(Concat<8>(-1, out, {a, b})) << outChannels;
        EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(8, kBlankF)) << outChannels;
    }
    CPUTensor small = BlankF({1, 1, 1, 4}, 3);
    EXPECT_FALSE(Concat<8>(-1, small, {a, b}));
    const CPUTensor c = TensorOf<float>({1, 1, 1, 1, 4}, {1, 2, 3, 0}, 3);
    const CPUTensor d = TensorOf<float>({1, 1, 1, 1, 4}, {4, 5, 0, 0}, 2);
    CPUTensor first = BlankF({1, 1, 1, 1, 4}, 4);
    EXPECT_FALSE(Concat<7>(1, first, {c, d}));
    EXPECT_EQ(ValuesOf<float>(first), std::vector<float>(4, kBlankF));
}

// Inputs must match the output on every other axis and fill the joined axis
// exactly; otherwise the copy would read or write outside the tensors.
TEST(DataMoveConcat, InputsThatDoNotTileTheOutputAreRefusedUntouched) {
    const CPUTensor a = TensorOf<float>({2, 3}, IotaF(6, 0));
    const CPUTensor wide = TensorOf<float>({2, 4}, IotaF(8, 0));
    const CPUTensor tall = TensorOf<float>({3, 3}, IotaF(9, 0));
    const CPUTensor ranked = TensorOf<float>({2, 3, 1}, IotaF(6, 0));
    struct Case {
        const char* what;
        std::vector<int> outShape;
        std::vector<CPUTensor> inputs;
    };
    const std::vector<Case> cases = {
        {"more along the axis than the output holds", {2, 5}, {a, wide}},
        {"less along the axis than the output holds", {2, 8}, {a, wide}},
        {"another extent off the axis", {2, 6}, {a, tall}},
        {"another rank", {2, 6}, {a, ranked}},
    };
    for (const Case& c : cases) {
        CPUTensor out = BlankF(c.outShape);
        EXPECT_FALSE(Concat<0>(1, out, c.inputs)) << c.what;
        EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(out.ElementCount(), kBlankF)) << c.what;
    }
}

// Axes count from the end down to -rank; anything further out is refused
// with false, never an abort.
TEST(DataMoveConcat, AxesOutsideTheRankAreRefused) {
    const CPUTensor a = TensorOf<int8_t>({1, 2, 1, 2}, {1, 2, 3, 4});
    CPUTensor out = TensorOf<int8_t>({1, 2, 1, 4}, std::vector<int8_t>(8, 0));
    ASSERT_TRUE(Concat<0>(-1, out, {a, a}));
    EXPECT_EQ(ValuesOf<int8_t>(out), (std::vector<int8_t>{1, 2, 1, 2, 3, 4, 3, 4}));
    CPUTensor first = TensorOf<int8_t>({2, 2, 1, 2}, std::vector<int8_t>(8, 0));
    ASSERT_TRUE(Concat<0>(-4, first, {a, a}));
    EXPECT_EQ(ValuesOf<int8_t>(first), (std::vector<int8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
    for (int axis : {-5, -9, 4, 7, INT32_MIN}) {
        EXPECT_FALSE(Concat<0>(axis, out, {a, a})) << axis;
        EXPECT_FALSE(Concat<7>(axis, out, {a, a})) << axis;
        EXPECT_FALSE(Concat<8>(axis, out, {a, a})) << axis;
    }
    // The blocked forms count logical axes: rank 4 blocked is rank 3 logical.
    EXPECT_FALSE(Concat<7>(3, out, {a, a}));
    EXPECT_FALSE(Concat<8>(-4, out, {a, a}));
}

TEST(DataMoveConcat, RefusesWhatItCannotMove) {
    const CPUTensor a = TensorOf<float>({2, 2}, IotaF(4, 0));
    const CPUTensor s32 = TensorOf<int32_t>({2, 2}, {1, 2, 3, 4});
    CPUTensor out = BlankF({2, 4});
    EXPECT_FALSE(Concat<0>(1, out, {a, s32})) << "another data kind";
    EXPECT_FALSE(Concat<0>(1, out, {})) << "no inputs";
    CPUTensor scalar = TensorOf<float>({}, {1});
    EXPECT_FALSE(Concat<0>(0, scalar, {scalar})) << "rank 0 has no axis";
    CPUTensor anyKind = BlankF({2, 4});
    anyKind.SetDataKind(StorageDataKindAny);
    EXPECT_FALSE(Concat<0>(1, anyKind, {a, a})) << "no element size";

    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    uref::RefCnnConcat<0> concat;
    const std::vector<CPUTensor> inputs{a, a};
    EXPECT_FALSE(concat.Execute(out, {0, 2}, inputs, 1, storage)) << "index past the list";
    EXPECT_FALSE(concat.Execute(out, {-1, 0}, inputs, 1, storage)) << "negative index";
    EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(8, kBlankF));
}

// Inputs without storage contribute nothing; the ones after them move up.
TEST(DataMoveConcat, SkipsInputsWithoutStorage) {
    const CPUTensor a = TensorOf<float>({2, 1}, {1, 2});
    const CPUTensor empty = BlankF({2, 0});
    const CPUTensor b = TensorOf<float>({2, 2}, {3, 4, 5, 6});
    ASSERT_FALSE(empty.IsCreated());
    CPUTensor out = BlankF({2, 3});
    ASSERT_TRUE(Concat<0>(1, out, {empty, a, empty, b}));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{1, 3, 4, 2, 5, 6}));
}

// Many rows and inputs, so that the parallel items really interleave; the
// bytes must not depend on the thread count (0 counts as 1).
TEST(DataMoveConcat, SameBytesForAnyThreadCount) {
    const int saved = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    std::vector<CPUTensor> inputs;
    int total = 0;
    for (int k = 1; k <= 5; ++k) {
        inputs.push_back(TensorOf<float>({64, k, 3}, IotaF(64 * k * 3, 1000.0f * k)));
        total += k;
    }
    std::vector<std::vector<float>> results;
    for (uint32_t threads : {0u, 1u, 2u, 4u, 7u}) {
        CPUTensor out = BlankF({64, total, 3});
        ASSERT_TRUE(Concat<0>(1, out, inputs, threads)) << threads;
        results.push_back(ValuesOf<float>(out));
    }
    KvParallel::SetMaxParallelThreadCount(saved);
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]);
    EXPECT_EQ(results[0][0], 1000.0f);
    EXPECT_EQ(results[0][3], 2000.0f);
}

// Runs long enough to be split: a few inputs of whole feature maps, whose
// copies are cut into pieces so that every thread gets some, on one and two
// images. Every value lands where a plain loop puts it.
TEST(DataMoveConcat, LongRunsSpreadOverTheThreadsInPieces) {
    MaxThreads raised(4);
    for (int images : {1, 2}) {
        SCOPED_TRACE(testing::Message() << images << " images");
        const int plane = 160 * 160, channels[] = {3, 5, 1};
        std::vector<CPUTensor> inputs;
        int total = 0;
        for (int k = 0; k < 3; ++k) {
            inputs.push_back(TensorOf<float>({images, channels[k], 160, 160},
                                             IotaF(size_t(images) * channels[k] * plane, 1e6f * float(k + 1))));
            total += channels[k];
        }
        std::vector<float> want;
        for (int n = 0; n < images; ++n) {
            for (int k = 0; k < 3; ++k) {
                for (int i = 0; i < channels[k] * plane; ++i)
                    want.push_back(1e6f * float(k + 1) + float(n * channels[k] * plane + i));
            }
        }
        for (uint32_t threads : {1u, 2u, 4u}) {
            CPUTensor out = BlankF({images, total, 160, 160});
            ASSERT_TRUE(Concat<0>(1, out, inputs, threads)) << threads;
            EXPECT_EQ(ValuesOf<float>(out), want) << threads << " threads";
        }
    }
}

// The two scratch buffers come from the workspace pool and go back to it, so
// repeated runs allocate nothing new.
TEST(DataMoveConcat, ScratchGoesBackToThePool) {
    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    const std::vector<CPUTensor> inputs{TensorOf<float>({2, 2}, IotaF(4, 0)), TensorOf<float>({2, 1}, IotaF(2, 9))};
    uref::RefCnnConcat<0> concat;
    uref::RefCnnConcatParams params;
    params.axis = 1;
    concat.Create(params);
    CPUTensor out = BlankF({2, 3});
    ASSERT_TRUE(concat.Execute(out, {0, 1}, inputs, 1, storage));
    const size_t allocations = storage.GetAllocationCount();
    EXPECT_GE(storage.GetPooledCount(), 1u);
    for (int run = 0; run < 3; ++run) ASSERT_TRUE(concat.Execute(out, {0, 1}, inputs, 2, storage));
    EXPECT_EQ(storage.GetAllocationCount(), allocations);
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{0, 1, 9, 2, 3, 10}));

    // A pool that can give nothing (no device, empty) makes the copy refuse.
    StorageManager<DeviceKindCPU> barren;
    CPUTensor untouched = BlankF({2, 3});
    EXPECT_FALSE(concat.Execute(untouched, {0, 1}, inputs, 1, barren));
    EXPECT_EQ(ValuesOf<float>(untouched), std::vector<float>(6, kBlankF));
}

} // namespace concat_test
} // namespace test
} // namespace kova

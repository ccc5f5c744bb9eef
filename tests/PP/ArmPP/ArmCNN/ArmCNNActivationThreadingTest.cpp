// How the plain fp32 activation refolds a view and splits it among threads,
// seen through the implementation's block observer: threads are kept only for
// views of more than 9,000 elements at creation, contiguous views become
// 2 x threads rows (or one) taken a row at a time, other views go in blocks
// of four rows, and a parallel worker claims outerSize / (8 x threads) blocks
// at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Activation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace arm_cnn_activation_threading_test {

struct Block {
    int innerSize, rowStride, rowBegin, rowEnd, thread;
    bool operator==(const Block& o) const {
        return innerSize == o.innerSize && rowStride == o.rowStride && rowBegin == o.rowBegin && rowEnd == o.rowEnd;
    }
};

std::mutex gMutex;
std::vector<Block> gBlocks;

void Record(int innerSize, int rowStride, int rowBegin, int rowEnd) {
    std::lock_guard<std::mutex> lock(gMutex);
    gBlocks.push_back({innerSize, rowStride, rowBegin, rowEnd, *KvParallel::impl::ParallelThreadID()});
}

class ArmCNNActivationThreading : public testing::Test {
protected:
    void SetUp() override {
        KvParallel::SetMaxParallelThreadCount(2);
        gBlocks.clear();
        uarm::fp32::gActivationBlockObserver = &Record;
    }
    void TearDown() override { uarm::fp32::gActivationBlockObserver = nullptr; }

    // Creates for `typical` elements (one row) on `threads`, runs the view,
    // and returns the blocks in row order.
    std::vector<Block> Run(int kind, int typical, int threads, int rows, int inner, int stride, int slopes = 0) {
        test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
        std::vector<float> weights(size_t(std::max(slopes, 1)), 0.25f);
        uarm::ArmCNNActivation<float, 0> activation;
        EXPECT_TRUE(activation.Create(contexts.creation, 1, typical, kind, 0.f, 6.f, slopes, weights.data(), 1));
        std::vector<float> data(size_t(rows) * size_t(stride), 1.f);
        gBlocks.clear();
        EXPECT_TRUE(activation.Execute(contexts.execution, rows, inner, stride, data.data(), data.data()));
        std::vector<Block> blocks = gBlocks;
        std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.rowBegin < b.rowBegin; });
        return blocks;
    }
};

TEST_F(ArmCNNActivationThreading, ThreadsOnlyAbove9000Elements) {
    // Created for 9,000 elements: one thread, the contiguous view one row.
    EXPECT_EQ(Run(10, 9000, 2, 4, 2000, 2000), std::vector<Block>({{8000, 8000, 0, 1, 0}}));
    // For 9,001 the two threads stay: 2 x 2 rows, a block each (in one block
    // of four rows, one worker took them all and the other found no work).
    EXPECT_EQ(Run(10, 9001, 2, 4, 2000, 2000),
              std::vector<Block>(
                  {{2000, 2000, 0, 1, 0}, {2000, 2000, 1, 2, 0}, {2000, 2000, 2, 3, 0}, {2000, 2000, 3, 4, 0}}));
}

TEST_F(ArmCNNActivationThreading, ContiguousViewsAreRefolded) {
    // 4,000 x 8 on two threads: 4 rows of 8,000, a block each.
    EXPECT_EQ(Run(11, 32000, 2, 4000, 8, 8),
              std::vector<Block>(
                  {{8000, 8000, 0, 1, 0}, {8000, 8000, 1, 2, 0}, {8000, 8000, 2, 3, 0}, {8000, 8000, 3, 4, 0}}));
    // On four threads: 8 rows of 4,000, a block each (in blocks of four rows,
    // two blocks for four threads).
    const std::vector<Block> four = Run(11, 32000, 4, 4000, 8, 8);
    ASSERT_EQ(four.size(), 8u);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(four[size_t(r)], (Block{4000, 4000, r, r + 1, 0})) << "row " << r;
    // 8 elements on a primitive created for a large view: 4 rows of 2.
    EXPECT_EQ(Run(11, 32000, 2, 2, 4, 4),
              std::vector<Block>({{2, 2, 0, 1, 0}, {2, 2, 1, 2, 0}, {2, 2, 2, 3, 0}, {2, 2, 3, 4, 0}}));
    // A total not divisible by 2 x threads stays one row.
    EXPECT_EQ(Run(11, 32000, 2, 3, 3, 3), std::vector<Block>({{9, 9, 0, 1, 0}}));
    // One thread: a contiguous 3 x 5 view is one row of 15 (12 vector, 3 scalar).
    EXPECT_EQ(Run(11, 15, 1, 3, 5, 5), std::vector<Block>({{15, 15, 0, 1, 0}}));
    // A strided view keeps its rows.
    EXPECT_EQ(Run(11, 6, 1, 2, 3, 4), std::vector<Block>({{3, 4, 0, 2, 0}}));
    // An empty contiguous view calls no macro kernel.
    EXPECT_TRUE(Run(11, 6, 1, 0, 3, 3).empty());
}

TEST_F(ArmCNNActivationThreading, PReLUIsNeverRefolded) {
    EXPECT_EQ(Run(9, 8, 1, 6, 8, 8, 8), std::vector<Block>({{8, 8, 0, 4, 0}, {8, 8, 4, 6, 0}}));
    EXPECT_EQ(Run(9, 9001, 2, 4, 9001, 9001, 1), std::vector<Block>({{9001, 9001, 0, 4, 0}}));
}

// 1,000 strided rows on two threads: 250 blocks of four rows, claimed 62 at a
// time (grain 1,000 / 16), so each claim of 248 rows runs on one worker.
TEST_F(ArmCNNActivationThreading, StridedRowsAreClaimedInGrains) {
    const std::vector<Block> blocks = Run(11, 20000, 2, 1000, 9, 12);
    ASSERT_EQ(blocks.size(), 250u);
    for (size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].rowBegin, int(b) * 4);
        EXPECT_EQ(blocks[b].rowEnd, std::min(int(b) * 4 + 4, 1000));
        EXPECT_EQ(blocks[b].thread, blocks[b / 62 * 62].thread) << "block " << b << " left its claim";
        EXPECT_GE(blocks[b].thread, 0);
        EXPECT_LT(blocks[b].thread, 2);
    }
}

} // namespace arm_cnn_activation_threading_test
} // namespace kova

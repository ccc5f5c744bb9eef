// Concat against a naive row copy: interleave paths equal the generic path,
// empty inputs are never read, many inputs, threads and chunking.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_cnn_concat_test {

struct ConcatCase {
    std::vector<int> extents;
    int outer, inner, elemBytes;
};

// Output row r: for each input, extent x inner x elemBytes bytes of its row r.
std::vector<uint8_t> NaiveConcat(const ConcatCase& t, const std::vector<std::vector<uint8_t>>& inputs) {
    std::vector<uint8_t> out;
    for (int r = 0; r < t.outer; ++r)
        for (size_t i = 0; i < inputs.size(); ++i) {
            const size_t slice = static_cast<size_t>(t.extents[i]) * t.inner * t.elemBytes;
            out.insert(out.end(), inputs[i].begin() + r * slice, inputs[i].begin() + (r + 1) * slice);
        }
    return out;
}

// Runs one case; inputs with an empty slice are passed as null.
void CheckConcat(const ConcatCase& t, int threads) {
    uarm::ExecutionContext ctx;
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(std::max(threads, 1));
    std::mt19937 rng(static_cast<uint32_t>(t.outer * 7 + t.inner + t.extents.size()));
    std::vector<std::vector<uint8_t>> inputs(t.extents.size());
    std::vector<const void*> pointers(t.extents.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].resize(static_cast<size_t>(std::max(t.outer, 0)) * t.extents[i] * t.inner * t.elemBytes);
        for (auto& v : inputs[i]) v = static_cast<uint8_t>(rng());
        pointers[i] = inputs[i].empty() ? nullptr : inputs[i].data();
    }
    const auto want = NaiveConcat(t, inputs);
    test::GuardedBuffer<uint8_t> out(want.size(), 0x5A);
    EXPECT_TRUE(uarm::ArmCNNConcat(ctx, static_cast<int>(t.extents.size()), t.extents.data(), t.outer, t.inner,
                                   pointers.data(), out.data(), t.elemBytes, threads));
    ASSERT_TRUE(out.GuardsIntact("output")) << t.extents.size() << " inputs, outer " << t.outer;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << t.extents.size() << " inputs, outer " << t.outer << ", inner " << t.inner
                                   << ", elem " << t.elemBytes << ", threads " << threads << ": byte " << i;
}

TEST(ArmCNNConcat, InterleaveEqualsTheRowCopy) {
    // Units of W = inner x elemBytes bytes: 1, 2, 4, 8 interleave; 3 and 12
    // take the generic path. Outer counts around the vector widths.
    for (int inputs : {2, 3})
        for (const auto& iw :
             std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 2}, {1, 4}, {2, 4}, {1, 8}, {3, 1}, {3, 4}})
            for (int outer : {0, 1, 5, 15, 16, 17, 33, 100})
                CheckConcat({std::vector<int>(inputs, 1), outer, iw.first, iw.second}, 1);
}

TEST(ArmCNNConcat, GenericShapes) {
    CheckConcat({{2, 1}, 7, 3, 4}, 1);    // differing extents
    CheckConcat({{3}, 5, 2, 2}, 1);       // one input: copied as is
    CheckConcat({{}, 5, 2, 2}, 1);        // no input
    CheckConcat({{1, 0, 2}, 9, 5, 1}, 1); // an empty input among others: never read (null)
    CheckConcat({{0, 0}, 9, 5, 1}, 1);
    CheckConcat({{1, 2, 3, 1, 1, 2, 1, 4, 1, 2, 0, 3}, 6, 3, 2}, 1); // > 8 inputs: scratch from the allocator
    CheckConcat({{1, 2, 3, 1, 1, 2, 1, 4, 1, 2, 0, 3}, 6, 3, 2}, 3);
}

TEST(ArmCNNConcat, ThreadsAndChunks) {
    const int saved = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    // Rows of 100,000 bytes: chunks of 11 rows; 50 rows make 5 chunks.
    EXPECT_EQ(uarm::ArmCNNConcatChunkRows(100000), 11);
    EXPECT_EQ(uarm::ArmCNNConcatChunkRows(2 << 20), 1);
    EXPECT_EQ(uarm::ArmCNNConcatChunkRows(1), 1048576);
    CheckConcat({{1, 3}, 50, 25000, 1}, 4);
    CheckConcat({{2, 1, 1}, 1000, 17, 4}, 4);
    // Every slice empty on several threads: nothing written, no division by
    // the zero row size.
    CheckConcat({{0, 0, 0}, 40, 4, 4}, 4);
    CheckConcat({{1, 1}, 40, 0, 4}, 4);
    CheckConcat({{1, 1, 1, 1}, 0, 4, 4}, 4);
    KvParallel::SetMaxParallelThreadCount(saved);
}

} // namespace arm_cnn_concat_test
} // namespace kova

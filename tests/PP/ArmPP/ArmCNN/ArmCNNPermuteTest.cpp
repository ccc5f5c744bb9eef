// Permute against the reference permutation (RefCnnPermute), the tensor
// transpose helper and NumPy's transpose: which shapes the primitive takes
// after dropping unit axes and merging groups, what it refuses (destination
// untouched), orders that are not permutations, element sizes and threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnPermute.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/ToTranspose.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPermute.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_permute_test {

using Ints = std::vector<int>;

std::string Text(const Ints& v) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
    return "(" + o.str() + ")";
}

size_t Count(const Ints& extents) {
    size_t n = 1;
    for (int e : extents) n *= size_t(e);
    return n;
}

EStorageDataKind KindOfSize(int e) {
    switch (e) {
    case 1: return StorageDataKindUInt8;
    case 2: return StorageDataKindFloat16;
    case 8: return StorageDataKindInt64;
    default: return StorageDataKindFloat32;
    }
}

// The reference permutation of the dense tensor `src` (elements of e bytes).
std::vector<uint8_t> ReferencePermute(const std::vector<uint8_t>& src, const Ints& extents, const Ints& order, int e) {
    Ints out(extents.size());
    Ints use = order;
    if (use.empty())
        for (size_t k = 0; k < extents.size(); ++k) use.push_back(int(extents.size() - 1 - k));
    for (size_t k = 0; k < extents.size(); ++k) out[k] = extents[size_t(use[k])];
    std::vector<uint8_t> bytes(src.size());
    if (e != 1 && e != 2 && e != 4 && e != 8) {
        // No data kind of this size: the tensor transpose helper.
        EXPECT_TRUE(
            TransposeTensor(bytes.data(), src.data(), int(extents.size()), extents.data(), use.data(), size_t(e)));
        return bytes;
    }
    CPUTensor in = test::MakeTensor(extents, KindOfSize(e), src.data());
    CPUTensor res = test::MakeTensor(out, KindOfSize(e));
    uref::RefCnnPermute permute;
    for (int o : order) permute.orders.PushBack(o);
    EXPECT_TRUE(permute.Execute(res, in));
    if (!bytes.empty()) std::memcpy(bytes.data(), res.Data(), bytes.size());
    return bytes;
}

struct Outcome {
    bool taken;
    std::vector<uint8_t> bytes;
};

// Runs the primitive on a destination pre-filled with 0xCD.
Outcome RunPermute(const Ints& extents, const Ints& order, int e, const std::vector<uint8_t>& src, int threads = 1) {
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNPermute permute;
    EXPECT_TRUE(permute.Create(contexts.creation, int(order.size()), order.data()));
    test::GuardedBuffer<uint8_t> dst(std::max<size_t>(src.size(), size_t(e)), 0xCD);
    const bool taken =
        permute.Execute(contexts.execution, e, int(extents.size()), extents.data(), dst.data(), src.data());
    EXPECT_TRUE(dst.GuardsIntact("destination"));
    return {taken, dst.values()};
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Taken cases equal the reference; refused ones leave the destination as it
// was.
void Check(const Ints& extents, const Ints& order, int e, bool taken, int threads = 1) {
    SCOPED_TRACE("extents " + Text(extents) + ", order " + Text(order) + ", element size " + std::to_string(e) + ", " +
                 std::to_string(threads) + " thread(s)");
    const auto src = RandomBytes(std::max<size_t>(Count(extents), 1) * size_t(e), uint32_t(extents.size() * 31 + e));
    const Outcome got = RunPermute(extents, order, e, src, threads);
    ASSERT_EQ(got.taken, taken);
    if (!taken) {
        EXPECT_EQ(got.bytes, std::vector<uint8_t>(got.bytes.size(), 0xCD)) << "a refusal wrote the destination";
        return;
    }
    if (Count(extents) == 0) {
        EXPECT_EQ(got.bytes, std::vector<uint8_t>(got.bytes.size(), 0xCD)) << "an empty tensor wrote something";
        return;
    }
    const auto want = ReferencePermute(src, extents, order, e);
    EXPECT_EQ(got.bytes, want);
}

using ArmCNNPermuteTest = test::ArmPPFourThreadTest;

TEST_F(ArmCNNPermuteTest, WhatMergingMakesOfAnOrder) {
    Check({2, 1, 3}, {2, 1, 0}, 4, true);                    // unit axis dropped: a 2 x 3 transpose
    Check({4, 5, 6}, {0, 1, 2}, 4, true);                    // one copy
    Check({4, 5, 6}, {2, 0, 1}, 4, true);                    // axes 0, 1 merge: one 20 x 6 transpose
    Check({4, 5, 6}, {0, 2, 1}, 4, true);                    // four 5 x 6 transposes
    Check({4, 5, 6}, {1, 0, 2}, 4, true);                    // runs of 6 through five axes
    Check({4, 5, 6}, {2, 1, 0}, 4, false);                   // the innermost axis moves
    Check({2, 2, 2, 2, 2, 2}, {1, 0, 3, 2, 5, 4}, 4, false); // six groups
    Check({3, 4}, {}, 4, true);                              // no stored order: reversed axes
    Check({2, 3, 4}, {}, 2, false);                          // reversed rank 3 moves the innermost axis
    Check({4, 5, 6}, {0, 2}, 4, false);                      // order of length 2 at rank 3
    Check({}, {}, 8, true);                                  // rank 0: one element
    Check({1, 1, 1}, {2, 0, 1}, 2, true);                    // every extent 1: one element
    Check({4, 5, 6}, {0, 2, 1}, 3, false);                   // batch of transposes of 3-byte elements
    Check({4, 5, 6}, {1, 0, 2}, 3, true);                    // the run copy takes any size
    Check({3, 2, 4, 5}, {1, 3, 0, 2}, 1, false);             // four groups, innermost moves
    Check({2, 3, 4, 5}, {2, 1, 0, 3}, 8, true);              // four groups, padded to five
}

// An extent of 0 stays an axis: the rules decide true or false as for any
// extent, and nothing is copied either way.
TEST_F(ArmCNNPermuteTest, ZeroExtentsCopyNothing) {
    Check({4, 0, 6}, {1, 0, 2}, 4, true);
    Check({4, 0, 6}, {2, 1, 0}, 4, false);
    Check({0, 5}, {1, 0}, 4, true);
    Check({3, 0, 5}, {0, 2, 1}, 2, true);
    Check({2, 3, 0}, {0, 1, 2}, 1, true);
    Check({2, 0, 3, 4}, {2, 1, 0, 3}, 4, true, 4);
}

// The order comes from the model file: an entry out of range or repeated is
// refused before any per-axis array is indexed with it.
TEST_F(ArmCNNPermuteTest, OrdersThatAreNotPermutationsAreRefused) {
    Check({4, 5, 6}, {0, 3, 1}, 4, false);
    Check({4, 5, 6}, {-1, 0, 1}, 4, false);
    Check({4, 5, 6}, {0, 0, 1}, 4, false);
    Check({4, 5, 6}, {1, 1, 2}, 4, false);
    Check({2, 1, 3}, {0, 1, 1}, 4, false); // a repeated unit axis
    Check({2, 1, 3}, {7, 1, 0}, 4, false);
    Check({1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 99}, 4, false); // the arrays of rank 7 come from scratch
    Check({2, 1, 3, 1, 2, 1, 2}, {6, 1, 0, 3, 2, 5, 4}, 4, true);
}

TEST_F(ArmCNNPermuteTest, ElementSizesAndThreads) {
    for (int e : {1, 2, 4, 8}) {
        Check({3, 7, 9}, {2, 0, 1}, e, true);
        Check({3, 7, 9}, {0, 2, 1}, e, true);
        Check({3, 4, 5, 6}, {2, 0, 1, 3}, e, true);
    }
    // Above the 72,000 bytes of the memory-bound test: the run copy and the
    // transposes split over threads, with the same bytes.
    for (int threads : {1, 2, 4}) {
        Check({2, 40, 30, 16}, {0, 2, 1, 3}, 4, true, threads);
        Check({60, 70, 9}, {0, 2, 1}, 4, true, threads);
        Check({300, 70}, {1, 0}, 2, true, threads);
    }
}

// The NumPy cases of make_relayout_data.py: np.transpose(x, order).
TEST_F(ArmCNNPermuteTest, AgreesWithNumPy) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "permute.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name, dtype, extentsText, orderText;
        fields >> name >> dtype >> extentsText >> orderText;
        Ints extents, order;
        for (std::istringstream s(extentsText); std::getline(s, line, ',');) extents.push_back(std::stoi(line));
        for (std::istringstream s(orderText); std::getline(s, line, ',');) order.push_back(std::stoi(line));
        test::NpyArray x, y;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_x.npy"), x));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_y.npy"), y));
        const int e = int(x.bytes.size() / size_t(x.ElementCount()));
        const Outcome got = RunPermute(extents, order, e, x.bytes, 2);
        EXPECT_TRUE(got.taken) << name;
        EXPECT_EQ(got.bytes, y.bytes) << name;
        ++cases;
    }
    EXPECT_GT(cases, 5);
}

TEST_F(ArmCNNPermuteTest, FrontEnd) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNPermute permute;
    EXPECT_FALSE(permute.IsCreated());
    const int order[] = {1, 0};
    EXPECT_FALSE(permute.Create(contexts.creation, -1, order));
    EXPECT_FALSE(permute.IsCreated());
    ASSERT_TRUE(permute.Create(contexts.creation, 2, order));
    uarm::ArmCNNPermute moved(std::move(permute));
    EXPECT_FALSE(permute.IsCreated());
    EXPECT_TRUE(moved.IsCreated());
    const int extents[] = {2, 3};
    const float src[] = {0, 1, 2, 3, 4, 5};
    float dst[6] = {};
    ASSERT_TRUE(moved.Execute(contexts.execution, 4, 2, extents, dst, src));
    EXPECT_EQ(std::vector<float>(dst, dst + 6), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    permute = std::move(moved);
    EXPECT_TRUE(permute.IsCreated());
    permute.Destroy();
    EXPECT_FALSE(permute.IsCreated());
}

using ArmCNNPermuteDeathTest = ArmCNNPermuteTest;

TEST_F(ArmCNNPermuteDeathTest, ExecuteWithoutCreate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNPermute permute;
    const int extents[] = {2};
    float src[2] = {}, dst[2] = {};
    KV_EXPECT_CHECK_FAILURE(permute.Execute(contexts.execution, 4, 1, extents, dst, src), "mPtr != nullptr");
}

} // namespace arm_cnn_permute_test
} // namespace kova

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DNN/KvDnnPlanner.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace workspace_pools_test {

// Operands of fp32 vectors over a hand-made plan: a pool list and each
// operand's pool index.
class PoolFixture : public ::testing::Test {
protected:
    int Add(int elements, int layoutKind = TensorLayoutKindNoLayout) {
        const int idx = h.AddRW({elements});
        h.rw[idx].physcLayout.layoutKind = layoutKind;
        return idx;
    }
    void Plan(std::vector<uint64_t> poolSizes, std::vector<uint64_t> operandPools) {
        for (uint64_t size : poolSizes) plan.poolDescs.push_back({size, 64});
        plan.rwOperandPools = operandPools;
    }
    void Init() {
        ws.Clear();
        ASSERT_TRUE(ws.Initialize(device, 1, h.rw, h.ro, plan));
    }
    // Gives operand idx `elements` floats and recreates its tensor.
    bool Recreate(int idx, int elements, bool zeroInit = false) {
        ws.RWOperand(idx).tensorParams.logicShape = {elements};
        return ws.RecreateTensor(idx, zeroInit);
    }
    const void* Data(int idx) { return ws.CpuTensorB(idx).Data(); }
    DnnPoolStorageManager<DeviceKindCPU>& Pools() { return ws.CpuWorkspace().mPoolStorageManager; }
    const CPUStorage& PoolStorage(size_t pool) { return Pools().mPoolStorageBs[pool]; }

    OpHarness h;
    DnnCpuDevice device;
    WorkMemoryPlan plan;
    DnnWorkspace& ws = h.ws;
};

// Two operands planned into one pool of s + 64 bytes: the first creates the
// pool's storage; the second, four times larger, replaces it by a larger
// block while the first tensor keeps the old block until it is recreated.
TEST_F(PoolFixture, LargerTensorReplacesThePoolStorage) {
    constexpr int kFloats = 64; // s = 256 bytes
    const int a = Add(kFloats), b = Add(kFloats);
    Plan({kFloats * 4 + 64}, {0, 0});
    Init();

    ASSERT_TRUE(Recreate(a, kFloats));
    ASSERT_EQ(Pools().mPoolStorageBs.size(), 1u);
    EXPECT_EQ(PoolStorage(0).Size(), 256u + 64u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(PoolStorage(0).Data()) % 64, 0u);
    EXPECT_EQ(Data(a), PoolStorage(0).Data());
    const void* first = Data(a);

    ASSERT_TRUE(Recreate(b, 4 * kFloats));
    EXPECT_EQ(Pools().mPoolDescs[0].size, 1024u);
    EXPECT_EQ(PoolStorage(0).Size(), 1024u);
    EXPECT_NE(PoolStorage(0).Data(), first);
    EXPECT_EQ(Data(b), PoolStorage(0).Data());
    EXPECT_EQ(Data(a), first) << "the first tensor holds the old block until recreated";
    ws.CpuTensorB(a).DataAs<float>()[kFloats - 1] = 1.f; // still its own live memory

    // Recreated to a shape its old block no longer holds, it moves to the pool's block.
    ASSERT_TRUE(Recreate(a, 2 * kFloats));
    EXPECT_EQ(Data(a), PoolStorage(0).Data());
}

// Each row: the pool size planned, the operand's sizes recreated in turn, and
// after each step whether the data stayed where it was and the pool's size.
TEST_F(PoolFixture, StorageStaysWhileItSatisfies) {
    struct Step {
        int elements;
        bool sameAddress;
        uint64_t poolBytes;
    };
    struct Case {
        const char* name;
        uint64_t planned;
        std::vector<Step> steps;
    } cases[] = {
        {"shrinking keeps", 1024, {{256, false, 1024}, {16, true, 1024}, {256, true, 1024}}},
        {"within the plan keeps", 1024 + 64, {{100, false, 1088}, {272, true, 1088}}},
        {"outgrowing grows", 512, {{128, false, 512}, {129, false, 516}, {129, true, 516}, {64, true, 516}}},
        {"unplanned pool is sized by its operand", 0, {{10, false, 40}, {11, false, 44}, {5, true, 44}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.rw.clear();
        plan = WorkMemoryPlan();
        const int x = Add(1);
        Plan({c.planned}, {0});
        Init();
        const void* before = nullptr;
        for (const Step& step : c.steps) {
            ASSERT_TRUE(Recreate(x, step.elements));
            EXPECT_EQ(Data(x) == before, step.sameAddress) << step.elements;
            EXPECT_EQ(Pools().mPoolDescs[0].size, step.poolBytes) << step.elements;
            EXPECT_EQ(Data(x), PoolStorage(0).Data());
            before = Data(x);
        }
    }
}

TEST_F(PoolFixture, EmptyShapeReleasesTheStorageAndSucceeds) {
    const int x = Add(8);
    Plan({64}, {0});
    Init();
    ASSERT_TRUE(Recreate(x, 8));
    ASSERT_NE(Data(x), nullptr);
    ASSERT_TRUE(Recreate(x, 0, true));
    EXPECT_EQ(Data(x), nullptr);
    EXPECT_FALSE(ws.CpuTensorB(x).IsCreated());
    EXPECT_TRUE(ws.CpuTensorB(x).Shape() == TensorShape({0}));
    EXPECT_NE(PoolStorage(0).Data(), nullptr) << "the pool keeps its block for the next tensor";
}

// Zero-initialisation clears the tensor's storage, which for a pooled tensor
// is the whole pool block, and nothing beside it.
TEST_F(PoolFixture, ZeroInitClearsExactlyTheStorage) {
    const int a = Add(16), b = Add(16), own = Add(16);
    Plan({128, 128}, {0, 1, 7});
    Init();
    for (int i : {a, b, own}) ASSERT_TRUE(Recreate(i, 16));
    for (size_t pool : {0u, 1u}) std::memset(PoolStorage(pool).Data(), 0xAB, PoolStorage(pool).Size());
    const CPUStorage& ownStorage = ws.CpuTensorB(own).GetStorage();
    std::memset(ownStorage.Data(), 0xAB, ownStorage.Size());

    ws.RWOperand(a).tensorParams.logicShape = {12};
    ASSERT_TRUE(ws.RecreateTensor(a, true));
    ASSERT_EQ(Data(a), PoolStorage(0).Data());
    const auto* cleared = static_cast<const uint8_t*>(PoolStorage(0).Data());
    for (size_t i = 0; i < PoolStorage(0).Size(); ++i) ASSERT_EQ(cleared[i], 0) << i;
    const auto* other = static_cast<const uint8_t*>(PoolStorage(1).Data());
    for (size_t i = 0; i < PoolStorage(1).Size(); ++i) ASSERT_EQ(other[i], 0xAB) << i;

    ASSERT_TRUE(Recreate(own, 16, true));
    const auto* ownBytes = static_cast<const uint8_t*>(ownStorage.Data());
    ASSERT_EQ(ownStorage.Size(), 64u);
    for (size_t i = 0; i < ownStorage.Size(); ++i) ASSERT_EQ(ownBytes[i], 0) << i;
}

// Operands outside the pools: a pool index at or past the pool count, and a
// workspace without a plan, give each tensor storage of its own.
TEST_F(PoolFixture, OperandsOutsideThePoolsGetOwnStorage) {
    struct Case {
        const char* name;
        std::vector<uint64_t> pools;
        std::vector<uint64_t> operandPools;
    } cases[] = {
        {"index equal to the pool count", {256}, {0, 1}},
        {"index far past the pool count", {256}, {0, 1000}},
        {"no plan", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.rw.clear();
        plan = WorkMemoryPlan();
        const int pooled = Add(16), alone = Add(16);
        Plan(c.pools, c.operandPools);
        Init();
        ASSERT_TRUE(Recreate(pooled, 16));
        ASSERT_TRUE(Recreate(alone, 16));
        ASSERT_NE(Data(alone), nullptr);
        EXPECT_NE(Data(alone), Data(pooled));
        EXPECT_EQ(ws.CpuTensorB(alone).GetStorage().Size(), 64u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Data(alone)) % 64, 0u);
        EXPECT_EQ(Pools().mPoolStorageBs.size(), c.pools.size());
    }
}

// An operand in layout NTHW4 has a texture tensor; the CPU holds no texels,
// so only an empty one can be made, with a plan or without.
TEST_F(PoolFixture, TextureLayoutOnTheCpuOnlyEmpty) {
    for (bool withPlan : {true, false}) {
        SCOPED_TRACE(withPlan ? "plan" : "no plan");
        h.rw.clear();
        plan = WorkMemoryPlan();
        const int t = h.AddRW({1, 3, 4, 4});
        h.rw[t].physcLayout.layoutKind = TensorLayoutKindNTHW4;
        if (withPlan) Plan({256}, {0});
        Init();
        EXPECT_FALSE(ws.RecreateTensor(t, false));
        ws.RWOperand(t).tensorParams.logicShape = {1, 3, 0, 4};
        ASSERT_TRUE(ws.RecreateTensor(t, false));
        EXPECT_EQ(ws.CpuTensorT(t).Packing().method, PackingMethodTexNCHW);
        EXPECT_EQ(ws.CpuTensorB(t).Data(), nullptr);
    }
}

// Recreating every tensor with unchanged shapes keeps every data address and
// every pool block; only an operand that outgrows its pool moves.
TEST_F(PoolFixture, UnchangedShapesKeepEveryAddress) {
    constexpr int kOperands = 12;
    std::vector<uint64_t> operandPools;
    for (int i = 0; i < kOperands; ++i) {
        Add(32 + 8 * i);
        operandPools.push_back(i % 3 == 2 ? 99 : static_cast<uint64_t>(i % 2)); // two pools, some private
    }
    Plan({(32 + 8 * kOperands) * 4 + 64, (32 + 8 * kOperands) * 4 + 64}, operandPools);
    Init();
    for (int i = 0; i < kOperands; ++i) ASSERT_TRUE(ws.RecreateTensor(i, false));
    std::vector<const void*> addresses;
    for (int i = 0; i < kOperands; ++i) addresses.push_back(Data(i));
    const void* pool0 = PoolStorage(0).Data();
    const void* pool1 = PoolStorage(1).Data();

    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kOperands; ++i) ASSERT_TRUE(ws.RecreateTensor(i, false));
        for (int i = 0; i < kOperands; ++i) EXPECT_EQ(Data(i), addresses[i]) << i;
    }
    EXPECT_EQ(PoolStorage(0).Data(), pool0);
    EXPECT_EQ(PoolStorage(1).Data(), pool1);

    ASSERT_TRUE(Recreate(0, 1000));
    EXPECT_NE(PoolStorage(0).Data(), pool0);
    EXPECT_EQ(PoolStorage(1).Data(), pool1) << "only the outgrown pool grows";
}

// A failed recreation leaves the tensor without storage: the kernel loop's
// shape-only mode ignores the result, and a kernel must never see the new
// (larger) shape over the old, smaller memory.
TEST_F(PoolFixture, FailedRecreationLeavesNoStorage) {
    struct Case {
        const char* name;
        std::vector<uint64_t> pools;
        std::vector<uint64_t> operandPools;
    } cases[] = {{"pooled", {64}, {0}}, {"own storage", {}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.rw.clear();
        plan = WorkMemoryPlan();
        const int x = h.AddRW({4, 4});
        Plan(c.pools, c.operandPools);
        Init();
        ASSERT_TRUE(ws.RecreateTensor(x, false));
        ASSERT_NE(Data(x), nullptr);
        ws.RWOperand(x).tensorParams.logicShape = {65536, 65536}; // 2^32 elements
        EXPECT_FALSE(ws.RecreateTensor(x, false));
        EXPECT_EQ(Data(x), nullptr);
        EXPECT_FALSE(ws.CpuTensorB(x).IsCreated());
    }
}

TEST(DnnTempStorageManager, SyncAsksTheOwner) {
    DnnTempStorageManager<DeviceKindCPU> orphan(nullptr);
    EXPECT_FALSE(orphan.Sync());
    DnnWorkspace ws;
    EXPECT_TRUE(ws.CpuTempStorageManager().Sync());

    OpHarness h;
    h.AddRW({4});
    DnnCpuDevice device;
    ASSERT_TRUE(ws.Initialize(device, 1, h.rw, h.ro, WorkMemoryPlan()));
    StorageRequirement<DeviceKindCPU, ResourceKindBuffer> need;
    need.size = 100;
    need.alignment = 64;
    StorageManager<DeviceKindCPU>::ScopedBuffer scratch = ws.CpuTempStorageManager().AcquireBuffer(need);
    EXPECT_NE(scratch.Data(), nullptr) << "the scratch pool grows on the CPU device once initialised";
}

} // namespace workspace_pools_test
} // namespace test
} // namespace dnn
} // namespace kova

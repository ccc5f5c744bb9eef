/*
 * Tests a CPU storage pool that hands out scoped buffers from released blocks before it allocates
 * new memory, and that replaces the most recently released block when that block is too small.
 * Each test puts storages into the pool with Release, asks for memory with AcquireBuffer and a
 * {size, alignment} requirement, and then checks the pooled count, the allocation and acquire
 * counters, and where the returned data points. A device set with SetDevice is what lets the pool
 * allocate; with no device, only pooled memory can be handed out. A scoped buffer returns its
 * storage to the pool when it is destroyed, unless it was marked kept or moved from.
 */
#include "Foundation/KvStorageManager.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kova {
namespace kv_storage_manager_test {

using Manager = StorageManager<DeviceKindCPU>;
using Storage = Manager::StorageType;

// Builds a standalone storage outside any pool. A failed Create is only a non-fatal expectation
// failure, so the caller still receives the storage object, possibly empty.
Storage MakeStorage(size_t size, size_t alignment = 64) {
    Storage s;
    EXPECT_TRUE(s.Create(size, alignment));
    return s;
}

// True when the address is a multiple of alignment; alignment must be nonzero or the modulo is
// undefined.
bool IsAligned(const void* p, size_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Counts the calls a workspace would see before a pooled block is replaced.
class CountingManager : public Manager {
public:
    // Counts every Sync the manager makes. The replacement test expects exactly one Sync before
    // the old block is dropped.
    bool Sync() override {
        ++syncs;
        return true;
    }
    int syncs = 0;
};

// A zero-byte request returns an empty buffer that still names this manager, and it leaves the
// pooled 256-byte block in place.
TEST(KvStorageManager, ZeroSizeGivesAnEmptyBufferAndLeavesThePool) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    Storage s = MakeStorage(256);
    pool.Release(s);
    auto buffer = pool.AcquireBuffer({0, 64});
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(buffer.GetManager(), &pool);
    EXPECT_EQ(pool.GetPooledCount(), 1u);
}

// With no device and an empty pool, nothing can be allocated, so the request comes back empty.
TEST(KvStorageManager, WithoutDeviceOnlyPooledMemoryIsHandedOut) {
    Manager pool;
    EXPECT_TRUE(pool.AcquireBuffer({100, 64}).Empty());
    EXPECT_EQ(pool.GetPooledCount(), 0u);

    Storage s = MakeStorage(128);
    pool.Release(s);
    {
        // 128 bytes exactly fit the pooled 128-byte block, so the same memory is handed out;
        // leaving the scope returns it to the pool.
        auto fits = pool.AcquireBuffer({128, 64});
        EXPECT_EQ(fits.Data(), s.Data());
    }
    // Too large and no device to grow it: empty, and the pooled block is let go.
    EXPECT_TRUE(pool.AcquireBuffer({4096, 64}).Empty());
    // The failed request still took the block out of the pool.
    EXPECT_EQ(pool.GetPooledCount(), 0u);
}

TEST(KvStorageManager, ReleasedBlockServesASmallerRequestAndComesBack) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    Storage block = MakeStorage(4096);
    pool.Release(block);
    ASSERT_EQ(pool.GetPooledCount(), 1u);
    {
        // 1000 bytes fit inside the 4096-byte block, so it is reused. The pool is empty while the
        // buffer holds it, and no allocation is counted.
        auto buffer = pool.AcquireBuffer({1000, 64});
        EXPECT_EQ(buffer.Data(), block.Data()) << "the same block, not a new one";
        EXPECT_EQ(pool.GetPooledCount(), 0u);
        EXPECT_EQ(pool.GetAllocationCount(), 0u);
    }
    // The end of the scope handed it back.
    ASSERT_EQ(pool.GetPooledCount(), 1u);
    EXPECT_EQ(pool.GetPooled(0).Data(), block.Data());
}

// 8192 bytes do not fit the pooled 4096-byte block and a device is set. The pool syncs once, drops
// the old block and allocates at least 8192 bytes at 64-byte alignment.
TEST(KvStorageManager, LargerRequestReplacesTheLastBlock) {
    CountingManager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    Storage block = MakeStorage(4096);
    pool.Release(block);
    auto buffer = pool.AcquireBuffer({8192, 64});
    ASSERT_FALSE(buffer.Empty());
    EXPECT_NE(buffer.Data(), block.Data());
    EXPECT_GE(buffer.GetStorage().Size(), 8192u);
    EXPECT_TRUE(IsAligned(buffer.Data(), 64));
    EXPECT_EQ(pool.GetPooledCount(), 0u) << "the 4096-byte block left the pool";
    EXPECT_EQ(pool.syncs, 1);
    EXPECT_EQ(block.Memory().RefCount(), 1) << "only the test still holds the old block";
}

// The pool is last in, first out: b was released last, so it serves the first request and a serves
// the second.
TEST(KvStorageManager, LastReleasedIsFirstOffered) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    Storage a = MakeStorage(512), b = MakeStorage(512);
    pool.Release(a);
    pool.Release(b);
    auto first = pool.AcquireBuffer({256, 64});
    auto second = pool.AcquireBuffer({256, 64});
    EXPECT_EQ(first.Data(), b.Data());
    EXPECT_EQ(second.Data(), a.Data());
}

TEST(KvStorageManager, PooledViewCannotGrow) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    Storage block = MakeStorage(4096, 64);
    Storage view;
    // The view begins 8 bytes into a 64-aligned block, so its own data is only 8-byte aligned.
    ASSERT_TRUE(view.Create(block, 8, 1024)); // a view starting 8 bytes in
    pool.Release(view);
    // A view cannot be enlarged (it does not start its block): the request
    // comes back empty rather than misaligned.
    EXPECT_TRUE(pool.AcquireBuffer({512, 64}).Empty());
    // As in the no-device case, the failed request still removes the view from the pool.
    EXPECT_EQ(pool.GetPooledCount(), 0u);
}

// The first run allocates 3000 bytes. Each scope end returns the block, and later runs reuse it,
// so five acquires cost one allocation.
TEST(KvStorageManager, RepeatedRunsAllocateOncePerPeak) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    for (int run = 0; run < 5; ++run) {
        auto a = pool.AcquireBuffer({3000, 64});
        ASSERT_FALSE(a.Empty());
    }
    EXPECT_EQ(pool.GetAllocationCount(), 1u);
    EXPECT_EQ(pool.GetAcquireCount(), 5u);
}

TEST(KvStorageManager, KeptOrMovedBuffersGoBackExactlyOnce) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    {
        auto kept = pool.AcquireBuffer({64, 64});
        // A kept buffer is not returned on destruction, so the pool stays empty below.
        kept.SetKept(true);
    }
    EXPECT_EQ(pool.GetPooledCount(), 0u);
    {
        auto a = pool.AcquireBuffer({64, 64});
        // Ownership passes from a to b to c, so only c returns the block at scope end. The count
        // is 1, not 2 or 3.
        Manager::ScopedBuffer b = std::move(a);
        Manager::ScopedBuffer c;
        c = std::move(b);
        EXPECT_TRUE(a.Empty());
    }
    EXPECT_EQ(pool.GetPooledCount(), 1u);
    Storage empty;
    pool.Release(empty);
    EXPECT_EQ(pool.GetPooledCount(), 1u) << "an empty storage is ignored";
}

TEST(KvStorageManager, ClearForgetsDevicePoolAndCounters) {
    Manager pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    { auto a = pool.AcquireBuffer({64, 64}); }
    // Clear drops the device, the pooled blocks and the allocation counter. Later requests then
    // fail as in a device-less, empty pool.
    pool.Clear();
    EXPECT_EQ(pool.GetDevice(), nullptr);
    EXPECT_EQ(pool.GetPooledCount(), 0u);
    EXPECT_EQ(pool.GetAllocationCount(), 0u);
    EXPECT_TRUE(pool.AcquireBuffer({64, 64}).Empty());
}

} // namespace kv_storage_manager_test
} // namespace kova

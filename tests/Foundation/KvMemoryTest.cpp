#include "Foundation/KvFixedSizeAllocator.h"
#include "Foundation/KvMemory.h"

#include "Support/KvTestCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace kova {
namespace KvMemory {
namespace kv_memory_test {

bool IsAligned(const void* p, size_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

TEST(KvMemory, AlignmentKindSizes) {
    EXPECT_EQ(GetAlignmentSize(AlignmentKind16), 16u);
    EXPECT_EQ(GetAlignmentSize(AlignmentKind64), 64u);
    EXPECT_EQ(GetAlignmentSize(AlignmentKind4096), 4096u);
}

TEST(KvMemoryDeathTest, UnknownAlignmentKindIsFatal) {
    KV_EXPECT_CHECK_FAILURE(GetAlignmentSize(static_cast<EAlignmentKind>(3)), "false");
}

TEST(KvMemory, AlignedAllocatorHonoursAlignment) {
    for (size_t alignment : {16u, 64u, 4096u}) {
        void* p = AlignedAllocator::Allocate(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsAligned(p, alignment)) << alignment;
        std::memset(p, 0xAB, 100);
        AlignedAllocator::Deallocate(p);
    }
    AlignedAllocator::Deallocate(nullptr);
}

TEST(KvMemory, AlignedVectorStorageIsAlignedAndZeroFilledOnGrowth) {
    AlignedVector<float, AlignmentKind64> v;
    v.assign(3, 1.5f);
    EXPECT_TRUE(IsAligned(v.data(), 64));
    v.resize(1000);
    EXPECT_TRUE(IsAligned(v.data(), 64));
    EXPECT_EQ(v[2], 1.5f);
    EXPECT_EQ(v[999], 0.0f);
    AlignedVector<uint8_t, AlignmentKind4096> page(10);
    EXPECT_TRUE(IsAligned(page.data(), 4096));
}

TEST(KvMemory, RefCntMemCreateRaisesSmallAlignmentAndShares) {
    RefCntMem a;
    EXPECT_EQ(a.RefCount(), -1);
    ASSERT_TRUE(a.Create(100, 4));
    EXPECT_EQ(a.Size(), 100u);
    EXPECT_TRUE(IsAligned(a.Data(), 8));
    EXPECT_EQ(a.RefCount(), 1);
    {
        RefCntMem b(a);
        EXPECT_EQ(a.RefCount(), 2);
        EXPECT_EQ(b.Data(), a.Data());
        RefCntMem c;
        c = b;
        EXPECT_EQ(a.RefCount(), 3);
    }
    EXPECT_EQ(a.RefCount(), 1);
    a.Destroy();
    EXPECT_EQ(a.RefCount(), -1);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Size(), 0u);
}

TEST(KvMemory, RefCntMemDataFitsBehindTheCountForEveryAlignment) {
    for (size_t alignment : {8u, 16u, 32u, 64u, 128u, 4096u}) {
        RefCntMem m;
        ASSERT_TRUE(m.Create(33, alignment));
        EXPECT_TRUE(IsAligned(m.Data(), alignment));
        // ASan reports a write outside the heap block.
        std::memset(m.Data(), 0x5A, 33);
    }
}

TEST(KvMemory, RefCntMemViews) {
    RefCntMem block;
    ASSERT_TRUE(block.Create(100, 16));
    RefCntMem view;
    EXPECT_FALSE(view.Create(block, 90, 20));
    EXPECT_EQ(view.RefCount(), -1);
    EXPECT_FALSE(view.Create(block, 0, 0));
    EXPECT_FALSE(view.Create(block, SIZE_MAX, 2)); // offset + size wraps around
    ASSERT_TRUE(view.Create(block, 80, 20));
    EXPECT_EQ(block.RefCount(), 2);
    EXPECT_EQ(view.Size(), 20u);
    EXPECT_EQ(view.Data(), static_cast<unsigned char*>(block.Data()) + 80);
    // A view of itself narrows in place without touching the count.
    ASSERT_TRUE(view.Create(view, 5, 10));
    EXPECT_EQ(view.Data(), static_cast<unsigned char*>(block.Data()) + 85);
    EXPECT_EQ(block.RefCount(), 2);
    // The view keeps the block alive when the original goes.
    block.Destroy();
    EXPECT_EQ(view.RefCount(), 1);
    std::memset(view.Data(), 1, view.Size());
}

TEST(KvMemory, RefCntMemSelfAssignmentOfLastViewKeepsBlock) {
    RefCntMem m;
    ASSERT_TRUE(m.Create(64, 16));
    RefCntMem& alias = m;
    m = alias;
    EXPECT_EQ(m.RefCount(), 1);
    std::memset(m.Data(), 0, 64);
}

TEST(KvMemory, RefCntMemResize) {
    RefCntMem m;
    ASSERT_TRUE(m.Create(100, 16));
    void* before = m.Data();
    ASSERT_TRUE(m.Resize(50, 16));
    EXPECT_EQ(m.Data(), before);
    EXPECT_EQ(m.Size(), 100u); // never shrinks
    RefCntMem other(m);
    ASSERT_TRUE(m.Resize(200, 16));
    EXPECT_EQ(m.Size(), 200u);
    EXPECT_EQ(m.RefCount(), 1);
    EXPECT_EQ(other.RefCount(), 1); // the old block lives on in `other`
    ASSERT_TRUE(m.Resize(10, 4096));
    EXPECT_TRUE(IsAligned(m.Data(), 4096));
}

TEST(KvMemory, RefCntMemWrapsForeignMemoryWithoutCount) {
    alignas(16) unsigned char buffer[32];
    RefCntMem m;
    EXPECT_FALSE(m.Wrap(nullptr, 4));
    ASSERT_TRUE(m.Wrap(buffer, sizeof buffer));
    EXPECT_EQ(m.RefCount(), -1);
    EXPECT_EQ(m.Data(), buffer);
    RefCntMem copy(m);
    EXPECT_EQ(copy.Data(), buffer);
    RefCntMem view;
    ASSERT_TRUE(view.Create(m, 8, 8));
    EXPECT_EQ(view.Data(), buffer + 8);
}

TEST(KvMemory, RefCntMemCreateFailsCleanlyWhenMemoryCannotBeHad) {
    RefCntMem m;
    ASSERT_TRUE(m.Create(16, 16));
    EXPECT_FALSE(m.Create(SIZE_MAX - 8, 16));
    EXPECT_EQ(m.Data(), nullptr);
    EXPECT_EQ(m.RefCount(), -1);
}

TEST(KvMemoryDeathTest, RefCntMemNonPowerOfTwoAlignmentIsFatal) {
    RefCntMem m;
    KV_EXPECT_CHECK_FAILURE(m.Create(10, 24), "0 == (align & align_1)");
    KV_EXPECT_CHECK_FAILURE(m.Resize(10, 48), "0 == (newAlign & newAlign_1)");
}

TEST(KvMemory, RefCntMemCountIsAtomicAcrossThreads) {
    RefCntMem m;
    ASSERT_TRUE(m.Create(8, 8));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&m] {
            for (int i = 0; i < 20000; ++i) {
                RefCntMem copy(m);
                RefCntMem other;
                other = copy;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(m.RefCount(), 1);
}

TEST(KvStackedAllocator, FirstAllocationMakesAMinimumChunkAndChargesAlignment) {
    StackedAllocator a(32768, false, 0);
    EXPECT_EQ(a.GetChunkCount(), 0u);
    void* p = a.Allocate(100, 64);
    EXPECT_TRUE(IsAligned(p, 64));
    EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{32768}));
    EXPECT_EQ(a.GetTotalUsedSize(), 163u);
    EXPECT_EQ(a.GetPeakUsedSize(), 163u);
    std::memset(p, 1, 100);
    a.Deallocate(p, 100, 64);
    EXPECT_EQ(a.GetTotalUsedSize(), 0u);
    EXPECT_EQ(a.GetChunkCount(), 1u); // a single chunk is never released
}

TEST(KvStackedAllocator, ChunkSizesOfReservations) {
    {
        StackedAllocator a(1024, false, 0);
        a.ReserveSpace(2097152); // 1 MiB and above: exactly the request
        EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{2097152}));
    }
    {
        StackedAllocator a(1024, false, 0);
        a.ReserveSpace(40960); // below 1 MiB: half again
        EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{61440}));
        a.ReserveSpace(61440); // still fits the current chunk
        EXPECT_EQ(a.GetChunkCount(), 1u);
        a.ReserveSpace(0);
        EXPECT_EQ(a.GetChunkCount(), 1u);
    }
    {
        StackedAllocator a(32768, false, 100); // the initial reserve obeys the minimum
        EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{32768}));
        EXPECT_EQ(a.GetTotalReservedSize(), 32768u);
    }
}

TEST(KvStackedAllocator, LastInFirstOutAcrossChunks) {
    StackedAllocator a(1024, false, 0);
    void* p1 = a.Allocate(800, 16); // charged 815: chunk 1 of 1222 bytes
    void* p2 = a.Allocate(600, 16); // charged 615 does not fit: chunk 2 of the minimum 1024
    void* p3 = a.Allocate(100, 16); // fits behind p2
    EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{1222, 1024}));
    EXPECT_GE(static_cast<unsigned char*>(p3) - static_cast<unsigned char*>(p2), 600);
    std::memset(p1, 1, 800);
    std::memset(p2, 2, 600);
    std::memset(p3, 3, 100);
    a.Deallocate(p3, 100, 16);
    a.Deallocate(p2, 600, 16);
    // Back in the first chunk: the next small request lands behind p1.
    void* p4 = a.Allocate(100, 16);
    EXPECT_GE(static_cast<unsigned char*>(p4), static_cast<unsigned char*>(p1) + 800);
    EXPECT_LT(static_cast<unsigned char*>(p4), static_cast<unsigned char*>(p1) + 1222);
    a.Deallocate(p4, 100, 16);
    a.Deallocate(p1, 800, 16);
    EXPECT_EQ(a.GetTotalUsedSize(), 0u);
    EXPECT_EQ(a.GetChunkCount(), 2u); // 2246 reserved is not above twice the peak 1545
}

TEST(KvStackedAllocator, ReleasesAfterTooManyEmptyingsWithSeveralChunks) {
    StackedAllocator a(1024, false, 0);
    // Chunks of 1500 and 1024 bytes: 2524 reserved is not above twice the peak 1600.
    void* p1 = a.Allocate(1000, 1);
    void* p2 = a.Allocate(600, 1);
    ASSERT_EQ(a.GetChunkSizes(), (std::vector<size_t>{1500, 1024}));
    a.Deallocate(p2, 600, 1);
    a.Deallocate(p1, 1000, 1); // emptying 1
    EXPECT_EQ(a.GetChunkCount(), 2u);
    for (int i = 2; i <= 256; ++i) {
        a.Deallocate(a.Allocate(1000, 1), 1000, 1);
        ASSERT_EQ(a.GetChunkCount(), 2u) << i;
    }
    a.Deallocate(a.Allocate(1000, 1), 1000, 1); // emptying 257: release
    EXPECT_EQ(a.GetChunkCount(), 0u);
    EXPECT_EQ(a.GetTotalReservedSize(), 0u);
    // The next reservation makes one chunk of at least the peak.
    a.Deallocate(a.Allocate(10, 1), 10, 1);
    EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{1600}));
    EXPECT_EQ(a.GetPeakUsedSize(), 1600u);
}

TEST(KvStackedAllocator, ReleasesAtOnceWhenReservedExceedsTwiceThePeak) {
    StackedAllocator a(65536, false, 0);
    void* p1 = a.Allocate(10, 1);
    void* p2 = a.Allocate(65536, 1); // a second chunk of 98304 bytes
    ASSERT_EQ(a.GetChunkCount(), 2u);
    a.Deallocate(p2, 65536, 1);
    EXPECT_EQ(a.GetChunkCount(), 2u); // still in use
    a.Deallocate(p1, 10, 1);          // 163840 reserved > 2 × 65546: the first emptying releases
    EXPECT_EQ(a.GetChunkCount(), 0u);
}

TEST(KvStackedAllocator, ZeroInitialisedChunksAndReset) {
    StackedAllocator a(256, true, 0);
    unsigned char* p = static_cast<unsigned char*>(a.Allocate(200, 8));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(p[i], 0);
    a.Deallocate(p, 200, 8);
    a.ResetChunks();
    EXPECT_EQ(a.GetChunkCount(), 0u);
    EXPECT_EQ(a.GetPeakUsedSize(), 207u);
}

TEST(KvMemoryDeathTest, StackedAllocatorMisuseIsFatal) {
    KV_EXPECT_CHECK_FAILURE(
        {
            StackedAllocator a(1024, false, 0);
            a.Allocate(10, 8);
        },
        "mTotalUsedSize == 0");
    KV_EXPECT_CHECK_FAILURE(
        {
            StackedAllocator a(1024, false, 0);
            void* p = a.Allocate(10, 8);
            (void)p;
            a.ResetChunks();
        },
        "mTotalUsedSize == 0");
    StackedAllocator a(1024, false, 0);
    KV_EXPECT_CHECK_FAILURE(a.Allocate(10, 24), "false");
    KV_EXPECT_CHECK_FAILURE(a.Allocate(10, 0), "false");
    KV_EXPECT_CHECK_FAILURE(a.Allocate(SIZE_MAX - 2, 16), "false");
}

TEST(KvWorkspaceAllocator, ZeroPageAndZeroArena) {
    StWorkspaceAllocator ws;
    EXPECT_EQ(ws.GetDefaultAlignment(), 64u);
    EXPECT_EQ(ws.GeneralArena().GetChunkCount(), 0u); // nothing reserved until first use
    EXPECT_EQ(ws.ZeroArena().GetChunkCount(), 0u);
    EXPECT_TRUE(IsAligned(gDefaultZeroPage, 64));
    EXPECT_EQ(ws.AllocateZeros(4096, 64), gDefaultZeroPage);
    EXPECT_EQ(ws.AllocateZeros(1, 4096), gDefaultZeroPage);
    const unsigned char* big = static_cast<const unsigned char*>(ws.AllocateZeros(4097, 64));
    EXPECT_NE(big, gDefaultZeroPage);
    EXPECT_TRUE(IsAligned(big, 64));
    for (int i = 0; i < 4097; ++i) ASSERT_EQ(big[i], 0);
    EXPECT_EQ(ws.ZeroArena().GetChunkSizes(), (std::vector<size_t>{16384}));
    ws.DeallocateZeros(big, 4097, 64);
    ws.DeallocateZeros(gDefaultZeroPage, 4096, 64);
    void* p = ws.Allocate(1000, 64);
    EXPECT_EQ(ws.GeneralArena().GetChunkSizes(), (std::vector<size_t>{32768}));
    ws.Deallocate(p, 1000, 64);
}

TEST(KvMemoryDeathTest, ZeroPageReleaseOfAnotherPointerIsFatal) {
    StWorkspaceAllocator ws;
    static unsigned char other[16];
    KV_EXPECT_CHECK_FAILURE(ws.DeallocateZeros(other, 4096, 64), "p == gDefaultZeroPage");
}

TEST(KvWorkspaceAllocator, MultiThreadAllocatorsAreSharedByCopies) {
    MtWorkspaceAllocator none(0);
    EXPECT_EQ(none.GetMaxThreadCount(), 0);
    MtWorkspaceAllocator mt(3);
    EXPECT_EQ(mt.GetMaxThreadCount(), 3);
    EXPECT_NE(&mt[0], &mt[1]);
    MtWorkspaceAllocator copy = mt;
    EXPECT_EQ(&copy[2], &mt[2]);
    // The copy shares the list itself (kernels copy it on every run, which
    // must not allocate), so each allocator still has its one reference.
    EXPECT_EQ(mt.GetAllocator(1).UseCount(), 1);
    // Growing keeps the shared allocators and adds fresh ones.
    const MtWorkspaceAllocator grown = mt.GrownTo(5);
    ASSERT_EQ(grown.GetMaxThreadCount(), 5);
    EXPECT_EQ(&grown[1], &mt[1]);
    EXPECT_NE(&grown[4], &grown[3]);
    EXPECT_EQ(mt.GetMaxThreadCount(), 3);
    EXPECT_EQ(&mt.GrownTo(2)[2], &mt[2]);
}

// One thread's allocator alone, as a worker hands it to a single-threaded
// call: the list is shared, the view indexes from that allocator.
TEST(KvWorkspaceAllocator, OnlyOneAllocatorSharesTheList) {
    MtWorkspaceAllocator mt(3);
    const MtWorkspaceAllocator one = mt.Only(2);
    ASSERT_EQ(one.GetMaxThreadCount(), 1);
    EXPECT_EQ(&one[0], &mt[2]);
    EXPECT_EQ(mt.GetAllocator(2).UseCount(), 1);
    EXPECT_EQ(&one.Only(0)[0], &mt[2]);
    // Growing a view keeps its allocator first and adds fresh ones.
    const MtWorkspaceAllocator grown = mt.Only(1).GrownTo(3);
    ASSERT_EQ(grown.GetMaxThreadCount(), 3);
    EXPECT_EQ(&grown[0], &mt[1]);
    EXPECT_NE(&grown[1], &mt[2]);
    EXPECT_EQ(&one.GrownTo(1)[0], &mt[2]);
}

TEST(KvMemoryDeathTest, MultiThreadAllocatorIndexIsChecked) {
    MtWorkspaceAllocator mt(2);
    KV_EXPECT_CHECK_FAILURE(mt[2], "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(mt[-1], "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(mt.Only(2), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(mt.Only(1)[1], "tid >= 0 && tid < GetMaxThreadCount()");
}

TEST(KvFixedSizeAllocator, ReusesBlocksAcrossThreads) {
    LockFreeFixedSizeAllocator a(48, 64);
    void* p = a.Allocate();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsAligned(p, 64));
    a.Deallocate(p);
    EXPECT_EQ(a.Allocate(), p); // served from the free list
    a.Deallocate(p);
    a.Deallocate(nullptr);

    // Threads trade blocks through the free list; ASan catches a block handed
    // out twice (overlapping writes are checked below) or leaked.
    std::vector<std::thread> threads;
    std::atomic<int> corrupt{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&a, &corrupt, t] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < 2000; ++i) {
                unsigned char* b = static_cast<unsigned char*>(a.Allocate());
                std::memset(b, t, 48);
                held.push_back(b);
                if (held.size() == 8) {
                    for (unsigned char* h : held) {
                        for (int k = 0; k < 48; ++k) {
                            if (h[k] != t) corrupt.fetch_add(1);
                        }
                        a.Deallocate(h);
                    }
                    held.clear();
                }
            }
            for (unsigned char* h : held) a.Deallocate(h);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_GT(a.GetCachedCountApprox(), 0u);
    a.Trim();
    EXPECT_EQ(a.GetCachedCountApprox(), 0u);
}

} // namespace kv_memory_test
} // namespace KvMemory
} // namespace kova

#include "Foundation/KvFixedSizeAllocator.h"
#include "Foundation/KvMemory.h"

#include "Support/KvTestCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <cstring>
#include <memory>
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

// The last holder to let go frees the block, on whichever thread: every
// other holder's writes into it must happen before that free (under
// ThreadSanitizer a synchronisation it cannot see reports a race here).
TEST(KvMemory, RefCntMemLastReleaseOnAnyThreadFollowsEveryHoldersWrites) {
    for (int round = 0; round < 100; ++round) {
        std::vector<std::thread> threads;
        {
            RefCntMem m;
            ASSERT_TRUE(m.Create(64, 16));
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([copy = m, t, round]() mutable {
                    static_cast<unsigned char*>(copy.Data())[t] = static_cast<unsigned char>(round + t);
                    copy = RefCntMem();
                });
            }
        }
        for (std::thread& t : threads) t.join();
    }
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
    KV_EXPECT_CHECK_FAILURE(
        {
            StackedAllocator a(1024, false, 0);
            void* p = a.Allocate(10, 8);
            (void)p;
            a.SetLimit(KvSmartPointer::MakeShared<ScratchLimit>(4096));
        },
        "mTotalUsedSize == 0");
    StackedAllocator a(1024, false, 0);
    KV_EXPECT_CHECK_FAILURE(a.Allocate(10, 24), "false");
    KV_EXPECT_CHECK_FAILURE(a.Allocate(10, 0), "false");
}

// A request the allocator cannot serve (a charge that would wrap, a chunk the
// limit does not leave room for) is a null pointer and one counted failure;
// nothing else changes, Deallocate ignores the null, and the next request
// that fits is served.
TEST(KvStackedAllocator, RefusalsLeaveTheAllocatorAsItWas) {
    StackedAllocator a(1024, false, 0);
    void* p = a.Allocate(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.Allocate(SIZE_MAX - 2, 16), nullptr);
    EXPECT_EQ(a.GetFailureCount(), 1u);
    EXPECT_EQ(a.GetTotalUsedSize(), 115u);
    EXPECT_EQ(a.GetChunkSizes(), (std::vector<size_t>{1024}));
    a.Deallocate(nullptr, SIZE_MAX - 2, 16);
    EXPECT_EQ(a.GetTotalUsedSize(), 115u);
    a.Deallocate(p, 100, 16);
    EXPECT_EQ(a.GetTotalUsedSize(), 0u);

    const auto limit = KvSmartPointer::MakeShared<ScratchLimit>(4096);
    a.SetLimit(limit);
    EXPECT_EQ(a.GetChunkCount(), 0u); // the old chunks go: they counted against no limit
    EXPECT_EQ(a.Allocate(3000, 16), nullptr); // a chunk of 4522 bytes
    EXPECT_EQ(a.GetFailureCount(), 2u);
    EXPECT_EQ(a.GetChunkCount(), 0u);
    EXPECT_EQ(limit->Held(), 0u);
    EXPECT_FALSE(a.ReserveSpace(4097));
    EXPECT_EQ(a.GetFailureCount(), 3u);
    p = a.Allocate(2000, 16); // 3022 bytes
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 2000);
    EXPECT_EQ(limit->Held(), a.GetTotalReservedSize());
    a.Deallocate(p, 2000, 16);
    a.ResetChunks();
    EXPECT_EQ(limit->Held(), 0u);
}

// Allocators that share a limit hold no more than it together, the zero
// arenas included; what one returns another can take.
TEST(KvStackedAllocator, AllocatorsShareOneLimit) {
    const auto limit = KvSmartPointer::MakeShared<ScratchLimit>(100000);
    StackedAllocator a(32768, false, 0), b(32768, true, 0);
    a.SetLimit(limit);
    b.SetLimit(limit);
    void* p = a.Allocate(40000, 64); // a chunk of 60094 bytes
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.Allocate(30000, 64), nullptr); // 45094 more would pass 100000
    void* q = b.Allocate(20000, 64);            // a chunk of the minimum 32768 fits
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(limit->Held(), a.GetTotalReservedSize() + b.GetTotalReservedSize());
    EXPECT_LE(limit->Held(), limit->Limit());
    b.Deallocate(q, 20000, 64);
    b.ResetChunks();
    a.Deallocate(p, 40000, 64);
    a.ResetChunks();
    EXPECT_EQ(limit->Held(), 0u);
    p = b.Allocate(60000, 64); // all of it now, to the other allocator
    EXPECT_NE(p, nullptr);
    b.Deallocate(p, 60000, 64);
}

// Threads with an allocator each and one shared limit: exactly as many
// chunks as the limit holds are granted.
TEST(KvStackedAllocator, SharedLimitIsExactAcrossThreads) {
    const auto limit = KvSmartPointer::MakeShared<ScratchLimit>(3 * 1048576 + 1000);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<StackedAllocator>> allocators;
    for (int t = 0; t < 4; ++t) {
        allocators.push_back(std::make_unique<StackedAllocator>(1024, false, 0));
        allocators.back()->SetLimit(limit);
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&granted, &a = *allocators[size_t(t)]] {
            if (a.ReserveSpace(1048576)) granted.fetch_add(1); // a chunk of exactly 1 MiB
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(granted.load(), 3);
    EXPECT_EQ(limit->Held(), 3u * 1048576);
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

// One limit for a list's allocators and those it grows to: what one thread's
// allocator holds, another's cannot take.
TEST(KvWorkspaceAllocator, MultiThreadAllocatorsShareTheirLimit) {
    MtWorkspaceAllocator mt(2);
    mt.SetLimit(50000);
    ASSERT_TRUE(mt[0].GetLimit());
    EXPECT_EQ(mt[0].GetLimit()->Limit(), 50000u);
    EXPECT_EQ(mt[1].GetLimit().Get(), mt[0].GetLimit().Get());
    const MtWorkspaceAllocator grown = mt.GrownTo(3);
    EXPECT_EQ(grown[2].GetLimit().Get(), mt[0].GetLimit().Get());
    void* p = mt[0].Allocate(30000, 64); // a chunk of 45094 bytes
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mt[1].Allocate(30000, 64), nullptr);
    EXPECT_EQ(grown[2].AllocateZeros(5000, 64), nullptr); // a zero chunk of 16384 bytes
    EXPECT_EQ(grown.GetFailureCount(), 2u);
    grown[2].DeallocateZeros(nullptr, 5000, 64);
    mt[1].Deallocate(nullptr, 30000, 64);
    mt[0].Deallocate(p, 30000, 64);
}

// After a run in which one worker reached the largest peak, every allocator
// holds a chunk that size: a later run that hands that item to another
// worker takes no new chunk. Under a limit with no room, each keeps its own.
TEST(KvWorkspaceAllocator, AllocatorsHoldTheLargestPeakOfAny) {
    MtWorkspaceAllocator mt(3);
    void* big = mt[2].Allocate(200000, 64);
    ASSERT_NE(big, nullptr);
    const void* zeros = mt[2].AllocateZeros(40000, 64);
    ASSERT_NE(zeros, nullptr);
    mt[2].DeallocateZeros(zeros, 40000, 64);
    mt[2].Deallocate(big, 200000, 64);
    void* small = mt[0].Allocate(1000, 64);
    mt[0].Deallocate(small, 1000, 64);

    mt.ShareLargestPeaks();
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const size_t chunks = mt[t].GeneralArena().GetChunkCount();
        const size_t zeroChunks = mt[t].ZeroArena().GetChunkCount();
        void* p = mt[t].Allocate(200000, 64);
        const void* z = mt[t].AllocateZeros(40000, 64);
        EXPECT_NE(p, nullptr);
        EXPECT_NE(z, nullptr);
        EXPECT_EQ(mt[t].GeneralArena().GetChunkCount(), chunks);
        EXPECT_EQ(mt[t].ZeroArena().GetChunkCount(), zeroChunks);
        mt[t].DeallocateZeros(z, 40000, 64);
        mt[t].Deallocate(p, 200000, 64);
    }
    // Nothing live is ever traded: a live allocation keeps its chunk.
    void* live = mt[1].Allocate(100, 64);
    mt.ShareLargestPeaks();
    mt[1].Deallocate(live, 100, 64);

    MtWorkspaceAllocator limited(2);
    limited.SetLimit(400000); // room for one chunk of 300094 bytes
    void* held = limited[0].Allocate(200000, 64);
    ASSERT_NE(held, nullptr);
    limited[0].Deallocate(held, 200000, 64);
    limited.ShareLargestPeaks(); // a second chunk that size would pass the limit
    EXPECT_EQ(limited[1].GeneralArena().GetTotalReservedSize(), 0u);
    EXPECT_EQ(limited.GetFailureCount(), 0u);
}

// One thread's list: its allocator alone as element 0, shared with the
// whole list, and grown from there like any list.
TEST(KvWorkspaceAllocator, SingleListsHoldOneThreadsAllocator) {
    MtWorkspaceAllocator mt(3);
    for (int t = 0; t < 3; ++t) {
        const MtWorkspaceAllocator single = mt.Single(t);
        ASSERT_EQ(single.GetMaxThreadCount(), 1);
        EXPECT_EQ(&single[0], &mt[t]);
        EXPECT_EQ(&single.Single(0)[0], &mt[t]);
    }
    const MtWorkspaceAllocator grown = mt.Single(2).GrownTo(2);
    ASSERT_EQ(grown.GetMaxThreadCount(), 2);
    EXPECT_EQ(&grown[0], &mt[2]);
    EXPECT_NE(&grown[1], &mt[0]);
    EXPECT_NE(&grown[1], &mt[1]);
    EXPECT_EQ(mt.GetAllocator(2).UseCount(), 2); // the grown list holds it too
}

TEST(KvMemoryDeathTest, MultiThreadAllocatorIndexIsChecked) {
    MtWorkspaceAllocator mt(2);
    KV_EXPECT_CHECK_FAILURE(mt[2], "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(mt[-1], "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(mt.Single(2), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(mt.Single(1)[1], "tid >= 0 && tid < GetMaxThreadCount()");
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

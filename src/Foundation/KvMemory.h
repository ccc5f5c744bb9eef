#pragma once

#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvUtilities.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <new>
#include <utility>
#include <vector>

namespace kova {

// The alignments the engine asks for: vector registers, cache lines, pages.
enum EAlignmentKind : int32_t { AlignmentKind16 = 0, AlignmentKind64 = 1, AlignmentKind4096 = 2, AlignmentKindCount };

namespace KvMemory {

// 16, 64 or 4096 bytes; any other kind is a fatal check.
size_t GetAlignmentSize(EAlignmentKind kind);

// The bytes and alignment a storage must provide.
template<typename T>
struct MemoryRequirement {
    T size = 0;
    T alignment = 0;
};

// Aligned heap blocks (posix_memalign).
class AlignedAllocator {
public:
    // Null on failure. The alignment must be a power of two; below the size of a
    // pointer it is raised to it.
    static void* Allocate(size_t size, size_t alignment);
    // Null is allowed.
    static void Deallocate(void* p);
};

// Standard-library allocator over AlignedAllocator, for vectors of packed
// weights and tables whose storage must start at an aligned address.
template<typename T, EAlignmentKind Kind>
class AlignedStlAllocator {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    template<typename U>
    struct rebind {
        using other = AlignedStlAllocator<U, Kind>;
    };

    AlignedStlAllocator() noexcept = default;
    template<typename U>
    AlignedStlAllocator(const AlignedStlAllocator<U, Kind>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* p = AlignedAllocator::Allocate(n * sizeof(T), GetAlignmentSize(Kind));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { AlignedAllocator::Deallocate(p); }

    template<typename U>
    bool operator==(const AlignedStlAllocator<U, Kind>&) const noexcept {
        return true;
    }
    template<typename U>
    bool operator!=(const AlignedStlAllocator<U, Kind>&) const noexcept {
        return false;
    }
};

// A vector whose storage is aligned to the given kind.
template<typename T, EAlignmentKind Kind = AlignmentKind64>
using AlignedVector = std::vector<T, AlignedStlAllocator<T, Kind>>;

// Reference-counted aligned memory block. One heap allocation holds a 32-bit
// atomic count followed by the aligned data; every RefCntMem sharing the
// block holds one count and the last one frees it. A RefCntMem may also be a
// view into a shared block, or wrap memory it does not own (no count).
// The count is atomic; the RefCntMem object itself is not synchronised.
class RefCntMem {
public:
    RefCntMem() = default;
    RefCntMem(const RefCntMem& other);
    RefCntMem(RefCntMem&& other) noexcept;
    RefCntMem& operator=(const RefCntMem& other);
    RefCntMem& operator=(RefCntMem&& other) noexcept;
    virtual ~RefCntMem();

    // Drops this reference (freeing the block with the last one) and empties the object.
    void Destroy();

    // A fresh block of `size` uninitialised bytes (count 1). The alignment is
    // raised to 8 and must be a power of two (fatal otherwise). False, with the
    // object empty, when the memory cannot be had.
    bool Create(size_t size, size_t alignment);

    // A view of `size` bytes starting `offset` bytes into `other`'s data,
    // sharing its block. False, object unchanged, for size 0 or a range beyond
    // `other`'s size.
    bool Create(const RefCntMem& other, size_t offset, size_t size);

    // Refers to caller memory without owning it (no count, never freed); the
    // caller keeps it alive. False, object unchanged, for a null pointer.
    bool Wrap(void* data, size_t size);

    // Keeps the block when it already holds `size` bytes at the alignment (the
    // size is not reduced); otherwise a fresh block as by Create, without the
    // old contents.
    bool Resize(size_t size, size_t alignment);

    // The block's count, or -1 when there is no block (empty or wrapping).
    int RefCount() const;

    size_t Size() const { return mSize; }
    void* Data() const { return mpData; }
    template<typename T>
    T* DataAs() const {
        return static_cast<T*>(mpData);
    }
    bool Empty() const { return mpData == nullptr; }
    // True when the object shares a counted block (false for a wrapper).
    bool OwnsBlock() const { return mpRaw != nullptr; }

private:
    void Share(const RefCntMem& other);

    size_t mSize = 0;
    void* mpRaw = nullptr;  // heap block; its first 4 bytes are the count
    void* mpData = nullptr; // aligned start of the usable bytes
};

// A bound on the bytes that the chunks of several stacked allocators hold
// together: the scratch memory of one compiled model's threads. Thread-safe.
class ScratchLimit {
public:
    explicit ScratchLimit(uint64_t bytes) : mLimit(bytes) {}
    ScratchLimit(const ScratchLimit&) = delete;
    ScratchLimit& operator=(const ScratchLimit&) = delete;

    // Counts `bytes` more; false, counting nothing, when that would pass the limit.
    bool Take(uint64_t bytes);
    void Return(uint64_t bytes);

    uint64_t Limit() const { return mLimit; }
    uint64_t Held() const { return mHeld.load(std::memory_order_relaxed); }

private:
    const uint64_t mLimit;
    std::atomic<uint64_t> mHeld{0};
};

// Stack-ordered scratch memory in chunks. Allocations are strictly last-in
// first-out; after warm-up every request is served by pointer arithmetic in
// one chunk. Chunks come from the global aligned operator new (nothrow; a
// large one on a huge-page boundary), so that a process or a test that
// replaces it governs scratch memory too.
// Single-threaded: parallel code uses one per parallel thread.
class StackedAllocator {
public:
    StackedAllocator(size_t minimumChunkSize, bool zeroInitialise, size_t initialReserve);
    ~StackedAllocator();
    StackedAllocator(const StackedAllocator&) = delete;
    StackedAllocator& operator=(const StackedAllocator&) = delete;

    // Makes sure the current chunk, or a later one, has `bytes` free. False,
    // with an ERROR line and nothing changed, when the system refuses the
    // memory or the chunk would pass the limit.
    bool ReserveSpace(size_t bytes);

    // Null, with the ERROR line of ReserveSpace, when the memory cannot be
    // had: callers give up their work and report failure. A non-power-of-two
    // alignment is fatal.
    void* Allocate(size_t size, size_t alignment);

    // Releases the most recent live allocation; `size` and `alignment` are the
    // values given to its Allocate. A null `p` (a failed Allocate) is ignored.
    void Deallocate(void* p, size_t size, size_t alignment);

    // Frees every chunk; no allocation may be live. The peak is kept.
    void ResetChunks();
    // Frees every chunk with its live allocations: for when their owners
    // are gone without giving them back (an exception unwound them).
    void ReleaseAll();
    // While nothing is live and no chunk holds `bytes`, trades the chunks for
    // one that does, so that a working set that large is then served without
    // the heap. False, nothing changed, when the limit leaves no room for it
    // or the memory cannot be had.
    bool HoldChunkOf(size_t bytes);

    // The bound the chunks count against, shared with other allocators (null:
    // none). Frees every chunk first, so no allocation may be live.
    void SetLimit(KvSmartPointer::SharedPtr<ScratchLimit> limit);
    const KvSmartPointer::SharedPtr<ScratchLimit>& GetLimit() const { return mpLimit; }

    size_t GetTotalReservedSize() const { return mTotalReservedSize; }
    size_t GetTotalUsedSize() const { return mTotalUsedSize; }
    size_t GetPeakUsedSize() const { return mPeakUsedSize; }
    size_t GetChunkCount() const { return mChunks.size(); }
    // Sizes of the chunks in creation order.
    std::vector<size_t> GetChunkSizes() const;
    // Reservations refused so far (the system's memory or the limit).
    size_t GetFailureCount() const { return mFailureCount; }

private:
    struct Chunk {
        unsigned char* pBuffer;
        size_t size;
        size_t used;
    };

    void ReleaseAllChunks();

    std::list<Chunk> mChunks;
    std::list<Chunk>::iterator mCurrent;
    size_t mMinimumChunkSize;
    bool mZeroInitialise;
    size_t mTotalReservedSize = 0;
    size_t mTotalUsedSize = 0;
    size_t mPeakUsedSize = 0;
    size_t mReleaseCounter = 0;
    KvSmartPointer::SharedPtr<ScratchLimit> mpLimit;
    size_t mFailureCount = 0;
};

// 4096 zero bytes, 64-byte aligned, shared by every thread and never written.
alignas(64) extern const unsigned char gDefaultZeroPage[4096];

// Single-thread scratch allocator: a general arena and a zero-filled arena.
class StWorkspaceAllocator {
public:
    StWorkspaceAllocator();

    // Null when the memory cannot be had (see StackedAllocator::Allocate).
    void* Allocate(size_t size, size_t alignment) { return mGeneral.Allocate(size, alignment); }
    void Deallocate(void* p, size_t size, size_t alignment) { mGeneral.Deallocate(p, size, alignment); }

    // Read-only zeros: up to 4096 bytes the shared zero page (whatever the
    // alignment; it is 64-byte aligned), above that a block of the zero arena
    // (null when it cannot be had). The zero arena zeroes a chunk once, when
    // it creates it, so a caller that writes into a zero block must restore
    // the zeros before releasing it. A null `p` is ignored.
    const void* AllocateZeros(size_t size, size_t alignment);
    void DeallocateZeros(const void* p, size_t size, size_t alignment);

    // Both arenas' ReleaseAll.
    void ReleaseAll();
    // The general arena holds a chunk of `general` bytes, the zero arena one
    // of `zeros` (see StackedAllocator::HoldChunkOf).
    void HoldPeaks(size_t general, size_t zeros);
    // Both arenas count against `limit` (see StackedAllocator::SetLimit).
    void SetLimit(const KvSmartPointer::SharedPtr<ScratchLimit>& limit);
    const KvSmartPointer::SharedPtr<ScratchLimit>& GetLimit() const { return mGeneral.GetLimit(); }
    // Refused reservations of both arenas.
    size_t GetFailureCount() const { return mGeneral.GetFailureCount() + mZeros.GetFailureCount(); }

    // The alignment callers pass with their requests (64).
    size_t GetDefaultAlignment() const { return mDefaultAlignment; }

    const StackedAllocator& GeneralArena() const { return mGeneral; }
    const StackedAllocator& ZeroArena() const { return mZeros; }

private:
    StackedAllocator mGeneral;
    StackedAllocator mZeros;
    size_t mDefaultAlignment = 64;
};

// One scratch allocator per parallel thread id 0 … n−1: code inside a
// ParallelFor body uses the allocator of its parallel thread id, so no two
// threads share a stacked allocator. Copies share the allocators and the
// list itself: kernels copy the list into a context on every run, and that
// copy must not touch the heap.
class MtWorkspaceAllocator {
public:
    using AllocatorRef = KvSmartPointer::SharedPtr<StWorkspaceAllocator>;

    explicit MtWorkspaceAllocator(int n = 0);
    // A list over existing allocators (shared, not copied), element t for thread t.
    explicit MtWorkspaceAllocator(std::vector<AllocatorRef> allocators);

    int GetMaxThreadCount() const { return mCount; }
    // A list sharing these allocators, completed with fresh ones up to
    // `threadCount` (code indexes the list by parallel thread ID up to the
    // thread count it was given); the fresh ones share the limit of the first.
    MtWorkspaceAllocator GrownTo(int threadCount) const;
    // The list of allocator `tid` alone (fatal outside 0 … n−1), sharing it:
    // what a worker that runs single-threaded code inside a parallel loop
    // takes its scratch from. Touches no heap.
    MtWorkspaceAllocator Single(int tid) const;

    // One limit of `bytes` for all the allocators together (their chunks are
    // freed first: no allocation may be live).
    void SetLimit(uint64_t bytes) const;
    // Every allocator's ReleaseAll.
    void ReleaseAll() const;
    // Every allocator holds, while idle, chunks as large as the largest peaks
    // any of them has reached. Which worker of a parallel loop takes which
    // item changes from run to run: without it, a worker's first turn at the
    // item with the most scratch allocates, runs after the first. Best
    // effort: an allocator the limit or the memory refuses keeps its chunks.
    void ShareLargestPeaks() const;
    // Refused reservations of all the allocators.
    size_t GetFailureCount() const;

    // The allocator of parallel thread `tid` (fatal outside 0 … n−1).
    StWorkspaceAllocator& operator[](int tid) const;
    const AllocatorRef& GetAllocator(int tid) const;

private:
    // Never changed once made; empty when there are no allocators. This list
    // is its elements mFirst … mFirst + mCount − 1.
    KvSmartPointer::SharedPtr<const std::vector<AllocatorRef>> mpAllocators;
    int mFirst = 0;
    int mCount = 0;
};

} // namespace KvMemory
} // namespace kova

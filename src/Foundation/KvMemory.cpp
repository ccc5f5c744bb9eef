#include "Foundation/KvMemory.h"

#include "Foundation/KvLogging.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kova {
namespace KvMemory {

namespace {

using BlockCount = std::atomic<int32_t>;
constexpr size_t kCountBytes = sizeof(BlockCount);
static_assert(kCountBytes == 4, "the block header holds a 32-bit count");

BlockCount* CountOf(void* pRaw) {
    return static_cast<BlockCount*>(pRaw);
}

bool IsPowerOfTwo(size_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Where the system has transparent huge pages, large blocks start on a 2 MiB
// boundary (address space only: the slack is never touched) and their whole
// 2 MiB pages are marked for huge pages, so that the first touch of a large
// pool, scratch chunk or weight copy takes one page fault per 2 MiB instead
// of one per 4 KiB page: a first run touches every page of its pools and
// scratch, and on a virtual machine a fault can cost tens of microseconds.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t kHugePageSize = size_t(2) << 20;

size_t LargeBlockAlignment(size_t size, size_t alignment) {
    return size >= kHugePageSize && alignment < kHugePageSize ? kHugePageSize : alignment;
}

// The bytes a large block reserves from its start: its size, and the rest of
// its last 2 MiB page when the block covers at least half of that page, so
// that the page is a huge one too. A 3.1 MiB activation pool otherwise takes
// one fault per 4 KiB in its last 1.1 MiB, hundreds of faults and, on a
// virtual machine, milliseconds of a first run; the half bounds the memory
// reserved and never used to 1 MiB per block. The block's size, its limit
// accounting and what its users see do not change.
size_t LargeBlockReservation(size_t size) {
    const size_t tail = size % kHugePageSize;
    if (size < kHugePageSize || tail < kHugePageSize / 2) return size;
    if (size > std::numeric_limits<size_t>::max() - (kHugePageSize - tail)) return size;
    return size + (kHugePageSize - tail);
}

void AdviseHugePages(void* p, size_t size) {
    constexpr uintptr_t kHuge = kHugePageSize;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
#else
size_t LargeBlockAlignment(size_t, size_t alignment) {
    return alignment;
}

size_t LargeBlockReservation(size_t size) {
    return size;
}

void AdviseHugePages(void*, size_t) {}
#endif

// A stacked allocator's chunk of `size` bytes: a large block's alignment, at
// least that of any object.
size_t ChunkAlignment(size_t size) {
    return LargeBlockAlignment(size, alignof(std::max_align_t));
}

} // namespace

size_t GetAlignmentSize(EAlignmentKind kind) {
    switch (kind) {
    case AlignmentKind16: return 16;
    case AlignmentKind64: return 64;
    case AlignmentKind4096: return 4096;
    default: KV_CHECK(false);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// AlignedAllocator

void* AlignedAllocator::Allocate(size_t size, size_t alignment) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* p = nullptr;
    // posix_memalign may return a unique pointer or null for 0 bytes; ask for
    // one byte so that success always means a pointer the caller can free.
    const size_t reserved = LargeBlockReservation(size);
    if (posix_memalign(&p, LargeBlockAlignment(size, alignment), size == 0 ? 1 : reserved) != 0) return nullptr;
    AdviseHugePages(p, reserved);
    return p;
}

void AlignedAllocator::Deallocate(void* p) {
    std::free(p);
}

// ---------------------------------------------------------------------------
// RefCntMem

RefCntMem::RefCntMem(const RefCntMem& other) {
    Share(other);
}

RefCntMem::RefCntMem(RefCntMem&& other) noexcept : mSize(other.mSize), mpRaw(other.mpRaw), mpData(other.mpData) {
    other.mSize = 0;
    other.mpRaw = nullptr;
    other.mpData = nullptr;
}

RefCntMem& RefCntMem::operator=(const RefCntMem& other) {
    if (this != &other) {
        // Take the new reference before dropping ours: `other` may be a view that
        // only we keep alive.
        RefCntMem copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RefCntMem& RefCntMem::operator=(RefCntMem&& other) noexcept {
    if (this != &other) {
        Destroy();
        mSize = other.mSize;
        mpRaw = other.mpRaw;
        mpData = other.mpData;
        other.mSize = 0;
        other.mpRaw = nullptr;
        other.mpData = nullptr;
    }
    return *this;
}

RefCntMem::~RefCntMem() {
    Destroy();
}

void RefCntMem::Share(const RefCntMem& other) {
    if (other.mpRaw != nullptr) CountOf(other.mpRaw)->fetch_add(1, std::memory_order_relaxed);
    mSize = other.mSize;
    mpRaw = other.mpRaw;
    mpData = other.mpData;
}

void RefCntMem::Destroy() {
    if (mpRaw != nullptr) {
        // Release makes this holder's writes visible to the thread that frees,
        // through its acquire load (a fence, which ThreadSanitizer does not
        // model, would do the same).
        if (CountOf(mpRaw)->fetch_sub(1, std::memory_order_release) == 1) {
            (void)CountOf(mpRaw)->load(std::memory_order_acquire);
            CountOf(mpRaw)->~BlockCount();
            ::operator delete(mpRaw);
        }
    }
    mSize = 0;
    mpRaw = nullptr;
    mpData = nullptr;
}

bool RefCntMem::Create(size_t size, size_t alignment) {
    size_t align = LargeBlockAlignment(size, alignment < 8 ? 8 : alignment);
    const size_t align_1 = align - 1;
    KV_CHECK(0 == (align & align_1));
    Destroy();
    const size_t reserved = LargeBlockReservation(size);
    if (reserved > std::numeric_limits<size_t>::max() - align - kCountBytes) return false;
    // Through the global operator new, so that a process (or a test) that
    // replaces it governs tensor and weight memory too.
    void* pRaw = ::operator new(reserved + align + kCountBytes, std::nothrow);
    if (pRaw == nullptr) return false;
    new (pRaw) BlockCount(1);
    const uintptr_t data = (reinterpret_cast<uintptr_t>(pRaw) + kCountBytes + align) & ~uintptr_t(align_1);
    mSize = size;
    mpRaw = pRaw;
    mpData = reinterpret_cast<void*>(data);
    AdviseHugePages(mpData, reserved);
    return true;
}

bool RefCntMem::Create(const RefCntMem& other, size_t offset, size_t size) {
    if (size == 0 || offset > other.mSize || size > other.mSize - offset) return false;
    unsigned char* pData = static_cast<unsigned char*>(other.mpData) + offset;
    if (&other != this) {
        RefCntMem copy(other);
        *this = std::move(copy);
    }
    mSize = size;
    mpData = pData;
    return true;
}

bool RefCntMem::Wrap(void* data, size_t size) {
    if (data == nullptr) return false;
    Destroy();
    mSize = size;
    mpData = data;
    return true;
}

bool RefCntMem::Resize(size_t size, size_t alignment) {
    size_t newAlign = alignment < 8 ? 8 : alignment;
    const size_t newAlign_1 = newAlign - 1;
    KV_CHECK(0 == (newAlign & newAlign_1));
    if (mSize >= size && (reinterpret_cast<uintptr_t>(mpData) & newAlign_1) == 0) return true;
    return Create(size, newAlign);
}

int RefCntMem::RefCount() const {
    if (mpRaw == nullptr) return -1;
    return CountOf(mpRaw)->load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// ScratchLimit

bool ScratchLimit::Take(uint64_t bytes) {
    uint64_t held = mHeld.load(std::memory_order_relaxed);
    do {
        if (bytes > mLimit || held > mLimit - bytes) return false;
    } while (!mHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void ScratchLimit::Return(uint64_t bytes) {
    mHeld.fetch_sub(bytes, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// StackedAllocator

StackedAllocator::StackedAllocator(size_t minimumChunkSize, bool zeroInitialise, size_t initialReserve)
    : mCurrent(mChunks.end()), mMinimumChunkSize(minimumChunkSize), mZeroInitialise(zeroInitialise) {
    ReserveSpace(initialReserve);
}

StackedAllocator::~StackedAllocator() {
    KV_CHECK(mTotalUsedSize == 0);
    ReleaseAllChunks();
}

void StackedAllocator::ReleaseAllChunks() {
    for (Chunk& chunk : mChunks) ::operator delete(chunk.pBuffer, std::align_val_t(ChunkAlignment(chunk.size)));
    mChunks.clear();
    mCurrent = mChunks.end();
    if (mpLimit) mpLimit->Return(mTotalReservedSize);
    mTotalReservedSize = 0;
}

bool StackedAllocator::ReserveSpace(size_t bytes) {
    if (bytes == 0) return true;
    std::list<Chunk>::iterator it = mCurrent;
    for (; it != mChunks.end(); ++it) {
        if (it->size - it->used >= bytes) {
            mCurrent = it;
            return true;
        }
    }
    // Below 1 MiB a chunk gets half again the request, leaving room for the
    // next requests; a fresh list starts at the peak so that the allocator
    // settles on one chunk that holds the whole working set.
    size_t chunkSize = bytes < 1048576 ? bytes * 3 / 2 : bytes;
    if (mChunks.empty() && mPeakUsedSize > chunkSize) chunkSize = mPeakUsedSize;
    if (mMinimumChunkSize > chunkSize) chunkSize = mMinimumChunkSize;

    if (mpLimit && !mpLimit->Take(chunkSize)) {
        ++mFailureCount;
        KV_LOGE << "[StackedAllocator] Failed to allocate " << chunkSize << " Bytes of memory: the scratch limit of "
                << mpLimit->Limit() << " bytes would be passed";
        return false;
    }
    const size_t reserved = LargeBlockReservation(chunkSize);
    void* pBuffer = ::operator new(reserved, std::align_val_t(ChunkAlignment(chunkSize)), std::nothrow);
    // The list node is the other allocation a new chunk needs.
    std::list<Chunk>::iterator chunk = mChunks.end();
    if (pBuffer != nullptr) {
        try {
            chunk = mChunks.insert(mChunks.end(), Chunk{static_cast<unsigned char*>(pBuffer), chunkSize, 0});
        } catch (const std::bad_alloc&) {
            ::operator delete(pBuffer, std::align_val_t(ChunkAlignment(chunkSize)));
            pBuffer = nullptr;
        }
    }
    if (pBuffer == nullptr) {
        if (mpLimit) mpLimit->Return(chunkSize);
        ++mFailureCount;
        KV_LOGE << "[StackedAllocator] Failed to allocate " << chunkSize << " Bytes of memory: out of memory";
        return false;
    }
    AdviseHugePages(pBuffer, reserved);
    if (mZeroInitialise) std::memset(pBuffer, 0, chunkSize);
    mCurrent = chunk;
    mTotalReservedSize += chunkSize;
    return true;
}

void* StackedAllocator::Allocate(size_t size, size_t alignment) {
    if (!IsPowerOfTwo(alignment)) {
        KV_LOGE << "[StackedAllocator] Illegal alignment during Allocate(size:" << size << ", alignment:" << alignment
                << ")";
        KV_CHECK(false);
    }
    if (size > std::numeric_limits<size_t>::max() - alignment) {
        // The charge would wrap around and hand out a block far too small.
        ++mFailureCount;
        KV_LOGE << "[StackedAllocator] Failed to allocate " << size << " Bytes of memory: out of memory";
        return nullptr;
    }
    const size_t charged = size + alignment - 1;
    // ReserveSpace(0) keeps whatever chunk is current, possibly none.
    if (!ReserveSpace(charged == 0 ? 1 : charged)) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(mCurrent->pBuffer + mCurrent->used);
    mCurrent->used += charged;
    mTotalUsedSize += charged;
    if (mTotalUsedSize > mPeakUsedSize) mPeakUsedSize = mTotalUsedSize;
    return reinterpret_cast<void*>((base + alignment - 1) & ~uintptr_t(alignment - 1));
}

void StackedAllocator::Deallocate(void* p, size_t size, size_t alignment) {
    const size_t charged = size + alignment - 1;
    if (p == nullptr || charged == 0) return;
    // A release that does not match the most recent allocation would corrupt
    // the stack order silently.
    KV_CHECK(mCurrent != mChunks.end() && mCurrent->used >= charged);
    mCurrent->used -= charged;
    mTotalUsedSize -= charged;
    if (mCurrent->used == 0) {
        while (mCurrent != mChunks.begin() && mCurrent->used == 0) --mCurrent;
    }
    if (mTotalUsedSize == 0 && mChunks.size() >= 2) {
        ++mReleaseCounter;
        if (mReleaseCounter > 256 || mTotalReservedSize > 2 * mPeakUsedSize) {
            mReleaseCounter = 0;
            ReleaseAllChunks();
        }
    }
}

void StackedAllocator::ResetChunks() {
    KV_CHECK(mTotalUsedSize == 0);
    ReleaseAllChunks();
}

void StackedAllocator::ReleaseAll() {
    mTotalUsedSize = 0;
    mReleaseCounter = 0;
    ReleaseAllChunks();
}

bool StackedAllocator::HoldChunkOf(size_t bytes) {
    if (bytes == 0 || mTotalUsedSize != 0) return true;
    for (const Chunk& chunk : mChunks) {
        if (chunk.size >= bytes) return true;
    }
    if (mpLimit) {
        // What the other allocators hold, and this chunk instead of ours.
        const uint64_t held = mpLimit->Held();
        const uint64_t others = held > mTotalReservedSize ? held - mTotalReservedSize : 0;
        if (others + bytes > mpLimit->Limit()) return false;
    }
    ReleaseAllChunks();
    return ReserveSpace(bytes);
}

void StackedAllocator::SetLimit(KvSmartPointer::SharedPtr<ScratchLimit> limit) {
    KV_CHECK(mTotalUsedSize == 0);
    ReleaseAllChunks();
    mpLimit = std::move(limit);
}

std::vector<size_t> StackedAllocator::GetChunkSizes() const {
    std::vector<size_t> sizes;
    sizes.reserve(mChunks.size());
    for (const Chunk& chunk : mChunks) sizes.push_back(chunk.size);
    return sizes;
}

// ---------------------------------------------------------------------------
// Workspace allocators

alignas(64) const unsigned char gDefaultZeroPage[4096] = {};

StWorkspaceAllocator::StWorkspaceAllocator() : mGeneral(32768, false, 0), mZeros(16384, true, 0) {}

const void* StWorkspaceAllocator::AllocateZeros(size_t size, size_t alignment) {
    if (size <= sizeof(gDefaultZeroPage)) return gDefaultZeroPage;
    return mZeros.Allocate(size, alignment);
}

void StWorkspaceAllocator::DeallocateZeros(const void* p, size_t size, size_t alignment) {
    if (p == nullptr) return;
    if (size <= sizeof(gDefaultZeroPage)) {
        KV_CHECK(p == gDefaultZeroPage);
        return;
    }
    mZeros.Deallocate(const_cast<void*>(p), size, alignment);
}

void StWorkspaceAllocator::ReleaseAll() {
    mGeneral.ReleaseAll();
    mZeros.ReleaseAll();
}

void StWorkspaceAllocator::HoldPeaks(size_t general, size_t zeros) {
    mGeneral.HoldChunkOf(general);
    mZeros.HoldChunkOf(zeros);
}

void StWorkspaceAllocator::SetLimit(const KvSmartPointer::SharedPtr<ScratchLimit>& limit) {
    mGeneral.SetLimit(limit);
    mZeros.SetLimit(limit);
}

MtWorkspaceAllocator::MtWorkspaceAllocator(int n) {
    if (n <= 0) return;
    std::vector<AllocatorRef> list;
    list.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list.push_back(KvSmartPointer::MakeShared<StWorkspaceAllocator>());
    mpAllocators = KvSmartPointer::MakeShared<const std::vector<AllocatorRef>>(std::move(list));
    mCount = n;
}

MtWorkspaceAllocator::MtWorkspaceAllocator(std::vector<AllocatorRef> allocators) {
    if (!allocators.empty()) {
        mCount = static_cast<int>(allocators.size());
        mpAllocators = KvSmartPointer::MakeShared<const std::vector<AllocatorRef>>(std::move(allocators));
    }
}

MtWorkspaceAllocator MtWorkspaceAllocator::GrownTo(int threadCount) const {
    if (threadCount <= GetMaxThreadCount()) return *this;
    std::vector<AllocatorRef> list;
    if (mpAllocators) list.assign(mpAllocators->begin() + mFirst, mpAllocators->begin() + mFirst + mCount);
    const KvSmartPointer::SharedPtr<ScratchLimit> limit = list.empty() ? nullptr : list.front()->GetLimit();
    while (static_cast<int>(list.size()) < threadCount) {
        list.push_back(KvSmartPointer::MakeShared<StWorkspaceAllocator>());
        if (limit) list.back()->SetLimit(limit);
    }
    return MtWorkspaceAllocator(std::move(list));
}

MtWorkspaceAllocator MtWorkspaceAllocator::Single(int tid) const {
    KV_CHECK(tid >= 0 && tid < GetMaxThreadCount());
    MtWorkspaceAllocator single(*this);
    single.mFirst = mFirst + tid;
    single.mCount = 1;
    return single;
}

void MtWorkspaceAllocator::SetLimit(uint64_t bytes) const {
    if (mCount == 0) return;
    const KvSmartPointer::SharedPtr<ScratchLimit> limit = KvSmartPointer::MakeShared<ScratchLimit>(bytes);
    for (int t = 0; t < mCount; ++t) (*this)[t].SetLimit(limit);
}

void MtWorkspaceAllocator::ReleaseAll() const {
    for (int t = 0; t < mCount; ++t) (*this)[t].ReleaseAll();
}

void MtWorkspaceAllocator::ShareLargestPeaks() const {
    if (mCount < 2) return;
    int largestGeneral = 0, largestZeros = 0;
    for (int t = 1; t < mCount; ++t) {
        if ((*this)[t].GeneralArena().GetPeakUsedSize() > (*this)[largestGeneral].GeneralArena().GetPeakUsedSize()) {
            largestGeneral = t;
        }
        if ((*this)[t].ZeroArena().GetPeakUsedSize() > (*this)[largestZeros].ZeroArena().GetPeakUsedSize()) {
            largestZeros = t;
        }
    }
    const size_t general = (*this)[largestGeneral].GeneralArena().GetPeakUsedSize();
    const size_t zeros = (*this)[largestZeros].ZeroArena().GetPeakUsedSize();
    for (int t = 0; t < mCount; ++t) (*this)[t].HoldPeaks(general, zeros);
}

size_t MtWorkspaceAllocator::GetFailureCount() const {
    size_t failures = 0;
    for (int t = 0; t < mCount; ++t) failures += (*this)[t].GetFailureCount();
    return failures;
}

StWorkspaceAllocator& MtWorkspaceAllocator::operator[](int tid) const {
    return *GetAllocator(tid);
}

const MtWorkspaceAllocator::AllocatorRef& MtWorkspaceAllocator::GetAllocator(int tid) const {
    KV_CHECK(tid >= 0 && tid < GetMaxThreadCount());
    return (*mpAllocators)[static_cast<size_t>(mFirst + tid)];
}

} // namespace KvMemory
} // namespace kova

#pragma once

// Per-run memory of the recurrent cells, from the scratch allocator of
// parallel thread 0, and the widening of the fp16 fronts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Each batch entry's run length, into `lens` (`seqLength` for every entry
// without `seqLens`), and the longest of them; -1, logged under `cell`'s
// name, when one exceeds `seqLength`: X and Y hold only seqLength steps.
inline int RunLengths(const char* cell, int seqLength, int batchSize, const int* seqLens, int* lens) {
    if (seqLens == nullptr) {
        std::fill(lens, lens + batchSize, seqLength);
        return seqLength;
    }
    int longest = 0;
    for (int b = 0; b < batchSize; ++b) {
        if (seqLens[b] > seqLength) {
            KV_LOGE << cell << ": sequence length " << seqLens[b] << " of batch entry " << b
                    << " exceeds the sequence length " << seqLength;
            return -1;
        }
        lens[b] = seqLens[b];
        longest = std::max(longest, lens[b]);
    }
    return longest;
}

// Scratch from a stacked allocator, released in reverse order of taking;
// Data() is null when the allocator could not serve it.
template<typename T>
class ImplArmRNNScratch {
public:
    ImplArmRNNScratch(KvMemory::StWorkspaceAllocator& allocator, int64_t count)
        : mAllocator(allocator), mBytes(static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(T)),
          mAlignment(allocator.GetDefaultAlignment()) {
        mpData = static_cast<T*>(mAllocator.Allocate(mBytes, mAlignment));
    }
    ~ImplArmRNNScratch() { mAllocator.Deallocate(mpData, mBytes, mAlignment); }
    ImplArmRNNScratch(const ImplArmRNNScratch&) = delete;
    ImplArmRNNScratch& operator=(const ImplArmRNNScratch&) = delete;
    T* Data() const { return mpData; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    size_t mBytes;
    size_t mAlignment;
    T* mpData = nullptr;
};

// Conversions between halves and floats in pieces the converters' int count
// can express.
template<typename To, typename From>
void ImplArmRNNConvert(ExecutionContext& context, To* dst, const From* src, int64_t count, int threads) {
    constexpr int64_t kPiece = int64_t(1) << 30;
    for (int64_t at = 0; at < count; at += kPiece) {
        ArmCNNConvert(context, dst + at, src + at, static_cast<int>(std::min(kPiece, count - at)), threads);
    }
}

// A widened copy of `count` halves in scratch of thread 0 (nothing for null);
// not Ok() when the scratch cannot be had.
class ImplArmRNNWidenedHalves {
public:
    ImplArmRNNWidenedHalves(ExecutionContext& context, const KvFloat::Float16* src, int64_t count, int threads)
        : mScratch(context.mWsAllocator[0], src != nullptr ? count : 1) {
        if (src != nullptr && mScratch.Data() != nullptr) {
            ImplArmRNNConvert(context, mScratch.Data(), src, count, threads);
            mpData = mScratch.Data();
        }
    }
    const float* Data() const { return mpData; }
    bool Ok() const { return mScratch.Data() != nullptr; }

private:
    ImplArmRNNScratch<float> mScratch;
    const float* mpData = nullptr;
};

// A widened copy of `count` halves on the heap (empty for null). The fp16
// fronts widen their weights at Create this way: weights are needed once and
// may be far larger than any run's scratch, which a stacked scratch arena
// would then keep reserved.
inline std::vector<float> ImplArmRNNWidenToHeap(const KvFloat::Float16* src, int64_t count, int threads) {
    std::vector<float> widened;
    if (src == nullptr) return widened;
    widened.resize(static_cast<size_t>(count));
    ExecutionContext context; // the converters take no scratch
    ImplArmRNNConvert(context, widened.data(), src, count, threads);
    return widened;
}

// The data of a heap copy, null when it is empty.
inline const float* ImplArmRNNDataOrNull(const std::vector<float>& v) {
    return v.empty() ? nullptr : v.data();
}

} // namespace fp32
} // namespace uarm
} // namespace kova

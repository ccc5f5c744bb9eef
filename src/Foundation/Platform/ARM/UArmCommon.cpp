#include "Foundation/Platform/ARM/UArmCommon.h"

#include <atomic>
#include <cmath>

namespace kova {
namespace uarm {

// Memory-bound: one thread moves 3 GB/s, two threads 4 GB/s each after a
// 2 us dispatch; threads pay when they are 1.2x faster.
bool WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(double bytes) {
    const double single = bytes * 3.333333333333333e-10;
    const double multi = std::fma(bytes, 2.5e-10, 2e-6);
    return single / multi > 1.2;
}

// Compute-bound: 11.2 Gop/s on one thread against 19.2 Gop/s threaded plus
// the same dispatch cost; threads pay when they are 1.5x faster.
bool WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(double operations) {
    const double single = operations * 8.928571428571429e-11;
    const double multi = std::fma(operations, 5.2083333333333334e-11, 2e-6);
    return single / multi > 1.5;
}

namespace {

std::atomic<bool> gSplitAnyWork{false};

int ThreadsForShares(int threads, double work, double minShare) {
    if (threads <= 1) return 1;
    if (gSplitAnyWork.load(std::memory_order_relaxed)) return threads;
    if (!(work >= 2.0 * minShare)) return 1;
    const double shares = std::floor(work / minShare);
    return shares >= double(threads) ? threads : static_cast<int>(shares);
}

} // namespace

void SetSplitAnyWork(bool split) {
    gSplitAnyWork.store(split, std::memory_order_relaxed);
}

bool SplitsAnyWork() {
    return gSplitAnyWork.load(std::memory_order_relaxed);
}

int ThreadsForMemoryBoundWork(int threads, double bytes) {
    return ThreadsForShares(threads, bytes, kMinBytesPerThread);
}

int ThreadsForComputeBoundWork(int threads, double operations) {
    return ThreadsForShares(threads, operations, kMinOperationsPerThread);
}

void CalculateFilterOutputRangeForNoPadding(int& begin, int& end, int inputSize, int kernelSize, int paddingBefore,
                                            int stride, int dilation) {
    begin = (paddingBefore + stride - 1) / stride;
    end = (inputSize + paddingBefore + stride - dilation * (kernelSize - 1) - 1) / stride;
}

namespace {
double WholeNumberReciprocal(int i) {
    return i > 0 ? 1.0 / static_cast<double>(i) : static_cast<double>(i);
}
} // namespace

template<>
const std::vector<float>& GetWholeNumberReciprocals<float>() {
    static const std::vector<float> gReciprocals = details::GenRange<float>(
        0, kWholeNumberReciprocalCount, 1, [](int i) { return static_cast<float>(WholeNumberReciprocal(i)); });
    return gReciprocals;
}

template<>
const std::vector<KvFloat::Float16>& GetWholeNumberReciprocals<KvFloat::Float16>() {
    // Float16(double) rounds once, straight from the double.
    static const std::vector<KvFloat::Float16> gReciprocals = details::GenRange<KvFloat::Float16>(
        0, kWholeNumberReciprocalCount, 1, [](int i) { return KvFloat::Float16(WholeNumberReciprocal(i)); });
    return gReciprocals;
}

} // namespace uarm
} // namespace kova

#pragma once

#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {

// Whether splitting work over threads pays, from a simple cost model of a
// fixed dispatch overhead against throughput (callers pass bytes moved).
bool WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(double bytes);
// The same for compute-bound work (callers pass arithmetic operations).
bool WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(double operations);

// How many of `threads` to give work of this size: at most `threads`, at
// least 1, and so few that each thread's share is at least the minimum
// below. Splitting finer makes more threads slower than fewer: the cost of
// waking a thread and handing it work is paid per thread, whatever its
// share. Primitives decide it when they are created, from the shapes they
// plan for.
int ThreadsForMemoryBoundWork(int threads, double bytes);       // bytes read and written
int ThreadsForComputeBoundWork(int threads, double operations); // arithmetic operations
// The minimum shares: some 50 us of a fast core's work (10 GB/s moved, 40
// Gop/s computed), against tens of microseconds to wake a sleeping worker.
constexpr double kMinBytesPerThread = 512.0 * 1024.0;
constexpr double kMinOperationsPerThread = 2.0 * 1024.0 * 1024.0;
// While set, work of any size gets every thread it is given (no minimum
// share): how the tests of threaded paths run their small shapes on several
// threads. Off unless set; process-wide.
void SetSplitAnyWork(bool split);
bool SplitsAnyWork();

// [begin, end) of the output positions whose filter windows lie wholly inside
// the input. Integer division truncates; stride must be positive.
void CalculateFilterOutputRangeForNoPadding(int& begin, int& end, int inputSize, int kernelSize, int paddingBefore,
                                            int stride, int dilation);

namespace details {

// f(i) for i = first, first + step, ... while i < last. A range running the
// wrong way (last below first with a forward step) is a fatal check, and so
// is one that never reaches its end (first below last with a step that does
// not move forward).
template<typename T, typename F>
std::vector<T> GenRange(int first, int last, int step, F f) {
    KV_CHECK(last >= first || step < 0);
    KV_CHECK(step > 0 || first >= last);
    std::vector<T> values;
    if (first < last) values.reserve(static_cast<size_t>((static_cast<long long>(last) - first + step - 1) / step));
    for (long long i = first; i < last; i += step) values.push_back(f(static_cast<int>(i)));
    return values;
}

} // namespace details

// The process-wide table of 1/n for n = 0 .. 255: entry n is 1/n computed
// in double and rounded once to T, entry 0 is 0. Built on the first call for
// each T (concurrent first callers wait for it), read-only afterwards; the
// average-pooling kernels take their divisors from it. T: float or
// KvFloat::Float16.
template<typename T>
const std::vector<T>& GetWholeNumberReciprocals();
template<>
const std::vector<float>& GetWholeNumberReciprocals<float>();
template<>
const std::vector<KvFloat::Float16>& GetWholeNumberReciprocals<KvFloat::Float16>();

// Entries of the reciprocal tables.
constexpr int kWholeNumberReciprocalCount = 256;

} // namespace uarm
} // namespace kova

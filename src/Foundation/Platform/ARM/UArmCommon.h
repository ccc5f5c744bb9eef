#pragma once

namespace kova {
namespace uarm {

// Whether splitting work over threads pays, from a simple cost model of a
// fixed dispatch overhead against throughput (callers pass bytes moved).
bool WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(double bytes);
// The same for compute-bound work (callers pass arithmetic operations).
bool WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(double operations);

// [begin, end) of the output positions whose filter windows lie wholly inside
// the input. Integer division truncates; stride must be positive.
void CalculateFilterOutputRangeForNoPadding(int& begin, int& end, int inputSize, int kernelSize, int paddingBefore,
                                            int stride, int dilation);

} // namespace uarm
} // namespace kova

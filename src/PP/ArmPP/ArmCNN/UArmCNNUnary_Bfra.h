#pragma once

// Dispatch of the unary primitive by operation kind for booleans (u8, Not
// only), s32, s64 and fp32, and the common frame every unary computation runs
// in: one pass on the calling thread, or, when the memory-bound test passes,
// chunks of 8 * ceil(count / (32 * threads)) elements on a parallel loop.
// Chunks start at multiples of eight, so the group forms cover the first
// 8 * floor(count / 8) elements and the scalar forms the rest, whatever the
// thread count.
//
// Every dispatcher returns false, writing nothing, for a kind it does not
// run (Not on a compute dispatcher, any other kind on the logical one, kinds
// outside 0 ... 23); otherwise it runs the kind and returns true.

namespace kova {
namespace uarm {
namespace any {

template<typename T>
bool ArmCNNUnaryBfrDispatchLogical(int kind, int count, const T* src, T* dst, int threads);

template<typename S, typename D>
bool ArmCNNUnaryBfrDispatchCompute(int kind, int count, const S* src, D* dst, int threads);

// The chunk length of the common frame for count elements of elementSize
// bytes and up to `threads` threads: 0 when the call runs on the calling
// thread (one thread, or the bytes read and written too few to share).
int ArmCNNUnaryChunkStep(int count, int elementSize, int threads);

extern template bool ArmCNNUnaryBfrDispatchLogical<unsigned char>(int, int, const unsigned char*, unsigned char*, int);
extern template bool ArmCNNUnaryBfrDispatchCompute<int, int>(int, int, const int*, int*, int);
extern template bool ArmCNNUnaryBfrDispatchCompute<long long, long long>(int, int, const long long*, long long*, int);
extern template bool ArmCNNUnaryBfrDispatchCompute<float, float>(int, int, const float*, float*, int);

} // namespace any
} // namespace uarm
} // namespace kova

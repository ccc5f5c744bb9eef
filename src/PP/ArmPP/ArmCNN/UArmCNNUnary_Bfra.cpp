/*
 * Provides the logical dispatcher, the chunk length the unary frame uses to split work across
 * threads, and the explicit instantiations for u8, s32, s64 and fp32.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/UnaryKernel.h"

#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

int ArmCNNUnaryChunkStep(int count, int elementSize, int threads) {
    const double bytes = 2.0 * elementSize * count; // each element read once and written once
    // One thread, or too few bytes to share, gives 0, which means a single pass.
    if (threads < 2 || !WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) return 0;
    // In 64 bits: counts near INT_MAX must not wrap.
    const int64_t perChunk = 32LL * threads;
    // Chunks are multiples of eight: 1000 elements on 4 threads give ceil(1000 / 128) * 8 = 64, so
    // about four chunks per thread.
    return static_cast<int>((count + perChunk - 1) / perChunk * 8);
}

template<typename T>
bool ArmCNNUnaryBfrDispatchLogical(int kind, int count, const T* src, T* dst, int threads) {
    // Only Not runs on this dispatcher.
    if (kind != 21) return false;
    return ImplUnary<ApplyUnaryLogical<21>, T, T>(count, src, dst, threads);
}

template bool ArmCNNUnaryBfrDispatchLogical<unsigned char>(int, int, const unsigned char*, unsigned char*, int);
template bool ArmCNNUnaryBfrDispatchCompute<int, int>(int, int, const int*, int*, int);
template bool ArmCNNUnaryBfrDispatchCompute<long long, long long>(int, int, const long long*, long long*, int);
template bool ArmCNNUnaryBfrDispatchCompute<float, float>(int, int, const float*, float*, int);

} // namespace any
} // namespace uarm
} // namespace kova

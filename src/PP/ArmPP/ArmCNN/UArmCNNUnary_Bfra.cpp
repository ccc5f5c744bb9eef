#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/UnaryKernel.h"

#include <algorithm>
#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

int ArmCNNUnaryChunkStep(int count, int elementSize, int threads) {
    const double bytes = 2.0 * elementSize * count; // each element read once and written once
    if (threads < 2 || !WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) return 0;
    // In 64 bits: counts near INT_MAX must not wrap.
    const int64_t perChunk = 32LL * threads;
    return static_cast<int>((count + perChunk - 1) / perChunk * 8);
}

template<class Policy, typename S, typename D>
bool ImplUnary(int count, const S* src, D* dst, int threads) {
    const int step = ArmCNNUnaryChunkStep(count, static_cast<int>(sizeof(S)), threads);
    if (step == 0) {
        ImplUnaryBody<Policy, S, D>(0, count, src, dst);
        return true;
    }
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, count, step, [&](int i) {
        ImplUnaryBody<Policy, S, D>(i, static_cast<int>(std::min<int64_t>(int64_t(i) + step, count)), src, dst);
    });
    return true;
}

template<typename T>
bool ArmCNNUnaryBfrDispatchLogical(int kind, int count, const T* src, T* dst, int threads) {
    if (kind != 21) return false;
    return ImplUnary<ApplyUnaryLogical<21>, T, T>(count, src, dst, threads);
}

template<typename S, typename D>
bool ArmCNNUnaryBfrDispatchCompute(int kind, int count, const S* src, D* dst, int threads) {
    if (static_cast<unsigned>(kind) > 23u) return false;
    switch (kind) {
#define KOVA_UNARY_CASE(k)                                                                                             \
    case k: return ImplUnary<ApplyUnaryCompute<k>, S, D>(count, src, dst, threads);
        KOVA_UNARY_CASE(0)
        KOVA_UNARY_CASE(1)
        KOVA_UNARY_CASE(2)
        KOVA_UNARY_CASE(3)
        KOVA_UNARY_CASE(4)
        KOVA_UNARY_CASE(5)
        KOVA_UNARY_CASE(6)
        KOVA_UNARY_CASE(7)
        KOVA_UNARY_CASE(8)
        KOVA_UNARY_CASE(9)
        KOVA_UNARY_CASE(10)
        KOVA_UNARY_CASE(11)
        KOVA_UNARY_CASE(12)
        KOVA_UNARY_CASE(13)
        KOVA_UNARY_CASE(14)
        KOVA_UNARY_CASE(15)
        KOVA_UNARY_CASE(16)
        KOVA_UNARY_CASE(17)
        KOVA_UNARY_CASE(18)
        KOVA_UNARY_CASE(19)
        KOVA_UNARY_CASE(20)
        KOVA_UNARY_CASE(22)
        KOVA_UNARY_CASE(23)
#undef KOVA_UNARY_CASE
    default: return false; // 21 Not: booleans only
    }
}

template bool ArmCNNUnaryBfrDispatchLogical<unsigned char>(int, int, const unsigned char*, unsigned char*, int);
template bool ArmCNNUnaryBfrDispatchCompute<int, int>(int, int, const int*, int*, int);
template bool ArmCNNUnaryBfrDispatchCompute<long long, long long>(int, int, const long long*, long long*, int);
template bool ArmCNNUnaryBfrDispatchCompute<float, float>(int, int, const float*, float*, int);

} // namespace any
} // namespace uarm
} // namespace kova

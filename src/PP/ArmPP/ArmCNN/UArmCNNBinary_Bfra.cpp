#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include "Foundation/KvFloat.h"

namespace kova {
namespace uarm {
namespace any {

EBinaryKernelShape ChooseBinaryKernelShape(int rank, const int* extentsA, const int* extentsB, int& block) {
    block = 1;
    int k = rank - 1;
    while (k >= 0 && extentsA[k] == extentsB[k]) {
        block *= extentsA[k];
        --k;
    }
    bool bRepeats = true;
    for (int j = 0; j <= k; ++j) bRepeats = bRepeats && extentsB[j] == 1;
    if (bRepeats) return block == 1 ? BinaryKernelShapeRhsScalar : BinaryKernelShapeRhsBlock;
    return rank <= 5 ? BinaryKernelShape5D : BinaryKernelShapeNone;
}

namespace {

// Calls fn(ApplyBinaryCompute<k>{}) for the arithmetic kind k that the fp32
// kernels compute; false for Pow (its general kernel is not built yet) and
// every kind outside 0 … 7.
template<typename F>
bool WithF32ComputeTag(int kind, const F& fn) {
    switch (kind) {
    case 0: return fn(ApplyBinaryCompute<0>());
    case 1: return fn(ApplyBinaryCompute<1>());
    case 2: return fn(ApplyBinaryCompute<2>());
    case 3: return fn(ApplyBinaryCompute<3>());
    case 5: return fn(ApplyBinaryCompute<5>());
    case 6: return fn(ApplyBinaryCompute<6>());
    case 7: return fn(ApplyBinaryCompute<7>());
    default: return false;
    }
}

// Pow by one value 2, 3 or 0.5: a square, cube or square root of a. False
// when b is not one of those single values.
bool TryF32PowFastPath(int total, int rank, const int* extentsB, const float* a, const float* b, float* out,
                       int threads) {
    int64_t bCount = 1;
    for (int j = 0; j < rank; ++j) bCount *= extentsB[j];
    if (bCount != 1) return false;
    const float v = b[0];
    if (v == 2.0f) return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqr>::Invoke(total, a, out, threads);
    if (v == 3.0f) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarCube>::Invoke(total, a, out, threads);
    }
    if (v == 0.5f) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqrt>::Invoke(total, a, out, threads);
    }
    return false;
}

} // namespace

template<>
bool ArmCNNBinaryBfrDispatchCompute<float, float>(int kind, int total, int rank, const int* outExtents,
                                                  const int* extentsA, const int* stridesA, const int* extentsB,
                                                  const int* stridesB, const float* a, const float* b, float* out,
                                                  int threads) {
    if (static_cast<unsigned>(kind) > 7u) return false;
    if (kind == 4) {
        // The general power kernel comes with the power kinds; until then
        // only the shortcuts are taken and every other Pow is refused.
        return TryF32PowFastPath(total, rank, extentsB, a, b, out, threads);
    }
    return WithF32ComputeTag(kind, [&](auto tag) {
        return RunBinaryKernelShape<decltype(tag), float, float>(total, rank, outExtents, extentsA, stridesA, extentsB,
                                                                 stridesB, a, b, out, threads);
    });
}

// The integer and half-precision arithmetic, the comparisons and the bitwise
// kinds have no ARM kernels yet: their dispatchers refuse, and the caller
// computes the operation with the reference kernel.
#define KOVA_ARM_BINARY_REFUSE(Dispatcher, T, Out)                                                                     \
    template<>                                                                                                         \
    bool Dispatcher(int, int, int, const int*, const int*, const int*, const int*, const int*, const T*, const T*,     \
                    Out*, int) {                                                                                       \
        return false;                                                                                                  \
    }

using Half = KvFloat::Float16;
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, signed char, signed char)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, int, int)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, long long, long long)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, Half, Half)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompare, long long, unsigned char)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompare, float, unsigned char)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompare, Half, unsigned char)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchBitwise, unsigned char, unsigned char)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchBitwise, unsigned int, unsigned int)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchBitwise, unsigned long long, unsigned long long)
#undef KOVA_ARM_BINARY_REFUSE

} // namespace any
} // namespace uarm
} // namespace kova

/*
 * These functions route channel-blocked binary operations to kernels by element type and kind. The
 * long long arithmetic and comparisons and the u8/u32/u64 bitwise kinds use the generic strided
 * loop. fp32 arithmetic and comparisons use the fixed four-lane kernels: a one-value right operand
 * takes the right-scalar loop, and Pow by a lone 2, 3 or 0.5 takes a whole-block square, cube or
 * square-root pass. WithKindIn turns the run-time kind into a compile-time constant, and a kind
 * outside an entry's range returns false.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_NCScBa.h"

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"

#include <type_traits>
#include <utility>

namespace kova {
namespace uarm {
namespace any {

// With no prefix, the macro expands to explicit instantiation definitions of the generic members
// declared extern in the header.
KOVA_NCSCB_GENERIC_MEMBERS()

namespace {

// Calls fn(K) for the kind K of the range [First, First + Count); false for
// every other kind, negative ones included.
template<int First, int... Offsets, typename F>
bool WithKind(int kind, std::integer_sequence<int, Offsets...>, const F& fn) {
    // The || fold stops at the first offset that matches, so fn runs at most once. With First = 13
    // and kind 15, offset 2 matches and fn receives the constant 15. When nothing matches, found
    // is false and the result is false.
    bool result = false;
    const bool found =
        ((kind == First + Offsets ? (result = fn(std::integral_constant<int, First + Offsets>()), true) : false) ||
         ...);
    return found && result;
}
template<int First, int Count, typename F>
bool WithKindIn(int kind, const F& fn) {
    // This covers the kinds First to First + Count - 1.
    return WithKind<First>(kind, std::make_integer_sequence<int, Count>(), fn);
}

template<typename Op, typename T, typename Out>
bool RunGeneric(int channelsA, int channelsB, const int* outShape, const int* outStrides, const int* stridesA,
                const int* stridesB, const T* a, const T* b, Out* out, int threads) {
    // The output channel count is the larger one, since a broadcast one-channel operand has 1.
    const int channels = channelsA > channelsB ? channelsA : channelsB;
    return ImplBinaryNCScB<Op, T, Out>(channels, outShape, outStrides, stridesA, stridesB, a, b, out, threads);
}

// One value on the right: the right-scalar loop; otherwise the strided one.
template<typename Tag, typename Out>
bool RunFixedB(int channelsA, int channelsB, const int* outShape, const int* extentsB, const int* outStrides,
               const int* stridesA, const int* stridesB, const typename Tag::T* a, const typename Tag::T* b, Out* out,
               int threads) {
    const int channels = channelsA > channelsB ? channelsA : channelsB;
    // The scalar loop is taken only when b's channels times its N, D, H, W extents equal 1.
    if (NCScBRhsIsOneValue(channelsB, extentsB)) {
        return ImplBinaryNCScBFixedB6DRhsScalar<Tag, Out>::Invoke(channels, outShape, outStrides, stridesA, stridesB, a,
                                                                  b, out, threads);
    }
    return ImplBinaryNCScBFixedB6D<Tag, Out>::Invoke(channels, outShape, outStrides, stridesA, stridesB, a, b, out,
                                                     threads);
}

int BlockCount(const int* outShape) {
    // The block count is the product of the first five slots. For example, shape [1, 2, 3, 4, 5,
    // 4] gives 120 blocks of four lanes.
    return outShape[0] * outShape[1] * outShape[2] * outShape[3] * outShape[4];
}

} // namespace

// ---- integer and bitwise entries (the generic loop) -------------------------------------

template<>
bool ArmCNNBinaryNCScBDispatchCompare<long long>(int kind, int channelsA, int channelsB, const int* outShape,
                                                 const int*, const int*, const int* outStrides, const int* stridesA,
                                                 const int* stridesB, const long long* a, const long long* b,
                                                 unsigned char* out, int threads) {
    // The six comparison kinds, 13 to 18, on long long write 0/1 bytes.
    return WithKindIn<13, 6>(kind, [&](auto k) {
        return RunGeneric<ApplyBinaryCompare<decltype(k)::value>>(channelsA, channelsB, outShape, outStrides, stridesA,
                                                                  stridesB, a, b, out, threads);
    });
}

template<>
bool ArmCNNBinaryNCScBDispatchCompute<long long, long long>(int kind, int channelsA, int channelsB, const int* outShape,
                                                            const int*, const int*, const int* outStrides,
                                                            const int* stridesA, const int* stridesB,
                                                            const long long* a, const long long* b, long long* out,
                                                            int threads) {
    // Arithmetic kinds 0 to 7 on long long use the generic loop.
    return WithKindIn<0, 8>(kind, [&](auto k) {
        return RunGeneric<ApplyBinaryCompute<decltype(k)::value>>(channelsA, channelsB, outShape, outStrides, stridesA,
                                                                  stridesB, a, b, out, threads);
    });
}

// Bitwise kinds 8 to 12, each for u8, u32 and u64 with the same type in and out.
#define KOVA_NCSCB_BITWISE_ENTRY(T)                                                                                    \
    template<>                                                                                                         \
    bool ArmCNNBinaryNCScBDispatchBitwise<T, T>(int kind, int channelsA, int channelsB, const int* outShape,           \
                                                const int*, const int*, const int* outStrides, const int* stridesA,    \
                                                const int* stridesB, const T* a, const T* b, T* out, int threads) {    \
        return WithKindIn<8, 5>(kind, [&](auto k) {                                                                    \
            return RunGeneric<ApplyBinaryBitwise<decltype(k)::value>>(channelsA, channelsB, outShape, outStrides,      \
                                                                      stridesA, stridesB, a, b, out, threads);         \
        });                                                                                                            \
    }
KOVA_NCSCB_BITWISE_ENTRY(unsigned char)
KOVA_NCSCB_BITWISE_ENTRY(unsigned int)
KOVA_NCSCB_BITWISE_ENTRY(unsigned long long)
#undef KOVA_NCSCB_BITWISE_ENTRY

// ---- fp32 entries (blocks of four) --------------------------------------------------------

template<>
bool ArmCNNBinaryNCScBDispatchCompare<float>(int kind, int channelsA, int channelsB, const int* outShape, const int*,
                                             const int* extentsB, const int* outStrides, const int* stridesA,
                                             const int* stridesB, const float* a, const float* b, unsigned char* out,
                                             int threads) {
    const int B = outShape[5];
    // The fp32 kernels handle only blocks of four lanes.
    KV_CHECK(B == 4);
    return WithKindIn<13, 6>(kind, [&](auto k) {
        return RunFixedB<ApplyBinaryNCScBFixedBCompareF32<decltype(k)::value>>(
            channelsA, channelsB, outShape, extentsB, outStrides, stridesA, stridesB, a, b, out, threads);
    });
}

template<>
bool ArmCNNBinaryNCScBDispatchCompute<float, float>(int kind, int channelsA, int channelsB, const int* outShape,
                                                    const int*, const int* extentsB, const int* outStrides,
                                                    const int* stridesA, const int* stridesB, const float* a,
                                                    const float* b, float* out, int threads) {
    const int B = outShape[5];
    KV_CHECK(B == 4);
    // Kinds above 7, and negative kinds through the unsigned cast, return false before the Pow
    // check reads b.
    if (static_cast<unsigned>(kind) > 7u) return false;
    if (kind == 4 && NCScBRhsIsOneValue(channelsB, extentsB)) {
        // Exactly 2, 3 or 0.5 (not 2 + ulp, not a NaN): a square, cube or
        // square-root pass over every block of a.
        const float exponent = b[0];
        // The pass covers BlockCount times four elements, padding lanes included.
        if (exponent == 2.0f) {
            ImplArmCNNBinaryNCScBRhsScalar<ImplArmCNNBinaryNCScBRhsScalarSqr>::Invoke(BlockCount(outShape), a, out,
                                                                                      threads);
            return true;
        }
        if (exponent == 3.0f) {
            ImplArmCNNBinaryNCScBRhsScalar<ImplArmCNNBinaryNCScBRhsScalarCube>::Invoke(BlockCount(outShape), a, out,
                                                                                       threads);
            return true;
        }
        if (exponent == 0.5f) {
            ImplArmCNNBinaryNCScBRhsScalar<ImplArmCNNBinaryNCScBRhsScalarSqrt>::Invoke(BlockCount(outShape), a, out,
                                                                                       threads);
            return true;
        }
    }
    // Every other arithmetic case, Pow included when b is not one of those values, goes through
    // the fixed-block kernels.
    return WithKindIn<0, 8>(kind, [&](auto k) {
        return RunFixedB<ApplyBinaryNCScBFixedBComputeF32<decltype(k)::value>>(
            channelsA, channelsB, outShape, extentsB, outStrides, stridesA, stridesB, a, b, out, threads);
    });
}

} // namespace any
} // namespace uarm
} // namespace kova

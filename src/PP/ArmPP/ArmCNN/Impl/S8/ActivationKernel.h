#pragma once

// The int8 activation block kernels: dequantise, activate in fp32, requantise,
// one instance per activation kind and bit depth (8 or 7).

#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// Runs `outerSize` rows of `innerSize` elements. Each full group of 8
// elements takes the vector path (the value multiplied by a reciprocal of the
// output scale computed once per call, rounded to nearest with ties to even);
// the elements left over take the scalar path (a true division, rounded in
// the current rounding mode). The zero points are applied without
// wrap-around and the result is limited to the output range: [-128, 127]
// with 8 bits, [-64, 63] with 7, the lowest value one higher when the range
// is narrow. A NaN value gives the zero point. PReLU (kind 9) groups four
// rows per load of 8 slopes (weights[j], or weights[0] for every element when
// actWeightCount is 1); its rows left over take the scalar path throughout.
// `dst` may be `src`.
template<int Kind, int Bits>
struct ImplArmCNNActivationKernel_Block {
    static void Invoke(int outerSize, int innerSize, const signed char* src, int srcRowStride,
                       const ArmPPAsymmQuantParam& inputParam, signed char* dst, int dstRowStride,
                       const ArmPPAsymmQuantParam& outputParam, const ArmPPQuantRange& outputRange, float alpha,
                       float beta, int actWeightCount, const float* actWeights);
};

using ActivationBlockFunction = void (*)(int outerSize, int innerSize, const signed char* src, int srcRowStride,
                                         const ArmPPAsymmQuantParam& inputParam, signed char* dst, int dstRowStride,
                                         const ArmPPAsymmQuantParam& outputParam, const ArmPPQuantRange& outputRange,
                                         float alpha, float beta, int actWeightCount, const float* actWeights);

// The kinds with int8 kernels: 1 to 20, 44, 45, 46, 48, 49 and 52 (bit
// kind - 1 of the mask).
constexpr uint64_t kActivationKindMask_s8 = 0x9B800000FFFFFull;

inline bool IsActivationKindSupported_s8(int actKind) {
    const unsigned d = static_cast<unsigned>(actKind) - 1u;
    return d < 52u && ((kActivationKindMask_s8 >> d) & 1u) != 0;
}

// The kernel of (`actKind`, `bitDepth`): null for kind 0 or a bit depth
// other than 8 and 7; a kind outside the mask is a fatal check.
ActivationBlockFunction SelectActivationBlockFunction(int actKind, int bitDepth);

} // namespace s8
} // namespace uarm
} // namespace kova

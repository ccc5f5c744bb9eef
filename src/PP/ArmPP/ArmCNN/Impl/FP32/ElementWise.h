/*
 * Supplies the four-lane fp32 vector operations that any::ElementWiseFloatImpl is instantiated
 * over, and ImplArmCNNElementWise is that template with these lanes. Data is already float, so the
 * conversion and rounding hooks pass values through unchanged.
 */
#pragma once

// The fp32 element-wise implementation: the shared float body over four-lane
// fp32 vectors.

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ElementWiseFloat.h"

namespace kova {
namespace uarm {
namespace fp32 {

struct ElementWiseLanes {
    using Element = float;
    using Vector = float32x4_t;
    static constexpr int kCount = 4;
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    static Vector Dup(float x) { return vdupq_n_f32(x); }
    // Zero is the threshold that Select compares each lane against.
    static Vector Zero() { return vdupq_n_f32(0.0f); }
    static float One() { return 1.0f; }
    static Vector Max(Vector a, Vector b) { return vmaxq_f32(a, b); }
    static Vector Min(Vector a, Vector b) { return vminq_f32(a, b); }
    static Vector Add(Vector a, Vector b) { return vaddq_f32(a, b); }
    static Vector Mul(Vector a, Vector b) { return vmulq_f32(a, b); }
    // vfmaq_f32 returns acc + a * b with one rounding, so the accumulator comes first.
    static Vector Fma(Vector acc, Vector a, Vector b) { return vfmaq_f32(acc, a, b); }
    // y >= 0 (NaN takes neg).
    static Vector Select(Vector y, Vector pos, Vector neg) { return vbslq_f32(vcgeq_f32(y, Zero()), pos, neg); }
    // ToFloat, FromFloat and Round return x unchanged because the element type is already float.
    static float ToFloat(float x) { return x; }
    static float FromFloat(float x) { return x; }
    static float Round(float x) { return x; }
};

struct ImplArmCNNElementWise : any::ElementWiseFloatImpl<ElementWiseLanes> {};

} // namespace fp32
} // namespace uarm
} // namespace kova

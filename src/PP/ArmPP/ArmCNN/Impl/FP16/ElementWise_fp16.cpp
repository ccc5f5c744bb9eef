// The fp16 element-wise implementation: the shared float body over eight
// half-precision lanes, every vector operation rounded once to half. Built
// for the FP16 extension; reached only through a primitive created with
// CPUFeatureFP16.

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ElementWiseFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ElementWise.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {

struct ElementWiseLanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    static constexpr int kCount = 8;
    static Vector Load(const uint16_t* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
    static void Store(uint16_t* p, Vector v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
    static Vector Dup(uint16_t bits) { return vreinterpretq_f16_u16(vdupq_n_u16(bits)); }
    static Vector Zero() { return Dup(0); }
    static uint16_t One() { return 0x3C00; }
    static Vector Max(Vector a, Vector b) { return vmaxq_f16(a, b); }
    static Vector Min(Vector a, Vector b) { return vminq_f16(a, b); }
    static Vector Add(Vector a, Vector b) { return vaddq_f16(a, b); }
    static Vector Mul(Vector a, Vector b) { return vmulq_f16(a, b); }
    static Vector Fma(Vector acc, Vector a, Vector b) { return vfmaq_f16(acc, a, b); }
    static Vector Select(Vector y, Vector pos, Vector neg) { return vbslq_f16(vcgeq_f16(y, Zero()), pos, neg); }
    static float ToFloat(uint16_t bits) { return KvFloat::HalfBitsToFloat(bits); }
    static uint16_t FromFloat(float x) { return KvFloat::FloatToHalfBits(x); }
    // A sum or product of two halves is exact in fp32, so rounding it to half
    // once equals the half-precision operation.
    static float Round(float x) { return ToFloat(FromFloat(x)); }
};

struct ImplHalf final : ImplArmCNNElementWise {
    any::ElementWiseFloatImpl<ElementWiseLanes> mImpl;

    bool Initialize(CreationContext& ctx, int kind, int count, int inputCount, bool hasCoeffs, const uint16_t* coeffs,
                    int actKind, uint16_t alpha, uint16_t beta, int weightCount, const uint16_t* weights) override {
        return mImpl.Initialize(ctx, kind, count, inputCount, hasCoeffs, coeffs, actKind, alpha, beta, weightCount,
                                weights);
    }
    void Execute(int count, const uint16_t* const* in, uint16_t* out) const override { mImpl.Execute(count, in, out); }
};

} // namespace

ImplArmCNNElementWise* NewImplArmCNNElementWise() {
    return new ImplHalf();
}

} // namespace fp16
} // namespace uarm
} // namespace kova

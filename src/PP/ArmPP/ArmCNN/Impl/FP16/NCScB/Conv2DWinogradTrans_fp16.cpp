// The fp16 Winograd input and output transforms (FP16 extension): every
// addition and fused multiply-add rounds to half, nothing is widened; the
// constants are exact halves.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTransKernels.h"

namespace kova {
namespace uarm {

// The half-precision lane set for the shared Winograd transform kernels. One vector is one 8-wide
// channel block. Loads and stores move bit patterns, so halves are not converted.
template<>
struct WinogradLanes<KvFloat::Float16> {
    using Element = KvFloat::Float16;
    using Vector = float16x8_t;
    static Vector Load(const Element* p) {
        return vreinterpretq_f16_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p)));
    }
    static void Store(Element* p, Vector v) { vst1q_u16(reinterpret_cast<uint16_t*>(p), vreinterpretq_u16_f16(v)); }
    static Vector Zero() { return vreinterpretq_f16_u16(vdupq_n_u16(0)); }
    // Every constant of the transforms is exact in half precision.
    static Vector Const(float k) { return vreinterpretq_f16_u16(vdupq_n_u16(KvFloat::Float16(k).Bits())); }
    static Vector Add(Vector a, Vector b) { return vaddq_f16(a, b); }
    static Vector Sub(Vector a, Vector b) { return vsubq_f16(a, b); }
    // Fma gives a + k * b and Fms gives a - k * b, each with a single rounding to half.
    static Vector Fma(Vector a, Vector k, Vector b) { return vfmaq_f16(a, k, b); }
    static Vector Fms(Vector a, Vector k, Vector b) { return vfmsq_f16(a, k, b); }
    // Used for the fused ReLU (act 10): each lane is maxed against +0.0.
    static Vector Max0(Vector v) { return vmaxq_f16(v, vreinterpretq_f16_u16(vdupq_n_u16(0))); }
};

// For output tile size TH, instantiates the input transform and the output transform for act 0 and
// for act 10. These are the only half-arithmetic members of the transform class; the baseline
// object defines the rest.
#define KV_WINOGRAD_FP16_TRANSFORMS(TH)                                                                                \
    template bool ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, TH, TH>::TransformInput(  \
        ExecutionContext&, int, int, int, int, int, int, int, int, int, int, KvFloat::Float16*,                        \
        const KvFloat::Float16*) const;                                                                                \
    template void                                                                                                      \
    ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, TH, TH>::TransformOutputImpl<0>(        \
        ExecutionContext&, int, int, int, int, int, int, int, int, const KvFloat::Float16*, KvFloat::Float16,          \
        KvFloat::Float16, const KvFloat::Float16*, int, KvFloat::Float16*, const KvFloat::Float16*) const;             \
    template void                                                                                                      \
    ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, TH, TH>::TransformOutputImpl<10>(       \
        ExecutionContext&, int, int, int, int, int, int, int, int, const KvFloat::Float16*, KvFloat::Float16,          \
        KvFloat::Float16, const KvFloat::Float16*, int, KvFloat::Float16*, const KvFloat::Float16*) const;
// TH 4 and 6 match the two transform classes, 3x3 kernels with 4x4 and 6x6 tiles, that
// Conv2DWinograd.cpp instantiates.
KV_WINOGRAD_FP16_TRANSFORMS(4)
KV_WINOGRAD_FP16_TRANSFORMS(6)
#undef KV_WINOGRAD_FP16_TRANSFORMS

} // namespace uarm
} // namespace kova

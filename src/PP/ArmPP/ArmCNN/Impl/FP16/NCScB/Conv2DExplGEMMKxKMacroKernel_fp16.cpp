// The fp16 KxK explicit-GEMM macro and micro kernels (FP16 extension).
// Halves are worked on as their bits; every helper here has internal
// linkage, so no baseline object can share an instance built for the
// extension.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKTile.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxKMacroKernel.h"

#if KOVA_NEON_NATIVE
#define KV_CONVEXPL_ARR ".8h"
#define KV_CONVEXPL_EL "h"
#define KV_CONVEXPL_XL "d"
#define KV_CONVEXPL_QB 8
#define KV_CONVEXPL_ROWS 8
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKTileArm64.h"
#endif

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
// FMLA by element: g++ (arm64) gets the instruction as a volatile statement.
// Through the intrinsic it splits a loaded panel quad into one scalar load
// per lane and moves each into V0-V15 (the by-element operand's range for
// halves), and the 12 x 1 micro kernel spilled. The "x" constraint keeps the
// quad whole in V0-V15, the volatile statement keeps the tile's source
// order. clang schedules the intrinsics without spilling. The inline pair
// tiles' loop is the asm of Conv2DExplGEMMKxKTileArm64.h on both.
struct Lanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    using Quad = float16x4_t;
    static constexpr int kCount = 8;
    static Vector Load(const uint16_t* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
    static void Store(uint16_t* p, Vector v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
    static Vector Dup(uint16_t bits) { return vreinterpretq_f16_u16(vdupq_n_u16(bits)); }
    static Vector Max0(Vector v) { return vmaxq_f16(v, vreinterpretq_f16_u16(vdupq_n_u16(0))); }
    template<int I>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
        __asm__ volatile("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(w), "x"(x), "i"(I));
        return acc;
#else
        return vfmaq_laneq_f16(acc, w, x, I);
#endif
    }
    static Quad LoadQuad(const uint16_t* p) { return vreinterpret_f16_u16(vld1_u16(p)); }
    template<int I>
    static Vector FmaQuad(Vector acc, Vector w, Quad x) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
        __asm__ volatile("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(w), "x"(x), "i"(I));
        return acc;
#else
        return vfmaq_lane_f16(acc, w, x, I);
#endif
    }
#if KOVA_NEON_NATIVE
    KV_CONVEXPL_DEFINE_PAIR_LOOPS(Vector, Element)
#endif
};

const uint16_t* Bits(const KvFloat::Float16* p) {
    return reinterpret_cast<const uint16_t*>(p);
}
uint16_t* Bits(KvFloat::Float16* p) {
    return reinterpret_cast<uint16_t*>(p);
}

struct Kernels {
    template<int Act, int W, int NB>
    static void Micro(int nBlockTaps, int outPlane, const uint16_t* panel, uint16_t* dst, const uint16_t* weights,
                      const uint16_t* bias) {
        using H = KvFloat::Float16;
        ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, W, NB>::Invoke(
            nBlockTaps, outPlane, reinterpret_cast<const H*>(panel), reinterpret_cast<H*>(dst),
            reinterpret_cast<const H*>(weights), reinterpret_cast<const H*>(bias));
    }
};
} // namespace

template<int Act, int W, int NB>
void ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, W, NB>::Invoke(int nBlockTaps, int outPlane,
                                                                          const KvFloat::Float16* panel,
                                                                          KvFloat::Float16* dst,
                                                                          const KvFloat::Float16* weights,
                                                                          const KvFloat::Float16* bias) {
    convexpl::Tile<Lanes, Act, W, NB>(nBlockTaps, outPlane, Bits(panel), Bits(dst), Bits(weights), Bits(bias));
}

#define KV_CONVEXPL_MICRO(Act)                                                                                         \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 12, 1>;                                    \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 4, 1>;                                     \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 1, 2>;                                     \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 1, 1>;
KV_CONVEXPL_MICRO(0)
KV_CONVEXPL_MICRO(10)
#undef KV_CONVEXPL_MICRO

template<int Act>
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl(ECPUMicroArch, int outPlane, int pix0, int pix1,
                                                                int ocb0, int ocb1, int icb0, int icb1,
                                                                const Half* bias, const Half* weights,
                                                                const Half* packedInput, Half* dst) const {
    InvokeImpl<kConvExplGEMMMacroKernelTag, Act>(outPlane, pix0, pix1, ocb0, ocb1, icb0, icb1, bias, weights,
                                                 packedInput, dst);
}

template<int Tag, int Act>
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl(int outPlane, int pix0, int pix1, int ocb0, int ocb1,
                                                                int icb0, int icb1, const Half* bias,
                                                                const Half* weights, const Half* packedInput,
                                                                Half* dst) const {
    static_assert(Tag == kConvExplGEMMMacroKernelTag, "one fp16 macro kernel");
    convexpl::MacroKernel<Lanes, Act, Kernels>((icb1 - icb0) * mKh * mKw, outPlane, pix0, pix1, ocb0, ocb1,
                                               Bits(bias), Bits(weights), Bits(packedInput), Bits(dst));
}

#define KV_CONVEXPL_MACRO(Act)                                                                                         \
    template void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl<Act>(                                     \
        ECPUMicroArch, int, int, int, int, int, int, int, const Half*, const Half*, const Half*, Half*) const;        \
    template void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl<kConvExplGEMMMacroKernelTag, Act>(        \
        int, int, int, int, int, int, int, const Half*, const Half*, const Half*, Half*) const;
KV_CONVEXPL_MACRO(0)
KV_CONVEXPL_MACRO(10)
#undef KV_CONVEXPL_MACRO

} // namespace fp16
} // namespace uarm
} // namespace kova

// The fp32 KxK explicit-GEMM macro kernel: set-up, packing forms, macro and
// micro kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMMKxKMacroKernel.h"

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKPanels.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKTile.h"

#if KOVA_NEON_NATIVE
// Operand spellings for the Arm64 tile header: the .4s arrangement (four 32-bit lanes), and the s
// scalar and q vector register names that hold floats.
#define KV_CONVEXPL_ARR ".4s"
#define KV_CONVEXPL_EL "s"
#define KV_CONVEXPL_XL "q"
// Bytes in one q register, that is four floats; the row count below equals Lanes::kCount.
#define KV_CONVEXPL_QB 16
#define KV_CONVEXPL_ROWS 4
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKTileArm64.h"
#endif

namespace kova {
namespace uarm {
namespace fp32 {

namespace {
// The NEON operations the shared panel tiles and macro kernel are written against; for fp32 the
// quad type is the plain vector, so the quad forms repeat the vector forms.
struct Lanes {
    using Element = float;
    using Vector = float32x4_t;
    using Quad = float32x4_t;
    // Floats per vector, equal to the channel block of 4 checked in Setup.
    static constexpr int kCount = 4;
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    static Vector Dup(float v) { return vdupq_n_f32(v); }
    // The clamp of activation 10, taken as max(v, 0) lane by lane.
    static Vector Max0(Vector v) { return vmaxq_f32(v, vdupq_n_f32(0.f)); }
    template<int I>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return vfmaq_laneq_f32(acc, w, x, I);
    }
    static Quad LoadQuad(const float* p) { return vld1q_f32(p); }
    template<int I>
    static Vector FmaQuad(Vector acc, Vector w, Quad x) {
        return vfmaq_laneq_f32(acc, w, x, I);
    }
#if KOVA_NEON_NATIVE
    // The pair loops exist only in native NEON builds, where the Arm64 tile header defines this
    // macro.
    KV_CONVEXPL_DEFINE_PAIR_LOOPS(Vector, Element)
#endif
};

// The leftover tiles go through the named micro kernels.
struct Kernels {
    // Routes a leftover tile of W pixels by NB blocks to the micro kernel of that shape, so the
    // macro kernel reaches the same code as the named kernels.
    template<int Act, int W, int NB>
    static void Micro(int nBlockTaps, int outPlane, const float* panel, float* dst, const float* weights,
                      const float* bias) {
        ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, W, NB>::Invoke(nBlockTaps, outPlane, panel, dst,
                                                                               weights, bias);
    }
};

// Bundles the packing arguments; every packing form fills the kernel size from mKh and mKw, so
// Setup has to run before any packing.
convexpl::PanelGeometry Geometry(int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padL, int ow, int ih,
                                 int iw, int nIcBlocks) {
    return convexpl::MakePanelGeometry(kh, kw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks);
}
} // namespace

// The tile body itself is the shared convexpl::Tile run with this file's fp32 Lanes.
template<int Act, int W, int NB>
void ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, W, NB>::Invoke(int nBlockTaps, int outPlane,
                                                                          const float* panel, float* dst,
                                                                          const float* weights, const float* bias) {
    convexpl::Tile<Lanes, Act, W, NB>(nBlockTaps, outPlane, panel, dst, weights, bias);
}

// Four tile shapes per activation: 12, 4 and 1 pixels by one output block, and 1 pixel by a pair
// of blocks.
#define KV_CONVEXPL_MICRO(Act)                                                                                         \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 12, 1>;                                    \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 4, 1>;                                     \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 1, 2>;                                     \
    template struct ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<Act, 1, 1>;
KV_CONVEXPL_MICRO(0)
KV_CONVEXPL_MICRO(10)
#undef KV_CONVEXPL_MICRO

void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::Setup(int ib, int ob, int kind, float alpha, float beta, int kh,
                                                           int kw) {
    mAlpha = alpha;
    mBeta = beta;
    mKh = kh;
    mKw = kw;
    constexpr int ib_ = 4, ob_ = 4;
    // Both block widths must be 4, the lane count of float32x4_t; any other value stops with a
    // fatal check.
    KV_CHECK(ib == ib_ && ob == ob_);
    using Self = ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB;
    // Chunks before the last always store raw sums: clamping a partial sum would change the
    // result, e.g. -3 from the first chunk plus 5 from the next gives 2, but a clamped -3 would
    // give 5.
    mpInvokeOtherChunk = &Self::InvokeImpl<0>;
    // Only kind 10 clamps in the last chunk's store; every other kind stores the raw sums there.
    mpInvokeLastChunk = kind == 10 ? &Self::InvokeImpl<10> : &Self::InvokeImpl<0>;
    // No block kernel for kinds 0 and 10; a fatal check for kinds without
    // one.
    mpActivationBlockKernel = kind == 0 || kind == 10 ? nullptr : SelectActivationKernel_Block_NCScB(kind);
}

// Panels of 12 pixels, the width of the widest micro tile; the 4- and 1-pixel forms below serve
// the narrower tiles.
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::PackInputImpl(PackInputTag<12>, float* packedInput,
                                                                   const float* src, int sh, int sw, int dh, int dw,
                                                                   int padT, int padL, int ow, int ih, int iw,
                                                                   int nIcBlocks, int pix0, int pix1) const {
    convexpl::PackPanels<float, 4, 12>(packedInput, src,
                                       Geometry(mKh, mKw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks), pix0,
                                       pix1);
}

void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::PackInputImpl(PackInputTag<4>, float* packedInput,
                                                                   const float* src, int sh, int sw, int dh, int dw,
                                                                   int padT, int padL, int ow, int ih, int iw,
                                                                   int nIcBlocks, int pix0, int pix1) const {
    convexpl::PackPanels<float, 4, 4>(packedInput, src,
                                      Geometry(mKh, mKw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks), pix0,
                                      pix1);
}

void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::PackInputImpl(PackInputTag<1>, float* packedInput,
                                                                   const float* src, int sh, int sw, int dh, int dw,
                                                                   int padT, int padL, int ow, int ih, int iw,
                                                                   int nIcBlocks, int pix0, int pix1) const {
    convexpl::PackPanels<float, 4, 1>(packedInput, src,
                                      Geometry(mKh, mKw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks), pix0,
                                      pix1);
}

// The micro-architecture argument is ignored: each call forwards to the one tagged kernel.
template<int Act>
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl(ECPUMicroArch, int outPlane, int pix0, int pix1,
                                                                int ocb0, int ocb1, int icb0, int icb1,
                                                                const float* bias, const float* weights,
                                                                const float* packedInput, float* dst) const {
    InvokeImpl<kConvExplGEMMMacroKernelTag, Act>(outPlane, pix0, pix1, ocb0, ocb1, icb0, icb1, bias, weights,
                                                 packedInput, dst);
}

template<int Tag, int Act>
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl(int outPlane, int pix0, int pix1, int ocb0, int ocb1,
                                                                int icb0, int icb1, const float* bias,
                                                                const float* weights, const float* packedInput,
                                                                float* dst) const {
    static_assert(Tag == kConvExplGEMMMacroKernelTag, "one fp32 macro kernel");
    // The reduction length counts groups of 4 input rows: chunk blocks times kernel taps, e.g. 3
    // input blocks with a 3x3 kernel give 27 groups, 108 rows.
    convexpl::MacroKernel<Lanes, Act, Kernels>((icb1 - icb0) * mKh * mKw, outPlane, pix0, pix1, ocb0, ocb1, bias,
                                               weights, packedInput, dst);
}

// Both dispatcher forms per activation; Setup takes the addresses of InvokeImpl<0> and
// InvokeImpl<10>.
#define KV_CONVEXPL_MACRO(Act)                                                                                         \
    template void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl<Act>(                                     \
        ECPUMicroArch, int, int, int, int, int, int, int, const float*, const float*, const float*, float*) const;    \
    template void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl<kConvExplGEMMMacroKernelTag, Act>(        \
        int, int, int, int, int, int, int, const float*, const float*, const float*, float*) const;
// Activations 0 and 10 only, matching the choices Setup can make.
KV_CONVEXPL_MACRO(0)
KV_CONVEXPL_MACRO(10)
#undef KV_CONVEXPL_MACRO

} // namespace fp32
} // namespace uarm
} // namespace kova

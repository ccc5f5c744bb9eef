// The fp32 KxK implicit-GEMM macro and micro kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKTile.h"

namespace kova {
namespace uarm {
namespace fp32 {

namespace {
// Adapter that lets the shared convkxk templates run on fp32 NEON. One register holds the 4 output
// channels of one pixel of one output block.
struct Lanes {
    using Element = float;
    using Vector = float32x4_t;
    // Must equal the output block width 4 that Initialize passes to InitializeKernels<4>. The
    // tiles step dst and the weight panels by this many floats per pixel and per block.
    static constexpr int kCount = 4;
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    static Vector Dup(float v) { return vdupq_n_f32(v); }
    // This is the fused ReLU of the Act 10 kernels. It compares against +0, so negative lanes
    // become 0.
    static Vector Max0(Vector v) { return vmaxq_f32(v, vdupq_n_f32(0.f)); }
    template<int I>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return vfmaq_laneq_f32(acc, w, x, I);
    }
    // Reads only p[0] and p[1] and sets lanes 2 and 3 to zero, so a lane FMA on those lanes adds
    // nothing. The static_assert rejects any count but 2 at compile time.
    template<int N>
    static Vector LoadFirst(const float* p) {
        static_assert(N == 2, "pairs only");
        return vcombine_f32(vld1_f32(p), vdup_n_f32(0.f));
    }
};

// The border tiles go through the named micro kernels.
struct Kernels {
    // Unpacks the Geometry into the micro kernel's flat parameter list. sh is not passed because a
    // tile covers a single output row, and the caller supplies its first input row as ihStart.
    template<int Act, bool ColumnsInside, int P, int NB>
    static void Checked(const convkxk::Geometry& geo, int outPlane, int ih, int iw, int ihStart, int iwStart, int nIc,
                        const float* src, float* dst, const float* weights, const float* bias) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, ColumnsInside, P, NB>::Invoke(
            geo.kh, geo.kw, geo.sw, geo.dh, geo.dw, outPlane, ih, iw, ihStart, iwStart, nIc, geo.ib, src, dst, weights,
            bias);
    }
};
} // namespace

// Rebuilds a Geometry from the flat arguments so the shared BoundsCheckedTile can be reused. The
// field order matches the one built from the members in InvokeImpl.
template<int Act, bool ColumnsInside, int Pixels, int OcBlocks>
void ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, ColumnsInside, Pixels, OcBlocks>::Invoke(
    int kh, int kw, int sw, int dh, int dw, int outPlane, int ih, int iw, int ihStart, int iwStart, int nIcBlocks,
    int ib, const float* src, float* dst, const float* weights, const float* bias) {
    // The 1 fills the sh slot. Inside one output row only sw moves between pixels, so the row
    // stride is never needed here.
    const convkxk::Geometry geo{ib, kh, kw, 1, sw, dh, dw};
    // Kernel rows outside [0, ih) are skipped along with their weights. Columns are tested only
    // when ColumnsInside is false.
    convkxk::BoundsCheckedTile<Lanes, Act, ColumnsInside, Pixels, OcBlocks>(geo, outPlane, ih, iw, ihStart, iwStart,
                                                                            nIcBlocks, src, dst, weights, bias);
}

// For each activation this emits 8- and 4-pixel tiles without column tests and single-pixel tiles
// with column tests, each for 2 or 1 output blocks at once.
#define KV_CONVKXK_MICRO(Act)                                                                                          \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 8, 2>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 8, 1>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 4, 2>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 4, 1>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, false, 1, 2>;               \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, false, 1, 1>;
// Act 0 stores the raw sums. Act 10 clamps them at zero through Lanes::Max0.
KV_CONVKXK_MICRO(0)
KV_CONVKXK_MICRO(10)
#undef KV_CONVKXK_MICRO

bool ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::Initialize(int kind, float alpha, float beta, int kh, int kw,
                                                                 int sh, int sw, int dh, int dw, int groups,
                                                                 int icBlocks, int ocBlocks, int ib, int ob) {
    // The 4 is the output block width Initialize checks ob against. The selector supplies the
    // block activation run after the last chunk for kinds other than 0 and 10. A kind without such
    // a kernel stops in a fatal check instead of returning false.
    convkxk::InitializeKernels<4>(*this, kind, alpha, beta, kh, kw, sh, sw, dh, dw, groups, icBlocks, ocBlocks, ib, ob,
                                  SelectActivation2DKernel_Block_NCScB);
    return true;
}

void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::Invoke(ECPUMicroArch arch, bool isLastChunk, int padT, int padL,
                                                            int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0,
                                                            int ow1, int ocb0, int ocb1, int icb0, int icb1,
                                                            const int* tapOffsets, const float* bias,
                                                            const float* actWeights, int actWeightStride,
                                                            const float* weights, const float* src, float* dst) const {
    // actWeights and actWeightStride reach only the activation pass after the last chunk, never
    // the convolution kernels. On other chunks the sums continue from dst.
    convkxk::InvokeChunk(*this, arch, isLastChunk, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0,
                         icb1, tapOffsets, bias, actWeights, actWeightStride, weights, src, dst);
}

// The micro-architecture argument is unnamed and ignored. Its only role is to give the method the
// Invoker signature so Initialize can store its address.
template<int Act, bool FullBlock, bool UnitColumnDilation>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl(ECPUMicroArch, int padT, int padL, int oh, int ow,
                                                                int ih, int iw, int oh0, int oh1, int ow0, int ow1,
                                                                int ocb0, int ocb1, int icb0, int icb1,
                                                                const int* tapOffsets, const float* bias,
                                                                const float* weights, const float* src,
                                                                float* dst) const {
    // Naming the tag explicitly selects the second overload, so every architecture runs the same
    // kernel.
    InvokeImpl<kConvKxKMacroKernelTag, Act, FullBlock, UnitColumnDilation>(
        padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0, icb1, tapOffsets, bias, weights, src, dst);
}

template<int Tag, int Act, bool FullBlock, bool UnitColumnDilation>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl(int padT, int padL, int oh, int ow, int ih, int iw,
                                                                int oh0, int oh1, int ow0, int ow1, int ocb0, int ocb1,
                                                                int icb0, int icb1, const int* tapOffsets,
                                                                const float* bias, const float* weights,
                                                                const float* src, float* dst) const {
    // Only the one fp32 tag compiles, so a stray tag is caught at build time rather than silently
    // running another kernel.
    static_assert(Tag == kConvKxKMacroKernelTag, "one fp32 macro kernel");
    // Built from the members Initialize stores. Before Initialize they are all zero.
    const convkxk::Geometry geo{mIb, mKh, mKw, mSh, mSw, mDh, mDw};
    // The Kernels adapter handles the border tiles where taps may fall outside the input.
    convkxk::MacroKernel<Lanes, Act, FullBlock, UnitColumnDilation, Kernels>(
        geo, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0, icb1, tapOffsets, bias, weights, src,
        dst);
}

// Emits both InvokeImpl overloads for one combination so the member pointers chosen at
// initialization have definitions to bind to.
#define KV_CONVKXK_FAMILY(Act, Full, UnitDw)                                                                           \
    template void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl<Act, Full, UnitDw>(                       \
        ECPUMicroArch, int, int, int, int, int, int, int, int, int, int, int, int, int, int, const int*, const float*, \
        const float*, const float*, float*) const;                                                                     \
    template void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl<kConvKxKMacroKernelTag, Act, Full, UnitDw>( \
        int, int, int, int, int, int, int, int, int, int, int, int, int, int, const int*, const float*, const float*,  \
        const float*, float*) const;
// Six combinations, three families each with and without ReLU. Full input blocks come only in the
// any-dilation form.
KV_CONVKXK_FAMILY(0, true, false)
KV_CONVKXK_FAMILY(10, true, false)
KV_CONVKXK_FAMILY(0, false, true)
KV_CONVKXK_FAMILY(10, false, true)
KV_CONVKXK_FAMILY(0, false, false)
KV_CONVKXK_FAMILY(10, false, false)
#undef KV_CONVKXK_FAMILY

} // namespace fp32
} // namespace uarm
} // namespace kova

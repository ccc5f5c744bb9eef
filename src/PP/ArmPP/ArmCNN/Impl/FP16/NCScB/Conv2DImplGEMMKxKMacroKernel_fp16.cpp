// The fp16 KxK implicit-GEMM macro and micro kernels (FP16 extension).
// Halves are worked on as their bits; every helper here has internal
// linkage, so no baseline object can share an instance built for the
// extension.

#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKTile.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
// The lane adapter that the shared convkxk tile code is templated on. Elements are raw uint16_t
// half bit patterns and a vector is 8 half lanes, so one register holds one 8-wide output block.
struct Lanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    static constexpr int kCount = 8;
    // Loads and stores move bit patterns and only reinterpret them as halves, so values pass
    // bit-exact with no conversion.
    static Vector Load(const uint16_t* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
    static void Store(uint16_t* p, Vector v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
    static Vector Dup(uint16_t bits) { return vreinterpretq_f16_u16(vdupq_n_u16(bits)); }
    // The ReLU clamp: each lane is maxed against all-zero bits, which is +0.0 in half.
    static Vector Max0(Vector v) { return vmaxq_f16(v, vreinterpretq_f16_u16(vdupq_n_u16(0))); }
    template<int I>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        // Computes acc + w * x[I] with one rounding to half. The lane index must be a compile-time
        // constant, hence the template parameter.
        return vfmaq_laneq_f16(acc, w, x, I);
    }
    // 4 or 2 halves in the low lanes, read as one 8- or 4-byte word.
    template<int N>
    static Vector LoadFirst(const uint16_t* p) {
        // Only these widths fit in one scalar word: 4 halves in 8 bytes, or 2 halves in 4 bytes.
        static_assert(N == 4 || N == 2, "4 or 2 halves");
        if constexpr (N == 4) {
            uint64_t word;
            std::memcpy(&word, p, sizeof(word));
            // The word is duplicated across the register, so for N == 4 lanes 0-3 hold the halves
            // and lanes 4-7 repeat them. For N == 2 the pair repeats four times. memcpy reads p
            // without any alignment requirement.
            return vreinterpretq_f16_u16(vreinterpretq_u16_u64(vdupq_n_u64(word)));
        } else {
            uint32_t word;
            std::memcpy(&word, p, sizeof(word));
            return vreinterpretq_f16_u16(vreinterpretq_u16_u32(vdupq_n_u32(word)));
        }
    }
};

// These four casts let the public signatures keep Float16 pointers while the shared code works on
// uint16_t bits.
const uint16_t* Bits(const KvFloat::Float16* p) {
    return reinterpret_cast<const uint16_t*>(p);
}
uint16_t* Bits(KvFloat::Float16* p) {
    return reinterpret_cast<uint16_t*>(p);
}
const KvFloat::Float16* Halves(const uint16_t* p) {
    return reinterpret_cast<const KvFloat::Float16*>(p);
}
KvFloat::Float16* Halves(uint16_t* p) {
    return reinterpret_cast<KvFloat::Float16*>(p);
}

// The border tiles go through the named micro kernels.
struct Kernels {
    // The adapter MacroKernel uses for border tiles. It unpacks geo into the micro kernel's
    // argument list and turns the bit pointers back into halves; the micro kernel then turns them
    // into bits again.
    template<int Act, bool ColumnsInside, int P, int NB>
    static void Checked(const convkxk::Geometry& geo, int outPlane, int ih, int iw, int ihStart, int iwStart, int nIc,
                        const uint16_t* src, uint16_t* dst, const uint16_t* weights, const uint16_t* bias) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, ColumnsInside, P, NB>::Invoke(
            geo.kh, geo.kw, geo.sw, geo.dh, geo.dw, outPlane, ih, iw, ihStart, iwStart, nIc, geo.ib, Halves(src),
            Halves(dst), Halves(weights), Halves(bias));
    }
};
} // namespace

template<int Act, bool ColumnsInside, int Pixels, int OcBlocks>
void ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, ColumnsInside, Pixels, OcBlocks>::Invoke(
    int kh, int kw, int sw, int dh, int dw, int outPlane, int ih, int iw, int ihStart, int iwStart, int nIcBlocks,
    int ib, const KvFloat::Float16* src, KvFloat::Float16* dst, const KvFloat::Float16* weights,
    const KvFloat::Float16* bias) {
    // The micro kernel receives no row stride. It covers one output row that ihStart already
    // places, so 1 fills the sh slot of the geometry.
    const convkxk::Geometry geo{ib, kh, kw, 1, sw, dh, dw};
    convkxk::BoundsCheckedTile<Lanes, Act, ColumnsInside, Pixels, OcBlocks>(
        geo, outPlane, ih, iw, ihStart, iwStart, nIcBlocks, Bits(src), Bits(dst), Bits(weights), Bits(bias));
}

// Explicit instantiations of the tile shapes: 8 or 4 pixels with every column inside, and 1 pixel
// with column tests, each with 2 or 1 output blocks. The member is defined only in this file, so a
// shape not listed here fails to link.
#define KV_CONVKXK_MICRO(Act)                                                                                          \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 8, 2>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 8, 1>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 4, 2>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, true, 4, 1>;                \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, false, 1, 2>;               \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<Act, false, 1, 1>;
// Act 0 stores the plain sums and act 10 fuses the ReLU clamp; these are the only two fused kinds.
KV_CONVKXK_MICRO(0)
KV_CONVKXK_MICRO(10)
#undef KV_CONVKXK_MICRO

template<int Act, bool FullBlock, bool UnitColumnDilation>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl(ECPUMicroArch, int padT, int padL, int oh, int ow,
                                                                int ih, int iw, int oh0, int oh1, int ow0, int ow1,
                                                                int ocb0, int ocb1, int icb0, int icb1,
                                                                const int* tapOffsets, const Half* bias,
                                                                const Half* weights, const Half* src,
                                                                Half* dst) const {
    // The arch argument is ignored: every micro-architecture goes to the one tagged kernel.
    InvokeImpl<kConvKxKMacroKernelTag, Act, FullBlock, UnitColumnDilation>(
        padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0, icb1, tapOffsets, bias, weights, src, dst);
}

template<int Tag, int Act, bool FullBlock, bool UnitColumnDilation>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl(int padT, int padL, int oh, int ow, int ih, int iw,
                                                                int oh0, int oh1, int ow0, int ow1, int ocb0, int ocb1,
                                                                int icb0, int icb1, const int* tapOffsets,
                                                                const Half* bias, const Half* weights,
                                                                const Half* src, Half* dst) const {
    // The assert rejects any tag other than kConvKxKMacroKernelTag at compile time, so no second
    // tagged variant can be instantiated by mistake.
    static_assert(Tag == kConvKxKMacroKernelTag, "one fp16 macro kernel");
    // The geometry is built from the fields stored by Initialize, in the order ib, kh, kw, sh, sw,
    // dh, dw.
    const convkxk::Geometry geo{mIb, mKh, mKw, mSh, mSw, mDh, mDw};
    convkxk::MacroKernel<Lanes, Act, FullBlock, UnitColumnDilation, Kernels>(
        geo, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0, icb1, tapOffsets, Bits(bias),
        Bits(weights), Bits(src), Bits(dst));
}

// Each family needs both overloads instantiated, the dispatcher and the tagged kernel it forwards
// to.
#define KV_CONVKXK_FAMILY(Act, Full, UnitDw)                                                                           \
    template void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl<Act, Full, UnitDw>(                       \
        ECPUMicroArch, int, int, int, int, int, int, int, int, int, int, int, int, int, int, const int*, const Half*,  \
        const Half*, const Half*, Half*) const;                                                                        \
    template void ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl<kConvKxKMacroKernelTag, Act, Full, UnitDw>( \
        int, int, int, int, int, int, int, int, int, int, int, int, int, int, const int*, const Half*, const Half*,    \
        const Half*, Half*) const;
// Six families, each with act 0 and act 10: full blocks only with the general column path
// (UnitColumnDilation false), and narrow blocks with and without unit column dilation. That gives
// twelve instantiations in all.
KV_CONVKXK_FAMILY(0, true, false)
KV_CONVKXK_FAMILY(10, true, false)
KV_CONVKXK_FAMILY(0, false, true)
KV_CONVKXK_FAMILY(10, false, true)
KV_CONVKXK_FAMILY(0, false, false)
KV_CONVKXK_FAMILY(10, false, false)
#undef KV_CONVKXK_FAMILY

} // namespace fp16
} // namespace uarm
} // namespace kova

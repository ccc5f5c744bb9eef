// The fp16 1x1 implicit-GEMM macro and micro kernels (FP16 extension).
// Halves are worked on as their bits; every helper here has internal
// linkage, so no baseline object can share an instance built for the
// extension.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1Tile.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1MacroKernel.h"

#if KOVA_NEON_NATIVE
// Register-format strings and lane count for the shared arm64 asm tile header: vectors of eight
// halves ('.8h') with 'h' elements, included only where NEON is native.
#define KV_CONV1X1_ARR ".8h"
#define KV_CONV1X1_EL "h"
#define KV_CONV1X1_LANES 8
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1TileArm64.h"
#endif

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
// Adapts the shared 1x1 tile templates to halves held as uint16_t bits in float16x8_t vectors; its
// arithmetic members use the FP16 extension.
struct Lanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    // Eight lanes, matching the block width of 8 that Setup checks.
    static constexpr int kCount = 8;
    // The pair tiles prefetch the input of the next block, whatever K.
    static constexpr int kTwoBlocksAheadAbove = 1 << 30;
    // Load and Store only reinterpret the bits; no value is converted.
    static Vector Load(const uint16_t* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
    static void Store(uint16_t* p, Vector v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
    // The ReLU maximum is taken in half precision against +0.0, whose bit pattern is all zeros.
    static Vector Max0(Vector v) { return vmaxq_f16(v, vreinterpretq_f16_u16(vdupq_n_u16(0))); }
    template<int I>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return vfmaq_laneq_f16(acc, w, x, I);
    }
#if KOVA_NEON_NATIVE
    // The pair and single loops come from the asm header, so they exist only on native NEON
    // builds.
    KV_CONV1X1_DEFINE_PAIR_LOOPS
    KV_CONV1X1_DEFINE_SINGLE_LOOPS
#endif
};

// Routes one-pixel tiles through the out-of-line micro kernel with one valid pixel and Full set,
// because a single pixel is always a whole tile. P is the number of output blocks (2 for Pair1, 1
// for Single1).
template<int Act, int P>
void SinglePixel(int K, int spatialSize, const uint16_t* s, uint16_t* d, const uint16_t* w, const uint16_t* b) {
    ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 1, P, true>::Invoke(
        K, spatialSize, 1, reinterpret_cast<const KvFloat::Float16*>(s), reinterpret_cast<KvFloat::Float16*>(d),
        reinterpret_cast<const KvFloat::Float16*>(w), reinterpret_cast<const KvFloat::Float16*>(b));
}

// The 8- and 4-pixel single blocks inline, the single pixels through the
// micro kernels.
struct Tiles {
    // The full 8-pixel tile: all 8 pixels are valid, so the valid count does not limit the stores.
    template<int Act>
    static void Single8Full(int K, int spatialSize, int valid, const uint16_t* s, uint16_t* d, const uint16_t* w,
                            const uint16_t* b) {
        conv1x1::PipelinedTile<Lanes, Act, 8, 1, true>(K, spatialSize, valid, s, d, w, b);
    }
    // The partial 8-pixel tile (Full false): only `valid` pixels are written, for example 5 of 8
    // at the end of a row.
    template<int Act>
    static void Single8Part(int K, int spatialSize, int valid, const uint16_t* s, uint16_t* d, const uint16_t* w,
                            const uint16_t* b) {
        conv1x1::PipelinedTile<Lanes, Act, 8, 1, false>(K, spatialSize, valid, s, d, w, b);
    }
    // Only a partial form exists for 4 pixels; the tile limits its stores to `valid`.
    template<int Act>
    static void Single4Part(int K, int spatialSize, int valid, const uint16_t* s, uint16_t* d, const uint16_t* w,
                            const uint16_t* b) {
        conv1x1::PipelinedTile<Lanes, Act, 4, 1, false>(K, spatialSize, valid, s, d, w, b);
    }
    // One pixel over two output blocks; the valid count is ignored because the tile holds exactly
    // one pixel.
    template<int Act>
    static void Pair1(int K, int spatialSize, int, const uint16_t* s, uint16_t* d, const uint16_t* w,
                      const uint16_t* b) {
        SinglePixel<Act, 2>(K, spatialSize, s, d, w, b);
    }
    // One pixel over one output block, the smallest tile.
    template<int Act>
    static void Single1(int K, int spatialSize, int, const uint16_t* s, uint16_t* d, const uint16_t* w,
                        const uint16_t* b) {
        SinglePixel<Act, 1>(K, spatialSize, s, d, w, b);
    }
};

const uint16_t* Bits(const KvFloat::Float16* p) {
    return reinterpret_cast<const uint16_t*>(p);
}
} // namespace

// Recasts all pointers to bits and runs the shared register tile with these template arguments.
template<int Act, int W, int P, bool Full>
void ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, W, P, Full>::Invoke(
    int blockCount, int spatialSize, int validPixels, const KvFloat::Float16* src, KvFloat::Float16* dst,
    const KvFloat::Float16* weights, const KvFloat::Float16* bias) {
    conv1x1::RegisterTile<Lanes, Act, W, P, Full>(blockCount, spatialSize, validPixels, Bits(src),
                                                  reinterpret_cast<uint16_t*>(dst), Bits(weights), Bits(bias));
}

// Only the one-pixel, full-tile forms are built, for kinds 0 and 10, exactly the four that
// SinglePixel calls through Pair1 and Single1.
template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<0, 1, 2, true>;
template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<0, 1, 1, true>;
template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<10, 1, 2, true>;
template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<10, 1, 1, true>;

// The micro-architecture argument is ignored: there is a single fp16 tag, so every call goes to
// the tagged form.
template<int Act>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl(ECPUMicroArch, int spatialSize, int pxBegin,
                                                                int pxEnd, int obBegin, int obEnd, int ibBegin,
                                                                int ibEnd, const Half* bias, const Half* weights,
                                                                const Half* src, Half* dst) const {
    InvokeImpl<kConv1x1MacroKernelTag, Act>(spatialSize, pxBegin, pxEnd, obBegin, obEnd, ibBegin, ibEnd, bias, weights,
                                            src, dst);
}

template<int Tag, int Act>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl(int spatialSize, int pxBegin, int pxEnd, int obBegin,
                                                                int obEnd, int ibBegin, int ibEnd, const Half* bias,
                                                                const Half* weights, const Half* src, Half* dst) {
    // Any other tag fails at compile time, so no second fp16 macro kernel can be instantiated by
    // mistake.
    static_assert(Tag == kConv1x1MacroKernelTag, "one fp16 macro kernel");
    // Only extents are passed on. For example, pxBegin 16 and pxEnd 40 give 24 pixels, and ibBegin
    // 0 and ibEnd 3 give K = 3 input blocks. The pointers are forwarded as they are.
    conv1x1::MacroKernel<Lanes, Act, Tiles>(spatialSize, pxEnd - pxBegin, obEnd - obBegin, ibEnd - ibBegin, Bits(bias),
                                            Bits(weights), Bits(src), reinterpret_cast<uint16_t*>(dst));
}

// Instantiates both dispatch forms for kinds 0 and 10, the only activation template arguments
// Setup stores in its invokers.
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<0>(ECPUMicroArch, int, int, int, int, int,
                                                                            int, int, const Half*, const Half*,
                                                                            const Half*, Half*) const;
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<10>(ECPUMicroArch, int, int, int, int, int,
                                                                             int, int, const Half*, const Half*,
                                                                             const Half*, Half*) const;
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<kConv1x1MacroKernelTag, 0>(
    int, int, int, int, int, int, int, const Half*, const Half*, const Half*, Half*);
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<kConv1x1MacroKernelTag, 10>(
    int, int, int, int, int, int, int, const Half*, const Half*, const Half*, Half*);

} // namespace fp16
} // namespace uarm
} // namespace kova

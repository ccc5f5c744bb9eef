// The fp32 1x1 implicit-GEMM macro and micro kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1MacroKernel.h"

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1Tile.h"

#if KOVA_NEON_NATIVE
// Operand spellings for the Arm64 tile header: the .4s arrangement and s element suffix of four
// 32-bit float lanes.
#define KV_CONV1X1_ARR ".4s"
#define KV_CONV1X1_EL "s"
#define KV_CONV1X1_LANES 4
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1TileArm64.h"
#endif

namespace kova {
namespace uarm {
namespace fp32 {

namespace {
// The NEON operations the shared 1x1 register tiles and macro kernel are written against, for four
// float lanes.
struct Lanes {
    using Element = float;
    using Vector = float32x4_t;
    // Floats per vector, equal to the channel block of 4 that Setup checks.
    static constexpr int kCount = 4;
    // The pair tiles prefetch the input of the block after next over more
    // than 15 input blocks.
    static constexpr int kTwoBlocksAheadAbove = 15;
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    // The clamp of activation 10, max(v, 0) lane by lane.
    static Vector Max0(Vector v) { return vmaxq_f32(v, vdupq_n_f32(0.f)); }
    template<int I>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return vfmaq_laneq_f32(acc, w, x, I);
    }
#if KOVA_NEON_NATIVE
    // Defined only in native NEON builds, by the Arm64 tile header included above.
    KV_CONV1X1_DEFINE_PAIR_LOOPS
#endif
};

// The single-block and single-pixel tiles go through the micro kernels.
struct Tiles {
    // Eight pixels that are all valid: the valid-count argument is ignored and 8 passed, as the
    // Full form does not read it.
    template<int Act>
    static void Single8Full(int K, int spatialSize, int, const float* s, float* d, const float* w, const float* b) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 8, 1, true>::Invoke(K, spatialSize, 8, s, d, w, b);
    }
    // The partial 8-pixel form, with the caller's valid count passed through.
    template<int Act>
    static void Single8Part(int K, int spatialSize, int valid, const float* s, float* d, const float* w,
                            const float* b) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 8, 1, false>::Invoke(K, spatialSize, valid, s, d,
                                                                                           w, b);
    }
    // The 4-pixel tile always takes the partial form, so the valid count is passed through.
    template<int Act>
    static void Single4Part(int K, int spatialSize, int valid, const float* s, float* d, const float* w,
                            const float* b) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 4, 1, false>::Invoke(K, spatialSize, valid, s, d,
                                                                                           w, b);
    }
    // One pixel by a pair of output blocks; the count is fixed at 1.
    template<int Act>
    static void Pair1(int K, int spatialSize, int, const float* s, float* d, const float* w, const float* b) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 1, 2, false>::Invoke(K, spatialSize, 1, s, d, w, b);
    }
    // One pixel by one output block; the count is fixed at 1.
    template<int Act>
    static void Single1(int K, int spatialSize, int, const float* s, float* d, const float* w, const float* b) {
        ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 1, 1, false>::Invoke(K, spatialSize, 1, s, d, w, b);
    }
};
} // namespace

// Single-pixel tiles pass a prefetch distance of 0; Full is fixed per shape, true only for the
// all-valid 8-pixel tile.
template<int Act, int W, int P, bool Full>
void ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, W, P, Full>::Invoke(int blockCount, int spatialSize,
                                                                                  int validPixels, const float* src,
                                                                                  float* dst, const float* weights,
                                                                                  const float* bias) {
    // The 8- and 4-pixel kernels prefetch the input two blocks ahead.
    conv1x1::RegisterTile<Lanes, Act, W, P, Full, (W >= 4 ? 2 : 0)>(blockCount, spatialSize, validPixels, src, dst,
                                                                    weights, bias);
}

// Five shapes per activation: 8 pixels full and partial, 4 pixels partial, and 1 pixel by two or
// by one output block.
#define KV_CONV1X1_MICRO(Act)                                                                                          \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 8, 1, true>;                           \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 8, 1, false>;                          \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 4, 1, false>;                          \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 1, 2, false>;                          \
    template struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 1, 1, false>;
// Activations 0 and 10 only, the kinds Setup can fuse.
KV_CONV1X1_MICRO(0)
KV_CONV1X1_MICRO(10)
#undef KV_CONV1X1_MICRO

void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::Setup(int ib, int ob, int actKind, float alpha, float beta) {
    constexpr int ib_ = 4, ob_ = 4;
    // Both block sizes must be 4; other values stop with a fatal check before any invoker is set.
    KV_CHECK(ib == ib_ && ob == ob_);
    mAlpha = alpha;
    mBeta = beta;
    // Chunks before the last never clamp: ReLU on a partial sum changes the result, e.g. a first
    // chunk of -3 and a second of +5 give 2, but clamping -3 first gives 5.
    mOtherChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<0>;
    mOneChannelOtherChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel<0>;
    // Kind 10 is fused into the final chunk's store in both the tile and the one-channel paths, so
    // no block activation is kept for it.
    if (actKind == 10) {
        mFinalChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<10>;
        mOneChannelFinalChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel<10>;
        mBlockActivation = nullptr;
    } else {
        // Every other kind stores raw sums and relies on the block activation chosen next.
        mFinalChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<0>;
        mOneChannelFinalChunkInvoker = &ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel<0>;
        // No function for kind 0; a fatal check for kinds without a block kernel.
        mBlockActivation = SelectActivationKernel_Block_NCScB(actKind);
    }
}

template<int Act>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl(ECPUMicroArch, int spatialSize, int pxBegin,
                                                                int pxEnd, int obBegin, int obEnd, int ibBegin,
                                                                int ibEnd, const float* bias, const float* weights,
                                                                const float* src, float* dst) const {
    // The micro-architecture argument is ignored; each call goes to the one tagged kernel.
    InvokeImpl<kConv1x1MacroKernelTag, Act>(spatialSize, pxBegin, pxEnd, obBegin, obEnd, ibBegin, ibEnd, bias, weights,
                                            src, dst);
}

template<int Tag, int Act>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl(int spatialSize, int pxBegin, int pxEnd, int obBegin,
                                                                int obEnd, int ibBegin, int ibEnd, const float* bias,
                                                                const float* weights, const float* src, float* dst) {
    static_assert(Tag == kConv1x1MacroKernelTag, "one fp32 macro kernel");
    // The macro kernel takes counts, not positions: the pointers already sit at the tile's origin,
    // so e.g. pxBegin 16 and pxEnd 37 give 21 pixels.
    conv1x1::MacroKernel<Lanes, Act, Tiles>(spatialSize, pxEnd - pxBegin, obEnd - obBegin, ibEnd - ibBegin, bias,
                                            weights, src, dst);
}

namespace {
// P pixels (4 or 8) of a one-channel block from pixel 0 of src and dst: the
// input lanes of every input block as one vector each (pixel p in lane p,
// by the structured load that splits P/4 blocks of 4 pixels), each
// multiplied by that lane's weight onto the pixels' chains.
template<int Act, int P>
inline void OneChannelPixels(int K, ptrdiff_t blockStride, const float* bias, const float* weights, const float* src,
                             float* dst) {
    // One vector per 4 pixels: P of 8 gives Q of 2.
    constexpr int Q = P / 4;
    float32x4_t acc[Q];
    // With a bias, start from channel 0's bias in every pixel; without, continue from dst, where
    // the de-interleaving load puts channel 0 of the 4 pixels (floats 0, 4, 8 and 12 of the 16) in
    // val[0].
    for (int q = 0; q < Q; ++q) acc[q] = bias != nullptr ? vdupq_n_f32(bias[0]) : vld4q_f32(dst + 16 * q).val[0];
    // Each step moves src one input block on, spatialSize * 4 floats, over the same pixels.
    for (int k = 0; k < K; ++k, src += blockStride) {
        // Lane 0 (output channel 0) of each input lane's four weights.
        const float32x4_t w = vld4q_f32(weights + 16 * k).val[0];
        for (int q = 0; q < Q; ++q) {
            // val[c] holds input channel c of these 4 pixels.
            const float32x4x4_t x = vld4q_f32(src + 16 * q);
            // Input channels in ascending order, each a separate fused multiply-add, the order the
            // register tiles' chains use.
            acc[q] = vfmaq_laneq_f32(acc[q], x.val[0], w, 0);
            acc[q] = vfmaq_laneq_f32(acc[q], x.val[1], w, 1);
            acc[q] = vfmaq_laneq_f32(acc[q], x.val[2], w, 2);
            acc[q] = vfmaq_laneq_f32(acc[q], x.val[3], w, 3);
        }
    }
    const float32x4_t zero = vdupq_n_f32(0.f);
    for (int q = 0; q < Q; ++q) {
        // Only activation 10 clamps; Setup picks that form for the final chunk alone.
        const float32x4_t out = Act == 10 ? vmaxq_f32(acc[q], zero) : acc[q];
        // Named first: clang's vst4q_f32 is a macro, and the braces' commas would split its argument.
        const float32x4x4_t lanes{{out, zero, zero, zero}};
        // The interleaving store writes all 16 floats of the 4 pixels: the result in channel 0 and
        // +0 in channels 1-3.
        vst4q_f32(dst + 16 * q, lanes);
    }
}
} // namespace

template<int Act>
void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel(ECPUMicroArch, int spatialSize, int pxBegin,
                                                                      int pxEnd, int, int, int ibBegin, int ibEnd,
                                                                      const float* bias, const float* weights,
                                                                      const float* src, float* dst) const {
    // n pixels of the tile and K input blocks of the chunk; the output-block range is unused, as
    // only one block is written.
    const int n = pxEnd - pxBegin, K = ibEnd - ibBegin;
    // Floats between input blocks at the same pixel, e.g. a 56x56 plane gives 3136 * 4 = 12544;
    // widened before multiplying so a large plane does not overflow int.
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(spatialSize) * 4;
    // Eights first, then a four, then single pixels: e.g. n = 15 runs one 8, one 4 and three
    // singles.
    int p = 0;
    // Each pixel takes 4 floats within a block, hence the offset 4 * p.
    for (; p + 8 <= n; p += 8) OneChannelPixels<Act, 8>(K, blockStride, bias, weights, src + 4 * p, dst + 4 * p);
    for (; p + 4 <= n; p += 4) OneChannelPixels<Act, 4>(K, blockStride, bias, weights, src + 4 * p, dst + 4 * p);
    // The last pixels one at a time, by the tiles' single-pixel kernel.
    for (; p < n; ++p)
        ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<Act, 1, 1, false>::Invoke(
            K, spatialSize, 1, src + 4 * p, dst + 4 * p, weights, bias);
}

// The one-channel invokers Setup points to, for activations 0 and 10.
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel<0>(ECPUMicroArch, int, int, int, int,
                                                                                  int, int, int, const float*,
                                                                                  const float*, const float*,
                                                                                  float*) const;
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel<10>(ECPUMicroArch, int, int, int, int,
                                                                                   int, int, int, const float*,
                                                                                   const float*, const float*,
                                                                                   float*) const;

// The dispatchers behind the tile invokers, for activations 0 and 10.
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<0>(ECPUMicroArch, int, int, int, int, int,
                                                                            int, int, const float*, const float*,
                                                                            const float*, float*) const;
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<10>(ECPUMicroArch, int, int, int, int, int,
                                                                             int, int, const float*, const float*,
                                                                             const float*, float*) const;
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<kConv1x1MacroKernelTag, 0>(
    int, int, int, int, int, int, int, const float*, const float*, const float*, float*);
template void ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<kConv1x1MacroKernelTag, 10>(
    int, int, int, int, int, int, int, const float*, const float*, const float*, float*);

} // namespace fp32
} // namespace uarm
} // namespace kova

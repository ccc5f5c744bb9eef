// The int8 explicit KxK convolution's macro kernels: reduction layout,
// weight and column packing, and the hand-off to the int8 GEMM macro kernel.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxKMacroKernel.h"

#include <cstddef>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// Rounds x up to the next multiple of `to` and leaves multiples unchanged, so RoundUp(5, 4) = 8
// and RoundUp(8, 4) = 8; it pads channels to 4 and reductions to Kb.
int RoundUp(int x, int to) {
    return (x + to - 1) / to * to;
}

} // namespace

// Must run before PackWeight, PackInput and Invoke, which all read the stored shape, mI and mK; on
// the false return no GEMM kernel is created.
template<ECPUFeature Feature, int Bits>
bool ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<Feature, Bits>::Initialize(int kh, int kw, int sh, int sw, int dh,
                                                                               int dw, int g, int icpg, int ocpg) {
    mKh = kh;
    mKw = kw;
    mSh = sh;
    mSw = sw;
    mDh = dh;
    mDw = dw;
    mG = g;
    mIcpg = icpg;
    mOcpg = ocpg;
    mI = RoundUp(icpg, 4);
    mO = RoundUp(ocpg, 4);
    const int taps = kh * kw;
    if (SmallChannels()) {
        // A tap's channels must never straddle two chunks.
        if (kKb % mI != 0) return false;
        // For example, 3x3 taps with I 4 and Kb 16 give 36 bytes, rounded up to K 48; the last 12
        // positions have zero weights.
        mK = RoundUp(taps * mI, kKb);
    } else {
        // For example, I 20 and Kb 16 give each tap 32 bytes, so a 3x3 kernel has K = 9 * 32 =
        // 288.
        mK = taps * RoundUp(mI, kKb);
    }
    mpGemm = IImplArmBLASGEMMMacroKernel::Create(Feature, Bits);
    return true;
}

// Weights are read in the layout [tap][input channel][g * ocpg output channels], and every byte of
// the packed buffer is written, zeros included.
template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<Feature, Bits>::PackWeight(ByteVector& packed,
                                                                               const int8_t* weights) const {
    const int ocpgPad = RoundUp(mOcpg, kOcpgb);
    const int taps = mKh * mKw;
    const int tapStride = SmallChannels() ? mI : RoundUp(mI, kKb);
    const size_t ocTotal = static_cast<size_t>(mG) * mOcpg;
    // The buffer holds g groups of ocpgPad channels with K bytes each; ocpgPad is ocpg rounded up
    // to Ocpgb, not to 4.
    packed.assign(static_cast<size_t>(mG) * ocpgPad * mK, 0);
    // The division is exact because K is a multiple of Kb in both forms.
    const int chunks = mK / kKb;
    for (int gi = 0; gi < mG; ++gi) {
        for (int b = 0; b < ocpgPad / kOcpgb; ++b) {
            // Each block of Ocpgb channels owns Ocpgb * K contiguous bytes.
            int8_t* panel = packed.data() + (static_cast<size_t>(gi) * ocpgPad + static_cast<size_t>(b) * kOcpgb) * mK;
            for (int q = 0; q < chunks; ++q) {
                for (int j = 0; j < kOcpgb; ++j) {
                    const int ocg = b * kOcpgb + j;
                    for (int e = 0; e < kKb; ++e) {
                        const int k = q * kKb + e;
                        const int t = k / tapStride, c = k % tapStride;
                        int8_t w = 0;
                        // Padding output channels, positions past the last tap and padded input
                        // channels get weight 0, so whatever column bytes sit at those positions
                        // contribute nothing.
                        if (ocg < mOcpg && t < taps && c < mIcpg) {
                            w = weights[(static_cast<size_t>(t) * mIcpg + c) * ocTotal +
                                        static_cast<size_t>(gi) * mOcpg + ocg];
                        }
                        // Inside a panel, chunk q takes Ocpgb * Kb bytes and channel j has its own
                        // run of Kb bytes.
                        panel[static_cast<size_t>(q) * kOcpgb * kKb + j * kKb + e] = w;
                    }
                }
            }
        }
    }
}

template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<Feature, Bits>::PackPanel(int8_t* panel, int R, const int8_t* src,
                                                                              int padT, int padL, int oh, int ow,
                                                                              int ih, int iw, int gi, int p,
                                                                              const int8_t* zeroRow, int yBegin,
                                                                              int yEnd, int xBegin, int xEnd) const {
    const int I = mI;
    const size_t pixelStride = static_cast<size_t>(mG) * I;
    const int8_t* srcGroup = src + static_cast<size_t>(gi) * I;
    // Decompose the first pixel; the others follow by stepping x and
    // wrapping into the next row and the next image.
    int yAll = p / ow;
    int x = p - yAll * ow;
    int y = yAll % oh;
    int n = yAll / oh;
    // An interior panel (all windows inside the image, one row) copies
    // without bounds tests; both ways give the same bytes.
    const bool interior = y >= yBegin && y < yEnd && x >= xBegin && x + R <= xEnd;
    const bool small = SmallChannels();
    const int subChunks = small ? 1 : (I + kKb - 1) / kKb;
    // Chunk q of pixel j lands at panel + q * R * Kb + j * Kb, so one chunk holds Kb bytes of
    // every pixel in turn.
    const size_t chunkBytes = static_cast<size_t>(R) * kKb;
    for (int j = 0; j < R; ++j) {
        int8_t* pixelOut = panel + static_cast<size_t>(j) * kKb;
        const int iy0 = y * mSh - padT, ix0 = x * mSw - padL;
        // This is recomputed per pixel because n changes when a panel runs past the last row of an
        // image.
        const int8_t* image = srcGroup + static_cast<size_t>(n) * ih * iw * pixelStride;
        int offset = 0; // small form: the running position inside the current chunk
        int8_t* chunk = pixelOut;
        for (int r = 0; r < mKh; ++r) {
            const int iy = iy0 + r * mDh;
            for (int s = 0; s < mKw; ++s) {
                const int ix = ix0 + s * mDw;
                // The unsigned casts turn negative coordinates into huge values, so a single
                // comparison rejects both edges.
                const bool inside =
                    interior || (static_cast<unsigned>(iy) < static_cast<unsigned>(ih) &&
                                 static_cast<unsigned>(ix) < static_cast<unsigned>(iw));
                const int8_t* from =
                    inside ? image + (static_cast<size_t>(iy) * iw + static_cast<size_t>(ix)) * pixelStride : zeroRow;
                // Kb is a multiple of I, so taps fill a chunk exactly before moving on; with I 4
                // and Kb 16 that is four taps per chunk. A final partial chunk keeps its unwritten
                // tail, which meets zero weights.
                if (small) {
                    std::memcpy(chunk + offset, from, static_cast<size_t>(I));
                    offset += I;
                    if (offset == kKb) {
                        offset = 0;
                        chunk += chunkBytes;
                    }
                } else {
                    for (int u = 0; u < subChunks; ++u) {
                        // Each tap writes ceil(I / Kb) chunks, the last one possibly short; for
                        // example, I 20 and Kb 16 write 16 and then 4 bytes, and the other 12
                        // bytes of that chunk are not written.
                        const int bytes = I - u * kKb < kKb ? I - u * kKb : kKb;
                        std::memcpy(chunk, from + u * kKb, static_cast<size_t>(bytes));
                        chunk += chunkBytes;
                    }
                }
            }
        }
        // Advances x, then the row, then the image, the same order the decomposition above uses.
        if (++x == ow) {
            x = 0;
            if (++y == oh) {
                y = 0;
                ++n;
            }
        }
    }
}

// Writes panels back to back, widest first, with narrower ones for the tail, so the total is (p1 -
// p0) * K bytes.
template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<Feature, Bits>::PackInput(int8_t* panels, const int8_t* src,
                                                                              int padT, int padL, int oh, int ow,
                                                                              int ih, int iw, int gi, int p0, int p1,
                                                                              const int8_t* zeroRow) const {
    int yBegin = 0, yEnd = 0, xBegin = 0, xEnd = 0;
    // The y and x ranges bound the output positions PackPanel may treat as interior, where no
    // bounds test is needed.
    CalculateFilterOutputRangeForNoPadding(yBegin, yEnd, ih, mKh, padT, mSh, mDh);
    CalculateFilterOutputRangeForNoPadding(xBegin, xEnd, iw, mKw, padL, mSw, mDw);
    // Negative pads are not this packer's business; keep the interior range
    // inside the output so an interior panel never leaves its row.
    if (xEnd > ow) xEnd = ow;
    int p = p0;
    int8_t* out = panels;
    // The widths are 8, 4, 1 for I8MM; 12, 4, 1 for DotProd; and 4 or 3, then 1, 1 for Neon, whose
    // third pass finds nothing left. For example, DotProd with 30 pixels makes two panels of 12,
    // one of 4 and two of 1.
    const int widths[3] = {kOnhwb, kOnhwb > 4 ? 4 : 1, 1};
    for (int w = 0; w < 3; ++w) {
        const int R = widths[w];
        // Panels may cross row and image boundaries; only PackPanel's interior test depends on
        // where rows end.
        while (p1 - p >= R) {
            PackPanel(out, R, src, padT, padL, oh, ow, ih, iw, gi, p, zeroRow, yBegin, yEnd, xBegin, xEnd);
            out += static_cast<size_t>(R) * mK;
            p += R;
        }
    }
}

template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<Feature, Bits>::Invoke(ECPUMicroArch arch, const int8_t* panels,
                                                                           const int8_t* packedW, int8_t* dst, int p0,
                                                                           int p1, int oc0, int oc1,
                                                                           const float* resScale,
                                                                           const float* resBias) const {
    // Only the counts p1 - p0 and oc1 - oc0 reach the GEMM, so the pointers must already be at the
    // first pixel's panels, the first channel's weights, scale and bias, and dst. Output rows are
    // g * O bytes apart, which is one whole output pixel.
    mpGemm->Invoke(arch, panels, packedW, dst, mG * mO, p1 - p0, oc1 - oc0, mK, resScale, resBias);
}

// These are the six kernels Create can build; the member templates are defined only in this file,
// so each needs explicit instantiation here.
template class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureI8MM, 8>;
template class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureI8MM, 7>;
template class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureDotProd, 8>;
template class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureDotProd, 7>;
template class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureNeon, 8>;
template class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureNeon, 7>;

IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Ptr IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Create(
    ECPUFeature features, int bits) {
    IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4* kernel = nullptr;
    // The first matching branch wins, so a mask with both DotProd and Neon bits at bit depth 8
    // gets the DotProd kernel.
    if (bits == 8 && (features & CPUFeatureI8MM)) {
        kernel = new ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureI8MM, 8>();
    } else if (bits == 8 && (features & CPUFeatureDotProd)) {
        kernel = new ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureDotProd, 8>();
    } else if (bits == 8 && (features & CPUFeatureNeon)) {
        kernel = new ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureNeon, 8>();
    } else if (bits == 7 && (features & CPUFeatureI8MM)) {
        kernel = new ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureI8MM, 7>();
    } else if (bits == 7 && (features & CPUFeatureDotProd)) {
        kernel = new ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureDotProd, 7>();
    } else if (bits == 7 && (features & CPUFeatureNeon)) {
        kernel = new ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4<CPUFeatureNeon, 7>();
    } else {
        KV_CHECK(false);
    }
    return Ptr(kernel);
}

} // namespace s8
} // namespace uarm
} // namespace kova

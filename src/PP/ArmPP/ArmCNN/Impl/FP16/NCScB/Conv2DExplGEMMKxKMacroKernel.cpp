// The fp16 KxK explicit-GEMM macro kernel object's set-up and packing forms
// (bit moves, no half arithmetic: built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxKMacroKernel.h"

#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKPanels.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
// Recasts the halves as uint16_t so the shared panel packer moves bits only and needs no half
// arithmetic. Width is the panel width in pixels (12, 4 or 1), the same as the PackInputTag
// overload that calls it.
template<int Width>
void Pack(const ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB& kernel, KvFloat::Float16* packedInput,
          const KvFloat::Float16* src, int sh, int sw, int dh, int dw, int padT, int padL, int ow, int ih, int iw,
          int nIcBlocks, int pix0, int pix1) {
    // The geometry reads mKh and mKw from the kernel object, so Setup must have run before any
    // packing; only the pixels from pix0 to pix1 are packed.
    convexpl::PackPanels<uint16_t, 8, Width>(
        reinterpret_cast<uint16_t*>(packedInput), reinterpret_cast<const uint16_t*>(src),
        convexpl::MakePanelGeometry(kernel.mKh, kernel.mKw, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks), pix0,
        pix1);
}
} // namespace

// Must run before any packing or invocation: it fills the kernel size the packer reads and the
// invokers the driver calls through.
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::Setup(int ib, int ob, int kind, Half alpha, Half beta, int kh,
                                                           int kw) {
    mAlpha = alpha;
    mBeta = beta;
    mKh = kh;
    mKw = kw;
    constexpr int ib_ = 8, ob_ = 8;
    // Both block widths must be 8, the lane count of a half vector; any other pair fails the
    // check.
    KV_CHECK(ib == ib_ && ob == ob_);
    using Self = ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB;
    // Every chunk but the last runs with activation 0, because an activation applied to a partial
    // sum over part of the input blocks would be wrong.
    mpInvokeOtherChunk = &Self::InvokeImpl<0>;
    // Kind 10 is fused into the last chunk only, after the whole reduction; every other kind ends
    // with the plain InvokeImpl<0>.
    mpInvokeLastChunk = kind == 10 ? &Self::InvokeImpl<10> : &Self::InvokeImpl<0>;
    // Kind 0 needs no activation stage and kind 10 is already fused, so both leave this null. Any
    // other kind, for example 3, takes a separate block kernel from the selection, which runs
    // after the product.
    mpActivationBlockKernel = kind == 0 || kind == 10 ? nullptr : SelectActivationKernel_Block_NCScB(kind);
}

// The three overloads are chosen by the width tag at compile time, and each forwards to Pack with
// the same width.
void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::PackInputImpl(PackInputTag<12>, Half* packedInput,
                                                                   const Half* src, int sh, int sw, int dh, int dw,
                                                                   int padT, int padL, int ow, int ih, int iw,
                                                                   int nIcBlocks, int pix0, int pix1) const {
    Pack<12>(*this, packedInput, src, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks, pix0, pix1);
}

void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::PackInputImpl(PackInputTag<4>, Half* packedInput,
                                                                   const Half* src, int sh, int sw, int dh, int dw,
                                                                   int padT, int padL, int ow, int ih, int iw,
                                                                   int nIcBlocks, int pix0, int pix1) const {
    Pack<4>(*this, packedInput, src, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks, pix0, pix1);
}

void ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::PackInputImpl(PackInputTag<1>, Half* packedInput,
                                                                   const Half* src, int sh, int sw, int dh, int dw,
                                                                   int padT, int padL, int ow, int ih, int iw,
                                                                   int nIcBlocks, int pix0, int pix1) const {
    Pack<1>(*this, packedInput, src, sh, sw, dh, dw, padT, padL, ow, ih, iw, nIcBlocks, pix0, pix1);
}

} // namespace fp16
} // namespace uarm
} // namespace kova

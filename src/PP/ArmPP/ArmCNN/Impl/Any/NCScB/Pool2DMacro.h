#pragma once

// The body of every channel-blocked 2-D pooling macro kernel, for any element
// type: the blocks of an item one after the other, each plane pooled and then
// passed through the activation kernel in place.
//
// Internal linkage: the fp16 kernels are built with the FP16 extension's
// flags, and each file keeps its own copy.

#include <cstddef>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/PoolKernel.h"

namespace kova {
namespace uarm {
namespace {

template<typename Lanes, int kPool, bool kCountIncludePad, int KH, int KW, int SH, int SW, int DH, int DW,
         typename Impl, typename Element>
void RunPool2DMacroKernel(const Impl& impl, bool multiRow, int inH, int inW, int outH, int outW, int padT, int padB,
                          int padL, int padR, int blockCount, const Element* padRow, const Element* actWeights,
                          const Element* src, Element* dst) {
    using Bits = typename Lanes::Element;
    constexpr int B = Lanes::kLanes;
    const Pool2DWindow window{impl.mKernelH, impl.mKernelW,   impl.mStrideH,
                              impl.mStrideW, impl.mDilationH, impl.mDilationW};
    const float* reciprocals = kPool == 0 ? GetWholeNumberReciprocals<float>().data() : nullptr;
    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * inW * B;
    const ptrdiff_t outPixels = static_cast<ptrdiff_t>(outH) * outW;
    for (int k = 0; k < blockCount; ++k) {
        Element* out = dst + k * outPixels * B;
        const Pool2DPlane<Bits> plane{inH,
                                      inW,
                                      outH,
                                      outW,
                                      padT,
                                      padB,
                                      padL,
                                      padR,
                                      reinterpret_cast<const Bits*>(padRow),
                                      reinterpret_cast<const Bits*>(src + k * inPlane),
                                      reinterpret_cast<Bits*>(out)};
        PoolPlaneNCScB<Lanes, kPool, kCountIncludePad, KH, KW, SH, SW, DH, DW>(window, multiRow, plane, reciprocals);
        if (impl.mpActKernel != nullptr && outPixels > 0)
            impl.mpActKernel(static_cast<int>(outPixels), 1, static_cast<int>(outPixels), impl.mActAlpha, impl.mActBeta,
                             actWeights + static_cast<ptrdiff_t>(k) * impl.mActWeightStep, impl.mActWeightStep, out,
                             out);
    }
}

} // namespace
} // namespace uarm
} // namespace kova

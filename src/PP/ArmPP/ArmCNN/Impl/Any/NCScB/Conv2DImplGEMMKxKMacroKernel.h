#pragma once

// What the fp32 and fp16 KxK implicit-GEMM macro-kernel objects share (both
// have the same members over their own element type): the set-up (geometry,
// kernel family, fused activation) and the call of one chunk.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace uarm {
namespace convkxk {

// The family by the input block width and column dilation: full blocks of B
// lanes, narrow blocks with unit column dilation, other narrow blocks. The
// last chunk's instance fuses ReLU (kind 10); any other kind but 0 runs
// after the last chunk through the block kernel `select` gives (a fatal
// check for kinds without one).
template<int B, typename MacroKernel, typename SelectBlockKernel>
void ChooseKernels(MacroKernel& self, int kind, int ib, int dw, SelectBlockKernel select) {
    self.mpActivationBlockKernel = kind == 0 || kind == 10 ? nullptr : select(kind);
    const bool relu = kind == 10;
    if (ib == B) {
        self.mpInvokeOtherChunk = &MacroKernel::template InvokeImpl<0, true, false>;
        self.mpInvokeLastChunk = relu ? &MacroKernel::template InvokeImpl<10, true, false> : self.mpInvokeOtherChunk;
    } else if (dw == 1) {
        self.mpInvokeOtherChunk = &MacroKernel::template InvokeImpl<0, false, true>;
        self.mpInvokeLastChunk = relu ? &MacroKernel::template InvokeImpl<10, false, true> : self.mpInvokeOtherChunk;
    } else {
        self.mpInvokeOtherChunk = &MacroKernel::template InvokeImpl<0, false, false>;
        self.mpInvokeLastChunk = relu ? &MacroKernel::template InvokeImpl<10, false, false> : self.mpInvokeOtherChunk;
    }
}

// Initialize of either object: stores the geometry, checks that the output
// block width `ob` is the object's B and chooses the kernels (above).
template<int B, typename MacroKernel, typename T, typename SelectBlockKernel>
void InitializeKernels(MacroKernel& self, int kind, T alpha, T beta, int kh, int kw, int sh, int sw, int dh, int dw,
                       int groups, int icBlocks, int ocBlocks, int ib, int ob, SelectBlockKernel select) {
    self.mAlpha = alpha;
    self.mBeta = beta;
    self.mKh = kh;
    self.mKw = kw;
    self.mSh = sh;
    self.mSw = sw;
    self.mDh = dh;
    self.mDw = dw;
    self.mGroups = groups;
    self.mIcBlocks = icBlocks;
    self.mOcBlocks = ocBlocks;
    self.mIb = ib;
    constexpr int ob_ = B; // the failure reads "ob == ob_", as in the other macro kernels' checks
    KV_CHECK(ob == ob_);
    ChooseKernels<B>(self, kind, ib, dw, select);
}

// One chunk through the chosen family; after the last chunk, the block
// activation over the finished window of every block, in place.
template<typename MacroKernel, typename T>
void InvokeChunk(const MacroKernel& self, ECPUMicroArch arch, bool isLastChunk, int padT, int padL, int oh, int ow,
                 int ih, int iw, int oh0, int oh1, int ow0, int ow1, int ocb0, int ocb1, int icb0, int icb1,
                 const int* tapOffsets, const T* bias, const T* actWeights, int actWeightStride, const T* weights,
                 const T* src, T* dst) {
    const auto invoker = isLastChunk ? self.mpInvokeLastChunk : self.mpInvokeOtherChunk;
    (self.*invoker)(arch, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0, icb1, tapOffsets, bias,
                    weights, src, dst);
    if (isLastChunk && self.mpActivationBlockKernel != nullptr)
        self.mpActivationBlockKernel(oh, ow, ocb1 - ocb0, oh1 - oh0, ow1 - ow0, self.mAlpha, self.mBeta, actWeights,
                                     actWeightStride, dst, dst);
}

} // namespace convkxk
} // namespace uarm
} // namespace kova

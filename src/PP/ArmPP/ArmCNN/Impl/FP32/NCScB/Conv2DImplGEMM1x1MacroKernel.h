#pragma once

// The compute core of the fp32 channel-blocked 1x1 implicit GEMM (blocks of
// 4 channels): the macro kernel that covers one tile (a pixel range of one
// image and group, a range of output blocks, a chunk of input blocks) with
// register tiles of 8 pixels by 2 output blocks, the micro kernels for the
// single-block and single-pixel remainders, and the object that chooses the
// fused activation once.
//
// One tile call: `src` at input block ibBegin and pixel pxBegin, `dst` at
// output block obBegin and the same pixel, `weights` the packed weights of
// block obBegin for this chunk (pairs of blocks, K pieces of 2*4*4 each; a
// group's odd last block K pieces of 4*4), `bias` the packed bias of block
// obBegin on the first chunk and null on the others (the sums then continue
// from what dst holds). Block ranges start at even block numbers of the
// group, so pairs meet the packing. Every output is the start value followed
// by fused multiply-adds over the chunk's input channels in ascending order;
// ReLU (kind 10) is applied in the last chunk's store. Nothing outside the
// tile's pixels and blocks is read from dst or written.

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The one micro-architecture tag the fp32 macro kernel exists for.
constexpr int kConv1x1MacroKernelTag = 3146583;

// A register tile of W pixels by P output blocks over `blockCount` input
// blocks, at the tile's origin; `dst` + spatialSize * 4 is the pair's second
// block. `validPixels` is read only when !Full and W > 1.
template<int Act, int W, int P, bool Full>
struct ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General {
    static void Invoke(int blockCount, int spatialSize, int validPixels, const float* src, float* dst,
                       const float* weights, const float* bias);
};

class ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB {
public:
    using Invoker = void (ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::*)(
        ECPUMicroArch arch, int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd, int ibBegin, int ibEnd,
        const float* bias, const float* weights, const float* src, float* dst) const;

    // A group of one output channel fills lane 0 of its one output block:
    // the one-channel invokers compute it as a reduction across the input
    // channels with the pixels in the vector lanes instead of a register
    // tile three quarters idle.
    static constexpr bool kOneChannelReduction = true;

    // Checks the block sizes (both 4) and chooses by the activation kind:
    // kinds 0 and 10 are fused into the kernels, the other kinds of the block
    // kernels get theirs; any other kind is a fatal check.
    void Setup(int ib, int ob, int actKind, float alpha, float beta);

    // The dispatchers the invokers point to: forward to the tagged kernel.
    template<int Act>
    void InvokeImpl(ECPUMicroArch arch, int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd, int ibBegin,
                    int ibEnd, const float* bias, const float* weights, const float* src, float* dst) const;
    template<int Tag, int Act>
    static void InvokeImpl(int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd, int ibBegin, int ibEnd,
                           const float* bias, const float* weights, const float* src, float* dst);
    // The same call for one output block of a single channel (obEnd =
    // obBegin + 1, its weights in lane 0 of each input lane's row): output
    // lane 0 of every pixel is the tiles' chain, bit for bit; lanes 1-3 get
    // +0, which the tiles leave there for finite inputs.
    template<int Act>
    void InvokeOneChannel(ECPUMicroArch arch, int spatialSize, int pxBegin, int pxEnd, int obBegin, int obEnd,
                          int ibBegin, int ibEnd, const float* bias, const float* weights, const float* src,
                          float* dst) const;

    float mAlpha = 0.f;
    float mBeta = 0.f;
    Invoker mFinalChunkInvoker = nullptr;
    Invoker mOtherChunkInvoker = nullptr;
    Invoker mOneChannelFinalChunkInvoker = nullptr;
    Invoker mOneChannelOtherChunkInvoker = nullptr;
    ActivationBlockFunction_NCScB mBlockActivation = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

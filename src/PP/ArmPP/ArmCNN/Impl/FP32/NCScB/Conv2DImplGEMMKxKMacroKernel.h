#pragma once

// The compute core of the fp32 channel-blocked KxK implicit GEMM (output
// blocks of 4): the macro-kernel object that chooses the kernel family and
// the fused activation once, its three families (full input blocks; narrow
// input blocks with unit column dilation; narrow with any dilation), and the
// bounds-checking micro kernels for border rows and border pixels.
//
// One call: output rows [oh0, oh1) by columns [ow0, ow1) of output blocks
// [ocb0, ocb1) of one image and group over input blocks [icb0, icb1); `src`
// at input block icb0 of that image and group, `dst` at pixel (oh0, ow0) of
// block ocb0, `weights` at block ocb0's panel of the chunk, `bias` at the
// blocks' packed biases on the first chunk and null on the others (the sums
// then continue from dst). Output pixel (y, x) takes tap (r, s) from input
// row y * sh - padT + r * dh and column x * sw - padL + s * dw; a tap outside
// the input contributes nothing. Nothing outside the window and blocks is
// read from dst or written.

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The one micro-architecture tag the fp32 kernels exist for.
constexpr int kConvKxKMacroKernelTag = 3146611;

// A register tile of Pixels pixels of one output row (sw apart) by OcBlocks
// output blocks over nIcBlocks input blocks of ib lanes. Rows are tested (a
// kernel row outside the image is skipped with its weights); columns are
// tested unless ColumnsInside, where the caller guarantees every tap column
// lies inside. `dst` + outPlane * 4 is the second block.
template<int Act, bool ColumnsInside, int Pixels, int OcBlocks>
struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking {
    static void Invoke(int kh, int kw, int sw, int dh, int dw, int outPlane, int ih, int iw, int ihStart, int iwStart,
                       int nIcBlocks, int ib, const float* src, float* dst, const float* weights, const float* bias);
};

class ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB {
public:
    using Invoker = void (ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::*)(
        ECPUMicroArch arch, int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0, int ow1,
        int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets, const float* bias, const float* weights,
        const float* src, float* dst) const;

    // Stores the geometry, checks the output block width (4) and chooses:
    // the family by ib and dw, ReLU (kind 10) fused into the last chunk's
    // store, the block kernel of any other kind (a fatal check for kinds
    // without one). Always true.
    bool Initialize(int kind, float alpha, float beta, int kh, int kw, int sh, int sw, int dh, int dw, int groups,
                    int icBlocks, int ocBlocks, int ib, int ob);

    // The call of the chosen family; after the last chunk, the block
    // activation over the finished window of every block, in place.
    void Invoke(ECPUMicroArch arch, bool isLastChunk, int padT, int padL, int oh, int ow, int ih, int iw, int oh0,
                int oh1, int ow0, int ow1, int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets,
                const float* bias, const float* actWeights, int actWeightStride, const float* weights,
                const float* src, float* dst) const;

    // The dispatchers the invokers point to: forward to the tagged kernels
    // whatever the micro-architecture.
    template<int Act, bool FullBlock, bool UnitColumnDilation>
    void InvokeImpl(ECPUMicroArch arch, int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0,
                    int ow1, int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets, const float* bias,
                    const float* weights, const float* src, float* dst) const;
    template<int Tag, int Act, bool FullBlock, bool UnitColumnDilation>
    void InvokeImpl(int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0, int ow1, int ocb0,
                    int ocb1, int icb0, int icb1, const int* tapOffsets, const float* bias, const float* weights,
                    const float* src, float* dst) const;

    float mAlpha = 0.f;
    float mBeta = 0.f;
    int mIb = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mGroups = 0;
    int mIcBlocks = 0;
    int mOcBlocks = 0;
    Invoker mpInvokeLastChunk = nullptr;
    Invoker mpInvokeOtherChunk = nullptr;
    Activation2DBlockFunction_NCScB mpActivationBlockKernel = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

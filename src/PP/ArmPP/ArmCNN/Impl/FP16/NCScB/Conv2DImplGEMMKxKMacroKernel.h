#pragma once

// The compute core of the fp16 channel-blocked KxK implicit GEMM (output
// blocks of 8 halves): as the fp32 one (FP32/NCScB/Conv2DImplGEMMKxKMacroKernel.h),
// with input blocks of 8 (full) or 1 to 7 lanes (narrow: the group's icpg
// channels in one block), and every multiply-add, start value, partial sum
// between chunks and the ReLU maximum in half precision, no widening: a sum
// past 65504 becomes an infinity of its sign and is stored as such.
//
// The kernels and the dispatchers are half-precision arithmetic, built for
// the FP16 extension (Conv2DImplGEMMKxKMacroKernel_fp16.cpp): call them only
// after CPUFeatureFP16. Initialize and Invoke are plain code.

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

// The one micro-architecture tag the fp16 kernels exist for.
constexpr int kConvKxKMacroKernelTag = 3146614;

// A register tile of Pixels pixels of one output row (sw apart) by OcBlocks
// output blocks over nIcBlocks input blocks of ib lanes (1 to 8). Rows are
// tested (a kernel row outside the image is skipped with its weights);
// columns are tested unless ColumnsInside, where the caller guarantees every
// tap column lies inside. `dst` + outPlane * 8 is the second block.
template<int Act, bool ColumnsInside, int Pixels, int OcBlocks>
struct ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking {
    static void Invoke(int kh, int kw, int sw, int dh, int dw, int outPlane, int ih, int iw, int ihStart, int iwStart,
                       int nIcBlocks, int ib, const KvFloat::Float16* src, KvFloat::Float16* dst,
                       const KvFloat::Float16* weights, const KvFloat::Float16* bias);
};

class ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB {
public:
    using Half = KvFloat::Float16;
    using Invoker = void (ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::*)(
        ECPUMicroArch arch, int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0, int ow1,
        int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets, const Half* bias, const Half* weights,
        const Half* src, Half* dst) const;

    // Stores the geometry, checks the output block width (8) and chooses:
    // the family by ib and dw, ReLU (kind 10) fused into the last chunk's
    // store, the block kernel of any kind but 0 and 10 (a fatal check for
    // kinds without one). Always true.
    bool Initialize(int kind, Half alpha, Half beta, int kh, int kw, int sh, int sw, int dh, int dw, int groups,
                    int icBlocks, int ocBlocks, int ib, int ob);

    // The call of the chosen family; after the last chunk, the block
    // activation over the finished window of every block, in place.
    void Invoke(ECPUMicroArch arch, bool isLastChunk, int padT, int padL, int oh, int ow, int ih, int iw, int oh0,
                int oh1, int ow0, int ow1, int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets,
                const Half* bias, const Half* actWeights, int actWeightStride, const Half* weights, const Half* src,
                Half* dst) const;

    // The dispatchers the invokers point to: forward to the tagged kernels
    // whatever the micro-architecture.
    template<int Act, bool FullBlock, bool UnitColumnDilation>
    void InvokeImpl(ECPUMicroArch arch, int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0,
                    int ow1, int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets, const Half* bias,
                    const Half* weights, const Half* src, Half* dst) const;
    template<int Tag, int Act, bool FullBlock, bool UnitColumnDilation>
    void InvokeImpl(int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1, int ow0, int ow1, int ocb0,
                    int ocb1, int icb0, int icb1, const int* tapOffsets, const Half* bias, const Half* weights,
                    const Half* src, Half* dst) const;

    Half mAlpha;
    Half mBeta;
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

} // namespace fp16
} // namespace uarm
} // namespace kova

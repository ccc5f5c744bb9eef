#pragma once

// The channel-last fp32 implicit-GEMM convolution (one group): the
// convolution as the product of the never-built N·oh·ow × K matrix of
// receptive fields (K = kh · kw · ic) with the K × oc weights. Each output
// pixel's kernel rows are read straight from the NHWC input, where one row of
// taps is kw · ic consecutive floats at dilation 1.
//
// Initialize decides the threads, plans output blocks (rows × columns × output
// channels) against the first- and second-level cache budgets, packs the
// weights into panels of 8 output channels (ImplArmBLASGEMMPackingB<1, 8>),
// pads the bias and the PReLU slopes to whole panels and picks the macro
// kernel of the activation kind (0 None, 9 PReLU, 10 ReLU, 11 ReLUN; any other
// kind is refused and the front end runs it as a stage of its own) and of the
// horizontal dilation (1 or not). Execute hands every block to the macro
// kernel (Av8_Conv2DImplGEMMKernel), serially or over the parallel threads;
// it needs no scratch memory (the gathered plan below takes a panel).
//
// A strided unpadded 1x1 convolution (a residual stage's shortcut) reads every
// sh-th row and sw-th pixel only: its output rows are short (7 pixels at the
// end of a ResNet), so most pixels would fall to the single-pixel kernels, and
// its receptive fields lie apart. Initialize plans it gathered as well: the
// output is walked in chunks of whole rows of one image, each with a dense
// panel (ic floats per output pixel, in output order; from parallel thread
// 0's scratch allocator, within half the second-level budget). The chunk's
// pixels are copied into the panel in blocks, then the gathered kernel walks
// each block of pixels × output channels as one row of pixels at stride 1,
// with the 8-pixel tile wherever 8 pixels remain: on one thread a block's
// pixels just before its channel blocks, on several the copy over the
// threads first, then the blocks.
// A run with padding, or whose output reaches past its input, takes the tap
// kernels.
//
// Every output value is its bias (0 without one), then one fused multiply-add
// per tap inside the input, ky, kx and input channel ascending, then the
// activation: the same bits whichever kernel path or thread computed it.

#include <cstdint>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSC.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2D_ImplGEMM_NSC final : public ImplArmCNNConv2D_NSC {
public:
    using FloatVector = KvMemory::AlignedVector<float, AlignmentKind64>;
    using MacroKernel = void (ImplArmCNNConv2D_ImplGEMM_NSC::*)(int ih, int iw, int oh, int ow, int padT, int padL,
                                                                const float* src, float* dst, int n, int oy0, int oy1,
                                                                int ox0, int ox1, int oc0, int oc1) const;
    using GatheredKernel = void (ImplArmCNNConv2D_ImplGEMM_NSC::*)(const float* panel, float* out, int p0, int p1,
                                                                   int oc0, int oc1) const;

    ~ImplArmCNNConv2D_ImplGEMM_NSC() override;

    // Reads N, oh, ow and the pads of the typical sizes. False when the activation
    // kind is not fused, or is PReLU without a slope; the blocking, bias,
    // slopes and packed weights are computed first either way, and a later
    // call recomputes them all.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // False only when a gathered run cannot have its panel. Taps are bounded
    // by ih and iw, so the tap kernels read neither padB nor padR; the
    // blocking planned by Initialize stays, clipped to these sizes.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const override;

    // fn(n, oy0, oy1, ox0, ox1, oc0, oc1) for every output block, ranges
    // half-open and clipped to oh, ow and the output channels: on the calling
    // thread (n, rows, columns, channels innermost) or over the planned
    // threads.
    template<typename Fn>
    void ForeachBlock(int N, int oh, int ow, const Fn& fn) const;

    // The macro kernel of one activation kind and horizontal-dilation flag:
    // computes every output channel in [oc0, oc1) (oc0 a multiple of 8) of
    // every pixel (n, oy, ox) of the block and writes nothing else.
    template<int kind, bool dw_1>
    void InvokeMacroKernelImpl(int ih, int iw, int oh, int ow, int padT, int padL, const float* src, float* dst, int n,
                               int oy0, int oy1, int ox0, int ox1, int oc0, int oc1) const;
    // The same for one processor tag (the dispatcher above runs the one
    // instance there is).
    template<ECPUMicroArch arch, int kind, bool dw_1>
    void InvokeMacroKernelImpl(int ih, int iw, int oh, int ow, int padT, int padL, const float* src, float* dst, int n,
                               int oy0, int oy1, int ox0, int ox1, int oc0, int oc1) const;

    // The gathered kernel of one activation kind: computes output channels
    // [oc0, oc1) (oc0 a multiple of 8) of panel pixels [p0, p1), pixel p's ic
    // values at panel + p · ic and its outputs at out + p · oc, and writes
    // nothing else.
    template<int kind>
    void InvokeGatheredKernelImpl(const float* panel, float* out, int p0, int p1, int oc0, int oc1) const;

    // What Initialize planned, for tests and benchmarks.
    int GetThreadCount() const { return mThreadCount; }
    bool IsHeterogeneous() const { return mIsHeterogeneous; }
    int GetOhBlock() const { return mOhBlock; }
    int GetOwBlock() const { return mOwBlock; }
    int GetOcBlock() const { return mOcBlock; }
    const FloatVector& GetPackedWeights() const { return mPackedWeights; }
    const FloatVector& GetPaddedBias() const { return mPaddedBias; }
    const FloatVector& GetActSlopes() const { return mActSlopes; }
    MacroKernel GetMacroKernel() const { return mMacroKernel; }
    // The gathered plan: its kernel (null without the plan), the output rows
    // of one gathered chunk and the panel pixels of one block.
    GatheredKernel GetGatheredKernel() const { return mGatheredKernel; }
    int GetGatherRows() const { return mGatherRows; }
    int GetGatherPixelBlock() const { return mGatherPixelBlock; }

private:
    int mIc = 0;
    int mOc = 0;
    int mThreadCount = 1;
    bool mIsHeterogeneous = false;
    int mOhBlock = 1;
    int mOwBlock = 8;
    int mOcBlock = 8;
    FloatVector mPaddedBias;
    FloatVector mActSlopes;
    FloatVector mPackedWeights;
    MacroKernel mMacroKernel = nullptr;
    GatheredKernel mGatheredKernel = nullptr;
    int mGatherRows = 1;
    int mGatherPixelBlock = 8;

    // A run of the gathered plan (see above).
    bool ExecuteGathered(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, const float* src,
                         float* dst) const;
};

template<typename Fn>
void ImplArmCNNConv2D_ImplGEMM_NSC::ForeachBlock(int N, int oh, int ow, const Fn& fn) const {
    const int oc = mOc;
    const int ohBlock = mOhBlock, owBlock = mOwBlock, ocBlock = mOcBlock;
    auto block = [&](int n, int oy0, int ox0, int oc0) {
        fn(n, oy0, oy0 + ohBlock < oh ? oy0 + ohBlock : oh, ox0, ox0 + owBlock < ow ? ox0 + owBlock : ow, oc0,
           oc0 + ocBlock < oc ? oc0 + ocBlock : oc);
    };
    if (mThreadCount == 1) {
        for (int n = 0; n < N; ++n)
            for (int oy0 = 0; oy0 < oh; oy0 += ohBlock)
                for (int ox0 = 0; ox0 < ow; ox0 += owBlock)
                    for (int oc0 = 0; oc0 < oc; oc0 += ocBlock) block(n, oy0, ox0, oc0);
        return;
    }
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, N, 1, 0, oh, ohBlock, 0, ow,
                            owBlock, 0, oc, ocBlock, block);
}

} // namespace fp32
} // namespace uarm
} // namespace kova

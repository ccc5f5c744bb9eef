#pragma once

// The channel-last fp32 depthwise convolution: each of the g channels is
// convolved with its own kh x kw filter (any stride, dilation and zero
// padding), then the bias and a fused activation (0 None, 9 PReLU, 10 ReLU,
// 11 ReLUN; Initialize refuses any other kind, and the front end then runs
// the activation as a stage of its own).
//
// Initialize packs the filters into panels of four channels, copies the bias
// and the slopes, plans output blocks (rows x columns x channels) for the
// first-level cache and the thread count, and picks one of twelve macro
// kernels by activation kind and filter shape (3x3 stride 1, 3x3 stride 2,
// anything else). Execute cuts the output into those blocks, whatever its
// sizes; a macro kernel cuts a block into passes of three rows (one at
// stride 2) whose columns a row driver splits into the border runs, which
// test their taps, and the interior, which needs no test. The channels left
// after the last group of four go to the scalar kernel.

#include <array>

#include "Foundation/KvMemory.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSC.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2D_Dw_NSC final : public ImplArmCNNConv2D_NSC {
public:
    using FloatVector = KvMemory::AlignedVector<float, AlignmentKind64>;
    using MacroKernel = void (ImplArmCNNConv2D_Dw_NSC::*)(ECPUMicroArch arch, int ih, int iw, int oh, int ow, int padT,
                                                          int padL, const float* zeroRow, const float* src, float* dst,
                                                          int n, int oy0, int oy1, int ox0, int ox1, int g0,
                                                          int g1) const;

    ~ImplArmCNNConv2D_Dw_NSC() override;

    // False exactly when the activation kind is not fused (or is PReLU
    // without a slope); the blocking, bias, filters and slopes are computed
    // first either way.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // Always true; padB and padR follow from the sizes and are not read.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const override;

    // Output rows [oy0, oy1), columns [ox0, ox1), channels [g0, g1) of batch
    // item n. Template arguments 0 select the generic kernels.
    template<int kh, int kw, int kind, int sh, int sw, int dh, int dw>
    void InvokeMacroKernelImpl(ECPUMicroArch arch, int ih, int iw, int oh, int ow, int padT, int padL,
                               const float* zeroRow, const float* src, float* dst, int n, int oy0, int oy1, int ox0,
                               int ox1, int g0, int g1) const;

    // Output rows oy .. oy + rows - 1, columns [ox0, ox1), channels [g0, g1)
    // (whole groups of four); [oyInner0, oyInner1) and [oxInner0, oxInner1)
    // are the outputs whose windows lie inside the input.
    template<int kh, int kw, int kind, int sh, int sw, int dh, int dw, int rows>
    void ConvolveMultipleRows(int ih, int iw, int oh, int ow, int padT, int padL, int oyInner0, int oyInner1,
                              int oxInner0, int oxInner1, const float* zeroRow, const float* src, float* dst, int n,
                              int oy, int ox0, int ox1, int g0, int g1) const;

    // body(arch, n, oy0, oy1, ox0, ox1, g0, g1) for every block, on the
    // calling thread or spread over the planned threads.
    template<typename Body>
    void ForeachBlock(int N, int oh, int ow, const Body& body) const;

    // What Initialize planned, for tests and benchmarks.
    int GetThreadCount() const { return mThreadCount; }
    int GetBlockH() const { return mBlockH; }
    int GetBlockW() const { return mBlockW; }
    int GetBlockC() const { return mBlockC; }
    const FloatVector& GetPackedWeight() const { return mPackedWeight; }
    // The chosen macro kernel's template arguments (kh, kw, kind, sh, sw,
    // dh, dw); all -1 before a successful choice.
    std::array<int, 7> GetMacroKernelArguments() const;

private:
    int mThreadCount = 1;
    int mBlockH = 0;
    int mBlockW = 0;
    int mBlockC = 0;
    FloatVector mBias;
    FloatVector mPackedWeight;
    FloatVector mActWeight;
    MacroKernel mMacroKernel = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

#pragma once

// The fp32 channel-last 2-D pooling: geometry, blocking and kernel choice
// fixed at creation; execution cuts the output into blocks (image, rows,
// columns, channels) sized to stay in the first-level cache and runs the
// chosen macro kernel on each. A macro kernel splits a block's channels into
// groups of 4 for the vector kernels and a tail of 1 to 3 for the scalar
// kernel, and each output row (or three rows) into border columns (bounds
// tests) and middle columns (windows inside the input: the tiled kernels for
// the common windows, else the generic kernel without tests).

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

struct ImplArmCNNPool2D_NSC;

// Sizes and paddings of one run and the block to pool.
struct Pool2DBlock_NSC {
    int C, inH, inW, outH, outW, padT, padB, padL, padR;
    const float* src;
    float* dst;
    int n, h0, h1, w0, w1, ic0, ic1;
};

using Pool2DMacroKernel_NSC = void (*)(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& block);

struct ImplArmCNNPool2D_NSC {
    int mThreadCount = 1;
    bool mIsHeterogeneous = false;
    int mBlockH = 1;
    int mBlockW = 1;
    int mBlockC = 1;
    int mPoolingKind = 0;
    bool mCountIncludePad = false;
    int mKernelH = 1, mKernelW = 1;
    int mStrideH = 1, mStrideW = 1;
    int mDilationH = 1, mDilationW = 1;
    Pool2DMacroKernel_NSC mInvokeMacroKernelImpl = nullptr;
    const char* mKernelName = ""; // which macro kernel was chosen, for tests and traces

    // Threads, blocking and kernel choice (the geometry fields set before).
    void Initialize(CreationContext& ctx, int batch, int channels, int outputH, int outputW);
    // Every block of the output through the chosen macro kernel.
    void Execute(int batch, int channels, int inputH, int inputW, int outputH, int outputW, int paddingT,
                 int paddingB, int paddingL, int paddingR, const float* src, float* dst) const;
    // One block (for tests of the kernels' bounds).
    void RunBlock(const Pool2DBlock_NSC& block) const { mInvokeMacroKernelImpl(*this, block); }
};

} // namespace fp32
} // namespace uarm
} // namespace kova

#pragma once

// The channel-last fp32 image-to-column behind ArmCNNIm2Col2D<float, 1>:
// gathers C channels of every convolution window into one row of a column
// panel per output pixel (panel layout in Im2Col2DKernel.h).
//
// Initialize plans blocks of output rows x output columns x channels whose
// panel data, counted for its read and its write (8 bytes an element), stays
// below the first-level cache budget; channel blocks are whole cache lines
// of floats (16) unless one block takes every channel, and rows are split
// further when an image would give the threads fewer blocks than they are.
// Execute walks the blocks, the channel blocks of a set of rows and columns
// one after the other (in parallel when the traffic pays), and fills
// each with the copy kernels: per output row the border columns through the
// tested kernel and the interior through the untested one (the 3x3 stride-2
// tiled kernel when the filter is that shape), whole groups of four channels
// by vector copies and the rest by the scalar kernel.

#include <cstdint>

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

// What Initialize planned, for tests and benchmarks.
struct Im2Col2DBlocking {
    int threads = 1;
    int channelUnit = 0; // u: the step of channel blocks
    int rowUnit = 0;     // r: the step of row blocks (3 at stride 1, else 1)
    int ohb = 0, owb = 0, icb = 0;
};

class ImplArmCNNIm2Col2D_NSC {
public:
    using MacroKernel = void (ImplArmCNNIm2Col2D_NSC::*)(ECPUMicroArch arch, int ih, int iw, int oh, int ow, int padT,
                                                         int padL, const float* src, float* dst, int n, int h0, int h1,
                                                         int w0, int w1, int c0, int c1) const;

    // The blocking and the block routine for these typical sizes (the front
    // end has stored the geometry fields first); always true.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR);
    // Fills the panel rows of the N x oh x ow output pixels; padB and padR
    // are not read (the output size fixes how far the windows reach).
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const;

    // body(arch, n, h0, h1, w0, w1, c0, c1) for every block of the actual
    // sizes, on the calling thread or over the planned threads.
    template<typename Body>
    void ForeachBlock(int N, int oh, int ow, const Body& body) const;

    // Output rows [h0, h1), columns [w0, w1), channels [c0, c1) of image n.
    // Template arguments (kh, kw, sh, sw, dh, dw) fix the geometry; all zero
    // takes it from the fields.
    template<int KH, int KW, int SH, int SW, int DH, int DW>
    void InvokeMacroKernelImpl(ECPUMicroArch arch, int ih, int iw, int oh, int ow, int padT, int padL, const float* src,
                               float* dst, int n, int h0, int h1, int w0, int w1, int c0, int c1) const;

    // One output row h, whole vector channels [c0, c1): the left border,
    // interior and right border column runs, each by one kernel call.
    // [ohLo, ohHi) and [owLo, owHi) are the outputs whose windows lie inside.
    template<int KH, int KW, int SH, int SW, int DH, int DW, int Rows>
    void CopyMultipleRows(int ih, int iw, int oh, int ow, int padT, int padL, int ohLo, int ohHi, int owLo, int owHi,
                          const float* src, float* dst, int n, int h, int w0, int w1, int c0, int c1) const;

    Im2Col2DBlocking GetBlocking() const;
    // The chosen block routine's template arguments (all 0: the generic one;
    // all -1 before Initialize).
    void GetMacroKernelArguments(int (&args)[6]) const;

    int mThreadCount = 1;
    bool mIsHeterogeneous = false;
    int mOhb = 0;
    int mOwb = 0;
    int mIcb = 0;
    int mIc = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mLdIn = 0;
    int mLdCol = 0;
    MacroKernel mMacroKernel = nullptr;

private:
    int mChannelUnit = 0;
    int mRowUnit = 0;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

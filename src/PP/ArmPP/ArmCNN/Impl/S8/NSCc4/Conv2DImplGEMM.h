#pragma once

// The int8 implicit-GEMM convolution: every output pixel straight from the
// NSCc4 input and a packed copy of the weights, with no column panels and no
// scratch memory. A macro kernel chosen by CPU feature and bit depth packs
// the weights, builds the requantisation constants and the out-of-bounds
// sums that stand in for taps in the padding, and computes one whole output
// row per call; Execute hands it the rows, in order on one thread or in
// chunks over the parallel threads.
//
// Initialize refuses (false, nothing built) ranges for which
// SelectKernelBitDepth finds no kernel bit depth. Grouped shapes need whole
// channel blocks per group (fatal checks of the macro kernel).

#include <cstdint>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMMacroKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCc4.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNConv2D_ImplGEMM_NSCc4 final : public ImplArmCNNConv2D_NSCc4 {
public:
    // The macro kernel goes first, then the tables (member order).
    ~ImplArmCNNConv2D_ImplGEMM_NSCc4() override = default;

    // The typical sizes decide the threads only; the weights, bias and
    // scales are read here and never again.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // Always true. Columns and rows outside the input follow from ih, iw,
    // padT, padL and the kernel geometry: padB and padR are not read.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const override;
    // The multi-threaded path of Execute: chunks of about oh / (4T) rows of
    // one image, claimed about four per thread.
    bool Execute_Parallel(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                          int padR, const int8_t* src, int8_t* dst) const;

    // What Initialize built, for tests and benchmarks.
    int GetThreadCount() const { return mThreads; }
    const ByteVector& GetPackedWeights() const { return mPackedWeights; }
    const ByteVector& GetPackedWeightsKwFused() const { return mPackedWeightsKwFused; }
    const FloatVector& GetResScale() const { return mResScale; }
    const FloatVector& GetResBias() const { return mResBias; }
    const Int32Vector& GetOobRowSum() const { return mOobRowSum; }
    const Int32Vector& GetOobTapSum() const { return mOobTapSum; }
    const IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4* GetMacroKernel() const { return mpMacroKernel.Get(); }

private:
    void InvokeRow(ECPUMicroArch arch, int N, int ih, int iw, int oh, int ow, int padT, int padL, int n, int oy,
                   const int8_t* src, int8_t* dst) const;

    int mThreads = 1;
    ByteVector mPackedWeights;
    ByteVector mPackedWeightsKwFused;
    FloatVector mResScale;
    FloatVector mResBias;
    Int32Vector mOobRowSum;
    Int32Vector mOobTapSum;
    IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Ptr mpMacroKernel;
};

} // namespace s8
} // namespace uarm
} // namespace kova

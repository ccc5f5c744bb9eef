#pragma once

// The int8 explicit-GEMM KxK convolution: per group a matrix product of the
// output pixels (all images, flattened) by the group's output channels over
// the taps and input channels. The column matrix is never built whole: each
// block of pixels is packed into column panels (the input zero point
// standing in for taps outside the image, so the requantisation's -zIn *
// weight-sum term cancels exactly) and multiplied at once with the weight
// panels packed at initialisation, requantising on the way out.

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxKMacroKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCc4.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 final : public ImplArmCNNConv2D_NSCc4 {
public:
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const override;

    // The plan and constants, for tests and benchmarks.
    int GetThreadCount() const { return mThreads; }
    int GetI() const { return mI; }
    int GetO() const { return mO; }
    int GetOnhwb() const { return mOnhwb; }
    int GetOcpgb() const { return mOcpgb; }
    int GetK() const { return mK; }
    int GetPixelBlocksPerPass() const { return mPixelBlocksPerPass; }
    int GetOcBlocksPerPass() const { return mOcBlocksPerPass; }
    const FloatVector& GetResScale() const { return mResScale; }
    const FloatVector& GetResBias() const { return mResBias; }
    // The (oc0, oc1) ranges one pixel block is multiplied with, in order.
    template<typename F>
    void ForEachOcBlock(const F& visit) const {
        const int step = mOcpgb * mOcBlocksPerPass;
        for (int oc0 = 0; oc0 < mO; oc0 += step) visit(oc0, oc0 + step < mO ? oc0 + step : mO);
    }

private:
    // Fills mResScale and mResBias (g * ocpgPad entries each).
    void CalculateResScaleBias();
    bool Execute_Sequential(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB,
                            int padL, int padR, const int8_t* src, int8_t* dst) const;
    bool Execute_Parallel(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                          int padR, const int8_t* src, int8_t* dst) const;
    // Packs pixels p0 .. p1 - 1 of group gi into `panels` and multiplies them
    // with every output-channel block.
    void RunBlock(ECPUMicroArch arch, int8_t* panels, const int8_t* src, int8_t* dst, int padT, int padL, int oh,
                  int ow, int ih, int iw, int gi, int p0, int p1, const int8_t* zeroRow) const;
    int OcpgPad() const { return (mOcpg + mOcpgb - 1) / mOcpgb * mOcpgb; }

    int mThreads = 1;
    int mI = 0;
    int mO = 0;
    int mOnhwb = 0;
    int mOcpgb = 0;
    int mK = 0;
    int mPixelBlocksPerPass = 1;
    int mOcBlocksPerPass = 1;
    FloatVector mResScale;
    FloatVector mResBias;
    ByteVector mPackedWeights;
    IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Ptr mpMacroKernel;
};

} // namespace s8
} // namespace uarm
} // namespace kova

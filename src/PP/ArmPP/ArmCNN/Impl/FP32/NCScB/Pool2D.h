#pragma once

// The fp32 channel-blocked 2-D pooling (blocks of 4 channels). Creation picks
// one macro kernel by pooling kind, counted padding and window geometry (3x3
// stride 2, 2x2 stride 2, or generic with the geometry read from the fields)
// and the activation pass; execution runs the kernel over items of
// consecutive channel blocks of one image, each block's plane followed by its
// activation pass.

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNPool2D_NCScB {
public:
    using Element = float;
    static constexpr int kBlock = 4;

    // A macro kernel: blockCount consecutive channel-block planes. src is the
    // padded origin of the first block (input pixel (y, x) at
    // ((y + paddingT) * inputW + x + paddingL) * 4), padRow a row of identity
    // pixels addressed alike, actWeights the first block's packed slopes.
    using MacroKernel = void (ImplArmCNNPool2D_NCScB::*)(bool multiRow, int inputH, int inputW, int outputH,
                                                         int outputW, int paddingT, int paddingB, int paddingL,
                                                         int paddingR, int blockCount, const float* padRow,
                                                         const float* actWeights, const float* src, float* dst) const;

    int mPoolingKind = 0;
    bool mCountIncludePad = false;
    int mKernelH = 0, mKernelW = 0, mStrideH = 0, mStrideW = 0, mDilationH = 0, mDilationW = 0;
    int mActKind = 0;
    float mActAlpha = 0.f;
    float mActBeta = 0.f;
    int mActWeightCount = 0;
    const float* mpActWeights = nullptr; // the caller's, read only while creating
    int mThreadCount = 1;
    MacroKernel mInvokeMacroKernelImpl = nullptr;
    int mActWeightStep = 0;
    KvMemory::AlignedVector<float, AlignmentKind64> mPackedActWeights;
    ActivationBlockFunction_NCScB mpActKernel = nullptr;

    bool Initialize(CreationContext& ctx, int batch, int channels, int typicalB, int inputH, int inputW, int outputH,
                    int outputW, int paddingT, int paddingB, int paddingL, int paddingR);
    bool Execute(ExecutionContext& ctx, int batch, int channels, int b, int inputH, int inputW, int outputH,
                 int outputW, int paddingT, int paddingB, int paddingL, int paddingR, const float* src,
                 float* dst) const;
    void PackWeights(int channels);
    void SelectActivation(int kind);

    // Null for a pooling kind other than 0 and 1.
    template<bool kFlag>
    MacroKernel SelectMacroKernel() const;

    // Zero geometry arguments mark the generic kernel.
    template<int kPool, bool kCountIncludePad, int KH, int KW, int SH, int SW, int DH, int DW, bool kFlag>
    void InvokeMacroKernel(bool multiRow, int inputH, int inputW, int outputH, int outputW, int paddingT, int paddingB,
                           int paddingL, int paddingR, int blockCount, const float* padRow, const float* actWeights,
                           const float* src, float* dst) const;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

#pragma once

// The fp32 channel-blocked activation (blocks of 4 channels): the block
// kernel is chosen and the slopes packed once at creation; execution cuts the
// tensor into pieces of whole channel blocks of one image and runs the kernel
// once per piece.

#include <cstdint>

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Test hook: when set, called with each piece (image, first channel block,
// block count) before its kernel call, on the thread that runs it. Never set
// in production.
using ActivationPieceObserver_NCScB = void (*)(int n, int firstBlock, int blockCount);
extern ActivationPieceObserver_NCScB gActivationPieceObserver_NCScB;

struct ImplArmCNNActivation_NCScB {
    static constexpr int kBlock = 4;

    int mThreadCount = 1;
    int mKind = 0;
    float mAlpha = 0;
    float mBeta = 0;
    int mWeightCount = 0;
    const float* mWeights = nullptr; // the caller's, read only while creating
    int mWeightStride = 0;
    KvMemory::AlignedVector<float, AlignmentKind64> mPackedWeights;
    ActivationBlockFunction_NCScB mKernel = nullptr;

    // False for PReLU without slopes.
    bool Initialize(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, float alpha, float beta,
                    int actWeightCount, const float* actWeights);
    void PackWeights(int C);
    void SelectKernel();
    void Execute(int N, int HW, int C, int b, const float* src, float* dst) const;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

#pragma once

// The fp16 channel-blocked activation (blocks of 8 channels): the block
// kernel is chosen and the slopes packed once at creation; execution cuts the
// tensor into pieces of whole channel blocks of one image and runs the kernel
// once per piece. The kernels need the FP16 extension.

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Test hook: when set, called with each piece (image, first channel block,
// block count) before its kernel call, on the thread that runs it. Never set
// in production.
using ActivationPieceObserver_NCScB = void (*)(int n, int firstBlock, int blockCount);
extern ActivationPieceObserver_NCScB gActivationPieceObserver_NCScB;

struct ImplArmCNNActivation_NCScB {
    static constexpr int kBlock = 8;

    int mThreadCount = 1;
    int mKind = 0;
    KvFloat::Float16 mAlpha;
    KvFloat::Float16 mBeta;
    int mWeightCount = 0;
    const KvFloat::Float16* mWeights = nullptr; // the caller's, read only while creating
    int mWeightStride = 0;
    KvMemory::AlignedVector<KvFloat::Float16, AlignmentKind64> mPackedWeights;
    ActivationBlockFunction_NCScB mKernel = nullptr;

    // False for PReLU without slopes.
    bool Initialize(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, KvFloat::Float16 alpha,
                    KvFloat::Float16 beta, int actWeightCount, const KvFloat::Float16* actWeights);
    void PackWeights(int C);
    void SelectKernel();
    void Execute(int N, int HW, int C, int b, const KvFloat::Float16* src, KvFloat::Float16* dst) const;
};

} // namespace fp16
} // namespace uarm
} // namespace kova

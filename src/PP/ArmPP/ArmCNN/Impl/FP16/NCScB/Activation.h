#pragma once

// The fp16 channel-blocked activation (blocks of 8 channels): the block
// kernel is chosen and the slopes packed once at creation; execution cuts the
// tensor into pieces of whole channel blocks of one image and runs the kernel
// once per piece.
// Halves are held as their bits; the kernels need the FP16 extension.

#include <cstdint>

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
    uint16_t mAlpha = 0;
    uint16_t mBeta = 0;
    int mWeightCount = 0;
    const uint16_t* mWeights = nullptr; // the caller's, read only while creating
    int mWeightStride = 0;
    KvMemory::AlignedVector<uint16_t, AlignmentKind64> mPackedWeights;
    ActivationBlockFunction_NCScB mKernel = nullptr;

    // False for PReLU without slopes.
    bool Initialize(CreationContext& ctx, int N, int HW, int C, int typicalB, int actKind, uint16_t alpha,
                    uint16_t beta, int actWeightCount, const uint16_t* actWeights);
    void PackWeights(int C);
    void SelectKernel();
    void Execute(int N, int HW, int C, int b, const uint16_t* src, uint16_t* dst) const;
};

} // namespace fp16
} // namespace uarm
} // namespace kova

#pragma once

// The int8 plain-layout activation: the block kernel of (kind, bit depth) is
// chosen once at creation; execution refolds contiguous data into 2 x threads
// rows (or one) and hands chunks of rows to the workers.

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// Test hook: when set, called before every block-kernel call with the view
// it runs on (after the refold) and its chunk of rows, on the thread that
// runs it. Never set in production.
using ActivationChunkObserver = void (*)(int innerSize, int rowStride, int rowBegin, int rowEnd);
extern ActivationChunkObserver gActivationChunkObserver;

struct ImplArmCNNActivation_None {
    int mThreadCount = 1;
    int mKind = 0;
    float mAlpha = 0.f;
    float mBeta = 0.f;
    int mWeightCount = 0;
    const float* mActWeights = nullptr; // the caller's, read only while initialising
    KvMemory::AlignedVector<float, AlignmentKind64> mWeights;
    ActivationBlockFunction mBlockFunction = nullptr;
    ArmPPQuantRange mInputRange = {8, false};
    ArmPPQuantRange mOutputRange = {8, false};
    ArmPPAsymmQuantParam mInputParam = {1.f, 0};
    ArmPPAsymmQuantParam mOutputParam = {1.f, 0};

    // False when input and output do not share a bit depth of 8 or 7, or
    // for PReLU without slopes.
    bool Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize);
    bool Execute(ExecutionContext& ctx, int outerSize, int innerSize, int rowStride, const signed char* src,
                 signed char* dst) const;
};

} // namespace s8
} // namespace uarm
} // namespace kova

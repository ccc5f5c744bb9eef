#pragma once

// The fp32 channel-blocked global pooling (blocks of 4 channels): the
// pooling micro kernel and the activation pass are chosen once at creation;
// execution runs them over items of consecutive channel blocks of one image.

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

// blockCount planes of `spatial` (>= 1) pixels at src into blockCount pixels
// at dst; kAct 10 clamps the results at 0, kAct 0 leaves them. A pooling
// kind other than 0 (average) and 1 (max) is a fatal check.
template<int kAct>
struct ImplArmCNNGPoolMicroKernel_NCScB {
    static void Invoke(int poolingKind, int blockCount, int spatial, const float* src, float* dst);
};

using GPoolMicroKernel_NCScB = void (*)(int poolingKind, int blockCount, int spatial, const float* src, float* dst);

struct ImplArmCNNGPool_NCScB {
    using Element = float;
    static constexpr int kBlock = 4;

    int mThreadCount = 1;
    int mPoolingKind = 0;
    int mActKind = 0;
    float mActAlpha = 0.f;
    float mActBeta = 0.f;
    int mActWeightCount = 0;
    const float* mpActWeights = nullptr; // the caller's, read only while creating
    int mActWeightStep = 0;
    KvMemory::AlignedVector<float, AlignmentKind64> mPackedActWeights;
    ActivationBlockFunction_NCScB mpActKernel = nullptr;
    GPoolMicroKernel_NCScB mpMicroKernel = nullptr;

    bool Initialize(CreationContext& ctx, int batch, int spatial, int channels, int typicalB);
    bool Execute(ExecutionContext& ctx, int batch, int spatial, int channels, int b, const float* src,
                 float* dst) const;
    void PackWeights(int channels);
    // ReLU runs inside the micro kernel; every other kind but 0 as a pass.
    void SelectActivation(int kind);
};

} // namespace fp32
} // namespace uarm
} // namespace kova

#pragma once

// The fp16 channel-blocked global pooling (blocks of 8 channels): the
// pooling micro kernel (half arithmetic: built for the FP16 extension,
// GPoolKernel_fp16.cpp) and the activation pass are chosen once at creation;
// execution runs them over items of consecutive channel blocks of one image.

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp16 {

// blockCount planes of `spatial` (>= 1) pixels at src into blockCount pixels
// at dst; kAct 10 clamps the results at 0, kAct 0 leaves them. A pooling
// kind other than 0 (average) and 1 (max) is a fatal check.
template<int kAct>
struct ImplArmCNNGPoolMicroKernel_NCScB {
    static void Invoke(int poolingKind, int blockCount, int spatial, const KvFloat::Float16* src,
                       KvFloat::Float16* dst);
};

using GPoolMicroKernel_NCScB = void (*)(int poolingKind, int blockCount, int spatial, const KvFloat::Float16* src,
                                        KvFloat::Float16* dst);

struct ImplArmCNNGPool_NCScB {
    using Element = KvFloat::Float16;
    static constexpr int kBlock = 8;

    int mThreadCount = 1;
    int mPoolingKind = 0;
    int mActKind = 0;
    KvFloat::Float16 mActAlpha;
    KvFloat::Float16 mActBeta;
    int mActWeightCount = 0;
    const KvFloat::Float16* mpActWeights = nullptr; // the caller's, read only while creating
    int mActWeightStep = 0;
    KvMemory::AlignedVector<KvFloat::Float16, AlignmentKind64> mPackedActWeights;
    ActivationBlockFunction_NCScB mpActKernel = nullptr;
    GPoolMicroKernel_NCScB mpMicroKernel = nullptr;

    bool Initialize(CreationContext& ctx, int batch, int spatial, int channels, int typicalB);
    bool Execute(ExecutionContext& ctx, int batch, int spatial, int channels, int b, const KvFloat::Float16* src,
                 KvFloat::Float16* dst) const;
    void PackWeights(int channels);
    // ReLU runs inside the micro kernel; every other kind but 0 as a pass.
    void SelectActivation(int kind);
};

} // namespace fp16
} // namespace uarm
} // namespace kova

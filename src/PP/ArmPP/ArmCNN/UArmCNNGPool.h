#pragma once

// Global pooling: every channel of every image reduced over all its pixels
// to one value, the average (pooling kind 0) or the maximum (1), with an
// optional fused activation. One front end per layout and data kind:
//
//   ArmCNNGPool<float, 4>             fp32 NCScB (blocks of 4)
//   ArmCNNGPool<KvFloat::Float16, 4>  fp16 NCScB (blocks of 8; needs the FP16
//                                     extension: Create checks the feature bit)
//   ArmCNNGPool<float, 1>             fp32 NSC (channel-last)
//   ArmCNNGPool<signed char, 2>       int8 NSCc4 (channel-last, channels padded
//                                     to groups of 4)
//
// The input is `spatial` pixels per (image, channel block) plane, so 1-D, 2-D
// and 3-D maps are all one run; the output has one pixel per plane. The
// padding lanes of a partly filled last block are pooled like the others.
// ReLU runs inside the pooling loop, every other kind as a second pass over
// the pooled values. Averages sum in fp32 (for fp16 too) and round once.
// Threads: the context's count, or one when the tensor is too small to pay
// for more.
//
// Create is false only for PReLU (kind 9) without slopes. Execute is false,
// reading nothing, for a plane without pixels (spatial below 1); no image or
// no channel is true with nothing done. Fatal checks: a block other than the
// register's lanes (4 fp32, 8 fp16: "typicalB == neonDlp" at Create,
// "b == neonDlp" at Execute), an activation kind without a block kernel, a
// weight count other than 0, 1 or `channels`, a pooling kind other than 0
// and 1 (at Execute), Execute on an empty front.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

namespace fp32 {
struct ImplArmCNNGPool_NCScB;
struct ImplArmCNNGPool_NSC;
} // namespace fp32
namespace s8 {
struct ImplArmCNNGPool_NSCc4;
} // namespace s8
namespace fp16 {
struct ImplArmCNNGPool_NCScB;
} // namespace fp16

template<typename T, int Layout>
class ArmCNNGPool;

template<>
class ArmCNNGPool<float, 4> {
public:
    ArmCNNGPool();
    ~ArmCNNGPool();
    ArmCNNGPool(const ArmCNNGPool&) = delete;
    ArmCNNGPool& operator=(const ArmCNNGPool&) = delete;

    // batch, spatial and channels size the thread decision; channels also
    // the packed slopes (Execute must not be given more).
    bool Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels, int typicalB, int actKind,
                float actAlpha, float actBeta, int actWeightCount, const float* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int batch, int spatial, int channels, int b, const float* src,
                 float* dst) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNGPool_NCScB> mpImpl;
};

template<>
class ArmCNNGPool<KvFloat::Float16, 4> {
public:
    ArmCNNGPool();
    ~ArmCNNGPool();
    ArmCNNGPool(const ArmCNNGPool&) = delete;
    ArmCNNGPool& operator=(const ArmCNNGPool&) = delete;

    bool Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels, int typicalB, int actKind,
                KvFloat::Float16 actAlpha, KvFloat::Float16 actBeta, int actWeightCount,
                const KvFloat::Float16* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int batch, int spatial, int channels, int b, const KvFloat::Float16* src,
                 KvFloat::Float16* dst) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNGPool_NCScB> mpImpl;
};

// fp32 channel-last: element (n, p, c) at (n * spatial + p) * channels + c,
// output (n, c) at n * channels + c. The pooling itself applies no
// activation; a requested one runs afterwards as an ArmCNNActivation<float, 0>
// stage over `batch` rows of `channels` values. Create is false only for
// PReLU (kind 9) without slopes. Execute is false, reading nothing, for
// images without pixels (spatial below 1); no image or no channel is true
// with nothing done. Averages: one serial fp32 sum per channel times
// 1 / spatial. Max propagates NaN in every channel.
template<>
class ArmCNNGPool<float, 1> {
public:
    ArmCNNGPool();
    ~ArmCNNGPool();
    ArmCNNGPool(const ArmCNNGPool&) = delete;
    ArmCNNGPool& operator=(const ArmCNNGPool&) = delete;

    bool Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels, int actKind,
                float actAlpha, float actBeta, int actWeightCount, const float* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int batch, int spatial, int channels, const float* src, float* dst) const;
    void Destroy();
    bool IsCreated() const;

    // For tests: the implementation (null before Create), and the activation
    // stage's kind after the remap (0 without a stage).
    fp32::ImplArmCNNGPool_NSC* GetImplForTesting() { return mpImpl.Get(); }
    int GetStageActivationKind() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNGPool_NSC> mpImpl;
    ArmCNNActivation<float, 0> mActivation;
};

// int8 channel-last in groups of 4: channels padded to C4 = ceil(channels / 4)
// * 4, element (n, p, c) at byte (n * spatial + p) * C4 + c, output (n, c) at
// n * C4 + c; all C4 positions, the padding included, are pooled. The stored
// codes are pooled directly (input and output share one quantisation, which
// is kept but not read). Average: the exact sum times the float 1 / spatial,
// rounded to nearest, ties to even; images without pixels give 0. Create and
// Execute are always true; no channel does nothing.
template<>
class ArmCNNGPool<signed char, 2> {
public:
    ArmCNNGPool();
    ~ArmCNNGPool();
    ArmCNNGPool(const ArmCNNGPool&) = delete;
    ArmCNNGPool& operator=(const ArmCNNGPool&) = delete;

    bool Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels,
                const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param);
    bool Execute(ExecutionContext& ctx, int batch, int spatial, int channels, const signed char* src,
                 signed char* dst) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNGPool_NSCc4> mpImpl;
};

} // namespace uarm
} // namespace kova

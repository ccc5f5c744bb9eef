#pragma once

// 1-D transposed convolution front ends of the ARM back end on
// channel-blocked tensors (NCWcB: batch, channel blocks, width, lanes):
//
//   ArmCNNConv1DTrans<float, 4>              fp32 (blocks of 4)
//   ArmCNNConv1DTrans<KvFloat::Float16, 4>   fp16 (blocks of 8, the FP16
//                                            extension)
//
// Input pixel ix of input channel g * icpg + i, through tap kx, adds
// input x weight to output pixel ix * s - padL + kx * d, channel
// g * ocpg + o; contributions outside [0, ow) are dropped, then bias and
// activation follow. Weights are [k][icpg][groups][ocpg].
//
// Create chooses the single-threaded implicit GEMM when ib and ob are the
// precision's lane count, the convolution is not depthwise and either
// groups is 1 or icpg and ocpg are multiples of the lane count; everything
// else runs as a 2-D transposed convolution of height 1
// (ArmCNNConv2DTrans<T, 4>). It refuses (false, nothing attached) what
// AdmitsTransposedConv_NCScB lists and releases an implementation whose
// Initialize fails. Execute on an empty front end is a fatal check.
//
// Geometry contract: non-negative pads and ow <= iw * s + d * (k - 1) - padL.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// The base of the two implementations. The front end fills the fields and
// calls Initialize with the typical sizes and the exact flag (the kind is
// the caller's: each implementation applies the remap to the fast variants
// itself when exact is 0).
template<typename T, int B>
class ImplArmCNNConv1DTrans_NCScB {
public:
    using Element = T;
    static constexpr int kBlock = B;

    virtual ~ImplArmCNNConv1DTrans_NCScB() = default;

    virtual bool Initialize(CreationContext& ctx, int N, int iw, int ow, int padL, int padR, int exact) = 0;
    virtual bool Execute(ExecutionContext& ctx, int N, int iw, int ow, int padL, int padR, const T* src,
                         T* dst) const = 0;

    int mIcpg = 0;
    int mIb = 0;
    int mOcpg = 0;
    int mOb = 0;
    int mK = 0;
    int mS = 0;
    int mD = 0;
    int mGroups = 0;
    const T* mpWeights = nullptr;
    bool mHasBias = false;
    const T* mpBias = nullptr;
    int mActKind = 0;
    T mAlpha = T();
    T mBeta = T();
    int mActWeightCount = 0;
    const T* mpActWeights = nullptr;
};

namespace fp32 {
using ImplArmCNNConv1DTrans_NCScB = uarm::ImplArmCNNConv1DTrans_NCScB<float, 4>;
} // namespace fp32
namespace fp16 {
using ImplArmCNNConv1DTrans_NCScB = uarm::ImplArmCNNConv1DTrans_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

template<typename T, int Layout>
class ArmCNNConv1DTrans;

template<typename T>
class ArmCNNConv1DTrans<T, 4> {
public:
    static constexpr int kBlock = sizeof(T) == 4 ? 4 : 8;
    using Impl = ImplArmCNNConv1DTrans_NCScB<T, kBlock>;

    ArmCNNConv1DTrans();
    ~ArmCNNConv1DTrans();
    ArmCNNConv1DTrans(const ArmCNNConv1DTrans&) = delete;
    ArmCNNConv1DTrans& operator=(const ArmCNNConv1DTrans&) = delete;

    bool Create(CreationContext& ctx, int N, int iw, int inputC, int ib, int ow, int outputC, int ob, int k, int padL,
                int padR, int s, int d, int groups, const T* weights, bool hasBias, const T* bias, int kind, T alpha,
                T beta, int actWeightCount, const T* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int N, int iw, int ow, int padL, int padR, const T* src, T* dst) const;
    bool IsCreated() const;
    void Destroy();

    // Whether Create took the implicit GEMM (false when empty or general).
    bool UsesImplicitGEMM() const { return mImplicitGEMM && mpImpl.Get() != nullptr; }
    const Impl* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<Impl> mpImpl;
    bool mImplicitGEMM = false;
};

extern template class ArmCNNConv1DTrans<float, 4>;
extern template class ArmCNNConv1DTrans<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova

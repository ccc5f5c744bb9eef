#pragma once

// The channel-blocked ArmCNNConv1DTrans<T, 4> front end's member definitions
// and its general implementation (a 2-D transposed convolution of height 1),
// included only by the two sources that instantiate them.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace uarm {

// Everything the implicit GEMM does not take: depthwise convolutions go to
// the depthwise 2-D kernels, grouped ones with partial blocks and other
// block widths to the explicit GEMM (and its checks).
template<typename T, int B>
class ImplArmCNNConv1DTrans_General_NCScB : public ImplArmCNNConv1DTrans_NCScB<T, B> {
public:
    bool Initialize(CreationContext& ctx, int N, int iw, int ow, int padL, int padR, int exact) override {
        return mConv2DTrans.Create(ctx, N, 1, iw, this->mIcpg * this->mGroups, this->mIb, 1, ow,
                                   this->mOcpg * this->mGroups, this->mOb, 1, this->mK, 0, 0, padL, padR, 1, this->mS,
                                   1, this->mD, this->mGroups, this->mpWeights, this->mHasBias, this->mpBias,
                                   this->mActKind, this->mAlpha, this->mBeta, this->mActWeightCount,
                                   this->mpActWeights, exact);
    }
    bool Execute(ExecutionContext& ctx, int N, int iw, int ow, int padL, int padR, const T* src,
                 T* dst) const override {
        return mConv2DTrans.Execute(ctx, N, 1, iw, 1, ow, 0, 0, padL, padR, src, dst);
    }

    ArmCNNConv2DTrans<T, 4> mConv2DTrans;
};

template<typename T>
ArmCNNConv1DTrans<T, 4>::ArmCNNConv1DTrans() = default;
template<typename T>
ArmCNNConv1DTrans<T, 4>::~ArmCNNConv1DTrans() = default;

template<typename T>
bool ArmCNNConv1DTrans<T, 4>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

template<typename T>
void ArmCNNConv1DTrans<T, 4>::Destroy() {
    mpImpl.Reset();
    mImplicitGEMM = false;
}

template<typename T>
bool ArmCNNConv1DTrans<T, 4>::Create(CreationContext& ctx, int N, int iw, int inputC, int ib, int ow, int outputC,
                                     int ob, int k, int padL, int padR, int s, int d, int groups, const T* weights,
                                     bool hasBias, const T* bias, int kind, T alpha, T beta, int actWeightCount,
                                     const T* actWeights, int exact) {
    Destroy();
    // The kind is remapped by the implementations; PReLU stays PReLU.
    if (!AdmitsTransposedConv_NCScB(inputC, outputC, groups, kBlock, kind, actWeightCount, actWeights)) return false;
    const int icpg = inputC / groups, ocpg = outputC / groups;
    const bool depthwise = groups == inputC && groups == outputC;
    mImplicitGEMM = ib == kBlock && ob == kBlock && !depthwise &&
                    (groups <= 1 || (icpg % kBlock == 0 && ocpg % kBlock == 0));
    if (mImplicitGEMM)
        mpImpl.Reset(new ImplArmCNNConv1DTrans_ImplGEMM_NCScB<T, kBlock>());
    else
        mpImpl.Reset(new ImplArmCNNConv1DTrans_General_NCScB<T, kBlock>());
    Impl& impl = *mpImpl;
    impl.mIcpg = icpg;
    impl.mIb = ib;
    impl.mOcpg = ocpg;
    impl.mOb = ob;
    impl.mK = k;
    impl.mS = s;
    impl.mD = d;
    impl.mGroups = groups;
    impl.mpWeights = weights;
    impl.mHasBias = hasBias;
    impl.mpBias = bias;
    impl.mActKind = kind;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeights = actWeights;
    const bool ok = impl.Initialize(ctx, N, iw, ow, padL, padR, exact);
    impl.mpWeights = nullptr;
    impl.mpBias = nullptr;
    impl.mpActWeights = nullptr;
    if (!ok) Destroy();
    return ok;
}

template<typename T>
bool ArmCNNConv1DTrans<T, 4>::Execute(ExecutionContext& ctx, int N, int iw, int ow, int padL, int padR, const T* src,
                                      T* dst) const {
    return mpImpl->Execute(ctx, N, iw, ow, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova

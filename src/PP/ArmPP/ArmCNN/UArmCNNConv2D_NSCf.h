#pragma once

// The fp32 channel-last (NHWC; NWC as one row) 2-D convolution front end.
// Create chooses one implementation by the geometry, the permitted-algorithm
// flags, the processor features and the size of the image-to-column matrix
// the explicit GEMM would build; the first rule that matches wins:
//  1. groups = inputC = outputC: depthwise;
//  2. unpadded 1x1 stride-1 with outputC 1 or >= 9: explicit GEMM (a plain
//     matrix product);
//  3. 3x3, stride 1, dilation 1, one group, the Winograd bit set and either
//     (inputC >= 24, outputC >= 32, ih >= 3, iw >= 3) or (ih >= 16,
//     iw >= 16, inputC >= 9, outputC >= 9): Winograd;
//  4. groups > 1: explicit GEMM;
//  5. the image-to-column matrix above 64e6 bytes: implicit GEMM;
//  6. explicit GEMM for square kernels of 2 or 3 (5 with AMX) with equal
//     strides and dilations when (inputC >= 8 and outputC > 32) or (with
//     AMX) (inputC >= 8 and outputC > 8); implicit GEMM otherwise.
// An implementation that cannot fuse the activation is initialised again
// without it, and the activation then runs as a stage of its own, in place
// on the output. Unless `exact` is set, Sigmoid and its kin (kinds 12, 13,
// 14, 16, 17, 20) are first replaced by their fast forms (kind + 32).

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSC.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// The implementation the channel-last fp32 front end chose.
enum EArmCNNConv2DNSCAlgo : int32_t {
    ArmCNNConv2DNSCAlgoNone = 0,
    ArmCNNConv2DNSCAlgoDepthwise,
    ArmCNNConv2DNSCAlgoExplGEMM,
    ArmCNNConv2DNSCAlgoWinograd,
    ArmCNNConv2DNSCAlgoImplGEMM,
    ArmCNNConv2DNSCAlgoCount
};

const char* ArmCNNConv2DNSCAlgoName(EArmCNNConv2DNSCAlgo algo);

template<>
class ArmCNNConv2D<float, 1> {
public:
    ArmCNNConv2D();
    ~ArmCNNConv2D();
    ArmCNNConv2D(const ArmCNNConv2D&) = delete;
    ArmCNNConv2D& operator=(const ArmCNNConv2D&) = delete;

    // The sizes and pads are the typical ones. Weights kh x kw x
    // (inputC / groups) x outputC (output channel fastest; depthwise:
    // kh x kw x groups), outputC bias values, activation weights none, one or
    // one per output channel; all read only during Create. False when the
    // implementation refuses even without the activation, and for PReLU
    // without a slope; the object is then empty. Fatal check when a channel
    // count is not a multiple of groups.
    bool Create(CreationContext& ctx, EArmCNNConvAlgoFlagBits algoFlags, int N, int ih, int iw, int inputC, int oh,
                int ow, int outputC, int kh, int kw, int padT, int padB, int padL, int padR, int sh, int sw, int dh,
                int dw, int groups, const float* weights, bool hasBias, const float* bias, int activationKind,
                float constA, float constB, int actWeightCount, const float* actWeight, int exact);
    bool IsCreated() const { return static_cast<bool>(mpImpl); }
    // The sizes and pads of this run; channels and filter those of Create.
    // Fatal check ("mPtr != nullptr") on an empty object.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const;
    void Destroy();

    // The implementation rule of Create, from the typical sizes.
    static EArmCNNConv2DNSCAlgo ChooseAlgorithm(EArmCNNConvAlgoFlagBits algoFlags, uint32_t cpuFeatures, int N,
                                                int ih, int iw, int inputC, int oh, int ow, int outputC, int kh,
                                                int kw, int padT, int padB, int padL, int padR, int sh, int sw,
                                                int dh, int dw, int groups);
    // The kind Create works with: the fast form unless exact.
    static int RemapActivationKind(int kind, int exact);

    // What Create chose and built, for tests and benchmarks.
    EArmCNNConv2DNSCAlgo GetAlgorithm() const { return mAlgo; }
    const fp32::ImplArmCNNConv2D_NSC* GetImplementation() const { return mpImpl.Get(); }
    const ArmCNNActivation<float, 0>& GetActivationStage() const { return mActivation; }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNConv2D_NSC> mpImpl;
    ArmCNNActivation<float, 0> mActivation;
    EArmCNNConv2DNSCAlgo mAlgo = ArmCNNConv2DNSCAlgoNone;
    int mOutputC = 0;
};

} // namespace uarm
} // namespace kova

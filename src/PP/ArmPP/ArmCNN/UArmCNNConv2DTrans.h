#pragma once

// 2-D transposed convolution front ends of the ARM back end. So far:
//
//   ArmCNNConv2DTrans<float, 1>   fp32 channel-last (NHWC; NWC as one row)
//
// Create discards any previous implementation, remaps the activation kind
// (exact 0: the fast variants), chooses the depthwise scatter when
// groups == inputC == outputC and the explicit GEMM otherwise, and returns
// the implementation's Initialize; when that is false the implementation is
// released again (IsCreated false). Create is also false, with nothing
// created, for channel counts that are not multiples of the groups, PReLU
// without slopes, and a slope count other than 0, 1 or outputC. Weights are
// [kh][kw][icpg][groups][ocpg] (UArmCNNConv2DTrans_NSC.h); everything the
// caller passes is copied. Execute on an empty front end is a fatal check.
//
// Geometry contract: non-negative pads and
// ow <= iw * sw + dw * (kw - 1) - padL (the transposed-convolution output
// width sw * (iw - 1) + dw * (kw - 1) + 1 - padL - padR satisfies it).

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSC.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

template<typename T, int Layout>
class ArmCNNConv2DTrans;

template<>
class ArmCNNConv2DTrans<float, 1> {
public:
    ArmCNNConv2DTrans();
    ~ArmCNNConv2DTrans();
    ArmCNNConv2DTrans(const ArmCNNConv2DTrans&) = delete;
    ArmCNNConv2DTrans& operator=(const ArmCNNConv2DTrans&) = delete;

    bool Create(CreationContext& ctx, int N, int ih, int iw, int inputC, int oh, int ow, int outputC, int kh, int kw,
                int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                const float* weights, bool hasBias, const float* bias, int kind, float alpha, float beta,
                int actWeightCount, const float* actWeights, int exact);
    // The implementation's result: false when a product, column-to-image or
    // the activation stage fails.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const;
    bool IsCreated() const;
    void Destroy();

    // What Create set up (null when empty), for tests and benchmarks.
    const fp32::ImplArmCNNConv2DTrans_NSC* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNConv2DTrans_NSC> mpImpl;
};

} // namespace uarm
} // namespace kova

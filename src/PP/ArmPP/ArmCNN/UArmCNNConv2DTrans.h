#pragma once

// 2-D transposed convolution front ends of the ARM back end:
//
//   ArmCNNConv2DTrans<float, 1>              fp32 channel-last (NHWC; NWC as one row)
//   ArmCNNConv2DTrans<float, 4>              fp32 channel-blocked (blocks of 4)
//   ArmCNNConv2DTrans<KvFloat::Float16, 4>   fp16 channel-blocked (blocks of 8,
//                                            the FP16 extension)
//   ArmCNNConv2DTrans<signed char, 2>        int8 channel-last, channels padded
//                                            to groups of four (NSCc4)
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

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NCScB.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSC.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSCc4.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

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

// The channel-blocked instances. Create takes the input and output block
// widths (ib, ob) besides the channel counts: both must be the precision's
// lane count (fatal checks of the implementations otherwise). The output
// is plain NCScB of outputC channels. Create refuses (false, nothing
// attached) what AdmitsTransposedConv_NCScB lists, and releases an
// implementation whose Initialize fails (the explicit GEMM's inner 1x1
// convolution or column-to-image refusing). Execute is the implementation's
// result (false when the inner convolution fails); on an empty front end it
// is a fatal check.
template<typename T>
class ArmCNNConv2DTrans<T, 4> {
public:
    static constexpr int kBlock = sizeof(T) == 4 ? 4 : 8;
    using Impl = ImplArmCNNConv2DTrans_NCScB<T, kBlock>;

    ArmCNNConv2DTrans();
    ~ArmCNNConv2DTrans();
    ArmCNNConv2DTrans(const ArmCNNConv2DTrans&) = delete;
    ArmCNNConv2DTrans& operator=(const ArmCNNConv2DTrans&) = delete;

    bool Create(CreationContext& ctx, int N, int ih, int iw, int inputC, int ib, int oh, int ow, int outputC, int ob,
                int kh, int kw, int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                const T* weights, bool hasBias, const T* bias, int kind, T alpha, T beta, int actWeightCount,
                const T* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const T* src, T* dst) const;
    bool IsCreated() const;
    void Destroy();

    // What Create set up (null when empty), for tests and benchmarks.
    const Impl* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<Impl> mpImpl;
};

// The int8 channel-last instance (tensors, weights and the output rule in
// UArmCNNConv2DTrans_NSCc4.h). No activation: the caller runs one as a stage
// of its own. Create discards any previous implementation; channel counts
// that are not multiples of the groups are a fatal check. It chooses the
// depthwise scatter when groups == inputC == outputC (one channel included),
// the per-group GEMM with column-to-image otherwise, and returns the
// implementation's Initialize. Refused (false, nothing built): on the GEMM
// path, several groups whose icpg or ocpg is not a multiple of 4 (the
// tensors' groups of four would split a group), and input and weight ranges
// whose lowest codes multiply to 16384 or more (no int8 product computes
// them). A failed Create leaves the front end empty. The weights, bias and
// scales are read only during Create. Execute is the implementation's result
// (false when a product fails); on an empty front end it is a fatal check.
template<>
class ArmCNNConv2DTrans<signed char, 2> {
public:
    ArmCNNConv2DTrans();
    ~ArmCNNConv2DTrans();
    ArmCNNConv2DTrans(const ArmCNNConv2DTrans&) = delete;
    ArmCNNConv2DTrans& operator=(const ArmCNNConv2DTrans&) = delete;

    bool Create(CreationContext& ctx, int N, int ih, int iw, int inputC, int oh, int ow, int outputC, int kh, int kw,
                int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups,
                const int8_t* weights, bool hasBias, const float* bias, const ArmPPQuantRange& inRange,
                const ArmPPAsymmQuantParam& inParam, const ArmPPQuantRange& outRange,
                const ArmPPAsymmQuantParam& outParam, const ArmPPQuantRange& wRange,
                const ArmPPSymmQuantParam* wParams);
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const;
    bool IsCreated() const;
    void Destroy();

    // What Create set up (null when empty), for tests and benchmarks.
    const s8::ImplArmCNNConv2DTrans_NSCc4* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNConv2DTrans_NSCc4> mpImpl;
};

extern template class ArmCNNConv2DTrans<float, 4>;
extern template class ArmCNNConv2DTrans<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova

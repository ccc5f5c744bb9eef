#pragma once

// The channel-blocked explicit-GEMM 2-D transposed convolution, one template
// for fp32 (blocks of 4) and fp16 (blocks of 8). An inner 1x1 convolution
// (ArmCNNConv2D<T, 4>, no bias, no activation) turns every input pixel into
// its columns: groups * kh * kw * ceil(ocpg / ob) blocks of ob lanes per
// pixel, in the order group, tap (ky * kw + kx), output block. Column-to-
// image (ArmCNNCol2Im2D<T, 4>) then scatters them into the output, which it
// starts from the bias, and applies the activation.
//
// The inner weights are a 1x1 convolution's with `groups` groups, icpg input
// channels per group and kh * kw * ceil(ocpg / ob) * ob output channels per
// group: row (input channel i, group g, tap t) holds the ocpg weights of
// (t, i, g) and zeros up to whole blocks. Execute takes the column buffer
// from the first scratch allocator and returns it on every run.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DFrontEnd.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NCScB.h"

namespace kova {
namespace uarm {

// Test hook: when set, called with the inner convolution's result on every
// run, and what it returns stands for that result. Never set in production.
using ConvTransInnerResultHook = bool (*)(bool innerResult);
extern ConvTransInnerResultHook gConvTransInnerResultHook;

template<typename T, int B>
class ImplArmCNNConv2DTrans_ExplGEMM_NCScB : public ImplArmCNNConv2DTrans_NCScB<T, B> {
public:
    ~ImplArmCNNConv2DTrans_ExplGEMM_NCScB() override = default;

    // Checks ib == ob == B, builds the inner weights, creates the inner
    // convolution and column-to-image: false when either refuses.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // False, before the column buffer is taken, when the columns would
    // reach 2^31 values (the inner convolution refuses them); false when the
    // inner convolution fails (the output is then not written); otherwise
    // column-to-image's result. The column buffer goes back either way.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const T* src, T* dst) const override;

    // Values of the column buffer for a run of N images of ih x iw pixels.
    int64_t ColumnValues(int N, int ih, int iw) const;

    int mOcBlocks = 0;
    ArmCNNConv2D<T, 4> mConv;
    ArmCNNCol2Im2D<T, 4> mCol2Im;
};

extern template class ImplArmCNNConv2DTrans_ExplGEMM_NCScB<float, 4>;
extern template class ImplArmCNNConv2DTrans_ExplGEMM_NCScB<KvFloat::Float16, 8>;

namespace fp32 {
using ImplArmCNNConv2DTrans_ExplGEMM_NCScB = uarm::ImplArmCNNConv2DTrans_ExplGEMM_NCScB<float, 4>;
} // namespace fp32
namespace fp16 {
using ImplArmCNNConv2DTrans_ExplGEMM_NCScB = uarm::ImplArmCNNConv2DTrans_ExplGEMM_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

} // namespace uarm
} // namespace kova

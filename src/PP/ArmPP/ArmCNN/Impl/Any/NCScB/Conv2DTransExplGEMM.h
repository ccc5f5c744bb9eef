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
// (t, i, g) and zeros up to whole blocks.
//
// Execute works in column blocks of about the second-level cache budget the
// creation context planned for, per thread (never less than one input row's
// columns):
// whole images while one image's columns fit, else bands of input rows of
// one image, each copied out of the input planes, turned into its columns
// and scattered before the next (column-to-image adds the bands up). The
// column buffer and the band come from the first scratch allocator and go
// back on every run; the scratch stays bounded whatever the image size, and
// the columns of a block are read back while they are still in the cache.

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
    // False, before the column buffer is taken, when one column block would
    // reach 2^31 values (the inner convolution refuses them); false when the
    // scratch memory cannot be had or the inner convolution fails (the output
    // is then not fully written); otherwise column-to-image's result. The
    // column buffer goes back either way.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const T* src, T* dst) const override;

    // Values of the whole column matrix of N images of ih x iw pixels.
    int64_t ColumnValues(int N, int ih, int iw) const;
    // Values of the column buffer Execute takes for them: one block.
    int64_t ColumnBlockValues(int N, int ih, int iw) const;

    int mOcBlocks = 0;
    int64_t mColumnBlockBytes = 0; // the block budget: the planned L2 budget per thread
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

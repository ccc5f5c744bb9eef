#pragma once

// 2-D pooling: average (pooling kind 0) or max (1) over kernelH x kernelW
// windows with strides, dilations and four explicit paddings, then an
// optional fused activation. 1-D pooling is the same with height 1. One
// front end per layout and data kind:
//
//   ArmCNNPool2D<float, 4>             fp32 NCScB (blocks of 4)
//   ArmCNNPool2D<KvFloat::Float16, 4>  fp16 NCScB (blocks of 8; needs the FP16
//                                      extension: Create checks the feature bit)
//
// The window geometry is fixed at Create, which picks one of nine kernels
// (max, average, average counting padding; each 3x3 stride 2, 2x2 stride 2 or
// any other geometry); sizes and paddings come with every Execute (SAME
// padding is recomputed by the caller). The output sizes are the caller's,
// from the usual floor, ceil or SAME rule.
//
// Max starts from the lowest finite value (fp32 -3.4028235e38, fp16 -65504),
// so a window of padding alone gives it, and one NaN tap gives NaN. Average
// divides by the taps inside the input or, counting padding, by the window's
// part inside the padded extent (window size alone along each axis, whatever
// the dilation); a divisor of 0 gives 0. Averages sum in fp32 (for fp16
// too), multiply by 1/n (a table up to 255 taps, the same value computed
// beyond) and round once. The activation runs over each finished plane.
//
// Create is false only for PReLU (kind 9) without slopes; Execute is always
// true (no image or no channel: nothing done). Fatal checks: a block other
// than the register's lanes ("typicalB == neonDlp", "b == neonDlp"), an
// activation kind without a block kernel, a weight count other than 0, 1 or
// `channels`, a pooling kind other than 0 and 1 (at Create), an execution
// context without a scratch allocator, Execute on an empty front.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNPool2D_NCScB;
struct ImplArmCNNPool2D_NSC;
} // namespace fp32
namespace fp16 {
class ImplArmCNNPool2D_NCScB;
} // namespace fp16
namespace s8 {
class ImplArmCNNPool2D_NSCc4;
} // namespace s8

template<typename T, int Layout>
class ArmCNNPool2D;

template<>
class ArmCNNPool2D<float, 4> {
public:
    ArmCNNPool2D();
    ~ArmCNNPool2D();
    ArmCNNPool2D(const ArmCNNPool2D&) = delete;
    ArmCNNPool2D& operator=(const ArmCNNPool2D&) = delete;

    // inputH, inputW and the paddings are not used here (every Execute
    // passes its own); batch, channels and the output size decide threads.
    bool Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels, int typicalB,
                int inputH, int inputW, int outputH, int outputW, int kernelH, int kernelW, int paddingT, int paddingB,
                int paddingL, int paddingR, int strideH, int strideW, int dilationH, int dilationW, int actKind,
                float actAlpha, float actBeta, int actWeightCount, const float* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int batch, int channels, int b, int inputH, int inputW, int outputH,
                 int outputW, int paddingT, int paddingB, int paddingL, int paddingR, const float* src,
                 float* dst) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNPool2D_NCScB> mpImpl;
};

template<>
class ArmCNNPool2D<KvFloat::Float16, 4> {
public:
    ArmCNNPool2D();
    ~ArmCNNPool2D();
    ArmCNNPool2D(const ArmCNNPool2D&) = delete;
    ArmCNNPool2D& operator=(const ArmCNNPool2D&) = delete;

    bool Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels, int typicalB,
                int inputH, int inputW, int outputH, int outputW, int kernelH, int kernelW, int paddingT, int paddingB,
                int paddingL, int paddingR, int strideH, int strideW, int dilationH, int dilationW, int actKind,
                KvFloat::Float16 actAlpha, KvFloat::Float16 actBeta, int actWeightCount,
                const KvFloat::Float16* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int batch, int channels, int b, int inputH, int inputW, int outputH,
                 int outputW, int paddingT, int paddingB, int paddingL, int paddingR, const KvFloat::Float16* src,
                 KvFloat::Float16* dst) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNPool2D_NCScB> mpImpl;
};

// fp32 channel-last (NHWC; NWC as height 1): element (n, y, x, c) at
// ((n * H + y) * W + x) * C + c. The window, strides, dilations and kinds are
// fixed at Create, which also fixes the thread count and the blocking of the
// output (rows x columns x channels of one image, sized for the first-level
// cache) from the sizes it is given; every Execute brings its own sizes and
// paddings. Kernels: tiled max for 2x2 stride 1 and 3x3 strides 1 and 2,
// tiled average for 3x3 strides 1 and 2 (dilation 1), the generic kernel for
// everything else; the last 1 to 3 channels of a block go through a scalar
// loop, which divides where the vectors multiply by a reciprocal (the two may
// differ in the last bit) and propagates NaN as the vectors do. A requested
// activation runs afterwards as an ArmCNNActivation<float, 0> stage over
// batch * outputH * outputW rows of `channels` values.
//
// Create is false for PReLU (kind 9) without slopes and for counted padding
// with a dilation other than 1 (the divisor is defined for whole windows).
// Execute is true. Fatal checks: a pooling kind other than 0 and 1 (at
// Create), Execute on an empty front.
template<>
class ArmCNNPool2D<float, 1> {
public:
    ArmCNNPool2D();
    ~ArmCNNPool2D();
    ArmCNNPool2D(const ArmCNNPool2D&) = delete;
    ArmCNNPool2D& operator=(const ArmCNNPool2D&) = delete;

    bool Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels, int inputH,
                int inputW, int outputH, int outputW, int kernelH, int kernelW, int paddingT, int paddingB,
                int paddingL, int paddingR, int strideH, int strideW, int dilationH, int dilationW, int actKind,
                float actAlpha, float actBeta, int actWeightCount, const float* actWeights, int exact);
    bool Execute(ExecutionContext& ctx, int batch, int channels, int inputH, int inputW, int outputH, int outputW,
                 int paddingT, int paddingB, int paddingL, int paddingR, const float* src, float* dst) const;
    void Destroy();
    bool IsCreated() const;

    // For tests: the implementation (blocking, kernel choice), null before
    // Create; the activation stage's kind after the remap (0 without one).
    const fp32::ImplArmCNNPool2D_NSC* GetImplForTesting() const { return mpImpl.Get(); }
    int GetStageActivationKind() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNPool2D_NSC> mpImpl;
    ArmCNNActivation<float, 0> mActivation;
};

// int8 channel-last with channels padded to groups of four (NSCc4): element
// (n, y, x, c) at byte ((n * H + y) * W + x) * C4 + c, C4 = channels rounded
// up to a multiple of 4; the padding channels are pooled like the others.
// Input and output share one quantisation, so the stored codes are pooled
// directly (nothing is dequantised). Max starts from the lowest code of the
// range (-128, narrow -127, 7-bit -64 / -63): padding never wins and codes
// below it come out as it. Average sums the codes of the inside taps (and,
// counting padding, the zero point for each padding position of the window's
// part inside the padded extent) and divides: the 3x3 and 2x2 interiors in
// fixed point (2x2 rounds halves away from zero), every other window by
// round-half-even(float(total) * 1/divisor); a divisor of 0 gives 0. No
// activation.
//
// The argument orders differ: Create takes the window after the output size
// and the strides and dilations after the paddings; Execute only sizes and
// paddings. Create is false for counted padding with a dilation other than 1
// (the divisor is defined for whole windows), for either kind. Execute is
// true (no image or no output row: nothing written). Fatal checks: a pooling
// kind other than 0 and 1 (at Create), Execute on an empty front.
template<>
class ArmCNNPool2D<signed char, 2> {
public:
    ArmCNNPool2D();
    ~ArmCNNPool2D();
    ArmCNNPool2D(const ArmCNNPool2D&) = delete;
    ArmCNNPool2D& operator=(const ArmCNNPool2D&) = delete;

    // inputH, inputW and the paddings are not used here (every Execute
    // passes its own); batch, channels and the output size decide threads.
    bool Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels, int inputH,
                int inputW, int outputH, int outputW, int kernelH, int kernelW, int paddingT, int paddingB,
                int paddingL, int paddingR, int strideH, int strideW, int dilationH, int dilationW,
                const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param);
    bool Execute(ExecutionContext& ctx, int batch, int channels, int inputH, int inputW, int outputH, int outputW,
                 int paddingT, int paddingB, int paddingL, int paddingR, const signed char* src,
                 signed char* dst) const;
    void Destroy();
    bool IsCreated() const;

    // For tests: the implementation (thread count, rows per group), null
    // before Create.
    const s8::ImplArmCNNPool2D_NSCc4* GetImplForTesting() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNPool2D_NSCc4> mpImpl;
};

} // namespace uarm
} // namespace kova

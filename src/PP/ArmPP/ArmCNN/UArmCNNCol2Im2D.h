#pragma once

// Column-to-image: the second stage of the explicit-GEMM transposed
// convolutions. A matrix product has turned every input pixel into its
// columns (for each kernel tap, the pixel's contribution to the output
// channels of its group); column-to-image fills the output with the bias,
// adds every column vector into the output pixel its tap reaches and applies
// the fused activation in place. One front end per element type and layout:
//
//   ArmCNNCol2Im2D<float, 4>              fp32 NCScB (blocks of 4), all groups
//   ArmCNNCol2Im2D<KvFloat::Float16, 4>   fp16 NCScB (blocks of 8), all groups
//   ArmCNNCol2Im2D<float, 1>              fp32 NSC (channel-last), one group
//   ArmCNNCol2Im2D<signed char, 2>        int8 NSCc4 (channel-last), one group,
//                                         int32 columns, requantising
//
// Input pixel (iy, ix) and tap (ky, kx) reach output pixel
// (iy * sh - padT + ky * dh, ix * sw - padL + kx * dw); contributions outside
// the oh x ow output are dropped. padB and padR are accepted and not read.
//
// Channel-blocked columns: image n holds groups * kh * kw * ceil(ocpg / b)
// planes of ih x iw pixels of b lanes, in the order group, tap
// (ky * kw + kx), output block; the output is NCScB with groups *
// ceil(ocpg / b) blocks, each group starting on a block boundary.
// Channel-last columns: one row of ldCols floats per input pixel (NSC order),
// value (ky * kw + kx) * ocpg + o of a row being tap (ky, kx), channel o; the
// output pixel (n, y, x) starts at out + ((n * oh + y) * ow + x) * ldOut, and
// only its first ocpg floats are written (the caller points out at its
// group's first channel).
//
// Int8 columns: as the channel-last ones, of int32 sums of raw codes, with C
// (the group's padded channel count) values per tap; the output is int8,
// pixels outStride bytes apart, C channels written per pixel.
//
// Create discards any previous implementation, remaps the activation kind
// (exact 0: the fast variants) and plans; it releases the new implementation
// again when planning fails. The caller's bias and activation weights are
// copied. Execute works with the sizes and pads it is given; filter, groups,
// channels, strides and thread counts are those of Create. A block width
// other than the element type's lane count, an unknown activation kind or a
// wrong activation-weight count are fatal checks, and so is Execute on an
// empty front end.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

template<typename T, int B>
class ImplArmCNNCol2Im2D_NCScB;
namespace fp32 {
using ImplArmCNNCol2Im2D_NCScB = uarm::ImplArmCNNCol2Im2D_NCScB<float, 4>;
class ImplArmCNNCol2Im2D_NSC;
} // namespace fp32
namespace s8 {
class ImplArmCNNCol2Im2D_NSCc4;
} // namespace s8
namespace fp16 {
using ImplArmCNNCol2Im2D_NCScB = uarm::ImplArmCNNCol2Im2D_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

template<typename T, int Layout>
class ArmCNNCol2Im2D;

// The channel-blocked instances (T float: lanes 4; T Float16: lanes 8, the
// FP16 extension).
template<typename T>
class ArmCNNCol2Im2D<T, 4> {
public:
    using Impl = ImplArmCNNCol2Im2D_NCScB<T, sizeof(T) == 4 ? 4 : 8>;

    ArmCNNCol2Im2D();
    ~ArmCNNCol2Im2D();
    ArmCNNCol2Im2D(ArmCNNCol2Im2D&& other) noexcept;
    ArmCNNCol2Im2D& operator=(ArmCNNCol2Im2D&& other) noexcept;
    ArmCNNCol2Im2D(const ArmCNNCol2Im2D&) = delete;
    ArmCNNCol2Im2D& operator=(const ArmCNNCol2Im2D&) = delete;

    // oc: all output channels (groups * ocpg); b: the block width.
    bool Create(CreationContext& ctx, int N, int ih, int iw, int oc, int b, int oh, int ow, int kh, int kw, int padT,
                int padB, int padL, int padR, int sh, int sw, int dh, int dw, int groups, bool hasBias, const T* bias,
                int kind, T alpha, T beta, int actWeightCount, const T* actWeights, int exact);
    // Always true.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const T* cols, T* out) const;
    // One band of an image: the columns of its input rows [y0, y0 + rows)
    // (planes of rows x iw pixels) added into the image's output. The band
    // at row 0 starts the output from the bias, the band that reaches row ih
    // applies the activation, so bands given in order, each row once, give
    // Execute's result for the image with a column buffer of one band.
    // Always true.
    bool ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL, int y0, int rows,
                     const T* cols, T* out) const;
    bool IsCreated() const;
    void Destroy();

    // What Create set up (null when empty), for tests and benchmarks.
    const Impl* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<Impl> mpImpl;
};

template<>
class ArmCNNCol2Im2D<float, 1> {
public:
    ArmCNNCol2Im2D();
    ~ArmCNNCol2Im2D();
    ArmCNNCol2Im2D(ArmCNNCol2Im2D&& other) noexcept;
    ArmCNNCol2Im2D& operator=(ArmCNNCol2Im2D&& other) noexcept;
    ArmCNNCol2Im2D(const ArmCNNCol2Im2D&) = delete;
    ArmCNNCol2Im2D& operator=(const ArmCNNCol2Im2D&) = delete;

    // bias: ocpg values; actWeights: none, one, or ocpg slopes (more than one
    // and not ocpg is a fatal check of the activation stage).
    bool Create(CreationContext& ctx, int N, int ih, int iw, int ocpg, int oh, int ow, int kh, int kw, int padT,
                int padB, int padL, int padR, int sh, int sw, int dh, int dw, int ldCols, int ldOut, bool hasBias,
                const float* bias, int kind, float alpha, float beta, int actWeightCount, const float* actWeights,
                int exact);
    // False only when the activation stage fails.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* cols, float* out) const;
    // One band of an image: the columns of its input rows [y0, y0 + rows)
    // (rows x iw column rows) added into the image's output. The band at row
    // 0 starts the output from the bias, the band that reaches row ih
    // applies the activation, so bands given in order, each row once, give
    // Execute's result for the image with a column buffer of one band.
    // False only when the activation stage fails.
    bool ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL, int y0, int rows,
                     const float* cols, float* out) const;
    bool IsCreated() const;
    void Destroy();

    const fp32::ImplArmCNNCol2Im2D_NSC* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNCol2Im2D_NSC> mpImpl;
};

// The int8 channel-last instance: scatters int32 columns into accumulators
// that start from zeroPointSum (the sum over the taps of tapZeroPointSum),
// subtracting tapZeroPointSum[(ky * kw + kx) * C + c] for every tap that
// lands, then writes clamp(round(resBias[c] + resScale[c] * acc)), one fused
// multiply-add, clamped to outRange (its narrow flag honoured). Every output
// value is written: one that no tap reaches holds resBias (bias / sOut +
// zOut for the tables of the GEMM-based transposed convolution). The tables
// are copied by Create (resBias read only with hasBias, else zero). Create
// and Execute are always true; Execute on an empty front end is a fatal
// check.
template<>
class ArmCNNCol2Im2D<signed char, 2> {
public:
    ArmCNNCol2Im2D();
    ~ArmCNNCol2Im2D();
    ArmCNNCol2Im2D(ArmCNNCol2Im2D&& other) noexcept;
    ArmCNNCol2Im2D& operator=(ArmCNNCol2Im2D&& other) noexcept;
    ArmCNNCol2Im2D(const ArmCNNCol2Im2D&) = delete;
    ArmCNNCol2Im2D& operator=(const ArmCNNCol2Im2D&) = delete;

    // resScale, resBias: C values; tapZeroPointSum: kh * kw * C values.
    bool Create(CreationContext& ctx, int N, int ih, int iw, int C, int oh, int ow, int kh, int kw, int padT,
                int padB, int padL, int padR, int sh, int sw, int dh, int dw, int ldc, int outStride,
                const float* resScale, bool hasBias, const float* resBias, const int32_t* tapZeroPointSum,
                ArmPPQuantRange outRange);
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int32_t* columns, int8_t* dst) const;
    bool IsCreated() const;
    void Destroy();

    const s8::ImplArmCNNCol2Im2D_NSCc4* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNCol2Im2D_NSCc4> mpImpl;
};

extern template class ArmCNNCol2Im2D<float, 4>;
extern template class ArmCNNCol2Im2D<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova

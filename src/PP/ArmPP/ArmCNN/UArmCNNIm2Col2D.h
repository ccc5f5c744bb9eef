#pragma once

// Image-to-column: one group's channels of a channel-last input gathered
// into a column panel, one row per output pixel, so that a matrix product
// of the panel with the weights gives the convolution. One front end per
// element type and layout:
//
//   ArmCNNIm2Col2D<float, 1>   fp32 NSC (channel-last)
//
// Panel row p = (n * oh + y) * ow + x (row stride ldCol floats) holds, for
// each tap (ky, kx) in row-major order, the C channels of the input at
// (n, y * sh - padT + ky * dh, x * sw - padL + kx * dw), or zeros where that
// position lies in the padding; floats kh * kw * C to ldCol - 1 of each row
// are never written. Input pixel (n, iy, ix) starts at
// src + ((n * ih + iy) * iw + ix) * ldIn: the caller points src at its
// group's first channel and passes the tensor's channel count as ldIn, so
// one front end serves every group.
//
// Create plans the blocking for the typical sizes; Execute takes the actual
// ones (the blocks stay those planned) and is always true. Execute on an
// empty front end is a fatal check. The caller guarantees the buffers: src
// holds N x ih x iw pixels of ldIn floats, dst N x oh x ow rows of
// ldCol >= kh * kw * C floats, and oh, ow fit the geometry.

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNIm2Col2D_NSC;
} // namespace fp32

template<typename T, int Layout>
class ArmCNNIm2Col2D;

template<>
class ArmCNNIm2Col2D<float, 1> {
public:
    ArmCNNIm2Col2D();
    ~ArmCNNIm2Col2D();
    ArmCNNIm2Col2D(const ArmCNNIm2Col2D&) = delete;
    ArmCNNIm2Col2D& operator=(const ArmCNNIm2Col2D&) = delete;

    // Replaces any implementation held; true.
    bool Create(CreationContext& ctx, int N, int ih, int iw, int C, int oh, int ow, int kh, int kw, int padT, int padB,
                int padL, int padR, int sh, int sw, int dh, int dw, int ldIn, int ldCol);
    // ctx, padB and padR are not used.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const;
    bool IsCreated() const;
    void Destroy();

    // What Create set up (null when empty), for tests and benchmarks.
    const fp32::ImplArmCNNIm2Col2D_NSC* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNIm2Col2D_NSC> mpImpl;
};

} // namespace uarm
} // namespace kova

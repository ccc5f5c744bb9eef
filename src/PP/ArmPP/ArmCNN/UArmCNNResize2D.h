#pragma once

// Two-dimensional resize of the ARM layouts: nearest-neighbour (kind 0) or
// bilinear (kind 1) sampling of height and width. One front end per layout
// and data kind:
//
//   ArmCNNResize2D<float, 4>             fp32 NCScB (blocks of 4)
//   ArmCNNResize2D<KvFloat::Float16, 4>  fp16 NCScB (blocks of 8)
//   ArmCNNResize2D<float, 1>             fp32 NSC
//   ArmCNNResize2D<signed char, 2>       int8 NSCc4 (channels padded to 4)
//
// Coordinates, per axis, in double precision: scale = (in - a) / (out - a)
// with a = 1 only for aligned corners and out > 1. Nearest takes
// floor(i·scale) (i + 0.5 with half-pixel centres; rounded half away from
// zero with aligned corners), clamped into the input. Bilinear takes the pair
// (index, weight) of x = i·scale (or (i + 0.5)·scale - 0.5), with positions
// before the first sample on (0, 0) and from the last one on (in - 2, 1), and
// blends a + (c - a)·w: a subtraction then one fused multiply-add in the
// element type (int8: 12-bit fixed point). The padding lanes of a block, and
// the padding channels of an int8 pixel, are resampled like the others.
//
// Create fixes the kind, the flags, the channel count and the thread count
// (one when the tensors are too small to pay for more); a kind other than 0
// and 1 leaves the front end empty and returns false. The blocked members
// need b == neonDlp (4 for fp32, 8 for fp16: a fatal check otherwise); the
// fp16 bilinear blends need CPUFeatureFP16, without which Create refuses
// them. Execute takes the sizes of the run anew; it needs a scratch
// allocator in slot 0 of the execution context, source and destination that
// do not overlap, and returns false only for an empty input asked to fill a
// non-empty output. Executing an empty front end is fatal.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNResize2D_NCScB;
class ImplArmCNNResize2D_NSC;
} // namespace fp32
namespace fp16 {
class ImplArmCNNResize2D_NCScB;
} // namespace fp16
namespace s8 {
class ImplArmCNNResize2D_NSCc4;
} // namespace s8

template<typename T, int L>
struct ArmCNNResize2DImplOf;
template<>
struct ArmCNNResize2DImplOf<float, 4> {
    using Type = fp32::ImplArmCNNResize2D_NCScB;
};
template<>
struct ArmCNNResize2DImplOf<KvFloat::Float16, 4> {
    using Type = fp16::ImplArmCNNResize2D_NCScB;
};
template<>
struct ArmCNNResize2DImplOf<float, 1> {
    using Type = fp32::ImplArmCNNResize2D_NSC;
};
template<>
struct ArmCNNResize2DImplOf<signed char, 2> {
    using Type = s8::ImplArmCNNResize2D_NSCc4;
};

template<typename T, int L>
class ArmCNNResize2D {
public:
    using Impl = typename ArmCNNResize2DImplOf<T, L>::Type;

    ArmCNNResize2D();
    ~ArmCNNResize2D();
    ArmCNNResize2D(ArmCNNResize2D&& other) noexcept;
    ArmCNNResize2D& operator=(ArmCNNResize2D&& other) noexcept;
    ArmCNNResize2D(const ArmCNNResize2D&) = delete;
    ArmCNNResize2D& operator=(const ArmCNNResize2D&) = delete;

    // Channel-blocked members (L == 4).
    bool Create(CreationContext& ctx, int resizeKind, bool alignCorners, bool halfPixel, int N, int inputH, int inputW,
                int C, int b, int outputH, int outputW);
    // Channel-last members (L == 1, 2).
    bool Create(CreationContext& ctx, int resizeKind, bool alignCorners, bool halfPixel, int N, int inputH, int inputW,
                int C, int outputH, int outputW);

    bool Execute(ExecutionContext& ctx, int N, int inputH, int inputW, int outputH, int outputW, const T* src,
                 T* dst) const;

    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<Impl> mPtr;
};

} // namespace uarm
} // namespace kova

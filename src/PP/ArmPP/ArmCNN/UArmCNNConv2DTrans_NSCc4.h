#pragma once

// The base of the int8 channel-last transposed convolution implementations
// whose pixels hold their channels padded to groups of four (NSCc4): the
// depthwise scatter and the per-group GEMM with column-to-image.
//
// Input pixel (y, x) through tap (ky, kx) reaches output pixel
// (sh * y + dh * ky - padT, sw * x + dw * kx - padL); contributions outside
// the oh x ow output are dropped. An output value is
//   resScale * (sum over the taps that reach it of w * (x - zIn))
//     + bias / sOut + zOut,
// rounded and clamped to the output range (its narrow flag honoured); the
// only non-linearity is that clamp.
//
// The front end constructs an implementation empty, fills the fields below in
// their order and calls Initialize with the typical batch, sizes and pads;
// every run then goes to Execute with the actual ones. Tensors hold raw int8
// values, real = (q - zero point) * scale:
//  - input N x ih x iw pixels of ru4(g * icpg) bytes, output N x oh x ow
//    pixels of ru4(g * ocpg) bytes, channel c at offset c of its pixel; the
//    padding channels of the input may hold anything, those of the output
//    receive the output zero point.
//  - weights [kh][kw][icpg][g][ocpg], symmetric: tap (ky, kx), input channel
//    icg of group gi and output channel ocg of that group at
//    (((ky * kw + kx) * icpg + icg) * g + gi) * ocpg + ocg; for the depthwise
//    implementation (one channel per group) [kh][kw][C]. One scale per
//    output channel, group-major like the bias (outputC real values, read
//    only with mHasBias).
// The weight, bias and scale pointers are the caller's and are read only
// during Initialize: the implementations keep what they need.

#include <cstdint>

#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCc4.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNConv2DTrans_NSCc4 : public ArmCNNConvFields_NSCc4 {
public:
    virtual ~ImplArmCNNConv2DTrans_NSCc4() = default;

    // False when the implementation refuses the shape or the ranges.
    virtual bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                            int padR) = 0;
    // src and dst do not overlap.
    virtual bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                         int padR, const int8_t* src, int8_t* dst) const = 0;
};

} // namespace s8
} // namespace uarm
} // namespace kova

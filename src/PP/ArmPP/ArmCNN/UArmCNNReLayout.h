#pragma once

// The four activation layouts of the ARM primitives and the same-type
// relayout between them. A tensor is N images x S spatial positions x C
// channels; element (n, s, c) lies at
//
//   NSC     (n·S + s)·C + c                       channel-last
//   NSCc4   (n·S + s)·C4 + c, C4 = 4·ceil(C / 4)  channel-last, padded (int8)
//   NCS     (n·C + c)·S + s                       planar
//   NCScB   ((n·Cb + c / B)·S + s)·B + c % B      blocks of B = 16 / e channels,
//                                                 Cb = ceil(C / B)
//
// Padding lanes hold no data. An NCScB destination gets zero bytes there
// (+0.0 for floats: a blocked convolution multiplies them by zero weights, so
// anything else could leak NaN into real outputs); an NSCc4 destination keeps
// whatever its padding bytes held; a copy between equal layouts copies the
// padding as it is.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

enum EArmCNNLayoutKind : int {
    ArmCNNLayoutKindNSC = 1,
    ArmCNNLayoutKindNSCc4 = 2,
    ArmCNNLayoutKindNCS = 3,
    ArmCNNLayoutKindNCScB = 4,
};

// Moves N x S x C elements of `elemSize` bytes from `src` (layout
// srcLayout) into `dst` (layout dstLayout), bit patterns unchanged.
// Supported: equal layouts (any element size, one copy including padding);
// for 1-byte elements NCS <-> NSCc4 and NSC <-> NSCc4; for 2- and 4-byte
// elements NSC <-> NCS, NSC <-> NCScB and NCS <-> NCScB. Any other request is
// fatal ("false"). Buffers must not overlap; threads >= 1. The NCS/NCScB
// pairs take scratch from allocator 0 of the context (false, the destination
// not fully written, when it cannot be had); the per-image transposes of
// several images run each worker on its own single-threaded context. N, S or
// C of 0 writes nothing.
bool ArmCNNReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int elemSize, int threads);

// Relayout with conversion between fp32 and fp16 in one pass (fp32 -> fp16
// rounds to nearest even, fp16 -> fp32 is exact). Equal layouts other than
// NCScB convert the whole buffer (N·S·C4 values for NSCc4); the pairs of
// different NSC, NCS and NCScB, and NCScB to NCScB (blocks of 4 fp32 or 8
// fp16 lanes), read the source once and write the destination once. An
// NCScB destination gets +0.0 in its padding lanes; an NCScB source's padding
// lanes reach no destination element. Any other pair is fatal ("false").
// NCS <-> NSC of one image hands `threads` to the converting transpose.
bool ArmCNNReLayout2D(ExecutionContext& ctx, KvFloat::Float16* dst, EArmCNNLayoutKind dstLayout, const float* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads);
bool ArmCNNReLayout2D(ExecutionContext& ctx, float* dst, EArmCNNLayoutKind dstLayout, const KvFloat::Float16* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads);

// Quantising (float -> int8) and dequantising (int8 -> float) relayout by the
// quantisation rule of ArmPPQuantizeValue, `range` and `param` describing the
// int8 side. Equal layouts convert every stored value (an int8 NCScB tensor
// uses the float type's block width). Float NSC, NCS, NCScB -> int8 NSCc4
// and back are one pass: the padding bytes of an NSCc4 destination are left
// alone, except from fp32 with C = 3 (the zero point) and from fp32 NCScB
// (the quantised padding lanes); a float NCScB destination gets +0.0 in its
// padding lanes. Other pairs of NSC, NCS and NCScB go through a float scratch
// buffer from allocator 0: the float relayout, then the conversion (false when
// the buffer cannot be had, or the float relayout fails). Fatal: a
// bit depth other than 8 or 7 when quantising ("false"), pairs the
// same-type relayout refuses ("false").
bool ArmCNNReLayout2D(ExecutionContext& ctx, signed char* dst, EArmCNNLayoutKind dstLayout, const float* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads);
bool ArmCNNReLayout2D(ExecutionContext& ctx, signed char* dst, EArmCNNLayoutKind dstLayout, const KvFloat::Float16* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads);
bool ArmCNNReLayout2D(ExecutionContext& ctx, float* dst, EArmCNNLayoutKind dstLayout, const signed char* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads);
bool ArmCNNReLayout2D(ExecutionContext& ctx, KvFloat::Float16* dst, EArmCNNLayoutKind dstLayout, const signed char* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads);

} // namespace uarm
} // namespace kova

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

#include "PP/ArmPP/UArmPPContext.h"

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
// pairs take scratch from allocator 0 of the context; the per-image
// transposes of several images run each worker on its own single-threaded
// context. N, S or C of 0 writes nothing.
void ArmCNNReLayout2D(ExecutionContext& ctx, void* dst, EArmCNNLayoutKind dstLayout, const void* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int elemSize, int threads);

} // namespace uarm
} // namespace kova

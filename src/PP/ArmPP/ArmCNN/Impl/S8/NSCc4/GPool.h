#pragma once

// The int8 channel-last global pooling on channels padded to groups of 4
// (C4 positions per pixel, the padding pooled like the rest). The stored
// codes are pooled directly: input and output share one quantisation.
// Items are ranges of at least one cache line of channel positions; each
// runs the 64-wide vector kernel, then 16-wide vectors, then scalar code on
// what is left, all giving the same bytes.

#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// Positions [c0, c1) of one image of `spatial` pixels C4 bytes apart. Max:
// the largest code. Average: the exact sum of the codes times the float
// 1 / spatial, rounded to nearest, ties to even (always in [-128, 127]).
// spatial below 1 writes 0. A pooling kind other than 0 and 1 is a fatal
// check.
template<int cBlock>
struct ImplArmCNNGPoolKernel_NSCc4_WithNeon {
    // c1 - c0 a multiple of cBlock vectors of 16 positions (fatal check).
    static void Invoke(int poolingKind, int spatial, int C4, int c0, int c1, const signed char* src, signed char* dst);
};
// 16 positions per vector step (8 for averages); c1 - c0 a multiple of 16.
void GPoolVectors16_NSCc4(int poolingKind, int spatial, int C4, int c0, int c1, const signed char* src,
                          signed char* dst);
struct ImplArmCNNGPoolKernel_NSCc4_WithoutNeon {
    static void Invoke(int poolingKind, int spatial, int C4, int c0, int c1, const signed char* src, signed char* dst);
};

struct ImplArmCNNGPool_NSCc4 {
    int mThreadCount = 1;
    int mBlockC = 64;
    int mPoolingKind = 0;
    ArmPPQuantRange mQuantRange;     // kept, not read: codes are pooled as stored
    ArmPPAsymmQuantParam mQuantParam; // kept, not read

    void Initialize(CreationContext& ctx, int batch, int spatial, int channels);
    void Execute(int batch, int spatial, int channels, const signed char* src, signed char* dst) const;
};

} // namespace s8
} // namespace uarm
} // namespace kova

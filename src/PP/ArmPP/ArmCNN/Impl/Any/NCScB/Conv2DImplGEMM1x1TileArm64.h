#pragma once

// The arm64 loops of the 1x1 implicit GEMM's pipelined tiles (8 x 2 and
// 4 x 2; 8 x 1 and 4 x 1 for fp16), each one asm statement with fixed
// registers: the input groups from V0, the weights of two lanes after them,
// the accumulators from V16 (loaded from the tile's array before the loop
// and stored back after it). Through intrinsics neither compiler held the
// pipelined loop in registers: the 8 x 2 tile fills all 32 (16
// accumulators, 12 input vectors, 4 weights), and for halves the
// by-element inputs must sit in V0-V15, which g++ would not arrange (it
// spilled 50 vectors per 128 multiply-adds already without the pipeline).
// The accumulators are no operands: g++ takes at most 30 and counts an
// in-out operand twice.
//
// The loop is software-pipelined, each accumulator still taking the input
// blocks, then the lanes, in order (RegisterTile's sums, which the host
// runs as they are): the ring of input groups (three of four pixels for
// 8 x 2, two otherwise), the next block's first group loaded during lane 0
// pixel by pixel, its second into the group the last lane has just
// finished, lane i + 2's weights after lane i, passes of one block per ring
// group, then a tail of 1 to that many blocks whose last loads nothing of a
// next block. X9 points at the next block's inputs, %[o<p>] holds pixel p's
// byte offset (clamped to pixel 0 in a partial tile), %[st] the block
// stride in bytes, X10 the block's weights; the pair tiles prefetch the
// inputs at %[pf] and the weights KV_CONV1X1_PREFETCH_BYTES on.
//
// The including source defines the precision's names first:
//   KV_CONV1X1_ARR   the arrangement (".4s", ".8h")
//   KV_CONV1X1_EL    the by-element size ("s", "h")
//   KV_CONV1X1_LANES input lanes of a block, B (4, 8)
// A weight vector is 16 bytes in both.

#define KV_CONV1X1_S(x) #x
#define KV_CONV1X1_XS(x) KV_CONV1X1_S(x)
#define KV_CONV1X1_LANES_S KV_CONV1X1_XS(KV_CONV1X1_LANES)

// The register plan. The first two ring groups' register numbers are also
// their slots' pixel numbers, which name the offset operands.
// Input groups: register S * g + q holds pixel q of ring group g (groups of S = 4 or 8 pixels).
#define KV_CONV1X1_X4_0_0 0
#define KV_CONV1X1_X4_0_1 1
#define KV_CONV1X1_X4_0_2 2
#define KV_CONV1X1_X4_0_3 3
#define KV_CONV1X1_X4_1_0 4
#define KV_CONV1X1_X4_1_1 5
#define KV_CONV1X1_X4_1_2 6
#define KV_CONV1X1_X4_1_3 7
#define KV_CONV1X1_X4_2_0 8
#define KV_CONV1X1_X4_2_1 9
#define KV_CONV1X1_X4_2_2 10
#define KV_CONV1X1_X4_2_3 11
#define KV_CONV1X1_X8_0_0 0
#define KV_CONV1X1_X8_0_1 1
#define KV_CONV1X1_X8_0_2 2
#define KV_CONV1X1_X8_0_3 3
#define KV_CONV1X1_X8_0_4 4
#define KV_CONV1X1_X8_0_5 5
#define KV_CONV1X1_X8_0_6 6
#define KV_CONV1X1_X8_0_7 7
#define KV_CONV1X1_X8_1_0 8
#define KV_CONV1X1_X8_1_1 9
#define KV_CONV1X1_X8_1_2 10
#define KV_CONV1X1_X8_1_3 11
#define KV_CONV1X1_X8_1_4 12
#define KV_CONV1X1_X8_1_5 13
#define KV_CONV1X1_X8_1_6 14
#define KV_CONV1X1_X8_1_7 15
// Weights of lane buffer b, block j.
#define KV_CONV1X1_W_8x2_0_0 12
#define KV_CONV1X1_W_8x2_0_1 13
#define KV_CONV1X1_W_8x2_1_0 14
#define KV_CONV1X1_W_8x2_1_1 15
#define KV_CONV1X1_W_4x2_0_0 12
#define KV_CONV1X1_W_4x2_0_1 13
#define KV_CONV1X1_W_4x2_1_0 14
#define KV_CONV1X1_W_4x2_1_1 15
#define KV_CONV1X1_W_8x1_0_0 16
#define KV_CONV1X1_W_8x1_1_0 17
#define KV_CONV1X1_W_4x1_0_0 8
#define KV_CONV1X1_W_4x1_1_0 9
// Accumulators of slot g (the block's g-th group), pixel q, block j.
#define KV_CONV1X1_A_8x2_0_0_0 16
#define KV_CONV1X1_A_8x2_0_0_1 17
#define KV_CONV1X1_A_8x2_0_1_0 18
#define KV_CONV1X1_A_8x2_0_1_1 19
#define KV_CONV1X1_A_8x2_0_2_0 20
#define KV_CONV1X1_A_8x2_0_2_1 21
#define KV_CONV1X1_A_8x2_0_3_0 22
#define KV_CONV1X1_A_8x2_0_3_1 23
#define KV_CONV1X1_A_8x2_1_0_0 24
#define KV_CONV1X1_A_8x2_1_0_1 25
#define KV_CONV1X1_A_8x2_1_1_0 26
#define KV_CONV1X1_A_8x2_1_1_1 27
#define KV_CONV1X1_A_8x2_1_2_0 28
#define KV_CONV1X1_A_8x2_1_2_1 29
#define KV_CONV1X1_A_8x2_1_3_0 30
#define KV_CONV1X1_A_8x2_1_3_1 31
#define KV_CONV1X1_A_4x2_0_0_0 16
#define KV_CONV1X1_A_4x2_0_0_1 17
#define KV_CONV1X1_A_4x2_0_1_0 18
#define KV_CONV1X1_A_4x2_0_1_1 19
#define KV_CONV1X1_A_4x2_0_2_0 20
#define KV_CONV1X1_A_4x2_0_2_1 21
#define KV_CONV1X1_A_4x2_0_3_0 22
#define KV_CONV1X1_A_4x2_0_3_1 23
#define KV_CONV1X1_A_8x1_0_0_0 24
#define KV_CONV1X1_A_8x1_0_1_0 25
#define KV_CONV1X1_A_8x1_0_2_0 26
#define KV_CONV1X1_A_8x1_0_3_0 27
#define KV_CONV1X1_A_8x1_0_4_0 28
#define KV_CONV1X1_A_8x1_0_5_0 29
#define KV_CONV1X1_A_8x1_0_6_0 30
#define KV_CONV1X1_A_8x1_0_7_0 31
#define KV_CONV1X1_A_4x1_0_0_0 16
#define KV_CONV1X1_A_4x1_0_1_0 17
#define KV_CONV1X1_A_4x1_0_2_0 18
#define KV_CONV1X1_A_4x1_0_3_0 19

#define KV_CONV1X1_X(S, G, Q) KV_CONV1X1_XS(KV_CONV1X1_X##S##_##G##_##Q)
#define KV_CONV1X1_W(SH, B, J) KV_CONV1X1_XS(KV_CONV1X1_W_##SH##_##B##_##J)
#define KV_CONV1X1_A(SH, G, Q, J) KV_CONV1X1_XS(KV_CONV1X1_A_##SH##_##G##_##Q##_##J)

// Lane I of pixel Q of slot G (ring group X, groups of S pixels) times
// weight buffer B into the accumulators of one block (FMA) or of both
// (PIX2), or of the one (PIX1).
#define KV_CONV1X1_FMA(SH, S, G, Q, J, B, X, I)                                                                        \
    "fmla v" KV_CONV1X1_A(SH, G, Q, J) KV_CONV1X1_ARR ", v" KV_CONV1X1_W(SH, B, J) KV_CONV1X1_ARR                      \
    ", v" KV_CONV1X1_X(S, X, Q) "." KV_CONV1X1_EL "[" #I "]\n\t"
#define KV_CONV1X1_PIX2(SH, S, G, Q, B, X, I)                                                                          \
    KV_CONV1X1_FMA(SH, S, G, Q, 0, B, X, I) KV_CONV1X1_FMA(SH, S, G, Q, 1, B, X, I)
#define KV_CONV1X1_PIX1(SH, S, G, Q, B, X, I) KV_CONV1X1_FMA(SH, S, G, Q, 0, B, X, I)

// Pixel Q of the next block's slot SL into ring group XL, or nothing.
#define KV_CONV1X1_LD(S, XL, SL, Q) "ldr q" KV_CONV1X1_X(S, XL, Q) ", [x9, %[o" KV_CONV1X1_X(S, SL, Q) "]]\n\t"
#define KV_CONV1X1_NOLD(S, XL, SL, Q) ""

// Lane I over the S pixels of slot G, each pixel followed by LD's load.
#define KV_CONV1X1_GROUP4(PIX, SH, G, B, X, I, LD, XL, SL)                                                             \
    PIX(SH, 4, G, 0, B, X, I) LD(4, XL, SL, 0) PIX(SH, 4, G, 1, B, X, I) LD(4, XL, SL, 1)                              \
    PIX(SH, 4, G, 2, B, X, I) LD(4, XL, SL, 2) PIX(SH, 4, G, 3, B, X, I) LD(4, XL, SL, 3)
#define KV_CONV1X1_GROUP8(PIX, SH, G, B, X, I, LD, XL, SL)                                                             \
    PIX(SH, 8, G, 0, B, X, I) LD(8, XL, SL, 0) PIX(SH, 8, G, 1, B, X, I) LD(8, XL, SL, 1)                              \
    PIX(SH, 8, G, 2, B, X, I) LD(8, XL, SL, 2) PIX(SH, 8, G, 3, B, X, I) LD(8, XL, SL, 3)                              \
    PIX(SH, 8, G, 4, B, X, I) LD(8, XL, SL, 4) PIX(SH, 8, G, 5, B, X, I) LD(8, XL, SL, 5)                              \
    PIX(SH, 8, G, 6, B, X, I) LD(8, XL, SL, 6) PIX(SH, 8, G, 7, B, X, I) LD(8, XL, SL, 7)

// Lane I2's weights (of this block, or of the next from I2 = B on) into
// buffer B: two blocks' vectors, one block's, or nothing.
#define KV_CONV1X1_WEIGHTS2(SH, B, I2)                                                                                 \
    "ldp q" KV_CONV1X1_W(SH, B, 0) ", q" KV_CONV1X1_W(SH, B, 1) ", [x10, #(" #I2 " * 32)]\n\t"
#define KV_CONV1X1_WEIGHTS1(SH, B, I2) "ldr q" KV_CONV1X1_W(SH, B, 0) ", [x10, #(" #I2 " * 16)]\n\t"
#define KV_CONV1X1_NOWEIGHTS(SH, B, I2) ""

// One lane of a block of two slots (8 x 2: LO and HI ring groups) or of one
// slot (X), then the weights of lane I2 through LW.
#define KV_CONV1X1_LANE2(I, B, LO, HI, LD, XL, SL, LW, I2)                                                             \
    KV_CONV1X1_GROUP4(KV_CONV1X1_PIX2, 8x2, 0, B, LO, I, LD, XL, SL)                                                   \
    KV_CONV1X1_GROUP4(KV_CONV1X1_PIX2, 8x2, 1, B, HI, I, KV_CONV1X1_NOLD, 0, 0) LW(8x2, B, I2)
#define KV_CONV1X1_LANE1(GROUP, PIX, SH, I, B, X, LD, XL, LW, I2) GROUP(PIX, SH, 0, B, X, I, LD, XL, 0) LW(SH, B, I2)

// The lanes of one block. LDN and LWN load the next block's first group and
// its first two lanes' weights (KV_CONV1X1_LD, the shape's weights), or
// nothing in the last block. In a two-slot block the next block's first
// group goes to ring group F during lane 0 and its second into LO during
// the last lane.
#if KV_CONV1X1_LANES == 4
#define KV_CONV1X1_LANES2(LO, HI, F, LDN, LWN)                                                                         \
    KV_CONV1X1_LANE2(0, 0, LO, HI, LDN, F, 0, KV_CONV1X1_WEIGHTS2, 2)                                                  \
    KV_CONV1X1_LANE2(1, 1, LO, HI, KV_CONV1X1_NOLD, 0, 0, KV_CONV1X1_WEIGHTS2, 3)                                      \
    KV_CONV1X1_LANE2(2, 0, LO, HI, KV_CONV1X1_NOLD, 0, 0, LWN, 4)                                                      \
    KV_CONV1X1_LANE2(3, 1, LO, HI, LDN, LO, 1, LWN, 5)
#define KV_CONV1X1_LANES1(GROUP, PIX, SH, LW, X, F, LDN, LWN)                                                          \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 0, 0, X, LDN, F, LW, 2)                                                           \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 1, 1, X, KV_CONV1X1_NOLD, 0, LW, 3)                                               \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 2, 0, X, KV_CONV1X1_NOLD, 0, LWN, 4)                                              \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 3, 1, X, KV_CONV1X1_NOLD, 0, LWN, 5)
#elif KV_CONV1X1_LANES == 8
#define KV_CONV1X1_LANES2(LO, HI, F, LDN, LWN)                                                                         \
    KV_CONV1X1_LANE2(0, 0, LO, HI, LDN, F, 0, KV_CONV1X1_WEIGHTS2, 2)                                                  \
    KV_CONV1X1_LANE2(1, 1, LO, HI, KV_CONV1X1_NOLD, 0, 0, KV_CONV1X1_WEIGHTS2, 3)                                      \
    KV_CONV1X1_LANE2(2, 0, LO, HI, KV_CONV1X1_NOLD, 0, 0, KV_CONV1X1_WEIGHTS2, 4)                                      \
    KV_CONV1X1_LANE2(3, 1, LO, HI, KV_CONV1X1_NOLD, 0, 0, KV_CONV1X1_WEIGHTS2, 5)                                      \
    KV_CONV1X1_LANE2(4, 0, LO, HI, KV_CONV1X1_NOLD, 0, 0, KV_CONV1X1_WEIGHTS2, 6)                                      \
    KV_CONV1X1_LANE2(5, 1, LO, HI, KV_CONV1X1_NOLD, 0, 0, KV_CONV1X1_WEIGHTS2, 7)                                      \
    KV_CONV1X1_LANE2(6, 0, LO, HI, KV_CONV1X1_NOLD, 0, 0, LWN, 8)                                                      \
    KV_CONV1X1_LANE2(7, 1, LO, HI, LDN, LO, 1, LWN, 9)
#define KV_CONV1X1_LANES1(GROUP, PIX, SH, LW, X, F, LDN, LWN)                                                          \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 0, 0, X, LDN, F, LW, 2)                                                           \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 1, 1, X, KV_CONV1X1_NOLD, 0, LW, 3)                                               \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 2, 0, X, KV_CONV1X1_NOLD, 0, LW, 4)                                               \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 3, 1, X, KV_CONV1X1_NOLD, 0, LW, 5)                                               \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 4, 0, X, KV_CONV1X1_NOLD, 0, LW, 6)                                               \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 5, 1, X, KV_CONV1X1_NOLD, 0, LW, 7)                                               \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 6, 0, X, KV_CONV1X1_NOLD, 0, LWN, 8)                                              \
    KV_CONV1X1_LANE1(GROUP, PIX, SH, 7, 1, X, KV_CONV1X1_NOLD, 0, LWN, 9)
#else
#error "KV_CONV1X1_LANES: 4 or 8"
#endif

// The pair tiles' prefetches at a block's start: its input pixels `ahead`
// (%[pf], 128 or 64 bytes) and one block of weights (B * 32 bytes) ahead.
#define KV_CONV1X1_PREFETCH(p, bytes) "prfm pldl1keep, [%[" #p "], #(" #bytes ")]\n\t"
#define KV_CONV1X1_PREFETCH_W(bytes)                                                                                   \
    "prfm pldl1keep, [x10, #(" KV_CONV1X1_XS(KV_CONV1X1_PREFETCH_BYTES + bytes) ")]\n\t"
#if KV_CONV1X1_LANES == 4
#define KV_CONV1X1_PREFETCH_WEIGHTS KV_CONV1X1_PREFETCH_W(0) KV_CONV1X1_PREFETCH_W(64)
#else
#define KV_CONV1X1_PREFETCH_WEIGHTS                                                                                    \
    KV_CONV1X1_PREFETCH_W(0) KV_CONV1X1_PREFETCH_W(64) KV_CONV1X1_PREFETCH_W(128) KV_CONV1X1_PREFETCH_W(192)
#endif
#define KV_CONV1X1_PREFETCH8                                                                                           \
    KV_CONV1X1_PREFETCH(pf, 0) KV_CONV1X1_PREFETCH(pf, 64) KV_CONV1X1_PREFETCH(pf, 120) KV_CONV1X1_PREFETCH_WEIGHTS    \
    "add %[pf], %[pf], %[st]\n\t"
#define KV_CONV1X1_PREFETCH4                                                                                           \
    KV_CONV1X1_PREFETCH(pf, 0) KV_CONV1X1_PREFETCH(pf, 56) KV_CONV1X1_PREFETCH_WEIGHTS "add %[pf], %[pf], %[st]\n\t"

// On to the next block: its inputs' successor and its weights (P vectors
// per lane).
#define KV_CONV1X1_ADVANCE(P)                                                                                          \
    "add x9, x9, %[st]\n\t"                                                                                            \
    "add x10, x10, #(" KV_CONV1X1_LANES_S " * " #P " * 16)\n\t"

// The blocks of each shape: ring groups, then N (loads the next block) or
// L (the last).
#define KV_CONV1X1_BLOCK_8x2_N(LO, HI, F)                                                                              \
    KV_CONV1X1_PREFETCH8 KV_CONV1X1_LANES2(LO, HI, F, KV_CONV1X1_LD, KV_CONV1X1_WEIGHTS2) KV_CONV1X1_ADVANCE(2)
#define KV_CONV1X1_BLOCK_8x2_L(LO, HI, F)                                                                              \
    KV_CONV1X1_PREFETCH8 KV_CONV1X1_LANES2(LO, HI, F, KV_CONV1X1_NOLD, KV_CONV1X1_NOWEIGHTS)
#define KV_CONV1X1_BLOCK_4x2_N(X, F)                                                                                   \
    KV_CONV1X1_PREFETCH4                                                                                               \
    KV_CONV1X1_LANES1(KV_CONV1X1_GROUP4, KV_CONV1X1_PIX2, 4x2, KV_CONV1X1_WEIGHTS2, X, F, KV_CONV1X1_LD,               \
                      KV_CONV1X1_WEIGHTS2)                                                                             \
    KV_CONV1X1_ADVANCE(2)
#define KV_CONV1X1_BLOCK_4x2_L(X, F)                                                                                   \
    KV_CONV1X1_PREFETCH4                                                                                               \
    KV_CONV1X1_LANES1(KV_CONV1X1_GROUP4, KV_CONV1X1_PIX2, 4x2, KV_CONV1X1_WEIGHTS2, X, F, KV_CONV1X1_NOLD,             \
                      KV_CONV1X1_NOWEIGHTS)
#define KV_CONV1X1_BLOCK_8x1_N(X, F)                                                                                   \
    KV_CONV1X1_LANES1(KV_CONV1X1_GROUP8, KV_CONV1X1_PIX1, 8x1, KV_CONV1X1_WEIGHTS1, X, F, KV_CONV1X1_LD,               \
                      KV_CONV1X1_WEIGHTS1)                                                                             \
    KV_CONV1X1_ADVANCE(1)
#define KV_CONV1X1_BLOCK_8x1_L(X, F)                                                                                   \
    KV_CONV1X1_LANES1(KV_CONV1X1_GROUP8, KV_CONV1X1_PIX1, 8x1, KV_CONV1X1_WEIGHTS1, X, F, KV_CONV1X1_NOLD,             \
                      KV_CONV1X1_NOWEIGHTS)
#define KV_CONV1X1_BLOCK_4x1_N(X, F)                                                                                   \
    KV_CONV1X1_LANES1(KV_CONV1X1_GROUP4, KV_CONV1X1_PIX1, 4x1, KV_CONV1X1_WEIGHTS1, X, F, KV_CONV1X1_LD,               \
                      KV_CONV1X1_WEIGHTS1)                                                                             \
    KV_CONV1X1_ADVANCE(1)
#define KV_CONV1X1_BLOCK_4x1_L(X, F)                                                                                   \
    KV_CONV1X1_LANES1(KV_CONV1X1_GROUP4, KV_CONV1X1_PIX1, 4x1, KV_CONV1X1_WEIGHTS1, X, F, KV_CONV1X1_NOLD,             \
                      KV_CONV1X1_NOWEIGHTS)

// The first block's inputs (slots into the first ring groups) and the
// weights of lanes 0 and 1; then X9 on to the next block.
#define KV_CONV1X1_FIRST_8x2                                                                                           \
    KV_CONV1X1_LD(4, 0, 0, 0) KV_CONV1X1_LD(4, 0, 0, 1) KV_CONV1X1_LD(4, 0, 0, 2) KV_CONV1X1_LD(4, 0, 0, 3)            \
    KV_CONV1X1_LD(4, 1, 1, 0) KV_CONV1X1_LD(4, 1, 1, 1) KV_CONV1X1_LD(4, 1, 1, 2) KV_CONV1X1_LD(4, 1, 1, 3)            \
    KV_CONV1X1_WEIGHTS2(8x2, 0, 0) KV_CONV1X1_WEIGHTS2(8x2, 1, 1) "add x9, x9, %[st]\n\t"
#define KV_CONV1X1_FIRST_4x2                                                                                           \
    KV_CONV1X1_LD(4, 0, 0, 0) KV_CONV1X1_LD(4, 0, 0, 1) KV_CONV1X1_LD(4, 0, 0, 2) KV_CONV1X1_LD(4, 0, 0, 3)            \
    KV_CONV1X1_WEIGHTS2(4x2, 0, 0) KV_CONV1X1_WEIGHTS2(4x2, 1, 1) "add x9, x9, %[st]\n\t"
#define KV_CONV1X1_FIRST_8x1                                                                                           \
    KV_CONV1X1_LD(8, 0, 0, 0) KV_CONV1X1_LD(8, 0, 0, 1) KV_CONV1X1_LD(8, 0, 0, 2) KV_CONV1X1_LD(8, 0, 0, 3)            \
    KV_CONV1X1_LD(8, 0, 0, 4) KV_CONV1X1_LD(8, 0, 0, 5) KV_CONV1X1_LD(8, 0, 0, 6) KV_CONV1X1_LD(8, 0, 0, 7)            \
    KV_CONV1X1_WEIGHTS1(8x1, 0, 0) KV_CONV1X1_WEIGHTS1(8x1, 1, 1) "add x9, x9, %[st]\n\t"
#define KV_CONV1X1_FIRST_4x1                                                                                           \
    KV_CONV1X1_LD(4, 0, 0, 0) KV_CONV1X1_LD(4, 0, 0, 1) KV_CONV1X1_LD(4, 0, 0, 2) KV_CONV1X1_LD(4, 0, 0, 3)            \
    KV_CONV1X1_WEIGHTS1(4x1, 0, 0) KV_CONV1X1_WEIGHTS1(4x1, 1, 1) "add x9, x9, %[st]\n\t"

// The accumulators between the tile's array (acc[p][j] at (P p + j) * 16
// bytes) and their registers.
#define KV_CONV1X1_ACC_PAIR(op, a, b, at) #op " q" #a ", q" #b ", [%[acc], #" #at "]\n\t"
#define KV_CONV1X1_ACC_16_4(op)                                                                                        \
    KV_CONV1X1_ACC_PAIR(op, 16, 17, 0) KV_CONV1X1_ACC_PAIR(op, 18, 19, 32)
#define KV_CONV1X1_ACC_16_8(op)                                                                                        \
    KV_CONV1X1_ACC_16_4(op) KV_CONV1X1_ACC_PAIR(op, 20, 21, 64) KV_CONV1X1_ACC_PAIR(op, 22, 23, 96)
#define KV_CONV1X1_ACC_8x2(op)                                                                                         \
    KV_CONV1X1_ACC_16_8(op) KV_CONV1X1_ACC_PAIR(op, 24, 25, 128) KV_CONV1X1_ACC_PAIR(op, 26, 27, 160)                  \
    KV_CONV1X1_ACC_PAIR(op, 28, 29, 192) KV_CONV1X1_ACC_PAIR(op, 30, 31, 224)
#define KV_CONV1X1_ACC_4x2(op) KV_CONV1X1_ACC_16_8(op)
#define KV_CONV1X1_ACC_8x1(op)                                                                                         \
    KV_CONV1X1_ACC_PAIR(op, 24, 25, 0) KV_CONV1X1_ACC_PAIR(op, 26, 27, 32) KV_CONV1X1_ACC_PAIR(op, 28, 29, 64)         \
    KV_CONV1X1_ACC_PAIR(op, 30, 31, 96)
#define KV_CONV1X1_ACC_4x1(op) KV_CONV1X1_ACC_16_4(op)

// The input and weight pointers in X9 and X10: as operands a compiler may
// give them X29, the frame pointer's register, and a load off it reads like
// a stack access.
#define KV_CONV1X1_START                                                                                               \
    "mov x9, %[s]\n\t"                                                                                                 \
    "mov x10, %[w]\n\t"

// The whole loops: passes of three blocks (8 x 2) or two, then the tail of
// %w[r] blocks.
#define KV_CONV1X1_LOOP_8x2                                                                                            \
    KV_CONV1X1_START KV_CONV1X1_ACC_8x2(ldp) KV_CONV1X1_FIRST_8x2 "cbz %w[n], 2f\n"                                    \
    "1:\n\t" KV_CONV1X1_BLOCK_8x2_N(0, 1, 2) KV_CONV1X1_BLOCK_8x2_N(2, 0, 1) KV_CONV1X1_BLOCK_8x2_N(1, 2, 0)           \
    "subs %w[n], %w[n], #1\n\t"                                                                                        \
    "b.ne 1b\n"                                                                                                        \
    "2:\n\t"                                                                                                           \
    "cmp %w[r], #2\n\t"                                                                                                \
    "b.lt 3f\n\t"                                                                                                      \
    "b.eq 5f\n\t" KV_CONV1X1_BLOCK_8x2_N(0, 1, 2) KV_CONV1X1_BLOCK_8x2_N(2, 0, 1) KV_CONV1X1_BLOCK_8x2_L(1, 2, 0)      \
    "b 4f\n"                                                                                                           \
    "5:\n\t" KV_CONV1X1_BLOCK_8x2_N(0, 1, 2) KV_CONV1X1_BLOCK_8x2_L(2, 0, 1) "b 4f\n"                                  \
    "3:\n\t" KV_CONV1X1_BLOCK_8x2_L(0, 1, 2) "4:\n\t" KV_CONV1X1_ACC_8x2(stp)
#define KV_CONV1X1_LOOP2(SH)                                                                                           \
    KV_CONV1X1_START KV_CONV1X1_ACC_##SH(ldp) KV_CONV1X1_FIRST_##SH "cbz %w[n], 2f\n"                                  \
    "1:\n\t" KV_CONV1X1_BLOCK_##SH##_N(0, 1) KV_CONV1X1_BLOCK_##SH##_N(1, 0) "subs %w[n], %w[n], #1\n\t"               \
    "b.ne 1b\n"                                                                                                        \
    "2:\n\t"                                                                                                           \
    "cmp %w[r], #1\n\t"                                                                                                \
    "b.eq 3f\n\t" KV_CONV1X1_BLOCK_##SH##_N(0, 1) KV_CONV1X1_BLOCK_##SH##_L(1, 0) "b 4f\n"                             \
    "3:\n\t" KV_CONV1X1_BLOCK_##SH##_L(0, 1) "4:\n\t" KV_CONV1X1_ACC_##SH(stp)

#define KV_CONV1X1_CLOBBERS                                                                                            \
    "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15", "v16",       \
        "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31",       \
        "x9", "x10", "cc", "memory"
#define KV_CONV1X1_OFFSETS4(offset)                                                                                    \
    [o0] "r"(offset[0] * kBytes), [o1] "r"(offset[1] * kBytes), [o2] "r"(offset[2] * kBytes),                          \
        [o3] "r"(offset[3] * kBytes)
#define KV_CONV1X1_OFFSETS8(offset)                                                                                    \
    KV_CONV1X1_OFFSETS4(offset), [o4] "r"(offset[4] * kBytes), [o5] "r"(offset[5] * kBytes),                           \
        [o6] "r"(offset[6] * kBytes), [o7] "r"(offset[7] * kBytes)

// A loop as a static member of the including source's Lanes (which names
// Vector and Element):
// Loop(acc, K, src, offset, blockStride, ahead, weights) for a W x P tile
// with R ring groups (passes of R blocks), K at least 1; offsets, stride and
// ahead in elements. Volatile: its results reach the tile through memory,
// which g++ would not wait for before dropping the statement.
#define KV_CONV1X1_DEFINE_LOOP(W, P, R, LOOP, PREFETCH_OPERAND)                                                        \
    static __attribute__((always_inline)) void Loop(Vector(&acc)[W][P], int K, const Element* s,                       \
                                                    const ptrdiff_t(&offset)[W], ptrdiff_t blockStride,                \
                                                    ptrdiff_t ahead, const Element* w) {                               \
        constexpr ptrdiff_t kBytes = sizeof(Element);                                                                  \
        const Element* pf = s + ahead;                                                                                 \
        int passes = (K + R - 1) / R - 1;                                                                              \
        const int tail = K - passes * R;                                                                               \
        static_cast<void>(pf);                                                                                         \
        __asm__ volatile(LOOP                                                                                          \
                         : [n] "+r"(passes)PREFETCH_OPERAND                                                            \
                         : [s] "r"(s), [w] "r"(w), [acc] "r"(&acc[0][0]), [st] "r"(blockStride * kBytes),              \
                           [r] "r"(tail),                                                                              \
                           KV_CONV1X1_OFFSETS##W(offset)                                                               \
                         : KV_CONV1X1_CLOBBERS);                                                                       \
    }
#define KV_CONV1X1_PF , [pf] "+r"(pf)
#define KV_CONV1X1_NO_PF
#define KV_CONV1X1_DEFINE_PAIR_LOOPS                                                                                   \
    KV_CONV1X1_DEFINE_LOOP(8, 2, 3, KV_CONV1X1_LOOP_8x2, KV_CONV1X1_PF)                                                \
    KV_CONV1X1_DEFINE_LOOP(4, 2, 2, KV_CONV1X1_LOOP2(4x2), KV_CONV1X1_PF)
#define KV_CONV1X1_DEFINE_SINGLE_LOOPS                                                                                 \
    KV_CONV1X1_DEFINE_LOOP(8, 1, 2, KV_CONV1X1_LOOP2(8x1), KV_CONV1X1_NO_PF)                                           \
    KV_CONV1X1_DEFINE_LOOP(4, 1, 2, KV_CONV1X1_LOOP2(4x1), KV_CONV1X1_NO_PF)

#pragma once

// The arm64 loop of the explicit GEMM's inline W x 2 tiles (W = 12 or 4) as
// one asm statement with fixed registers: the row values in V0-V6, the
// accumulators from V8 on (acc[q][k] in V(8 + 2q + k)), loaded from the
// tile's array before the loop and stored back after it, the panel and
// weight pointers in X9 and X10. Through intrinsics neither compiler kept
// the software-pipelined loop in registers: g++ cannot fit the by-element
// operand's V0-V15 range (halves) beside 24 accumulators and spilled on
// every row, clang hoisted the next rows' loads and spilled too. The
// accumulators cannot be operands (g++ takes at most 30 and counts an
// in-out operand twice), nor the pointers the loads go through: a compiler
// may give an operand X29, the frame pointer's register, and loads off it
// read like stack accesses.
//
// The loop is software-pipelined, each accumulator still taking the rows in
// order (Tile's sums, which the host runs as they are): row r + 1's two
// weight vectors loaded as row r starts (V3/V4 on even rows, V5/V6 on odd
// ones), each of its panel quads (V0, V1, V2) as soon as row r's
// multiply-adds are done with the quad it replaces; per row, pixel by
// pixel, the first block's multiply-add, then the second's. The loop runs
// nBlockTaps - 1 groups of B rows that also load the next group's row 0,
// then the last group without it, so nothing past the panel or the pair's
// weights is read.
//
// The including source defines the precision's names first:
//   KV_CONVEXPL_ARR  the accumulators' arrangement (".4s", ".8h")
//   KV_CONVEXPL_EL   the by-element size ("s", "h")
//   KV_CONVEXPL_XL   the register letter of a panel quad load ("q", "d")
//   KV_CONVEXPL_QB   bytes of a panel quad (16, 8)
//   KV_CONVEXPL_ROWS reduction rows per group, B (4, 8)
// Weight rows are 32 bytes in both (two blocks of one vector). Offsets are
// left to the assembler's arithmetic.

#define KV_CONVEXPL_STR(x) #x
#define KV_CONVEXPL_XSTR(x) KV_CONVEXPL_STR(x)
#define KV_CONVEXPL_QB_S KV_CONVEXPL_XSTR(KV_CONVEXPL_QB)
#define KV_CONVEXPL_ROWS_S KV_CONVEXPL_XSTR(KV_CONVEXPL_ROWS)

// One pixel (lane L of quad register V): the first block's accumulator VC,
// the second's VD, weights in VWA and VWB.
#define KV_CONVEXPL_PIXEL(C, D, V, L, WA, WB)                                                                          \
    "fmla v" #C KV_CONVEXPL_ARR ", v" #WA KV_CONVEXPL_ARR ", v" #V "." KV_CONVEXPL_EL "[" #L "]\n\t"                   \
    "fmla v" #D KV_CONVEXPL_ARR ", v" #WB KV_CONVEXPL_ARR ", v" #V "." KV_CONVEXPL_EL "[" #L "]\n\t"

// The four pixels of quad register V, accumulators A0/A1 for the first.
#define KV_CONVEXPL_QUAD(V, A0, A1, A2, A3, A4, A5, A6, A7, WA, WB)                                                    \
    KV_CONVEXPL_PIXEL(A0, A1, V, 0, WA, WB)                                                                            \
    KV_CONVEXPL_PIXEL(A2, A3, V, 1, WA, WB)                                                                            \
    KV_CONVEXPL_PIXEL(A4, A5, V, 2, WA, WB)                                                                            \
    KV_CONVEXPL_PIXEL(A6, A7, V, 3, WA, WB)

// Row R + 1's loads, relative to the group's first row: its weights into
// VNA/VNB, its quad V of a W-wide panel into V; or nothing.
#define KV_CONVEXPL_NEXT_WEIGHTS(R, NA, NB) "ldp q" #NA ", q" #NB ", [x10, #((" #R " + 1) * 32)]\n\t"
#define KV_CONVEXPL_NEXT_QUAD(W, R, V)                                                                                 \
    "ldr " KV_CONVEXPL_XL #V ", [x9, #((" #R " + 1) * " #W " / 4 * " KV_CONVEXPL_QB_S " + " #V                         \
    " * " KV_CONVEXPL_QB_S ")]\n\t"
#define KV_CONVEXPL_NO_WEIGHTS(R, NA, NB) ""
#define KV_CONVEXPL_NO_QUAD(W, R, V) ""

// One row of the 12-wide and of the 4-wide tile, weights in VWA/VWB; NW and
// NQ load the next row into VNA/VNB and the quads.
#define KV_CONVEXPL_ROW12(R, WA, WB, NA, NB, NW, NQ)                                                                   \
    NW(R, NA, NB)                                                                                                      \
    KV_CONVEXPL_QUAD(0, 8, 9, 10, 11, 12, 13, 14, 15, WA, WB)                                                          \
    NQ(12, R, 0)                                                                                                       \
    KV_CONVEXPL_QUAD(1, 16, 17, 18, 19, 20, 21, 22, 23, WA, WB)                                                        \
    NQ(12, R, 1)                                                                                                       \
    KV_CONVEXPL_QUAD(2, 24, 25, 26, 27, 28, 29, 30, 31, WA, WB)                                                        \
    NQ(12, R, 2)
#define KV_CONVEXPL_ROW4(R, WA, WB, NA, NB, NW, NQ)                                                                    \
    NW(R, NA, NB)                                                                                                      \
    KV_CONVEXPL_QUAD(0, 8, 9, 10, 11, 12, 13, 14, 15, WA, WB)                                                          \
    NQ(4, R, 0)

// The B rows of a group, weights alternating between V3/V4 and V5/V6; the
// last row loads the next group's row 0 through LNW and LNQ.
#if KV_CONVEXPL_ROWS == 4
#define KV_CONVEXPL_GROUP(ROW, LNW, LNQ)                                                                               \
    ROW(0, 3, 4, 5, 6, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(1, 5, 6, 3, 4, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(2, 3, 4, 5, 6, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(3, 5, 6, 3, 4, LNW, LNQ)
#elif KV_CONVEXPL_ROWS == 8
#define KV_CONVEXPL_GROUP(ROW, LNW, LNQ)                                                                               \
    ROW(0, 3, 4, 5, 6, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(1, 5, 6, 3, 4, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(2, 3, 4, 5, 6, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(3, 5, 6, 3, 4, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(4, 3, 4, 5, 6, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(5, 5, 6, 3, 4, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(6, 3, 4, 5, 6, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                                                \
    ROW(7, 5, 6, 3, 4, LNW, LNQ)
#else
#error "KV_CONVEXPL_ROWS: 4 or 8"
#endif

// The lines one group ahead (KV_CONVEXPL_PREFETCH_BYTES on): the weights,
// B * 32 bytes, and the panel rows, 192 bytes of 12-wide and 64 of 4-wide
// rows in both precisions.
#define KV_CONVEXPL_PREFETCH_LINE(p, bytes)                                                                            \
    "prfm pldl1keep, [" #p ", #(" KV_CONVEXPL_XSTR(KV_CONVEXPL_PREFETCH_BYTES) " + " #bytes ")]\n\t"
#if KV_CONVEXPL_ROWS == 4
#define KV_CONVEXPL_PREFETCH_WEIGHTS KV_CONVEXPL_PREFETCH_LINE(x10, 0) KV_CONVEXPL_PREFETCH_LINE(x10, 64)
#else
#define KV_CONVEXPL_PREFETCH_WEIGHTS                                                                                   \
    KV_CONVEXPL_PREFETCH_LINE(x10, 0)                                                                                  \
    KV_CONVEXPL_PREFETCH_LINE(x10, 64) KV_CONVEXPL_PREFETCH_LINE(x10, 128) KV_CONVEXPL_PREFETCH_LINE(x10, 192)
#endif
#define KV_CONVEXPL_PREFETCH12                                                                                         \
    KV_CONVEXPL_PREFETCH_WEIGHTS                                                                                       \
    KV_CONVEXPL_PREFETCH_LINE(x9, 0) KV_CONVEXPL_PREFETCH_LINE(x9, 64) KV_CONVEXPL_PREFETCH_LINE(x9, 128)
#define KV_CONVEXPL_PREFETCH4 KV_CONVEXPL_PREFETCH_WEIGHTS KV_CONVEXPL_PREFETCH_LINE(x9, 0)

// Row 0 of the first group.
#define KV_CONVEXPL_ROW0_12                                                                                            \
    "ldp q3, q4, [x10]\n\t"                                                                                            \
    "ldr " KV_CONVEXPL_XL "0, [x9]\n\t"                                                                                \
    "ldr " KV_CONVEXPL_XL "1, [x9, #" KV_CONVEXPL_QB_S "]\n\t"                                                         \
    "ldr " KV_CONVEXPL_XL "2, [x9, #(2 * " KV_CONVEXPL_QB_S ")]\n\t"
#define KV_CONVEXPL_ROW0_4                                                                                             \
    "ldp q3, q4, [x10]\n\t"                                                                                            \
    "ldr " KV_CONVEXPL_XL "0, [x9]\n\t"

// The accumulators between the tile's array (acc[q][k] at (2q + k) * 16
// bytes) and V8 on.
#define KV_CONVEXPL_ACC_PAIR(op, a, b, at) #op " q" #a ", q" #b ", [%[acc], #" #at "]\n\t"
#define KV_CONVEXPL_ACC4(op)                                                                                           \
    KV_CONVEXPL_ACC_PAIR(op, 8, 9, 0)                                                                                  \
    KV_CONVEXPL_ACC_PAIR(op, 10, 11, 32)                                                                               \
    KV_CONVEXPL_ACC_PAIR(op, 12, 13, 64)                                                                               \
    KV_CONVEXPL_ACC_PAIR(op, 14, 15, 96)
#define KV_CONVEXPL_ACC12(op)                                                                                          \
    KV_CONVEXPL_ACC4(op)                                                                                               \
    KV_CONVEXPL_ACC_PAIR(op, 16, 17, 128)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 18, 19, 160)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 20, 21, 192)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 22, 23, 224)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 24, 25, 256)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 26, 27, 288)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 28, 29, 320)                                                                              \
    KV_CONVEXPL_ACC_PAIR(op, 30, 31, 352)

// The whole loop of a W-wide tile: the panel and weight pointers into X9
// and X10, the accumulators in, row 0, the groups that load the next one,
// the last group, the accumulators out.
#define KV_CONVEXPL_LOOP(W)                                                                                            \
    "mov x9, %[x]\n\t"                                                                                                 \
    "mov x10, %[w]\n\t"                                                                                                \
    KV_CONVEXPL_ACC##W(ldp)                                                                                            \
    KV_CONVEXPL_ROW0_##W                                                                                               \
    "cbz %w[n], 2f\n"                                                                                                  \
    "1:\n\t"                                                                                                           \
    KV_CONVEXPL_PREFETCH##W                                                                                            \
    KV_CONVEXPL_GROUP(KV_CONVEXPL_ROW##W, KV_CONVEXPL_NEXT_WEIGHTS, KV_CONVEXPL_NEXT_QUAD)                             \
    "add x9, x9, #(" KV_CONVEXPL_ROWS_S " * " #W " / 4 * " KV_CONVEXPL_QB_S ")\n\t"                                    \
    "add x10, x10, #(" KV_CONVEXPL_ROWS_S " * 32)\n\t"                                                                 \
    "subs %w[n], %w[n], #1\n\t"                                                                                        \
    "b.ne 1b\n"                                                                                                        \
    "2:\n\t"                                                                                                           \
    KV_CONVEXPL_GROUP(KV_CONVEXPL_ROW##W, KV_CONVEXPL_NO_WEIGHTS, KV_CONVEXPL_NO_QUAD)                                 \
    KV_CONVEXPL_ACC##W(stp)

#define KV_CONVEXPL_CLOBBERS4                                                                                          \
    "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15", "x9", "x10", "cc", \
        "memory"
#define KV_CONVEXPL_CLOBBERS12                                                                                         \
    KV_CONVEXPL_CLOBBERS4, "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28",  \
        "v29", "v30", "v31"

// The two loops as static members of the including source's Lanes:
// PairLoop(acc, nBlockTaps, panel, weights) for the 12 x 2 and the 4 x 2
// tile, nBlockTaps at least 1. Volatile: its results reach the tile through
// memory, which g++ would not wait for before dropping the statement.
#define KV_CONVEXPL_DEFINE_PAIR_LOOP(W, Vector, Element)                                                               \
    static __attribute__((always_inline)) void PairLoop(Vector(&acc)[W][2], int nBlockTaps, const Element* x,          \
                                                        const Element* w) {                                            \
        int n = nBlockTaps - 1;                                                                                        \
        __asm__ volatile(KV_CONVEXPL_LOOP(W)                                                                           \
                         : [n] "+r"(n)                                                                                 \
                         : [x] "r"(x), [w] "r"(w), [acc] "r"(&acc[0][0])                                               \
                         : KV_CONVEXPL_CLOBBERS##W);                                                                   \
    }
#define KV_CONVEXPL_DEFINE_PAIR_LOOPS(Vector, Element)                                                                 \
    KV_CONVEXPL_DEFINE_PAIR_LOOP(12, Vector, Element)                                                                  \
    KV_CONVEXPL_DEFINE_PAIR_LOOP(4, Vector, Element)

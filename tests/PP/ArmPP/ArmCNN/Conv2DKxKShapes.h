/*
 * Lists the convolution cases shared by the channel-blocked KxK GEMM tests as one constant array.
 * Each row pairs a description with a Conv2DNCScBShape and an input block width. MakeConv2DShape
 * fills the shape from sixteen positional ints. A test walks the array and runs the rows its
 * algorithm accepts. The rows with a nonzero block width come last, after the comment that marks
 * them. Nothing here runs a convolution; the table is only data.
 */
#pragma once

// The shape table of the channel-blocked KxK GEMM convolutions: sizes around
// the register tiles, the border kernels and the odd block counts, kernels
// from 1x1 to 11x11 with strides, dilations and pads (oversized and
// asymmetric ones too), groups, images and chunked reductions, strided 1x1
// kernels (gathered or not), and narrow input blocks; small enough for the
// emulated leg. An algorithm runs the rows it takes (the explicit GEMM: full
// blocks, kernels up to 9x9).

#include "Conv2DNCScBTester.h"

namespace kova {
namespace test {

// One row of the table. The description states the feature the row targets, and the shape and
// block width set how the row runs.
struct Conv2DKxKCase {
    // Points to a string literal in the initialiser. The literal has static storage, so the
    // pointer stays valid for as long as the array does.
    const char* name;
    // Batch, channel counts, groups, input size, kernel, stride, dilation and the four pads, all
    // filled by MakeConv2DShape.
    Conv2DNCScBShape shape;
    int ib; // 0: full blocks of the precision's width
};

// All sixteen parameters are ints, so an argument in the wrong slot still compiles and quietly
// tests another case. The order is N, inC, outC, groups, H, W, kh, kw, sh, sw, dh, dw, padT, padB,
// padL, padR. For example, the first row's (1, 16, 24, 1, 9, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1) is
// one image, 16 to 24 channels, no grouping, a 9x13 input, a 3x3 kernel with stride and dilation
// 1, and a pad of 1 on every side.
inline Conv2DNCScBShape MakeConv2DShape(int N, int inC, int outC, int groups, int H, int W, int kh, int kw, int sh,
                                        int sw, int dh, int dw, int padT, int padB, int padL, int padR) {
    Conv2DNCScBShape s;
    // Each line uses the comma operator, so its assignments are one statement run left to right.
    // They are independent, so their order does not matter.
    s.N = N, s.inC = inC, s.outC = outC, s.groups = groups, s.H = H, s.W = W;
    s.kh = kh, s.kw = kw, s.sh = sh, s.sw = sw, s.dh = dh, s.dw = dw;
    // The pads go top, bottom, left, right. The row "asymmetric pads 0,2,3,1" passes (0, 2, 3, 1)
    // and so gets padT 0, padB 2, padL 3 and padR 1.
    s.padT = padT, s.padB = padB, s.padL = padL, s.padR = padR;
    return s;
}

// The array is an inline variable, so every file that includes this header shares one definition.
// The numbers in the descriptions agree with blocks of 4 channels. 132 / 4 = 33 blocks, split as
// 17 + 16. 9 x 128 / 4 = 288 taps, and 25 x 64 / 4 = 400. In the narrow rows, L equals kw x ib,
// for example 3 x 3 = 9 and 1 x 3 = 3.
inline const Conv2DKxKCase kConv2DKxKShapes[] = {
    {"3x3 s1 p1, 16->24, 9x13 (padL 1: column 0 single, tiles from 1)", MakeConv2DShape(1, 16, 24, 1, 9, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"3x3 unpadded 10x10: one inline 8-tile per row", MakeConv2DShape(1, 8, 8, 1, 10, 10, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0), 0},
    {"2x2 unpadded 8->12, 6x10: 8 taps (two after the triples of the inline 8x2 tile)", MakeConv2DShape(1, 8, 12, 1, 6, 10, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0), 0},
    {"3x3 unpadded 4->12, 6x14: 9 taps (one after the pairs of the inline 8x1 and 4x2 tiles)", MakeConv2DShape(1, 4, 12, 1, 6, 14, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 kernel through the KxK path", MakeConv2DShape(1, 8, 12, 1, 5, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 s2 gathered, 10->14, two images, 13x11 (8-pixel tiles across rows, two single pixels)", MakeConv2DShape(2, 10, 14, 1, 13, 11, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 s3 gathered, 6->9, two images, 17x13 (8- and 4-pixel tiles, two single pixels)", MakeConv2DShape(2, 6, 9, 1, 17, 13, 1, 1, 3, 3, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 sh 2, sw 1 gathered, 7->5, 9x7", MakeConv2DShape(1, 7, 5, 1, 9, 7, 1, 1, 2, 1, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 s2 gathered over 132 channels: chunks of 17 + 16", MakeConv2DShape(1, 132, 12, 1, 7, 9, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 s2 gathered, two groups of 8->6, dilation 2 (unread)", MakeConv2DShape(1, 16, 12, 2, 9, 11, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0), 0},
    {"1x1 s2, 8-pixel output rows: the tap walk", MakeConv2DShape(1, 10, 14, 1, 7, 15, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 s2 padded: the tap walk", MakeConv2DShape(2, 10, 14, 1, 9, 11, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1), 0},
    {"2x2 s2, 6->10, 8x11", MakeConv2DShape(1, 6, 10, 1, 8, 11, 2, 2, 2, 2, 1, 1, 0, 0, 0, 1), 0},
    {"5x5 s2 p2, 12->20, 11x10", MakeConv2DShape(1, 12, 20, 1, 11, 10, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2), 0},
    {"7x7 s2 p3, 4->8, 13x15", MakeConv2DShape(1, 4, 8, 1, 13, 15, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3), 0},
    {"11x11 s3 p1, 4->6, 17x19", MakeConv2DShape(1, 4, 6, 1, 17, 19, 11, 11, 3, 3, 1, 1, 1, 1, 1, 1), 0},
    {"3x3 d2 p2, 8->12, 10x12", MakeConv2DShape(1, 8, 12, 1, 10, 12, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2), 0},
    {"3x3 d3 s3, 8->4, 14x16", MakeConv2DShape(1, 8, 4, 1, 14, 16, 3, 3, 3, 3, 3, 3, 1, 2, 3, 1), 0},
    {"dilation 1x3, stride 2x1", MakeConv2DShape(1, 4, 8, 1, 7, 20, 3, 3, 2, 1, 1, 3, 1, 1, 3, 3), 0},
    {"asymmetric pads 0,2,3,1", MakeConv2DShape(1, 8, 12, 1, 9, 14, 3, 4, 1, 1, 1, 1, 0, 2, 3, 1), 0},
    {"oversized pads 5 (rows and columns of bias only)", MakeConv2DShape(1, 4, 8, 1, 4, 6, 3, 3, 1, 1, 1, 1, 5, 5, 5, 5), 0},
    {"kernel 7 wider than a 4-wide input", MakeConv2DShape(1, 4, 12, 1, 6, 4, 3, 7, 1, 1, 1, 1, 1, 1, 3, 3), 0},
    {"fewer than 4 inner columns", MakeConv2DShape(1, 4, 8, 1, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"two groups of 4->6", MakeConv2DShape(1, 8, 12, 2, 7, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"four groups of 5->70 (ocpg 70)", MakeConv2DShape(1, 20, 280, 4, 5, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"ocpg 1", MakeConv2DShape(1, 4, 1, 1, 6, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"three images, 12->20", MakeConv2DShape(3, 12, 20, 1, 6, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"no images", MakeConv2DShape(0, 8, 8, 1, 6, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"3x3 over 132 channels: chunks of 17 + 16", MakeConv2DShape(1, 132, 12, 1, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"3x3 over 128 channels: one chunk, 288 taps on the stack", MakeConv2DShape(1, 128, 8, 1, 4, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"5x5 over 64 channels: 400 taps, table on the heap", MakeConv2DShape(1, 64, 8, 1, 5, 12, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2), 0},
    // Narrow input blocks: ib = icpg below 4.
    {"narrow ib 3, 3x3 s2 p1 (L = 9)", MakeConv2DShape(1, 3, 16, 1, 15, 21, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1), 3},
    {"narrow ib 3, 7x7 s2 p3, 3->20", MakeConv2DShape(1, 3, 20, 1, 17, 22, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3), 3},
    {"narrow ib 1, 1x9 (L = 9)", MakeConv2DShape(1, 1, 8, 1, 6, 25, 1, 9, 1, 1, 1, 1, 0, 0, 4, 4), 1},
    {"narrow ib 2, 3x3 p1, 2->12", MakeConv2DShape(1, 2, 12, 1, 7, 19, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 2},
    {"narrow ib 3, kw 1 (L = 3: no vector step)", MakeConv2DShape(1, 3, 8, 1, 6, 13, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0), 3},
    {"narrow ib 3, dw 2 (the other family)", MakeConv2DShape(1, 3, 12, 1, 9, 21, 3, 3, 1, 1, 1, 2, 1, 1, 2, 2), 3},
    {"narrow ib 3, dh 2 and sh 3 with dw 1", MakeConv2DShape(1, 3, 8, 1, 13, 18, 3, 3, 3, 2, 2, 1, 2, 2, 1, 1), 3},
    {"narrow ib 1, two groups, three images", MakeConv2DShape(3, 2, 10, 2, 6, 14, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 1},
    {"narrow ib 2, kernel wider than the input", MakeConv2DShape(1, 2, 4, 1, 5, 3, 3, 5, 1, 1, 1, 1, 1, 1, 2, 2), 2},
    {"narrow ib 3, oversized pads", MakeConv2DShape(1, 3, 8, 1, 4, 5, 3, 3, 1, 1, 1, 1, 4, 4, 4, 4), 3},
};

} // namespace test
} // namespace kova

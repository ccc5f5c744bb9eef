// The F(4x4, 3x3) transforms of the channel-last fp32 Winograd convolution.
//
// Below fma(a, b, c) is a + b c with one rounding (vfmaq_f32); every other
// operation rounds on its own. Products by 2 and 4 are exact, so
// d3 - 4 d1 rounds once whichever way it is formed.
//
// Input, one direction (d0 ... d5 -> r0 ... r5), Bt applied:
//   r0 = fma(d4 + 4 d0, -5, d2); h = d3 - 4 d1, e = d4 - 4 d2: r1 = e + h, r2 = e - h;
//   w = (d3 + d3) - (d1 + d1), u = d4 - d2: r3 = w + u, r4 = u - w; r5 = fma(d5 + 4 d1, -5, d3)
// first down each column, then along each row of the result.
//
// Output, one direction (t0 ... t5 -> y0 ... y3), At applied, with
// p = t1 + t2, q = t1 - t2, u = t3 + t4, v = t3 - t4:
//   y0 = (t0 + p) + u, y1 = fma(q, 2, v), y2 = fma(p, 4, u), y3 = fma(q, 8, v) + t5
// down the columns, in two strips (y0 and y2 from t0 ... t4, then y1 and y3
// from t1 ... t5, each strip's rows passed along at once); along the rows
// the same, each result then + bias. Rows outside the output are not
// computed.
//
// Weights: U = MatrixMultiply<6, 6, 3>(MatrixMultiply<6, 3, 3>(G, g), Gt)
// with Gt a table of its own (its 1/24 one unit in the last place above G's,
// its 1/12 one below), for every output channel.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_4x4_3x3.h"

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernels.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace winograd_nsc {

namespace {

// G, 6 x 3, each fraction the nearest float.
constexpr float kG[6][3] = {
    {0.25f, 0.0f, 0.0f},
    {-1.0f / 6, -1.0f / 6, -1.0f / 6},
    {-1.0f / 6, 1.0f / 6, -1.0f / 6},
    {1.0f / 24, 1.0f / 12, 1.0f / 6},
    {1.0f / 24, -1.0f / 12, 1.0f / 6},
    {0.0f, 0.0f, 1.0f},
};

// Gt, 3 x 6: not G transposed bit for bit (0.04166667 and 0.08333333).
constexpr float kGt[3][6] = {
    {0.25f, -1.0f / 6, -1.0f / 6, 0.04166667f, 0.04166667f, 0.0f},
    {0.0f, -1.0f / 6, 1.0f / 6, 0.08333333f, -0.08333333f, 0.0f},
    {0.0f, -1.0f / 6, -1.0f / 6, 1.0f / 6, 1.0f / 6, 1.0f},
};

inline float32x4_t K(float v) { return vdupq_n_f32(v); }

} // namespace

template<>
struct TileArithmetic<4> {
    // r0 ... r2 read d0 ... d4; r3 ... r5 read d1 ... d5.
    static void InputHead(const float32x4_t (&d)[6], float32x4_t (&r)[6]) {
        r[0] = vfmaq_f32(vfmaq_f32(d[4], K(4.0f), d[0]), K(-5.0f), d[2]);
        const float32x4_t h = vfmaq_f32(d[3], K(-4.0f), d[1]);
        const float32x4_t e = vfmaq_f32(d[4], K(-4.0f), d[2]);
        r[1] = vaddq_f32(e, h);
        r[2] = vsubq_f32(e, h);
    }
    static void InputTail(const float32x4_t (&d)[6], float32x4_t (&r)[6]) {
        const float32x4_t w = vsubq_f32(vaddq_f32(d[3], d[3]), vaddq_f32(d[1], d[1]));
        const float32x4_t u = vsubq_f32(d[4], d[2]);
        r[3] = vaddq_f32(w, u);
        r[4] = vsubq_f32(u, w);
        r[5] = vfmaq_f32(vfmaq_f32(d[5], K(4.0f), d[1]), K(-5.0f), d[3]);
    }
    static void Input(const float32x4_t (&d)[6], float32x4_t (&r)[6]) {
        InputHead(d, r);
        InputTail(d, r);
    }

    // The column pass in two strips of three points, so that a tile holds
    // 18 column results at most.
    struct InputHeadStrip {
        static constexpr int kPoints[] = {0, 1, 2};
        static constexpr int kFirstRead = 0, kLastRead = 4;
        static void Column(const float32x4_t (&d)[6], float32x4_t (&r)[6]) { InputHead(d, r); }
    };
    struct InputTailStrip {
        static constexpr int kPoints[] = {3, 4, 5};
        static constexpr int kFirstRead = 1, kLastRead = 5;
        static void Column(const float32x4_t (&d)[6], float32x4_t (&r)[6]) { InputTail(d, r); }
    };
    using InputStrips = winograd::StripList<InputHeadStrip, InputTailStrip>;

    // y0 and y2 read t0 ... t4; y1 and y3 read t1 ... t5.
    static void OutputEven(const float32x4_t (&t)[6], float32x4_t* y) {
        const float32x4_t p = vaddq_f32(t[1], t[2]), u = vaddq_f32(t[3], t[4]);
        y[0] = vaddq_f32(vaddq_f32(t[0], p), u);
        y[2] = vfmaq_f32(p, K(4.0f), u);
    }
    static void OutputOdd(const float32x4_t (&t)[6], float32x4_t* y) {
        const float32x4_t q = vsubq_f32(t[1], t[2]), v = vsubq_f32(t[3], t[4]);
        y[1] = vfmaq_f32(q, K(2.0f), v);
        y[3] = vaddq_f32(vfmaq_f32(q, K(8.0f), v), t[5]);
    }
    // Both output directions are this one pass; the rows add the bias after it.
    static void OutputColumn(const float32x4_t (&t)[6], float32x4_t* y) {
        OutputEven(t, y);
        OutputOdd(t, y);
    }

    // The output's column pass in two strips of two rows, so that a tile
    // holds 12 column results at most.
    struct OutputEvenStrip {
        static constexpr int kPoints[] = {0, 2};
        static constexpr int kFirstRead = 0, kLastRead = 4;
        static void Column(const float32x4_t (&t)[6], float32x4_t (&y)[4]) { OutputEven(t, y); }
    };
    struct OutputOddStrip {
        static constexpr int kPoints[] = {1, 3};
        static constexpr int kFirstRead = 1, kLastRead = 5;
        static void Column(const float32x4_t (&t)[6], float32x4_t (&y)[4]) { OutputOdd(t, y); }
    };
    using OutputStrips = winograd::StripList<OutputEvenStrip, OutputOddStrip>;

    static void OutputRow(const float32x4_t (&t)[6], float32x4_t bias, float32x4_t* y) {
        OutputColumn(t, y);
        for (int l = 0; l < 4; ++l) y[l] = vaddq_f32(y[l], bias);
    }

    // Four output channels at once, in MatrixMultiply's order.
    static void WeightsFour(const float32x4_t (&g)[3][3], float32x4_t (&u)[6][6]) {
        float32x4_t L[6][3];
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 3; ++c)
                L[r][c] = vfmaq_f32(vfmaq_f32(vmulq_f32(K(kG[r][0]), g[0][c]), K(kG[r][1]), g[1][c]), K(kG[r][2]),
                                    g[2][c]);
        for (int r = 0; r < 6; ++r)
            for (int s = 0; s < 6; ++s)
                u[r][s] = vfmaq_f32(vfmaq_f32(vmulq_f32(L[r][0], K(kGt[0][s])), L[r][1], K(kGt[1][s])), L[r][2],
                                    K(kGt[2][s]));
    }

    static void WeightsOne(const float (&g)[3][3], float (&u)[6][6]) {
        float L[6][3];
        MatrixMultiply<6, 3, 3>::Invoke(kG, g, L);
        MatrixMultiply<6, 6, 3>::Invoke(L, kGt, u);
    }
};

} // namespace winograd_nsc

template class ImplArmCNNConv2DKernel_WinogradTransform_3x3<4>;

} // namespace fp32
} // namespace uarm
} // namespace kova

// The F(6x6, 3x3) transforms of the channel-last fp32 Winograd convolution.
//
// Below fma(a, b, c) is a + b c with one rounding (vfmaq_f32); every other
// operation rounds on its own.
//
// Input, one direction (x0 ... x7 -> y0 ... y7), Bt applied:
//   y0 = fma(fma(x0, -5.25, x2) - x6, 5.25, x4)
//   p = x1 + fma(x5, -4.25, x3), q = x2 + fma(x6, -4.25, x4): y1 = q + p, y2 = q - p
//   r = fma(fma(0.5 x1, -2.5, x3), 2, x5), s = fma(fma(x6, -1.25, x4), 0.25, x2): y3 = s + r, y4 = s - r
//   u = fma(fma(x1 + x1, -2.5, x3), 0.5, x5), v = fma(fma(x6, -5, x4), 4, x2): y5 = v + u, y6 = v - u
//   y7 = fma(x7, -5.25, x5) - fma(x1, -5.25, x3)
// first down each column, then along each row of the result.
//
// Output, one direction (m0 ... m7 -> z0 ... z5), At applied:
//   a = m1 + m2, b = m1 - m2, c = m3 + m4, d = fma(m3 + m3, -2, m4), e = m5 + m6, f = fma(0.5 m5, -0.5, m6)
//   z0 = (m0 + a) + (c + e), z1 = d + (b + f), z2 = fma(fma(a, 4, c), 0.25, e),
//   z3 = fma(fma(b, 4, d), 0.25, f), z4 = fma(fma(a, 16, c), 0.0625, e), z5 = fma(m7 + fma(b, 16, d), 0.0625, f)
// down the columns; along the rows with the bias B: z0 = ((m0 + B) + a) + (c + e), z1 = d + ((b + B) + f),
// z2 ... z5 as above, then + B. Rows outside the output are not computed.
//
// Weights: L = G g and U = L Gt, each entry sum_k in k order, the first term
// a product, the next two fused; entries of G that are 0 or 1 skip or copy.
// The output channels after the last group of four round the third term of
// L on its own and then take MatrixMultiply<8, 8, 3> with the Gt table.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_6x6_3x3.h"

#include <cmath>

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernels.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace winograd_nsc {

namespace {

// G, 8 x 3: the single-precision values of these decimal literals (those of
// 1/90, 1/45 and 2/45 one unit in the last place below the nearest).
constexpr float kG[8][3] = {
    {1.0f, 0.0f, 0.0f},
    {-0.22222222f, -0.22222222f, -0.22222222f},
    {-0.22222222f, 0.22222222f, -0.22222222f},
    {0.01111111f, 0.02222222f, 0.04444444f},
    {0.01111111f, -0.02222222f, 0.04444444f},
    {0.7111111f, 0.35555556f, 0.17777778f},
    {0.7111111f, -0.35555556f, 0.17777778f},
    {0.0f, 0.0f, 1.0f},
};

// Gt, 3 x 8, for the one-channel path.
constexpr float kGt[3][8] = {
    {1.0f, -0.22222222f, -0.22222222f, 0.01111111f, 0.01111111f, 0.7111111f, 0.7111111f, 0.0f},
    {0.0f, -0.22222222f, 0.22222222f, 0.02222222f, -0.02222222f, 0.35555556f, -0.35555556f, 0.0f},
    {0.0f, -0.22222222f, -0.22222222f, 0.04444444f, 0.04444444f, 0.17777778f, 0.17777778f, 1.0f},
};

inline float32x4_t K(float v) { return vdupq_n_f32(v); }

// The sums and differences both output passes share.
struct OutputTerms {
    float32x4_t a, b, c, d, e, f;
    explicit OutputTerms(const float32x4_t (&m)[8]) {
        a = vaddq_f32(m[1], m[2]);
        b = vsubq_f32(m[1], m[2]);
        c = vaddq_f32(m[3], m[4]);
        d = vfmaq_f32(vaddq_f32(m[3], m[3]), K(-2.0f), m[4]);
        e = vaddq_f32(m[5], m[6]);
        f = vfmaq_f32(vmulq_f32(K(0.5f), m[5]), K(-0.5f), m[6]);
    }
};

} // namespace

template<>
struct TileArithmetic<6> {
    static void Input(const float32x4_t (&x)[8], float32x4_t (&y)[8]) {
        y[0] = vfmaq_f32(vsubq_f32(vfmaq_f32(x[0], K(-5.25f), x[2]), x[6]), K(5.25f), x[4]);
        const float32x4_t p = vaddq_f32(x[1], vfmaq_f32(x[5], K(-4.25f), x[3]));
        const float32x4_t q = vaddq_f32(x[2], vfmaq_f32(x[6], K(-4.25f), x[4]));
        y[1] = vaddq_f32(q, p);
        y[2] = vsubq_f32(q, p);
        const float32x4_t r = vfmaq_f32(vfmaq_f32(vmulq_f32(K(0.5f), x[1]), K(-2.5f), x[3]), K(2.0f), x[5]);
        const float32x4_t s = vfmaq_f32(vfmaq_f32(x[6], K(-1.25f), x[4]), K(0.25f), x[2]);
        y[3] = vaddq_f32(s, r);
        y[4] = vsubq_f32(s, r);
        const float32x4_t u = vfmaq_f32(vfmaq_f32(vaddq_f32(x[1], x[1]), K(-2.5f), x[3]), K(0.5f), x[5]);
        const float32x4_t v = vfmaq_f32(vfmaq_f32(x[6], K(-5.0f), x[4]), K(4.0f), x[2]);
        y[5] = vaddq_f32(v, u);
        y[6] = vsubq_f32(v, u);
        y[7] = vsubq_f32(vfmaq_f32(x[7], K(-5.25f), x[5]), vfmaq_f32(x[1], K(-5.25f), x[3]));
    }

    // One strip of all eight points.
    struct InputStrip {
        static constexpr int kPoints[] = {0, 1, 2, 3, 4, 5, 6, 7};
        static constexpr int kFirstRead = 0, kLastRead = 7;
        static void Column(const float32x4_t (&x)[8], float32x4_t (&y)[8]) { Input(x, y); }
    };
    using InputStrips = winograd::StripList<InputStrip>;

    static void OutputColumn(const float32x4_t (&m)[8], float32x4_t* z) {
        const OutputTerms t(m);
        z[0] = vaddq_f32(vaddq_f32(m[0], t.a), vaddq_f32(t.c, t.e));
        z[1] = vaddq_f32(t.d, vaddq_f32(t.b, t.f));
        z[2] = vfmaq_f32(vfmaq_f32(t.a, K(4.0f), t.c), K(0.25f), t.e);
        z[3] = vfmaq_f32(vfmaq_f32(t.b, K(4.0f), t.d), K(0.25f), t.f);
        z[4] = vfmaq_f32(vfmaq_f32(t.a, K(16.0f), t.c), K(0.0625f), t.e);
        z[5] = vfmaq_f32(vaddq_f32(m[7], vfmaq_f32(t.b, K(16.0f), t.d)), K(0.0625f), t.f);
    }

    // One strip of all six rows.
    struct OutputStrip {
        static constexpr int kPoints[] = {0, 1, 2, 3, 4, 5};
        static constexpr int kFirstRead = 0, kLastRead = 7;
        static void Column(const float32x4_t (&m)[8], float32x4_t (&z)[6]) { OutputColumn(m, z); }
    };
    using OutputStrips = winograd::StripList<OutputStrip>;

    static void OutputRow(const float32x4_t (&m)[8], float32x4_t bias, float32x4_t* z) {
        const OutputTerms t(m);
        z[0] = vaddq_f32(vaddq_f32(vaddq_f32(m[0], bias), t.a), vaddq_f32(t.c, t.e));
        z[1] = vaddq_f32(t.d, vaddq_f32(vaddq_f32(t.b, bias), t.f));
        z[2] = vaddq_f32(vfmaq_f32(vfmaq_f32(t.a, K(4.0f), t.c), K(0.25f), t.e), bias);
        z[3] = vaddq_f32(vfmaq_f32(vfmaq_f32(t.b, K(4.0f), t.d), K(0.25f), t.f), bias);
        z[4] = vaddq_f32(vfmaq_f32(vfmaq_f32(t.a, K(16.0f), t.c), K(0.0625f), t.e), bias);
        z[5] = vaddq_f32(vfmaq_f32(vaddq_f32(m[7], vfmaq_f32(t.b, K(16.0f), t.d)), K(0.0625f), t.f), bias);
    }

    static void WeightsFour(const float32x4_t (&g)[3][3], float32x4_t (&u)[8][8]) {
        float32x4_t L[8][3];
        for (int c = 0; c < 3; ++c) {
            L[0][c] = g[0][c];
            L[7][c] = g[2][c];
            for (int r = 1; r < 7; ++r)
                L[r][c] = vfmaq_f32(vfmaq_f32(vmulq_f32(K(kG[r][0]), g[0][c]), K(kG[r][1]), g[1][c]), K(kG[r][2]),
                                    g[2][c]);
        }
        for (int r = 0; r < 8; ++r) {
            u[r][0] = L[r][0];
            for (int s = 1; s < 7; ++s)
                u[r][s] =
                    vfmaq_f32(vfmaq_f32(vmulq_f32(L[r][0], K(kG[s][0])), L[r][1], K(kG[s][1])), L[r][2], K(kG[s][2]));
            u[r][7] = L[r][2];
        }
    }

    static void WeightsOne(const float (&g)[3][3], float (&u)[8][8]) {
        float L[8][3];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 3; ++c) {
                const float third = kG[r][2] * g[2][c];
                L[r][c] = std::fma(kG[r][1], g[1][c], kG[r][0] * g[0][c]) + third;
            }
        MatrixMultiply<8, 8, 3>::Invoke(L, kGt, u);
    }
};

} // namespace winograd_nsc

template class ImplArmCNNConv2DKernel_WinogradTransform_3x3<6>;

} // namespace fp32
} // namespace uarm
} // namespace kova

// The channel-last fp32 Winograd convolution: its three transforms bit for
// bit against a scalar std::fma model of their one-dimensional sequences and
// constants (partial tiles and channel groups included, nothing written
// outside what a call owns), the transform choice and the padded GEMM shapes,
// and whole convolutions against RefCnnConv2D<2, float> on the same data,
// within a bound relative to the sum of |w * x| of each output (the Winograd
// transforms trade accuracy for multiplications: F(4x4, 3x3) to ~1e-4 of that
// sum, F(6x6, 3x3) to ~1e-3, where a direct sum stays near 1e-6).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "Conv2DNSCTester.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_4x4_3x3.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_6x6_3x3.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinograd.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"
#include "WinogradModel.h"

namespace kova {
namespace arm_cnn_conv2d_winograd_nsc_test {

using test::ConvNSCGeometry;
using test::Fma;
using test::SameBits;
using test::WinogradOutput4;
using uarm::fp32::IImplArmCNNConv2DKernel_WinogradTransform;
using uarm::fp32::ImplArmCNNConv2D_Winograd_NSC;
using uarm::fp32::ImplArmCNNConv2DKernel_WinogradTransform_4x4_3x3;
using uarm::fp32::ImplArmCNNConv2DKernel_WinogradTransform_6x6_3x3;

// Checks each Winograd transform kernel bit for bit against scalar models built from nested Fma
// steps, and checks whole convolutions against ReferenceConvNSC plus ModelActivate. Every
// destination is a GuardedBuffer filled with kSentinel, so any float a call never wrote still
// holds -777. That lets the tests check padding columns, the 16-float skew and the guards exactly.
// The tile models apply the 1-D sequence down each column first and then along each row of the
// intermediate, since rounding makes the other order differ. RunConvolution plans with caller
// buffers, poisons and frees them, then executes, so only the implementation's own copies can be
// used. Fixed std::mt19937 seeds keep each case's data the same on every run.
constexpr float kSentinel = -777.0f;

// count values uniform in [-1, 1).
std::vector<float> Uniform(size_t count, std::mt19937& rng) {
    // Values are drawn from the caller's generator, so a test's fixed seed decides every buffer it
    // fills in call order.
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

// ---- The scalar model -----------------------------------------------------

// F(6x6, 3x3): input 1-D (x0 ... x7).
void ModelInput6(const float* x, float* y) {
    // The grouping of every Fma, add and subtract sets the rounding of each result; the tests
    // compare bits, so regrouping a term here makes the model disagree even where the algebra is
    // equal.
    y[0] = Fma(Fma(x[0], -5.25f, x[2]) - x[6], 5.25f, x[4]);
    // p and q are shared by y[1] and y[2], which differ only in the sign of p; r/s and u/v pair
    // y[3]/y[4] and y[5]/y[6] the same way.
    const float p = x[1] + Fma(x[5], -4.25f, x[3]), q = x[2] + Fma(x[6], -4.25f, x[4]);
    y[1] = q + p;
    y[2] = q - p;
    const float r = Fma(Fma(0.5f * x[1], -2.5f, x[3]), 2.0f, x[5]);
    const float s = Fma(Fma(x[6], -1.25f, x[4]), 0.25f, x[2]);
    y[3] = s + r;
    y[4] = s - r;
    const float u = Fma(Fma(x[1] + x[1], -2.5f, x[3]), 0.5f, x[5]);
    const float v = Fma(Fma(x[6], -5.0f, x[4]), 4.0f, x[2]);
    y[5] = v + u;
    y[6] = v - u;
    y[7] = Fma(x[7], -5.25f, x[5]) - Fma(x[1], -5.25f, x[3]);
}

// F(6x6, 3x3): output 1-D (m0 ... m7), without and with the bias.
void ModelOutput6(const float* m, bool withBias, float bias, float* z) {
    // a/b, c/d and e/f are the sum and difference pairs of m1/m2, m3/m4 and m5/m6. All six outputs
    // are built from them, so each pair is rounded once and reused.
    const float a = m[1] + m[2], b = m[1] - m[2], c = m[3] + m[4], d = Fma(m[3] + m[3], -2.0f, m[4]);
    const float e = m[5] + m[6], f = Fma(0.5f * m[5], -0.5f, m[6]);
    const float z2 = Fma(Fma(a, 4.0f, c), 0.25f, e), z3 = Fma(Fma(b, 4.0f, d), 0.25f, f);
    const float z4 = Fma(Fma(a, 16.0f, c), 0.0625f, e), z5 = Fma(m[7] + Fma(b, 16.0f, d), 0.0625f, f);
    // The column pass of OutputMatchesModel calls this without the bias and the row pass with it,
    // so the bias enters each output exactly once.
    if (!withBias) {
        z[0] = (m[0] + a) + (c + e), z[1] = d + (b + f), z[2] = z2, z[3] = z3, z[4] = z4, z[5] = z5;
        return;
    }
    // The bias is added at a fixed point in each sum (to m0 before a, to b before f, after the
    // last step for z2..z5); moving it changes the rounded result.
    z[0] = ((m[0] + bias) + a) + (c + e);
    z[1] = d + ((b + bias) + f);
    z[2] = z2 + bias, z[3] = z3 + bias, z[4] = z4 + bias, z[5] = z5 + bias;
}

// F(4x4, 3x3): input 1-D (d0 ... d5).
void ModelInput4(const float* d, float* r) {
    // The same pair structure as ModelInput6 on six points: h/e feed r[1] and r[2], w/u feed r[3]
    // and r[4].
    r[0] = Fma(d[4] + 4.0f * d[0], -5.0f, d[2]);
    const float h = d[3] - 4.0f * d[1], e = d[4] - 4.0f * d[2];
    r[1] = e + h;
    r[2] = e - h;
    const float w = 2.0f * d[3] - 2.0f * d[1], u = d[4] - d[2];
    r[3] = w + u;
    r[4] = u - w;
    r[5] = Fma(d[5] + 4.0f * d[1], -5.0f, d[3]);
}

// G of F(6x6, 3x3) as decimal literals, and of F(4x4, 3x3) with its own Gt.
const float kG6[8][3] = {{1.0f, 0.0f, 0.0f},
                         {-0.22222222f, -0.22222222f, -0.22222222f},
                         {-0.22222222f, 0.22222222f, -0.22222222f},
                         {0.01111111f, 0.02222222f, 0.04444444f},
                         {0.01111111f, -0.02222222f, 0.04444444f},
                         {0.7111111f, 0.35555556f, 0.17777778f},
                         {0.7111111f, -0.35555556f, 0.17777778f},
                         {0.0f, 0.0f, 1.0f}};
// kG4 and kGt4 are not the same numbers transposed. kGt4 writes 0.04166667f and 0.08333333f with
// fewer digits than kG4's 0.041666668f and 0.083333336f, and CentreTapUsesOwnTransposedTable
// checks that such a literal is not 1.0f / 12.
const float kG4[6][3] = {{0.25f, 0.0f, 0.0f},
                         {-0.16666667f, -0.16666667f, -0.16666667f},
                         {-0.16666667f, 0.16666667f, -0.16666667f},
                         {0.041666668f, 0.083333336f, 0.16666667f},
                         {0.041666668f, -0.083333336f, 0.16666667f},
                         {0.0f, 0.0f, 1.0f}};
const float kGt4[3][6] = {{0.25f, -0.16666667f, -0.16666667f, 0.04166667f, 0.04166667f, 0.0f},
                          {0.0f, -0.16666667f, 0.16666667f, 0.08333333f, -0.08333333f, 0.0f},
                          {0.0f, -0.16666667f, -0.16666667f, 0.16666667f, 0.16666667f, 1.0f}};

// U[r][s] of one 3x3 kernel g. F(6x6, 3x3): whole groups of four output
// channels fuse all three terms of G g and copy G's 0/1 rows and columns;
// the remaining channels round the third term of G g on its own.
// F(4x4, 3x3): both products in the fused order for every channel.
std::vector<float> ModelWeight(bool f6, const float (&g)[3][3], bool vectorPath) {
    // a is the transformed tile edge (8 or 6). L = G g is a x 3 and U = L Gt is a x a, each formed
    // by its own rounding sequence.
    const int a = f6 ? 8 : 6;
    std::vector<float> L(size_t(a) * 3), U(size_t(a) * a);
    auto G = [&](int r, int k) { return f6 ? kG6[r][k] : kG4[r][k]; };
    // F(6x6, 3x3) reads kG6 transposed for Gt; F(4x4, 3x3) reads its own kGt4 table, so the two
    // products use different constants.
    auto Gt = [&](int k, int s) { return f6 ? kG6[s][k] : kGt4[k][s]; };
    for (int r = 0; r < a; ++r)
        for (int c = 0; c < 3; ++c) {
            // On the vector path of F(6x6, 3x3), rows 0 and 7 of kG6 are {1, 0, 0} and {0, 0, 1},
            // so the first or last kernel row is copied with no arithmetic.
            if (f6 && vectorPath && (r == 0 || r == 7)) {
                L[r * 3 + c] = g[r == 0 ? 0 : 2][c];
            } else if (f6 && !vectorPath) {
                // Scalar F(6x6, 3x3) channels round G(r,2)*g[2][c] by itself and add it after the
                // fused first two terms. Folding it into the Fma chain changes the last bit for
                // these channels.
                const float third = G(r, 2) * g[2][c];
                L[r * 3 + c] = Fma(G(r, 0) * g[0][c], G(r, 1), g[1][c]) + third;
            } else {
                L[r * 3 + c] = Fma(Fma(G(r, 0) * g[0][c], G(r, 1), g[1][c]), G(r, 2), g[2][c]);
            }
        }
    // The second product uses the fused order for every channel and both transforms; only the
    // F(6x6, 3x3) vector path copies columns 0 and 7 of L directly.
    for (int r = 0; r < a; ++r)
        for (int s = 0; s < a; ++s) {
            const float* l = &L[r * 3];
            if (f6 && vectorPath && (s == 0 || s == 7))
                U[r * a + s] = l[s == 0 ? 0 : 2];
            else
                U[r * a + s] = Fma(Fma(l[0] * Gt(0, s), l[1], Gt(1, s)), l[2], Gt(2, s));
        }
    return U;
}

// Applies the fused activation to a model value. Kind 10 keeps a NaN and clamps negatives to 0.
// Kind 11 scales negatives by alpha and caps the rest at beta, so alpha 0.1 and beta 6 give -10 to
// -1 and 9 to 6. Kind 9 scales negatives by slope. Any other kind, including 0, returns x
// unchanged.
float ModelActivate(int kind, float x, float alpha, float beta, float slope) {
    switch (kind) {
    case 10: return std::isnan(x) ? x : (x > 0.0f ? x : 0.0f);
    case 11: return x >= 0.0f ? std::fmin(x, beta) : x * alpha;
    case 9: return x >= 0.0f ? x : x * slope;
    default: return x;
    }
}

// The interface pointer is returned so the tests go through the same virtual entry points for both
// tile sizes.
std::unique_ptr<IImplArmCNNConv2DKernel_WinogradTransform> MakeTransform(bool f6) {
    if (f6) return std::unique_ptr<IImplArmCNNConv2DKernel_WinogradTransform>(
        new ImplArmCNNConv2DKernel_WinogradTransform_6x6_3x3());
    return std::unique_ptr<IImplArmCNNConv2DKernel_WinogradTransform>(
        new ImplArmCNNConv2DKernel_WinogradTransform_4x4_3x3());
}

// Only the device configuration is copied out; the contexts object, with its thread count and NEON
// feature, ends with this call.
uarm::DeviceConfiguration Config(int threads) {
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    return contexts.creation.mDeviceConfig;
}

// ---- The transforms -------------------------------------------------------

struct InputCase {
    // Selects F(6x6, 3x3) when true, F(4x4, 3x3) otherwise.
    bool f6;
    // oh and ow give the tile counts and may differ from ih and iw (10x10 in, 8x8 out); padT and
    // padL shift each tile's window up and left into zeros.
    int N, ih, iw, ic, oh, ow, padT, padL, threads;
};

class ArmCNNConv2DWinogradNSCTransform : public test::ArmPPFourThreadTest {};

// Every element of every tile and channel, the zero channels from ic and the
// untouched floats past them (row padding and the skew).
TEST_F(ArmCNNConv2DWinogradNSCTransform, InputMatchesModel) {
    // The ic values 70 and 68 are above the 64 channels one TransformInputImpl call accepts (see
    // the death test), so TransformInput has to cover them in more than one call.
    const InputCase cases[] = {
        {true, 1, 9, 7, 5, 9, 7, 1, 1, 1},   {true, 2, 8, 8, 8, 8, 8, 0, 0, 3},  {true, 1, 13, 12, 70, 13, 12, 1, 1, 2},
        {false, 1, 7, 5, 5, 7, 5, 1, 1, 1},  {false, 2, 6, 9, 3, 6, 9, 1, 2, 3}, {false, 1, 1, 1, 4, 1, 1, 1, 1, 1},
        {false, 1, 10, 10, 68, 8, 8, 0, 0, 4},
        // Tiles inside the image and at its border, each with a whole group
        // of four channels and a last one of three.
        {false, 1, 12, 12, 7, 10, 10, 0, 0, 1},
    };
    for (const InputCase& c : cases) {
        std::ostringstream what;
        what << (c.f6 ? "F6" : "F4") << " N " << c.N << " " << c.ih << "x" << c.iw << "x" << c.ic << " out " << c.oh
             << "x" << c.ow << " pads " << c.padT << "," << c.padL << " threads " << c.threads;
        SCOPED_TRACE(what.str());
        auto transform = MakeTransform(c.f6);
        ASSERT_TRUE(transform->Initialize(Config(c.threads), 0));
        // The input tile edge a is the output tile edge plus 2, so neighbouring windows overlap by
        // two pixels; E elements of a x a form one transformed tile.
        const int tile = c.f6 ? 6 : 4, a = c.f6 ? 8 : 6, E = a * a;
        // Ceiling division: oh 13 with tile 6 gives 3 tile rows, the last covering rows 12..17 of
        // which only row 12 exists.
        const int tilesH = (c.oh + tile - 1) / tile, tilesW = (c.ow + tile - 1) / tile;
        // T counts tiles over all images; channels are rounded up to whole groups of four, e.g. ic
        // 5 becomes 8.
        const int T = c.N * tilesH * tilesW, icPadded = (c.ic + 3) / 4 * 4;
        // Each element's tile rows are lda floats, rounded up to 16, and each element plane adds
        // 16 floats of skew. For ic 70: icPadded 72, lda 80, strideA = T * 80 + 16.
        const int lda = (icPadded + 15) / 16 * 16, strideA = T * lda + 16;
        std::mt19937 rng(7);
        const std::vector<float> src = Uniform(size_t(c.N) * c.ih * c.iw * c.ic, rng);
        test::GuardedBuffer<float> dst(size_t(E) * strideA, kSentinel);
        // Channels are given as icPadded / 4 groups of 4. The output holds one plane per element
        // e, with tile t at row t * lda.
        transform->TransformInput(c.padT, c.padL, src.data(), c.N, c.ih, c.iw, c.ic, tilesH, tilesW, icPadded / 4, 4,
                                  dst.data(), lda, strideA);
        EXPECT_TRUE(dst.GuardsIntact("transformed input"));
        int bad = 0;
        // The channel loop runs to lda, not icPadded, so floats past the padded channels are
        // checked to still hold the sentinel.
        for (int n = 0; n < c.N; ++n)
            for (int th = 0; th < tilesH; ++th)
                for (int tw = 0; tw < tilesW; ++tw)
                    for (int ch = 0; ch < lda; ++ch) {
                        const int t = (n * tilesH + th) * tilesW + tw;
                        std::vector<float> d(size_t(a) * a), mid(size_t(a) * a), v(size_t(a) * a);
                        for (int r = 0; r < a; ++r)
                            for (int s = 0; s < a; ++s) {
                                // A tile's window starts tile * th - padT rows down; for th 1,
                                // tile 4 and padT 1 it covers rows 3..8.
                                const int y = tile * th - c.padT + r, x = tile * tw - c.padL + s;
                                // Pixels outside the image and channels from ic up read as 0, so
                                // channels ic..icPadded-1 expect the transform of an all-zero
                                // tile.
                                const bool inside = y >= 0 && y < c.ih && x >= 0 && x < c.iw && ch < c.ic;
                                d[r * a + s] = inside ? src[((size_t(n) * c.ih + y) * c.iw + x) * c.ic + ch] : 0.0f;
                            }
                        std::vector<float> col(a), out(a);
                        // Column pass: each column s goes through the 1-D model and its results
                        // become column s of mid. The row pass below then transforms each row of
                        // mid into v.
                        for (int s = 0; s < a; ++s) {
                            for (int r = 0; r < a; ++r) col[r] = d[r * a + s];
                            c.f6 ? ModelInput6(col.data(), out.data()) : ModelInput4(col.data(), out.data());
                            for (int k = 0; k < a; ++k) mid[k * a + s] = out[k];
                        }
                        for (int k = 0; k < a; ++k)
                            c.f6 ? ModelInput6(&mid[k * a], &v[k * a]) : ModelInput4(&mid[k * a], &v[k * a]);
                        for (int e = 0; e < E; ++e) {
                            const float got = dst[size_t(e) * strideA + size_t(t) * lda + ch];
                            // Channels at or past icPadded must be untouched, so they expect
                            // kSentinel rather than a value.
                            const float want = ch < icPadded ? v[e] : kSentinel;
                            // bad still counts every mismatch; only the first five are reported.
                            if (!SameBits(got, want) && bad++ < 5)
                                ADD_FAILURE() << "element " << e << " tile " << t << " channel " << ch << ": want "
                                              << want << ", got " << got;
                        }
                    }
        // The 16 skew floats after the last tile row (row T) of each element plane must keep the
        // sentinel.
        for (int e = 0; e < E; ++e)
            for (int k = 0; k < 16; ++k) bad += !SameBits(dst[size_t(e) * strideA + size_t(T) * lda + k], kSentinel);
        EXPECT_EQ(bad, 0);
    }
}

struct OutputCase {
    bool f6;
    // slopes is 0 (none, null pointer), 1 (one shared) or a count of one per channel.
    int N, oh, ow, oc, kind, slopes, threads;
};

// Every output value against the model with the bias and the activation;
// partial tiles and channel groups write nothing outside the output (the
// guarded buffer holds exactly N x oh x ow x oc floats).
TEST_F(ArmCNNConv2DWinogradNSCTransform, OutputMatchesModel) {
    // Slope counts 6 and 67 match oc, giving one slope per channel; kind 9 with slopes 1 shares
    // one value.
    const OutputCase cases[] = {
        {true, 1, 7, 5, 6, 10, 0, 1},  {true, 2, 12, 6, 8, 0, 0, 3},  {true, 1, 6, 13, 70, 11, 0, 2},
        {true, 1, 5, 5, 4, 9, 1, 1},   {false, 1, 7, 5, 6, 10, 0, 1}, {false, 1, 5, 5, 6, 9, 6, 2},
        {false, 2, 8, 9, 13, 11, 0, 4}, {false, 1, 4, 4, 1, 0, 0, 1}, {false, 1, 9, 3, 67, 9, 67, 3},
        // A last tile row of two: of each F(4x4, 3x3) strip (rows 0 and 2,
        // rows 1 and 3) only the first row lies inside.
        {false, 1, 6, 7, 7, 11, 0, 2},
    };
    const float alpha = 0.1f, beta = 0.75f;
    for (const OutputCase& c : cases) {
        std::ostringstream what;
        what << (c.f6 ? "F6" : "F4") << " N " << c.N << " out " << c.oh << "x" << c.ow << "x" << c.oc << " kind "
             << c.kind << " slopes " << c.slopes << " threads " << c.threads;
        SCOPED_TRACE(what.str());
        auto transform = MakeTransform(c.f6);
        ASSERT_TRUE(transform->Initialize(Config(c.threads), c.kind));
        const int tile = c.f6 ? 6 : 4, a = c.f6 ? 8 : 6, E = a * a;
        const int tilesH = (c.oh + tile - 1) / tile, tilesW = (c.ow + tile - 1) / tile;
        // Output channels are padded to groups of 8 for the products, while bias and slopes hold
        // oc rounded up to 4: oc 67 gives ocPadded 72 and oc4 68.
        const int T = c.N * tilesH * tilesW, ocPadded = (c.oc + 7) / 8 * 8, oc4 = (c.oc + 3) / 4 * 4;
        const int ldc = (ocPadded + 15) / 16 * 16, strideC = T * ldc + 16;
        std::mt19937 rng(11);
        // The whole product buffer is random, padding included; the model reads only channels
        // below oc, so values there cannot affect the expected output.
        const std::vector<float> products = Uniform(size_t(E) * strideC, rng);
        std::vector<float> bias = Uniform(size_t(oc4), rng);
        // With slopes 0 a one-float vector is still made, but a null pointer is passed below.
        std::vector<float> slopes = Uniform(size_t(std::max(c.slopes == 1 ? 1 : oc4, 1)), rng);
        test::GuardedBuffer<float> dst(size_t(c.N) * c.oh * c.ow * c.oc, kSentinel);
        transform->TransformOutput(bias.data(), alpha, beta, c.slopes, c.slopes ? slopes.data() : nullptr, dst.data(),
                                   c.N, c.oh, c.ow, c.oc, tilesH, tilesW, ocPadded / 8, 8, products.data(), ldc,
                                   strideC);
        EXPECT_TRUE(dst.GuardsIntact("output"));
        int bad = 0;
        for (int n = 0; n < c.N; ++n)
            for (int th = 0; th < tilesH; ++th)
                for (int tw = 0; tw < tilesW; ++tw)
                    for (int o = 0; o < c.oc; ++o) {
                        const int t = (n * tilesH + th) * tilesW + tw;
                        std::vector<float> mid(size_t(tile) * a), col(a), z(tile);
                        // Column pass over the product tile: column j gathers element (i, j) for
                        // every i, and its tile results become column j of mid, which is tile x a.
                        for (int j = 0; j < a; ++j) {
                            for (int i = 0; i < a; ++i) col[i] = products[size_t(i * a + j) * strideC + t * ldc + o];
                            c.f6 ? ModelOutput6(col.data(), false, 0.0f, z.data())
                                 : WinogradOutput4(col.data(), z.data());
                            for (int k = 0; k < tile; ++k) mid[k * a + j] = z[k];
                        }
                        // Rows past oh in the last tile row are skipped: the kernel must not write
                        // them, and the guarded buffer ends at the last real pixel.
                        for (int k = 0; k < tile && tile * th + k < c.oh; ++k) {
                            if (c.f6) {
                                // F(6x6, 3x3) folds the bias into the row transform's sums, while
                                // F(4x4, 3x3) adds it to each finished value. The two kernels
                                // round the bias at these different points.
                                ModelOutput6(&mid[k * a], true, bias[o], z.data());
                            } else {
                                WinogradOutput4(&mid[k * a], z.data());
                                for (float& v : z) v += bias[o];
                            }
                            for (int l = 0; l < tile && tile * tw + l < c.ow; ++l) {
                                // Same slope choice as the kernel arguments: one shared slope, one
                                // per channel, or none.
                                const float slope = c.slopes == 1 ? slopes[0] : (c.slopes ? slopes[o] : 0.0f);
                                const float want = ModelActivate(c.kind, z[l], alpha, beta, slope);
                                // NHWC index of output pixel (tile * th + k, tile * tw + l) in
                                // image n.
                                const size_t at = ((size_t(n) * c.oh + tile * th + k) * c.ow + tile * tw + l) * c.oc + o;
                                if (!SameBits(dst[at], want) && bad++ < 5)
                                    ADD_FAILURE() << "pixel (" << n << ", " << tile * th + k << ", " << tile * tw + l
                                                  << ") channel " << o << ": want " << want << ", got " << dst[at];
                            }
                        }
                    }
        EXPECT_EQ(bad, 0);
    }
}

// The transformed weights with zero rows from ic and zero columns from oc up
// to the padded sizes, and the floats past them (row padding, skew) untouched.
TEST_F(ArmCNNConv2DWinogradNSCTransform, WeightsMatchModel) {
    struct Case {
        bool f6;
        int ic, oc, threads;
    };
    // oc 6 and 13 leave channel tails after whole groups of four; oc 9 with ic 4 has one tail
    // channel on F(6x6, 3x3).
    for (const Case& c : {Case{true, 5, 6, 1}, Case{true, 13, 13, 3}, Case{false, 5, 6, 2}, Case{false, 13, 13, 1},
                          Case{false, 3, 1, 1}, Case{true, 4, 9, 4}}) {
        SCOPED_TRACE(::testing::Message() << (c.f6 ? "F6" : "F4") << " ic " << c.ic << " oc " << c.oc << " threads "
                                          << c.threads);
        auto transform = MakeTransform(c.f6);
        ASSERT_TRUE(transform->Initialize(Config(c.threads), 0));
        const int a = c.f6 ? 8 : 6, E = a * a;
        // ic is rounded up to 4 rows and oc to 8 columns. For ic 13, oc 13: icPadded 16, ocPadded
        // 16, ldb 16, strideB = 16 * 16 + 16 = 272.
        const int icPadded = (c.ic + 3) / 4 * 4, ocPadded = (c.oc + 7) / 8 * 8;
        const int ldb = (ocPadded + 15) / 16 * 16, strideB = ldb * icPadded + 16;
        std::mt19937 rng(3);
        // Weights are laid out [ky][kx][ic][oc], the order the index below reads.
        const std::vector<float> w = Uniform(size_t(9) * c.ic * c.oc, rng);
        test::GuardedBuffer<float> dst(size_t(E) * strideB, kSentinel);
        transform->TransformWeight(w.data(), c.ic, c.oc, icPadded / 4, ocPadded / 8, 4, 8, dst.data(), ldb, strideB);
        EXPECT_TRUE(dst.GuardsIntact("transformed weights"));
        int bad = 0;
        // The column loop runs to ldb, so columns past ocPadded are checked for the sentinel as
        // well.
        for (int i = 0; i < icPadded; ++i)
            for (int o = 0; o < ldb; ++o) {
                std::vector<float> U;
                if (i < c.ic && o < c.oc) {
                    float g[3][3];
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) g[ky][kx] = w[((size_t(ky) * 3 + kx) * c.ic + i) * c.oc + o];
                    // A channel takes the vector path when it lies in a whole group of four: oc 13
                    // gives channels 0..11 vector and 12 scalar, oc 6 gives 0..3 and then 4, 5
                    // scalar.
                    U = ModelWeight(c.f6, g, o < c.oc - c.oc % 4);
                }
                for (int e = 0; e < E; ++e) {
                    // Padding rows (i >= ic) and columns (oc <= o < ocPadded) must be exact zeros;
                    // columns past ocPadded must be untouched.
                    const float want = o >= ocPadded ? kSentinel : U.empty() ? 0.0f : U[e];
                    const float got = dst[size_t(e) * strideB + size_t(i) * ldb + o];
                    if (!SameBits(got, want) && bad++ < 5)
                        ADD_FAILURE() << "element " << e << " row " << i << " column " << o << ": want " << want
                                      << ", got " << got;
                }
            }
        // The skew after row icPadded of each element plane must keep the sentinel.
        for (int e = 0; e < E; ++e)
            for (int k = 0; k < 16; ++k) bad += !SameBits(dst[size_t(e) * strideB + size_t(icPadded) * ldb + k], kSentinel);
        EXPECT_EQ(bad, 0);
    }
}

// F(4x4, 3x3)'s Gt is a table of its own: the transform of a centre tap is
// G's middle column times Gt's middle row, U[3][3] = (1/12) * 0.08333333,
// which is not (1/12)^2; on the vector path (4 channels) and the scalar one.
TEST_F(ArmCNNConv2DWinogradNSCTransform, CentreTapUsesOwnTransposedTable) {
    // The premise of this test: the short literal and 1.0f / 12 must be different floats, or the
    // test could not tell the tables apart.
    EXPECT_FALSE(SameBits(0.08333333f, 1.0f / 12)) << "the two constants must differ by one unit";
    EXPECT_FALSE(SameBits(0.04166667f, 1.0f / 24));
    // oc 1 checks the scalar path and oc 4 one whole vector group.
    for (int oc : {1, 4}) {
        auto transform = MakeTransform(false);
        ASSERT_TRUE(transform->Initialize(Config(1), 0));
        std::vector<float> w(size_t(9) * oc, 0.0f);
        // With ic 1, tap index 4 is (ky 1, kx 1), the centre, so every other tap is zero.
        for (int o = 0; o < oc; ++o) w[size_t(4) * oc + o] = 1.0f;
        // One row of four padded input channels, each ldb 16 floats wide, plus 16 floats of skew.
        const int ldb = 16, strideB = ldb * 4 + 16;
        std::vector<float> dst(size_t(36) * strideB, kSentinel);
        transform->TransformWeight(w.data(), 1, oc, 1, 1, 4, 8, dst.data(), ldb, strideB);
        const float g1[6] = {0.0f, -1.0f / 6, 1.0f / 6, 1.0f / 12, -1.0f / 12, 0.0f};
        const float gt1[6] = {0.0f, -1.0f / 6, 1.0f / 6, 0.08333333f, -0.08333333f, 0.0f};
        for (int r = 0; r < 6; ++r)
            for (int s = 0; s < 6; ++s)
                for (int o = 0; o < oc; ++o)
                    EXPECT_EQ(dst[size_t(6 * r + s) * strideB + o], g1[r] * gt1[s])
                        << "U[" << r << "][" << s << "] oc " << oc;
        // Element 21 is U[3][3] (6 * 3 + 3), where the two tables' 0.0833 constants meet.
        EXPECT_TRUE(SameBits(dst[size_t(21) * strideB], (1.0f / 12) * 0.08333333f));
    }
}

// A product tile holding v in element 0 alone gives v at the tile's first
// pixel: ReLUN (0.1, 6) maps -10 to -1, 3 to 3 and 9 to 6, in both transforms.
TEST_F(ArmCNNConv2DWinogradNSCTransform, ReluNClampsAndScales) {
    for (bool f6 : {false, true}) {
        auto transform = MakeTransform(f6);
        ASSERT_TRUE(transform->Initialize(Config(1), 11));
        // One tile of one pixel: each element plane holds a single tile row of 16 floats plus 16
        // of skew.
        const int E = f6 ? 64 : 36, ldc = 16, strideC = ldc + 16;
        std::vector<float> products(size_t(E) * strideC, 0.0f);
        const float in[3] = {-10.0f, 3.0f, 9.0f}, want[3] = {-1.0f, 3.0f, 6.0f};
        // Only element 0 of the tile is set, so each channel's first output pixel equals its input
        // before the activation.
        for (int o = 0; o < 3; ++o) products[o] = in[o];
        std::vector<float> bias(8, 0.0f), dst(3, kSentinel);
        // No slopes, one 1x1 image with three channels, one tile, one group of eight output
        // channels.
        transform->TransformOutput(bias.data(), 0.1f, 6.0f, 0, nullptr, dst.data(), 1, 1, 1, 3, 1, 1, 1, 8,
                                   products.data(), ldc, strideC);
        for (int o = 0; o < 3; ++o) EXPECT_EQ(dst[o], want[o]) << (f6 ? "F6" : "F4") << " channel " << o;
    }
}

TEST(ArmCNNConv2DWinogradNSC, TransformsFuseOnlyNoneReluReluNPRelu) {
    for (bool f6 : {false, true})
        for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 20, 45, 52}) {
            auto transform = MakeTransform(f6);
            // Only kind 0 and kinds 9 to 11 initialize; the rest are refused, so their activations
            // are not applied in the output transform.
            EXPECT_EQ(transform->Initialize(Config(1), kind), kind == 0 || (kind >= 9 && kind <= 11))
                << (f6 ? "F6" : "F4") << " kind " << kind;
        }
}

// ---- The convolution ------------------------------------------------------

TEST(ArmCNNConv2DWinogradNSC, TransformChoice) {
    struct Case {
        int oh, ow, ic, oc;
        uint64_t mem;
        bool f6;
    };
    // big is 8 GiB and small is 2^31 - 1 bytes.
    const uint64_t big = uint64_t(8) << 30, small = 0x7fffffffu;
    // The cases come in pairs that change one input. At 42x42, 512 -> 512, small memory picks
    // F(4x4, 3x3) and small + 1 picks F(6x6, 3x3). Dropping to 36x36 or to ic 511 changes the
    // choice again at small memory.
    for (const Case& c : {Case{36, 36, 64, 64, big, false}, Case{36, 36, 128, 128, big, true},
                          Case{36, 36, 128, 64, big, false}, Case{42, 42, 9, 9, big, true},
                          Case{42, 42, 512, 512, small, false}, Case{42, 42, 512, 512, small + 1, true},
                          Case{36, 36, 512, 512, small, false}, Case{42, 42, 511, 512, small, true},
                          Case{30, 30, 256, 256, big, true}, Case{24, 24, 256, 256, big, false}})
        EXPECT_EQ(ImplArmCNNConv2D_Winograd_NSC::ChoosesF6(c.oh, c.ow, c.ic, c.oc, c.mem), c.f6)
            << c.oh << "x" << c.ow << " " << c.ic << " -> " << c.oc << ", memory " << c.mem;
}

struct ConvCase {
    // The same pads serve both the planned sizes and the executed ones.
    int N, ih, iw, ic, oc, padT, padB, padL, padR;
    int kind, slopes, threads;
    bool hasBias;
    // Execute on other sizes than planned (0: the same).
    int runN, runIh, runIw;
};

struct ConvResult {
    bool initialized = false;
    // The row tile edge reported by the implementation, expected to be 4 or 6.
    int tileH = 0;
};

// Initialize on the case's typical sizes with the caller's buffers NaN-filled
// and freed right after, run, and compare with the reference convolution.
ConvResult RunConvolution(const ConvCase& c, double relative) {
    ConvResult result;
    ConvNSCGeometry geo;
    geo.N = c.N, geo.ih = c.ih, geo.iw = c.iw, geo.icpg = c.ic, geo.ocpg = c.oc;
    geo.padT = c.padT, geo.padB = c.padB, geo.padL = c.padL, geo.padR = c.padR;
    // When runN is set, Execute gets another N, ih and iw than Initialize saw, with the same pads.
    ConvNSCGeometry run = geo;
    if (c.runN) run.N = c.runN, run.ih = c.runIh, run.iw = c.runIw;
    std::mt19937 rng(5);
    const std::vector<float> src = Uniform(size_t(run.N) * run.ih * run.iw * c.ic, rng);
    const std::vector<float> w = Uniform(size_t(9) * c.ic * c.oc, rng);
    const std::vector<float> bias =
        c.hasBias ? Uniform(size_t(c.oc), rng) : std::vector<float>(size_t(c.oc), 0.0f);
    std::vector<float> slopes(size_t(std::max(c.slopes, 0)));
    // Slopes cycle through 0.1 to 0.4 in steps of 0.05: index 8 gives 0.15.
    for (size_t i = 0; i < slopes.size(); ++i) slopes[i] = 0.1f + 0.05f * float(i % 7);

    // The caller's buffers are held apart so that after Initialize they can be NaN-filled and
    // freed. A read from them during Execute then shows up as a NaN or a freed-memory access.
    auto callerW = std::make_unique<std::vector<float>>(w);
    auto callerB = std::make_unique<std::vector<float>>(bias);
    auto callerS = std::make_unique<std::vector<float>>(slopes);
    ImplArmCNNConv2D_Winograd_NSC impl;
    // The activation gets alpha 0.1 and beta 1.5, the values ModelActivate gets below.
    test::FillBaseFields(impl, c.ic, c.oc, geo.Filter(), 1, callerW->data(), c.hasBias ? callerB->data() : nullptr,
                         {c.kind, 0.1f, 1.5f}, c.slopes, callerS->data());
    test::ArmPPContexts contexts(c.threads, uarm::CPUFeatureNeon);
    result.initialized = impl.Initialize(contexts.creation, geo.N, geo.ih, geo.iw, geo.OutH(), geo.OutW(), geo.padT,
                                         geo.padB, geo.padL, geo.padR);
    // The tile edge is recorded before the early return, so a refused case can still report it.
    result.tileH = impl.GetTileH();
    for (auto* v : {callerW.get(), callerB.get(), callerS.get()})
        for (float& x : *v) x = std::nanf("");
    callerW.reset(), callerB.reset(), callerS.reset();
    if (!result.initialized) return result;
    EXPECT_EQ(impl.GetIcPadded(), (c.ic + 3) / 4 * 4);
    EXPECT_EQ(impl.GetOcPadded(), (c.oc + 7) / 8 * 8);
    // One GEMM is planned for each element of the transformed tile, e.g. 36 for F(4x4, 3x3).
    const int E = impl.GetTransTileH() * impl.GetTransTileH();
    EXPECT_EQ(int(impl.GetGemms().size()), E);
    for (const auto& gemm : impl.GetGemms()) EXPECT_TRUE(gemm.IsCreated());

    const int oh = run.OutH(), ow = run.OutW();
    test::GuardedBuffer<float> got(size_t(run.N) * oh * ow * c.oc, kSentinel);
    EXPECT_TRUE(impl.Execute(contexts.execution, run.N, run.ih, run.iw, oh, ow, run.padT, run.padB, run.padL,
                             run.padR, src.data(), got.data()));
    EXPECT_TRUE(got.GuardsIntact("output"));
    // The reference has no activation; ModelActivate applies it to each reference value below.
    const std::vector<float> ref = test::ReferenceConvNSC(run, src, w, bias);
    int bad = 0;
    for (int n = 0; n < run.N; ++n)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int o = 0; o < c.oc; ++o) {
                    // scale is |bias| plus the sum of |x * w| over taps inside the image, in
                    // double, so an output where terms cancel is still held to a bound sized by
                    // its terms.
                    double scale = std::fabs(bias[o]);
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            const int iy = y - run.padT + ky, ix = x - run.padL + kx;
                            if (iy < 0 || iy >= run.ih || ix < 0 || ix >= run.iw) continue;
                            for (int i = 0; i < c.ic; ++i)
                                scale += std::fabs(double(src[((size_t(n) * run.ih + iy) * run.iw + ix) * c.ic + i]) *
                                                   w[((size_t(ky) * 3 + kx) * c.ic + i) * c.oc + o]);
                        }
                    const size_t at = ((size_t(n) * oh + y) * ow + x) * c.oc + o;
                    const float slope = c.slopes == 1 ? slopes[0] : (c.slopes ? slopes[o] : 0.0f);
                    const double want = ModelActivate(c.kind, ref[at], 0.1f, 1.5f, slope);
                    // Written as a negated <= so that a NaN in got fails the check.
                    if (!(std::fabs(got[at] - want) <= relative * scale + 1e-30) && bad++ < 5)
                        ADD_FAILURE() << "pixel (" << n << ", " << y << ", " << x << ") channel " << o << ": want "
                                      << want << ", got " << got[at] << ", sum |w x| " << scale;
                }
    EXPECT_EQ(bad, 0);
    return result;
}

class ArmCNNConv2DWinogradNSCConv : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DWinogradNSCConv, MatchesReferenceConvolution) {
    // Small outputs take F(4x4, 3x3); 42 x 42 and more (49 six-tiles) F(6x6, 3x3).
    const ConvCase cases[] = {
        {1, 7, 5, 5, 6, 1, 1, 1, 1, 0, 0, 1, true, 0, 0, 0},     // partial tiles, channel tails
        {2, 9, 9, 8, 8, 1, 1, 1, 1, 10, 0, 2, true, 0, 0, 0},    // two images
        {1, 1, 1, 4, 8, 1, 1, 1, 1, 0, 0, 1, true, 0, 0, 0},     // one pixel, all neighbours padding
        {1, 12, 12, 13, 13, 1, 1, 1, 1, 11, 0, 3, true, 0, 0, 0}, // K = N = 16
        {1, 8, 8, 9, 12, 0, 0, 0, 0, 9, 1, 1, false, 0, 0, 0},  // unpadded, one shared slope, no bias
        {1, 10, 6, 12, 9, 1, 1, 1, 1, 9, 9, 4, true, 0, 0, 0},  // one slope per channel
        {1, 8, 8, 6, 9, 1, 1, 1, 1, 10, 0, 2, true, 2, 11, 7},  // run on other sizes
        {1, 42, 42, 5, 6, 1, 1, 1, 1, 0, 0, 2, true, 0, 0, 0},  // F(6x6, 3x3)
        {1, 43, 44, 9, 17, 1, 1, 1, 1, 11, 0, 1, true, 0, 0, 0}, // F(6x6, 3x3), partial tiles
        {2, 42, 42, 4, 8, 1, 1, 0, 2, 10, 0, 4, false, 1, 20, 13}, // F(6x6, 3x3) run on a small image
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "N " << c.N << " " << c.ih << "x" << c.iw << " " << c.ic << " -> "
                                          << c.oc << " kind " << c.kind << " threads " << c.threads);
        // A 3x3 stride-1 output: 43x44 with one pixel of padding on each side stays 43x44.
        const int oh = c.ih + c.padT + c.padB - 2, ow = c.iw + c.padL + c.padR - 2;
        const bool f6 = ImplArmCNNConv2D_Winograd_NSC::ChoosesF6(oh, ow, c.ic, c.oc, uint64_t(8) << 30);
        // The bound follows the transform picked for these sizes, 1e-3 of the |w x| sum for F(6x6,
        // 3x3) and 1e-4 for F(4x4, 3x3).
        const ConvResult r = RunConvolution(c, f6 ? 1e-3 : 1e-4);
        EXPECT_TRUE(r.initialized);
        EXPECT_EQ(r.tileH, f6 ? 6 : 4);
    }
}

TEST_F(ArmCNNConv2DWinogradNSCConv, RefusesUnfusedKindsAndPReluWithoutSlopes) {
    // Kinds the transforms refuse make Initialize fail.
    for (int kind : {7, 13, 45}) {
        const ConvCase c{1, 6, 6, 4, 8, 1, 1, 1, 1, kind, 0, 1, true, 0, 0, 0};
        EXPECT_FALSE(RunConvolution(c, 1e-4).initialized) << "kind " << kind;
    }
    // PReLU without a slope: the output transform would read a null pointer.
    const ConvCase prelu{1, 6, 6, 4, 8, 1, 1, 1, 1, 9, 0, 1, true, 0, 0, 0};
    EXPECT_FALSE(RunConvolution(prelu, 1e-4).initialized);
}

// Initialize again (the front end's retry without the activation) replaces
// the transform and every product.
TEST(ArmCNNConv2DWinogradNSC, InitializeAgainRebuildsEverything) {
    // Eight channels, all weights 0.25, bias 1, input all ones on a 6x6 image with one pixel of
    // padding.
    std::vector<float> w(9 * 8 * 8, 0.25f), bias(8, 1.0f), src(6 * 6 * 8, 1.0f), out(6 * 6 * 8, kSentinel);
    ImplArmCNNConv2D_Winograd_NSC impl;
    // Kind 13 is not one the transforms fuse, so the first Initialize fails.
    test::FillBaseFields(impl, 8, 8, test::DwGeometry(), 1, w.data(), bias.data(), {13, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    EXPECT_FALSE(impl.Initialize(contexts.creation, 1, 6, 6, 6, 6, 1, 1, 1, 1));
    // Clearing the activation kind and calling Initialize again must give a working plan on the
    // same object.
    impl.mActivationKind = 0;
    ASSERT_TRUE(impl.Initialize(contexts.creation, 1, 6, 6, 6, 6, 1, 1, 1, 1));
    ASSERT_TRUE(impl.Execute(contexts.execution, 1, 6, 6, 6, 6, 1, 1, 1, 1, src.data(), out.data()));
    // An interior pixel sums 9 taps x 8 channels x 0.25, plus the bias.
    EXPECT_NEAR(out[(2 * 6 + 2) * 8], 19.0f, 1e-4f);
    // A corner output has 4 taps x 8 channels x 0.25 = 8, plus the bias 1.
    EXPECT_NEAR(out[0], 9.0f, 1e-4f); // a corner: 4 taps inside
}

// An output of one tile on a device of 1 GiB: the products are still planned
// for two rows, so each keeps its own copy of the transformed weights (a
// one-row product there would read the buffer Initialize releases, and the
// "bCopied" check would end the process).
TEST(ArmCNNConv2DWinogradNSC, SingleTileProductsOwnTheirWeights) {
    // Weights cycle through 0, 0.25, 0.5, 0.75 and 1, so each output channel gets its own sum.
    std::vector<float> w(9 * 4 * 8), bias(8, 0.5f), src(3 * 3 * 4, 1.0f), out(3 * 3 * 8, kSentinel);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(i % 5) * 0.25f;
    ImplArmCNNConv2D_Winograd_NSC impl;
    test::FillBaseFields(impl, 4, 8, test::DwGeometry(), 1, w.data(), bias.data(), {0, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(2, uarm::CPUFeatureNeon);
    // The device memory is set to 1 GiB for this plan.
    contexts.creation.mDeviceConfig.mMemSizeInBytes = uint64_t(1) << 30;
    // A 3x3 output with padding 1 fits inside a single 4x4 tile.
    ASSERT_TRUE(impl.Initialize(contexts.creation, 1, 3, 3, 3, 3, 1, 1, 1, 1));
    for (const auto& gemm : impl.GetGemms()) EXPECT_TRUE(gemm.IsCreated());
    const std::vector<float> expected = w; // the caller's weights may go now
    // The caller's weights are poisoned, so Execute must use only the implementation's own
    // transformed copy.
    std::fill(w.begin(), w.end(), std::nanf(""));
    ASSERT_TRUE(impl.Execute(contexts.execution, 1, 3, 3, 3, 3, 1, 1, 1, 1, src.data(), out.data()));
    // The centre pixel sees every tap: 0.5 + sum over taps and channels.
    for (int o = 0; o < 8; ++o) {
        double want = 0.5;
        for (int t = 0; t < 9; ++t)
            for (int i = 0; i < 4; ++i) want += expected[(size_t(t) * 4 + i) * 8 + o];
        EXPECT_NEAR(out[4 * 8 + o], want, 1e-4) << "channel " << o;
    }
}

using ArmCNNConv2DWinogradNSCDeathTest = ::testing::Test;

TEST(ArmCNNConv2DWinogradNSCDeathTest, GroupsOtherThanOne) {
    std::vector<float> w(9 * 4 * 8, 1.0f);
    ImplArmCNNConv2D_Winograd_NSC impl;
    // Groups 2 must stop Initialize at the "g == 1" check.
    test::FillBaseFields(impl, 4, 4, test::DwGeometry(), 2, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    KV_EXPECT_CHECK_FAILURE(impl.Initialize(contexts.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1), "g == 1");
}

TEST(ArmCNNConv2DWinogradNSCDeathTest, SlopeCountOtherThanOneOrOc) {
    std::vector<float> w(9 * 4 * 8, 1.0f), slopes(3, 0.5f);
    ImplArmCNNConv2D_Winograd_NSC impl;
    // Three slopes for eight output channels match neither one nor oc.
    test::FillBaseFields(impl, 4, 8, test::DwGeometry(), 1, w.data(), nullptr, {9, 0.f, 0.f}, 3, slopes.data());
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    KV_EXPECT_CHECK_FAILURE(impl.Initialize(contexts.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1), "actWeightCount == oc");
}

TEST(ArmCNNConv2DWinogradNSCDeathTest, TileCallOfMoreThanSixtyFourChannels) {
    ImplArmCNNConv2DKernel_WinogradTransform_4x4_3x3 transform;
    ASSERT_TRUE(transform.Initialize(Config(1), 0));
    // 36 element planes of 96 floats: one tile row of 80 floats plus 16 of skew.
    std::vector<float> src(68, 0.0f), dst(36 * 96, 0.0f);
    KV_EXPECT_CHECK_FAILURE(
        transform.TransformInputImpl(0, 0, src.data(), 1, 1, 1, 68, 1, 1, dst.data(), 80, 96, 0, 0, 0, 0, 68),
        "(ic1 - ic0) <= 16 * neonDlp");
}

} // namespace arm_cnn_conv2d_winograd_nsc_test
} // namespace kova

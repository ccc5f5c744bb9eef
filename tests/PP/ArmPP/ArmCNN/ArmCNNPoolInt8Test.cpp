// Int8 2-D pooling on channel groups of four (NHWCc4): bit for bit against
// a scalar integer model of the design's arithmetic, and within one code of
// the float reference on the dequantised data.
//
// The model: max is the largest of the range's lowest code and the codes of
// the taps inside the input. Average divides a total T by a divisor D, by
// one of three rules depending on the kernel that serves the output:
//   the 3x3 interiors   T / 9 to nearest (fixed point; never halfway);
//   the 2x2 interiors   T / 4 to nearest, halves away from zero;
//   every other window  round-half-even(float(T) * float(1 / D)), the
//                       product rounded in single precision; D 0 gives 0.
// Interior: the window's column lies in the no-padding range and both rows
// of its row group (rows go in pairs unless C >= 64, stride H != 1 and
// kernel H > 2) lie in the no-padding range. Counting padding:
// D = min(kh, inH + padB - ih0) x min(kw, inW + padR - iw0) (each at least
// 0) and T = S + (D - V) x zero point; otherwise D = V and T = S.
//
// Where this differs from ONNX's float average pooling: the 2x2 interiors
// round halves away from zero, the others to even, and every rule works on
// the codes (not on dequantised values), so the float comparison allows one
// code; a window wholly in the padding gives code 0 without counted padding
// (ONNX has no value for it), so the float comparison avoids such windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnPool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Pool2D.h"
#include "PP/ArmPP/ArmCNN/PoolTester.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_pool_int8_test {

using test::Pool2DCase;

using ArmCNNPoolInt8Test = test::ArmPPFourThreadTest;

constexpr signed char kUnwritten = 0x5A;

int OutH(const Pool2DCase& g) {
    return g.oh > 0 ? g.oh : (g.H + g.pt + g.pb - g.dh * (g.kh - 1) - 1) / g.sh + 1;
}
int OutW(const Pool2DCase& g) {
    return g.ow > 0 ? g.ow : (g.W + g.pl + g.pr - g.dw * (g.kw - 1) - 1) / g.sw + 1;
}
int C4Of(int C) {
    return (C + 3) / 4 * 4;
}

std::string Describe(const Pool2DCase& g, int kind, bool count) {
    std::ostringstream os;
    os << (kind ? "max" : "average") << (count ? " counting pads" : "") << ", N " << g.N << ", C " << g.C << ", "
       << g.H << "x" << g.W << ", window " << g.kh << "x" << g.kw << ", stride " << g.sh << "x" << g.sw
       << ", dilation " << g.dh << "x" << g.dw << ", pads " << g.pt << "/" << g.pb << "/" << g.pl << "/" << g.pr
       << ", out " << OutH(g) << "x" << OutW(g);
    return os.str();
}

enum class Division { Generic, Interior3x3, Interior2x2 };

// The three division rules of the model.
int Divide(int64_t T, int64_t D, Division rule) {
    switch (rule) {
    case Division::Interior3x3: return T >= 0 ? int(((T + 4) * 7282) >> 16) : -int(((4 - T) * 7282) >> 16);
    case Division::Interior2x2: return T >= 0 ? int((T + 2) >> 2) : -int((2 - T) >> 2);
    case Division::Generic: break;
    }
    if (D == 0) return 0;
    const float reciprocal = static_cast<float>(1.0 / static_cast<double>(D));
    const float product = static_cast<float>(T) * reciprocal;
    return static_cast<int>(std::nearbyint(product)); // the default mode: ties to even
}

// No-padding output range along one axis.
void NoPaddingRange(int in, int k, int pad, int s, int d, int& begin, int& end) {
    begin = (s + pad - 1) / s;
    end = (s + pad + in - (k - 1) * d - 1) / s;
}

// The division rule of output (oh, ow).
Division RuleOf(const Pool2DCase& g, int oh, int ow) {
    const bool d1 = g.dh == 1 && g.dw == 1, sq = g.sh == g.sw && (g.sh == 1 || g.sh == 2);
    const bool w3 = g.kh == 3 && g.kw == 3, w2 = g.kh == 2 && g.kw == 2;
    if (!d1 || !sq || !(w3 || w2)) return Division::Generic;
    int hBegin, hEnd, wBegin, wEnd;
    NoPaddingRange(g.H, g.kh, g.pt, g.sh, g.dh, hBegin, hEnd);
    NoPaddingRange(g.W, g.kw, g.pl, g.sw, g.dw, wBegin, wEnd);
    const int rows = g.C >= 64 && g.sh != 1 && g.kh > 2 ? 1 : 2;
    const int h = oh / rows * rows, r = std::min(h + rows, OutH(g)) - h;
    const bool interior = ow >= wBegin && ow < wEnd && hBegin <= h && h + r <= hEnd;
    return !interior ? Division::Generic : w3 ? Division::Interior3x3 : Division::Interior2x2;
}

// The model on NHWCc4 codes.
std::vector<signed char> Model(const Pool2DCase& g, int kind, bool count, int lowest, int zeroPoint,
                               const std::vector<signed char>& in) {
    const int C4 = C4Of(g.C), OH = OutH(g), OW = OutW(g);
    std::vector<signed char> out(size_t(g.N) * OH * OW * C4);
    for (int n = 0; n < g.N; ++n)
        for (int oh = 0; oh < OH; ++oh)
            for (int ow = 0; ow < OW; ++ow)
                for (int c = 0; c < C4; ++c) {
                    const int ih0 = oh * g.sh - g.pt, iw0 = ow * g.sw - g.pl;
                    int64_t S = 0, V = 0;
                    int best = lowest;
                    for (int ky = 0; ky < g.kh; ++ky)
                        for (int kx = 0; kx < g.kw; ++kx) {
                            const int ih = ih0 + ky * g.dh, iw = iw0 + kx * g.dw;
                            if (ih < 0 || ih >= g.H || iw < 0 || iw >= g.W) continue;
                            const int code = in[((size_t(n) * g.H + ih) * g.W + iw) * C4 + c];
                            S += code;
                            ++V;
                            best = std::max(best, code);
                        }
                    int result = best;
                    if (kind == 0) {
                        int64_t D = V, T = S;
                        if (count && g.kh > 0 && g.kw > 0) {
                            D = int64_t(std::min(g.kh, std::max(0, g.H + g.pb - ih0))) *
                                std::min(g.kw, std::max(0, g.W + g.pr - iw0));
                            T = S + (D - V) * zeroPoint;
                        }
                        result = Divide(T, D, RuleOf(g, oh, ow));
                    }
                    out[((size_t(n) * OH + oh) * OW + ow) * C4 + c] = static_cast<signed char>(result);
                }
    return out;
}

std::vector<signed char> RandomCodes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> codes(-128, 127);
    std::vector<signed char> v(count);
    for (signed char& x : v) x = static_cast<signed char>(codes(rng));
    return v;
}

struct PoolRun {
    bool created = false;
    bool executed = false;
    std::vector<signed char> out;
};

// The primitive on `in`, into a guarded output pre-filled with kUnwritten.
PoolRun Pool(const Pool2DCase& g, int kind, bool count, uarm::ArmPPQuantRange range, int zeroPoint, int threads,
         const std::vector<signed char>& in) {
    const int OH = OutH(g), OW = OutW(g);
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    uarm::ArmPPAsymmQuantParam param{0.05f, static_cast<int8_t>(zeroPoint)};
    uarm::ArmCNNPool2D<signed char, 2> pool;
    PoolRun run;
    run.created = pool.Create(contexts.creation, kind, count, g.N, g.C, g.H, g.W, OH, OW, g.kh, g.kw, g.pt, g.pb,
                              g.pl, g.pr, g.sh, g.sw, g.dh, g.dw, range, param);
    if (!run.created) return run;
    test::GuardedBuffer<signed char> out(size_t(std::max(0, g.N)) * std::max(0, OH) * std::max(0, OW) * C4Of(g.C),
                                         kUnwritten);
    run.executed = pool.Execute(contexts.execution, g.N, g.C, g.H, g.W, OH, OW, g.pt, g.pb, g.pl, g.pr, in.data(),
                                out.data());
    EXPECT_TRUE(out.GuardsIntact("output"));
    run.out = out.values();
    return run;
}

// First differing element, or "" when equal.
std::string FirstDifference(const Pool2DCase& g, const std::vector<signed char>& got,
                            const std::vector<signed char>& want) {
    if (got.size() != want.size()) return "sizes differ";
    const int C4 = C4Of(g.C), OW = OutW(g), OH = OutH(g);
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            const size_t c = i % C4, ow = i / C4 % OW, oh = i / C4 / OW % OH, n = i / C4 / OW / OH;
            std::ostringstream os;
            os << "output (n " << n << ", y " << oh << ", x " << ow << ", c " << c << "): got " << int(got[i])
               << ", want " << int(want[i]);
            return os.str();
        }
    return "";
}

const uarm::ArmPPQuantRange kPlain{8, false}, kNarrow{8, true}, kSeven{7, false}, kSevenNarrow{7, true};

// Geometries {N, C, H, W, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, oh, ow}
// (output size 0: the floor rule). Every fixed window with and without
// padding, odd output heights (the last group alone), C 3 (the padding
// channel), 1, 5, 28 (16 + 8 + 4), 12 (8 + 4 for averages), 63 / 64 at 3x3
// stride 2, generic windows, dilations, windows in the padding alone.
const Pool2DCase kGeometries[] = {
    {1, 3, 7, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},     // 3x3 s1 pad 1, odd height
    {2, 28, 6, 7, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},    // 3x3 s1, no pad, 16 + 8 + 4
    {1, 12, 9, 11, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},   // 3x3 s2 pad 1
    {1, 5, 8, 8, 3, 3, 2, 2, 1, 1, 0, 1, 0, 1, 4, 4},     // 3x3 s2, ceil-rounded output
    {1, 63, 7, 7, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},    // rows in pairs
    {1, 64, 7, 7, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},    // one row at a time
    {1, 1, 6, 9, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},     // 2x2 s1, C 1
    {1, 20, 5, 6, 2, 2, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0},    // 2x2 s1 pad top/left
    {2, 8, 8, 10, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0},    // 2x2 s2
    {1, 3, 7, 7, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},     // 2x2 s2 pad 1
    {1, 12, 6, 7, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0},    // 1x1 s2: a subsample
    {1, 4, 5, 9, 2, 3, 1, 1, 1, 2, 0, 0, 1, 1, 0, 0},     // dilation 1x2 (generic)
    {1, 28, 9, 10, 2, 2, 1, 2, 2, 3, 1, 0, 2, 1, 0, 0},   // dilation 2x3
    {1, 64, 9, 9, 3, 2, 2, 1, 1, 1, 1, 1, 0, 1, 0, 0},    // generic, one row at a time
    {1, 5, 6, 7, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0},     // 3x3 s3 (generic)
    {1, 4, 3, 3, 2, 2, 1, 1, 1, 1, 3, 3, 3, 3, 0, 0},     // windows in the padding alone
    {1, 4, 4, 6, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 2, 3},     // rounded-up output: windows past the input
    {1, 3, 3, 1, 3, 5, 1, 1, 1, 1, 1, 1, 2, 2, 0, 0},     // inW 1, kw 5, pads 2/2
    {1, 8, 3, 2, 3, 3, 1, 1, 1, 1, 0, 0, 4, 4, 0, 0},     // left padding past the interior
    {1, 4, 15, 17, 15, 17, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, // 255 taps
    {1, 4, 16, 18, 15, 17, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // 255 taps with borders
    {1, 4, 17, 18, 17, 17, 1, 2, 1, 1, 1, 0, 0, 1, 0, 0}, // 289 taps: 32-bit sums
    // Above the 72,000-byte estimate: the row groups go to several threads.
    {2, 64, 9, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {2, 72, 11, 11, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},
};

// Every geometry, both kinds (average with and without counted padding),
// against the model on random codes; max under the four ranges, average
// under a few zero points; 1 and 3 threads (the last geometries are large
// enough to use them).
TEST_F(ArmCNNPoolInt8Test, MatchesTheIntegerModel) {
    const uarm::ArmPPQuantRange ranges[] = {kPlain, kNarrow, kSeven, kSevenNarrow};
    uint32_t seed = 1;
    for (const Pool2DCase& g : kGeometries) {
        const std::vector<signed char> in = RandomCodes(size_t(g.N) * g.H * g.W * C4Of(g.C), seed++);
        const bool dilated = g.dh != 1 || g.dw != 1;
        for (int variant = 0; variant < 7; ++variant) {
            const int kind = variant < 4 ? 1 : 0;
            const bool count = variant >= 5;
            if (count && dilated) continue;
            const uarm::ArmPPQuantRange range = variant < 4 ? ranges[variant] : kPlain;
            const int zeroPoint = variant == 6 ? -128 : variant == 5 ? 37 : 0;
            for (int threads : {1, 3}) {
                SCOPED_TRACE(Describe(g, kind, count) + ", range " + std::to_string(range.BitDepth) +
                             (range.NarrowRange ? " narrow" : "") + ", zero point " + std::to_string(zeroPoint) +
                             ", threads " + std::to_string(threads));
                const PoolRun run = Pool(g, kind, count, range, zeroPoint, threads, in);
                ASSERT_TRUE(run.created && run.executed);
                EXPECT_EQ(FirstDifference(g, run.out,
                                          Model(g, kind, count, uarm::GetQuantMinValue(range), zeroPoint, in)),
                          "");
            }
        }
    }
}

// Max counting padding is max: with dilation 1 the flag changes nothing.
TEST_F(ArmCNNPoolInt8Test, MaxIgnoresCountedPadding) {
    for (const Pool2DCase& g : {kGeometries[0], kGeometries[2], kGeometries[9], kGeometries[14]}) {
        const std::vector<signed char> in = RandomCodes(size_t(g.N) * g.H * g.W * C4Of(g.C), 9);
        EXPECT_EQ(Pool(g, 1, true, kNarrow, 5, 1, in).out, Pool(g, 1, false, kNarrow, 5, 1, in).out)
            << Describe(g, 1, true);
    }
}

// The starting value of a maximum is the range's lowest code: a narrow
// range turns -128 into -127, a 7-bit range raises codes below -64 (-63)
// and passes codes above 63; a window in the padding alone gives it.
TEST_F(ArmCNNPoolInt8Test, MaxStartsFromTheLowestCodeOfTheRange) {
    const struct {
        uarm::ArmPPQuantRange range;
        int lowest;
    } kRanges[] = {{kPlain, -128}, {kNarrow, -127}, {kSeven, -64}, {kSevenNarrow, -63}};
    // 1x1 window at stride 1 over {-128, 100, -100, 127} and a 2x2 window
    // whose last output lies in the padding.
    const Pool2DCase copy{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    const Pool2DCase padded{1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 0, 2, 0, 2, 2, 2};
    const std::vector<signed char> codes = {-128, 100, -100, 127};
    for (const auto& r : kRanges) {
        SCOPED_TRACE("lowest " + std::to_string(r.lowest));
        const PoolRun a = Pool(copy, 1, false, r.range, 0, 1, codes);
        EXPECT_EQ(a.out, (std::vector<signed char>{static_cast<signed char>(r.lowest), 100,
                                                    static_cast<signed char>(std::max(-100, r.lowest)), 127}));
        const PoolRun b = Pool(padded, 1, false, r.range, 0, 1, codes);
        ASSERT_EQ(b.out.size(), 16u);
        for (int i = 4; i < 16; ++i) EXPECT_EQ(int(b.out[i]), r.lowest) << "output " << i / 4;
    }
}

// One (T, D, rule) -> code table through the primitive: each row's
// geometry puts output (0, 0) on the named kernel, and its window's inside
// taps hold codes summing to T in all four channels.
struct DivisionRow {
    const char* what;
    Pool2DCase g;
    bool count;
    int zeroPoint;
    int T;
    int D;
    Division rule;
    int code;
};

// 3x3 and 2x2 windows filling a 3x3 or 2x2 input: interior. The same with
// an output height of 2: the row pair is not interior, so the generic
// kernel serves output (0, 0) although its window lies inside.
constexpr Pool2DCase k3x3Interior{1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
constexpr Pool2DCase k3x3Generic{1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 2, 1};
constexpr Pool2DCase k2x2Interior{1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
constexpr Pool2DCase k2x2Generic{1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 2, 1};
constexpr Pool2DCase k2x2s2Interior{1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1};
constexpr Pool2DCase k2x2s2Generic{1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 2, 1};
constexpr Pool2DCase k2x3{1, 1, 2, 3, 2, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
constexpr Pool2DCase k2x7{1, 1, 2, 7, 2, 7, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
// Counting padding, 3x3 stride 1, pads 1: output (0, 0) sees 4 inside taps
// of 9 positions.
constexpr Pool2DCase kCorner{1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};

const DivisionRow kDivisionRows[] = {
    {"3x3 interior", k3x3Interior, false, 0, 4, 9, Division::Interior3x3, 0},
    {"3x3 interior", k3x3Interior, false, 0, 5, 9, Division::Interior3x3, 1},
    {"3x3 interior", k3x3Interior, false, 0, -5, 9, Division::Interior3x3, -1},
    {"3x3 interior", k3x3Interior, false, 0, 1143, 9, Division::Interior3x3, 127},
    {"3x3 interior", k3x3Interior, false, 0, -1152, 9, Division::Interior3x3, -128},
    {"3x3 generic", k3x3Generic, false, 0, 4, 9, Division::Generic, 0},
    {"3x3 generic", k3x3Generic, false, 0, 5, 9, Division::Generic, 1},
    {"3x3 generic", k3x3Generic, false, 0, -5, 9, Division::Generic, -1},
    {"3x3 generic", k3x3Generic, false, 0, 1143, 9, Division::Generic, 127},
    {"3x3 generic", k3x3Generic, false, 0, -1152, 9, Division::Generic, -128},
    {"2x2 s1 interior", k2x2Interior, false, 0, 2, 4, Division::Interior2x2, 1},
    {"2x2 s1 interior", k2x2Interior, false, 0, -2, 4, Division::Interior2x2, -1},
    {"2x2 s1 interior", k2x2Interior, false, 0, 10, 4, Division::Interior2x2, 3},
    {"2x2 s1 interior", k2x2Interior, false, 0, -10, 4, Division::Interior2x2, -3},
    {"2x2 s2 interior", k2x2s2Interior, false, 0, 2, 4, Division::Interior2x2, 1},
    {"2x2 s2 interior", k2x2s2Interior, false, 0, -2, 4, Division::Interior2x2, -1},
    {"2x2 s2 interior", k2x2s2Interior, false, 0, 10, 4, Division::Interior2x2, 3},
    {"2x2 s1 generic", k2x2Generic, false, 0, 2, 4, Division::Generic, 0},
    {"2x2 s1 generic", k2x2Generic, false, 0, -2, 4, Division::Generic, 0},
    {"2x2 s1 generic", k2x2Generic, false, 0, 10, 4, Division::Generic, 2},
    {"2x2 s1 generic", k2x2Generic, false, 0, -10, 4, Division::Generic, -2},
    {"2x2 s2 generic", k2x2s2Generic, false, 0, 2, 4, Division::Generic, 0},
    {"2x2 s2 generic", k2x2s2Generic, false, 0, 10, 4, Division::Generic, 2},
    // The single-precision product, not the exact quotient: 1771 / 14 is
    // 126.5 exactly, but float(1771) * float(1/14) lies above it.
    {"2x3 generic", k2x3, false, 0, 3, 6, Division::Generic, 0},
    {"2x3 generic", k2x3, false, 0, 9, 6, Division::Generic, 2},
    {"2x3 generic", k2x3, false, 0, -3, 6, Division::Generic, 0},
    {"2x7 generic", k2x7, false, 0, 1771, 14, Division::Generic, 127},
    // T = S + (9 - 4) x zero point.
    {"3x3 corner counting pads", kCorner, true, 20, 6 + 5 * 20, 9, Division::Generic, 12},
    {"3x3 corner counting pads", kCorner, true, -128, -512 + 5 * -128, 9, Division::Generic, -128},
    {"3x3 corner", kCorner, false, 20, 6, 4, Division::Generic, 2},
    {"3x3 corner", kCorner, false, 20, 10, 4, Division::Generic, 2},
};

// Codes for the inside taps of output (0, 0): `taps` values summing to T.
std::vector<int> Spread(int T, int taps) {
    std::vector<int> v(size_t(taps), T / taps);
    const int rest = T % taps;
    for (int i = 0; i < std::abs(rest); ++i) v[size_t(i)] += rest > 0 ? 1 : -1;
    return v;
}

TEST_F(ArmCNNPoolInt8Test, DivisionTable) {
    for (const DivisionRow& row : kDivisionRows) {
        const Pool2DCase& g = row.g;
        SCOPED_TRACE(std::string(row.what) + ", T " + std::to_string(row.T) + ", D " + std::to_string(row.D));
        // The model's rule on its own: the table is the design's.
        EXPECT_EQ(Divide(row.T, row.D, row.rule), row.code);
        EXPECT_EQ(RuleOf(g, 0, 0), row.rule);
        // Output (0, 0)'s inside taps; everything else 0.
        std::vector<std::pair<int, int>> taps;
        for (int ky = 0; ky < g.kh; ++ky)
            for (int kx = 0; kx < g.kw; ++kx) {
                const int ih = ky - g.pt, iw = kx - g.pl;
                if (ih >= 0 && ih < g.H && iw >= 0 && iw < g.W) taps.emplace_back(ih, iw);
            }
        const int S = row.T - (row.count ? (row.D - int(taps.size())) * row.zeroPoint : 0);
        const std::vector<int> codes = Spread(S, int(taps.size()));
        std::vector<signed char> in(size_t(g.H) * g.W * 4, 0);
        for (size_t i = 0; i < taps.size(); ++i) {
            ASSERT_TRUE(codes[i] >= -128 && codes[i] <= 127);
            for (int c = 0; c < 4; ++c)
                in[(size_t(taps[i].first) * g.W + taps[i].second) * 4 + c] = static_cast<signed char>(codes[i]);
        }
        const PoolRun run = Pool(g, 0, row.count, kPlain, row.zeroPoint, 1, in);
        ASSERT_TRUE(run.created && run.executed);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(int(run.out[size_t(c)]), row.code) << "channel " << c;
        EXPECT_EQ(FirstDifference(g, run.out, Model(g, 0, row.count, -128, row.zeroPoint, in)), "");
    }
}

// Divisors counting padding: the window's part inside the padded extent,
// never the part beyond the bottom or right padding; a window wholly in
// the padding gives the zero point (0 without counted padding), and one
// wholly beyond the padding gives 0.
TEST_F(ArmCNNPoolInt8Test, CountedPaddingDivisors) {
    // inH 4, kh 3, sh 2, no padding, output height 2: output row 1 counts 2
    // window rows (input rows 2 and 3). Codes 30 everywhere: every average
    // is 30 whether padding counts or not.
    const Pool2DCase tall{1, 1, 4, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 2, 1};
    const std::vector<signed char> thirty(4 * 3 * 4, 30);
    for (bool count : {false, true}) {
        const PoolRun run = Pool(tall, 0, count, kPlain, 90, 1, thirty);
        EXPECT_EQ(run.out, std::vector<signed char>(8, 30)) << (count ? "counting pads" : "not counting pads");
    }
    // 1x1 input, 2x2 windows at stride 2, pads 0/2/0/2, output 3x3: (0, 0)
    // holds the input; (0, 1), (1, 0), (1, 1) lie in the padding alone; the
    // third row and column lie beyond the padding.
    const Pool2DCase padding{1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 0, 2, 0, 2, 3, 3};
    const std::vector<signed char> one = {40, 40, 40, 40};
    for (bool count : {false, true}) {
        SCOPED_TRACE(count ? "counting pads" : "not counting pads");
        const PoolRun run = Pool(padding, 0, count, kPlain, -7, 1, one);
        ASSERT_EQ(run.out.size(), 36u);
        // (0, 0): counting pads T = 40 - 3 x 7 = 19, D = 4 -> 4.75 -> 5.
        const int want[3][3] = {{count ? 5 : 40, count ? -7 : 0, 0}, {count ? -7 : 0, count ? -7 : 0, 0}, {0, 0, 0}};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(int(run.out[size_t(y * 3 + x) * 4]), want[y][x]) << y << ", " << x;
    }
}

// Window sizes 0: no tap, every average 0 and every maximum the lowest code.
TEST_F(ArmCNNPoolInt8Test, EmptyWindows) {
    for (const Pool2DCase& g : {Pool2DCase{1, 5, 3, 4, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0, 3, 3},
                                Pool2DCase{1, 5, 3, 4, 2, 0, 1, 1, 1, 1, 0, 0, 0, 0, 2, 4}}) {
        const std::vector<signed char> in = RandomCodes(3 * 4 * 8, 3);
        for (bool count : {false, true}) {
            const PoolRun avg = Pool(g, 0, count, kPlain, 11, 1, in);
            EXPECT_EQ(avg.out, std::vector<signed char>(avg.out.size(), 0)) << Describe(g, 0, count);
        }
        const PoolRun max = Pool(g, 1, false, kNarrow, 0, 1, in);
        EXPECT_EQ(max.out, std::vector<signed char>(max.out.size(), -127)) << Describe(g, 1, false);
    }
}

// Windows beyond the 255 taps the reciprocal table covers: the extreme
// codes overflow 16-bit sums (289 x 127 = 36703), so the sums widen.
TEST_F(ArmCNNPoolInt8Test, WindowsBeyondTheTableSumWide) {
    const Pool2DCase g{1, 4, 17, 17, 17, 17, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int code : {127, -128}) {
        const PoolRun run = Pool(g, 0, false, kPlain, 0, 1, std::vector<signed char>(17 * 17 * 4, code));
        EXPECT_EQ(run.out, std::vector<signed char>(4, code));
    }
}

// Nothing to do: true, output untouched.
TEST_F(ArmCNNPoolInt8Test, NoImageOrNoRowLeavesTheOutput) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const uarm::ArmPPAsymmQuantParam param{1.f, 0};
    for (int kind : {0, 1}) {
        uarm::ArmCNNPool2D<signed char, 2> pool;
        ASSERT_TRUE(pool.Create(contexts.creation, kind, false, 1, 4, 4, 4, 2, 2, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, kPlain,
                                param));
        const std::vector<signed char> in(64, 1);
        test::GuardedBuffer<signed char> out(16, kUnwritten);
        EXPECT_TRUE(pool.Execute(contexts.execution, 0, 4, 4, 4, 2, 2, 0, 0, 0, 0, in.data(), out.data()));
        EXPECT_TRUE(pool.Execute(contexts.execution, 1, 4, 4, 4, 0, 2, 0, 0, 0, 0, in.data(), out.data()));
        EXPECT_EQ(out.values(), std::vector<signed char>(16, kUnwritten));
        EXPECT_TRUE(out.GuardsIntact("output"));
    }
}

// Counted padding is defined for whole windows: with a dilation other than
// 1 Create refuses, for either kind, and leaves the front empty.
TEST_F(ArmCNNPoolInt8Test, CountedPaddingWithDilationIsRefused) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const uarm::ArmPPAsymmQuantParam param{1.f, 0};
    for (int kind : {0, 1})
        for (int dh : {1, 2}) {
            const int dw = dh == 1 ? 2 : 1;
            uarm::ArmCNNPool2D<signed char, 2> pool;
            EXPECT_FALSE(pool.Create(contexts.creation, kind, true, 1, 4, 8, 8, 4, 4, 2, 2, 0, 0, 0, 0, 1, 1, dh, dw,
                                     kPlain, param));
            EXPECT_FALSE(pool.IsCreated());
            EXPECT_TRUE(pool.Create(contexts.creation, kind, false, 1, 4, 8, 8, 4, 4, 2, 2, 0, 0, 0, 0, 1, 1, dh, dw,
                                    kPlain, param));
        }
}

// Threads: the context's count above a byte estimate of 72,000
// (2 x N x C x outH x outW x kh x kw, C unpadded), one thread at or below.
TEST_F(ArmCNNPoolInt8Test, ThreadsFollowTheByteEstimate) {
    test::ArmPPContexts contexts(4, uarm::CPUFeatureNeon);
    const uarm::ArmPPAsymmQuantParam param{1.f, 0};
    for (int C : {1000, 1001}) {
        uarm::ArmCNNPool2D<signed char, 2> pool;
        // 2 x 1 x C x 4 x 3 x 3 x 1 = 72 x C bytes.
        ASSERT_TRUE(pool.Create(contexts.creation, 1, false, 1, C, 6, 3, 4, 3, 3, 1, 0, 0, 0, 0, 1, 1, 1, 1, kPlain,
                                param));
        EXPECT_EQ(pool.GetImplForTesting()->mThreadCount, C == 1000 ? 1 : 4) << "C " << C;
    }
}

// Dequantise, pool in float (channel-last reference), quantise with the same
// parameters: max exactly (the reference's maximum of dequantised codes,
// quantised and clamped to the range), averages within one code (the
// design's rounding rules; see the top of the file). No window lies in the
// padding alone.
TEST_F(ArmCNNPoolInt8Test, WithinOneCodeOfTheFloatReference) {
    const Pool2DCase cases[] = {
        {1, 8, 7, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, {1, 12, 9, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},
        {1, 4, 6, 8, 2, 2, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0}, {2, 8, 6, 6, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0},
        {1, 4, 7, 8, 3, 2, 2, 1, 1, 1, 1, 1, 0, 1, 0, 0}, {1, 4, 9, 9, 2, 3, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0},
    };
    const float scale = 0.125f;
    for (const Pool2DCase& g : cases)
        for (int variant = 0; variant < 3; ++variant) {
            const int kind = variant == 0 ? 1 : 0;
            const bool count = variant == 2;
            if (count && (g.dh != 1 || g.dw != 1)) continue;
            const int zeroPoint = 13;
            SCOPED_TRACE(Describe(g, kind, count));
            const int C4 = C4Of(g.C), OH = OutH(g), OW = OutW(g);
            const std::vector<signed char> in = RandomCodes(size_t(g.N) * g.H * g.W * C4, uint32_t(OH * 7 + variant));
            const PoolRun run = Pool(g, kind, count, kNarrow, zeroPoint, 1, in);
            ASSERT_TRUE(run.created && run.executed);
            std::vector<float> values(in.size());
            for (size_t i = 0; i < in.size(); ++i) values[i] = float(int(in[i]) - zeroPoint) * scale;
            CPUTensor src = test::MakeTensorOf({g.N, g.H, g.W, C4}, StorageDataKindFloat32, values);
            CPUTensor dst = test::MakeTensor({g.N, OH, OW, C4}, StorageDataKindFloat32);
            uref::RefCnnPool2D<2, float>::Params p;
            p.kernelH = g.kh;
            p.kernelW = g.kw;
            p.strideH = g.sh;
            p.strideW = g.sw;
            p.dilationH = g.dh;
            p.dilationW = g.dw;
            p.poolingKind = kind;
            p.countIncludePad = count;
            uref::RefCnnPool2D<2, float> ref;
            ASSERT_TRUE(ref.Create(p));
            ASSERT_TRUE(ref.Execute(dst, src, g.pt, g.pb, g.pl, g.pr));
            const std::vector<float> want = test::ValuesOf<float>(dst);
            const float reciprocal = 1.0f / scale;
            int worst = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                const int q = uarm::ArmPPQuantizeValue(want[i], reciprocal, zeroPoint, -127, 127);
                worst = std::max(worst, std::abs(int(run.out[i]) - q));
            }
            EXPECT_LE(worst, kind == 1 ? 0 : 1);
        }
}

// Broken preconditions end the process.
TEST(ArmCNNPoolInt8DeathTest, BrokenArgumentsStopTheProcess) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const uarm::ArmPPAsymmQuantParam param{1.f, 0};
    uarm::ArmCNNPool2D<signed char, 2> pool;
    signed char data[16] = {};
    KV_EXPECT_CHECK_FAILURE(pool.Execute(contexts.execution, 1, 4, 2, 2, 1, 1, 0, 0, 0, 0, data, data),
                            "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(
        pool.Create(contexts.creation, 2, false, 1, 4, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, kPlain, param),
        "false");
}

} // namespace arm_cnn_pool_int8_test
} // namespace kova

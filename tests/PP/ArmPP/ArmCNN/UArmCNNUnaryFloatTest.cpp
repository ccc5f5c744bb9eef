// The fp32 unary kinds: special values of the group forms (bit for bit, the
// same on arm64 and through the host's NEON layer), accuracy against float64
// NumPy over each kind's working range, the reference kernel and ONNX's node
// data.

#include "UnaryTester.h"

#include "DNN/Reference/URefCnnUnary_a.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kova {
namespace test {
namespace uarm_cnn_unary_float_test {

constexpr int kS32 = 8, kS64 = 9, kF32 = 11;
constexpr uint32_t kAnyNaN = 0x7FC0DEADu; // marker: any NaN passes
// Marker: the host C library's value, computed at run time (the compiler's
// constant folding rounds correctly, the library need not).
constexpr uint32_t kLib = 0x7FC0BEEFu;
constexpr float kInf = std::numeric_limits<float>::infinity();

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

float NaNBits(uint32_t b) {
    return FromBits(b);
}

float Libm(int kind, float x) {
    switch (kind) {
    case 0: return std::fabs(x);
    case 1: return -x;
    case 2: return std::ceil(x);
    case 3: return std::floor(x);
    case 4: return 1.0f / x;
    case 5: return std::sqrt(x);
    case 6: return ::expf(x);
    case 7: return ::logf(x);
    case 8: return ::erff(x);
    case 9: return ::acosf(x);
    case 10: return ::acoshf(x);
    case 11: return ::cosf(x);
    case 12: return ::coshf(x);
    case 13: return ::asinf(x);
    case 14: return ::asinhf(x);
    case 15: return ::sinf(x);
    case 16: return ::sinhf(x);
    case 17: return ::atanf(x);
    case 18: return ::atanhf(x);
    case 19: return ::tanf(x);
    case 20: return ::tanhf(x);
    case 22: return ::expm1f(x);
    case 23: return ::log1pf(x);
    default: return std::numeric_limits<float>::quiet_NaN();
    }
}

std::vector<float> RunF32(int kind, const std::vector<float>& in, int threads = 1) {
    const UnaryRun run = UnaryTester().Kind(kind).Threads(threads).Run(kF32, in);
    EXPECT_TRUE(run.accepted && run.guardsIntact) << "kind " << kind;
    return run.As<float>();
}

std::string Describe(float f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g (0x%08X)", double(f), Bits(f));
    return buf;
}

struct SpecialCase {
    int kind;
    float in;
    uint32_t want; // result bits; kAnyNaN for any NaN
};

// Expected bits of a value.
uint32_t B(float f) {
    return Bits(f);
}

const uint32_t kAllOnes = 0xFFFFFFFFu;

// Group-form results of special and landmark inputs. Where an approximation
// leaves its range the group form gives the IEEE or C library result (Exp of
// +infinity, Log of zeros, Sin of infinity, Atanh of 1 ...), so those rows
// compare with the host library.
std::vector<SpecialCase> SpecialCases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        // Abs, Neg: the sign bit only.
        {0, -0.0f, B(0.0f)},
        {0, NaNBits(0xFFC00001u), 0x7FC00001u},
        {0, -kInf, B(kInf)},
        {1, 0.0f, B(-0.0f)},
        {1, NaNBits(0x7FC00000u), 0xFFC00000u},
        {1, 3.5f, B(-3.5f)},
        // Ceil, Floor: exact, zero signs, NaN and infinities kept, no saturation.
        {2, -0.5f, B(-0.0f)},
        {2, -0.0f, B(-0.0f)},
        {2, 1.5f, B(2.0f)},
        {2, -1.5f, B(-1.0f)},
        {2, 3e9f, B(3e9f)},
        {2, 2147483648.0f, B(2147483648.0f)},
        {2, kInf, B(kInf)},
        {2, nan, kAnyNaN},
        {2, 8388609.0f, B(8388609.0f)},
        {3, -0.0f, B(-0.0f)},
        {3, 0.5f, B(0.0f)},
        {3, -0.5f, B(-1.0f)},
        {3, -3e9f, B(-3e9f)},
        {3, -kInf, B(-kInf)},
        {3, nan, kAnyNaN},
        // Reciprocal: zeros and infinities exchange, NaN stays.
        {4, 0.0f, B(kInf)},
        {4, -0.0f, B(-kInf)},
        {4, kInf, B(0.0f)},
        {4, -kInf, B(-0.0f)},
        {4, nan, kAnyNaN},
        {4, 2.0f, B(0.5f)},
        // Sqrt: exact.
        {5, -0.0f, B(-0.0f)},
        {5, -1.0f, kAnyNaN},
        {5, 4.0f, B(2.0f)},
        {5, kInf, B(kInf)},
        // Exp
        {6, 0.0f, B(1.0f)},
        {6, kInf, B(kInf)},
        {6, -kInf, B(0.0f)},
        {6, 100.0f, kLib},
        {6, 88.5f, kLib},
        {6, -100.0f, kLib},
        {6, -88.0f, kLib},
        {6, -104.5f, B(0.0f)},
        {6, -103.9f, kLib},
        {6, 88.7f, kLib},
        {6, 88.9f, B(kInf)},
        {12, 89.3f, kLib},
        {12, -89.6f, B(kInf)},
        {16, 89.3f, kLib},
        {16, -89.6f, B(-kInf)},
        {6, nan, kAnyNaN},
        // Log
        {7, 1.0f, B(0.0f)},
        {7, 2.0f, B(0.6931472f)},
        {7, 0.0f, B(-kInf)},
        {7, -0.0f, B(-kInf)},
        {7, kInf, B(kInf)},
        {7, -1.0f, kAllOnes},
        {7, -kInf, kAllOnes},
        {7, nan, kAnyNaN},
        {7, 1e-40f, kLib},
        {7, FromBits(1), kLib},
        // Erf
        {8, 0.0f, B(0.0f)},
        {8, -0.0f, B(-0.0f)},
        {8, 4.0f, B(1.0f)},
        {8, -4.0f, B(-1.0f)},
        {8, 100.0f, B(1.0f)},
        {8, kInf, B(1.0f)},
        {8, -kInf, B(-1.0f)},
        {8, nan, kAnyNaN},
        {8, 1e-30f, B(1e-30f * 1.1283792f)},
        // ExpM1
        {22, nan, kAllOnes},
        {22, kInf, B(kInf)},
        {22, -kInf, B(-1.0f)},
        {22, 89.0f, B(kInf)},
        {22, -20.0f, B(-1.0f)},
        {22, 1e-8f, B(1e-8f)},
        {22, -0.0f, B(-0.0f)},
        {22, 0.0f, B(0.0f)},
        {22, 88.5f, kLib},
        {22, 88.4f, kLib},
        // Log1P
        {23, -1.0f, B(-kInf)},
        {23, -2.0f, kAnyNaN},
        {23, -kInf, kAnyNaN},
        {23, nan, kAnyNaN},
        {23, kInf, B(kInf)},
        {23, 1.0f, B(0.6931472f)},
        {23, 3.0f, B(1.3862944f)},
        {23, -0.0f, B(-0.0f)},
        {23, 0.0f, B(0.0f)},
        // Acos, Asin, Atan. The odd functions keep the sign of a zero and
        // Acos(1) is +0, as acosf, asinf and atanf give them.
        {9, 1.0f, B(0.0f)},
        {9, -1.0f, B(3.1415927f)},
        {9, 0.0f, B(1.5707964f)},
        {9, 1.5f, kAllOnes},
        {9, -kInf, kAllOnes},
        {9, nan, kAnyNaN},
        {13, 1.0f, B(1.5707964f)},
        {13, -1.0f, B(-1.5707964f)},
        {13, 0.0f, B(0.0f)},
        {13, -0.0f, B(-0.0f)},
        {13, 2.0f, kAllOnes},
        {13, kInf, kAllOnes},
        {13, nan, kAnyNaN},
        {17, kInf, B(1.5707964f)},
        {17, -kInf, B(-1.5707964f)},
        {17, 0.0f, B(0.0f)},
        {17, -0.0f, B(-0.0f)},
        {17, nan, kAnyNaN},
        // Sin, Cos, Tan: infinities give NaN; past the reduction's bound the C library.
        {15, -0.0f, B(0.0f)},
        {15, kInf, kAnyNaN},
        {15, -kInf, kAnyNaN},
        {15, 1e6f, kLib},
        {15, -3e9f, kLib},
        {15, 4e9f, kLib},
        {15, nan, kAnyNaN},
        {11, 0.0f, B(1.0f)},
        {11, kInf, kAnyNaN},
        {11, -kInf, kAnyNaN},
        {11, 1e6f, kLib},
        {11, 4e9f, kLib},
        {11, nan, kAnyNaN},
        {19, 1.5707964f, B(-kInf)},
        {19, kInf, kAnyNaN},
        {19, 0.0f, B(0.0f)},
        {19, -0.0f, B(-0.0f)},
        {19, 1e5f, kLib},
        {19, nan, kAnyNaN},
        // Cosh, Sinh: past the exponential's clamp the C library.
        {12, 0.0f, B(1.0f)},
        {12, kInf, B(kInf)},
        {12, -kInf, B(kInf)},
        {12, 88.5f, kLib},
        {12, 89.0f, kLib},
        {12, 89.5f, B(kInf)},
        {12, nan, kAnyNaN},
        {16, 1.0f, B(1.1752012f)},
        {16, -0.0f, B(-0.0f)},
        {16, 88.5f, kLib},
        {16, -88.5f, kLib},
        {16, -kInf, B(-kInf)},
        {16, nan, kAnyNaN},
        // Tanh
        {20, 1.0f, B(0.7615942f)},
        {20, -1.0f, B(-0.7615941f)},
        {20, 1e-8f, B(0.0f)},
        {20, 1e-6f, B(1.013278e-6f)},
        {20, kInf, B(1.0f)},
        {20, -kInf, B(-1.0f)},
        {20, nan, kAnyNaN},
        // Asinh, Acosh, Atanh
        {14, 0.0f, B(0.0f)},
        {14, -0.0f, B(-0.0f)},
        {14, kInf, B(kInf)},
        {14, -kInf, B(-kInf)},
        {14, nan, kAnyNaN},
        {10, 1.0f, B(0.0f)},
        {10, 0.5f, kAllOnes},
        {10, -kInf, kAllOnes},
        {10, kInf, B(kInf)},
        {10, nan, kAnyNaN},
        {18, 1.0f, B(kInf)},
        {18, -1.0f, B(-kInf)},
        {18, 2.0f, kAllOnes},
        {18, -kInf, kAllOnes},
        {18, 1e-5f, B(1e-5f)},
        {18, nan, kAnyNaN},
    };
}

uint32_t Expected(const SpecialCase& c) {
    if (c.want != kLib) return c.want;
    volatile float in = c.in;
    const float v = Libm(c.kind, in);
    return std::isnan(v) ? kAnyNaN : Bits(v);
}

bool Matches(float got, uint32_t want) {
    return want == kAnyNaN ? std::isnan(got) : Bits(got) == want;
}

TEST(ArmCNNUnaryFloatTest, GroupFormSpecialValues) {
    for (const SpecialCase& c : SpecialCases()) {
        // The value in every lane of both vectors of a group.
        for (int lane = 0; lane < 8; ++lane) {
            std::vector<float> in(8, 0.25f);
            in[lane] = c.in;
            const std::vector<float> out = RunF32(c.kind, in);
            const uint32_t want = Expected(c);
            ASSERT_TRUE(Matches(out[lane], want))
                << "kind " << c.kind << " of " << Describe(c.in) << " lane " << lane << ": " << Describe(out[lane])
                << ", want " << Describe(FromBits(want));
        }
    }
}

// The scalar elements after the last group are the C library's, bit for bit.
TEST(ArmCNNUnaryFloatTest, ScalarTailIsTheHostLibrary) {
    for (const SpecialCase& c : SpecialCases()) {
        std::vector<float> in(13, 0.25f);
        in[10] = c.in;
        const std::vector<float> out = RunF32(c.kind, in);
        const float want = Libm(c.kind, c.in);
        EXPECT_TRUE((std::isnan(want) && std::isnan(out[10])) || Bits(out[10]) == Bits(want))
            << "kind " << c.kind << " of " << Describe(c.in) << ": " << Describe(out[10]) << ", want "
            << Describe(want);
    }
}

// Two groups of ordinary inputs and their results, recorded bit for bit: the
// arm64 leg and the host's NEON layer must agree on every rounding step.
// NaN results other than the all-ones NaN compare as any NaN (the host's
// default NaN has another sign).
const float kRecordedInputs[16] = {-2.5f,   -0.75f, -0.1f,   0.3f,  0.5f,  0.9f,   1.7f,    7.25f,
                                   1.0001f, 3.0f,   0.0625f, -1.3f, 12.5f, -40.0f, 0.7071f, 1e-3f};

struct Recorded {
    int kind;
    uint32_t bits[16];
};

const Recorded kRecorded[] = {
    {0,
     {0x40200000u, 0x3F400000u, 0x3DCCCCCDu, 0x3E99999Au, 0x3F000000u, 0x3F666666u, 0x3FD9999Au, 0x40E80000u,
      0x3F800347u, 0x40400000u, 0x3D800000u, 0x3FA66666u, 0x41480000u, 0x42200000u, 0x3F350481u, 0x3A83126Fu}},
    {1,
     {0x40200000u, 0x3F400000u, 0x3DCCCCCDu, 0xBE99999Au, 0xBF000000u, 0xBF666666u, 0xBFD9999Au, 0xC0E80000u,
      0xBF800347u, 0xC0400000u, 0xBD800000u, 0x3FA66666u, 0xC1480000u, 0x42200000u, 0xBF350481u, 0xBA83126Fu}},
    {2,
     {0xC0000000u, 0x80000000u, 0x80000000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x40000000u, 0x41000000u,
      0x40000000u, 0x40400000u, 0x3F800000u, 0xBF800000u, 0x41500000u, 0xC2200000u, 0x3F800000u, 0x3F800000u}},
    {3,
     {0xC0400000u, 0xBF800000u, 0xBF800000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x3F800000u, 0x40E00000u,
      0x3F800000u, 0x40400000u, 0x00000000u, 0xC0000000u, 0x41400000u, 0xC2200000u, 0x00000000u, 0x00000000u}},
    {4,
     {0xBECCCCCDu, 0xBFAAAAABu, 0xC1200000u, 0x40555554u, 0x40000000u, 0x3F8E38E4u, 0x3F169696u, 0x3E0D3DCBu,
      0x3F7FF972u, 0x3EAAAAABu, 0x41800000u, 0xBF44EC4Fu, 0x3DA3D70Au, 0xBCCCCCCDu, 0x3FB50565u, 0x447A0000u}},
    {5,
     {0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0x3F0C378Cu, 0x3F3504F3u, 0x3F72DCE8u, 0x3FA6E43Fu, 0x402C5345u,
      0x3F8001A3u, 0x3FDDB3D7u, 0x3E800000u, 0xFFC00000u, 0x40624630u, 0xFFC00000u, 0x3F5744B9u, 0x3D0186E3u}},
    {6,
     {0x3DA81C2Eu, 0x3EF1DA07u, 0x3F67A36Cu, 0x3FACC82Cu, 0x3FD3094Cu, 0x401D6A23u, 0x40AF2A94u, 0x44B0035Bu,
      0x402DFCC9u, 0x41A0AF2Eu, 0x3F88415Bu, 0x3E8B894Au, 0x48830629u, 0x229CBC93u, 0x4001CC68u, 0x3F8020C9u}},
    {7,
     {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xBF9A1BC8u, 0xBF317218u, 0xBDD7C745u, 0x3F07D741u, 0x3FFD9175u,
      0x38D1BD51u, 0x3F8C9F54u, 0xC0317218u, 0xFFFFFFFFu, 0x4021A58Au, 0xFFFFFFFFu, 0xBEB1735Bu, 0xC0DD0C54u}},
    {8,
     {0xBF7FE554u, 0xBF360E4Bu, 0xBDE652E8u, 0x3EA841C6u, 0x3F053F7Bu, 0x3F4C022Eu, 0x3F7BD9B1u, 0x3F800000u,
      0x3F57BDF6u, 0x3F7FFE8Du, 0x3D903EA0u, 0xBF6F1B25u, 0x3F800000u, 0xBF800000u, 0x3F2EC46Eu, 0x3A93E200u}},
    {9,
     {0xFFFFFFFFu, 0x401ACE94u, 0x3FD5E224u, 0x3FA20FB0u, 0x3F860A92u, 0x3EE6ECFEu, 0xFFFFFFFFu, 0xFFFFFFFFu,
      0xFFFFFFFFu, 0xFFFFFFFFu, 0x3FC10E85u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x3F49107Cu, 0x3FC8EF16u}},
    {10,
     {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x3F8FC609u, 0x402AD6C3u,
      0x3C67B8D7u, 0x3FE1A1B3u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x404DE7C9u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {11,
     {0xBF4D17BFu, 0x3F3B4FF6u, 0x3F7EB898u, 0x3F7490EFu, 0x3F60A940u, 0x3F1F21D6u, 0xBE03EFD0u, 0x3F11637Du,
      0x3F0A4BBDu, 0xBF7D7026u, 0x3F7F800Bu, 0x3E88F59Eu, 0x3F7F6FB5u, 0xBF2ABC66u, 0x3F429FAEu, 0x3F7FFFF8u}},
    {12,
     {0x40C43BB7u, 0x3FA5B82Fu, 0x3F80A3FAu, 0x3F85CDA7u, 0x3F90560Cu, 0x3FB76F60u, 0x4035031Fu, 0x44300361u,
      0x3FC58785u, 0x41211525u, 0x3F804005u, 0x3FFC46EAu, 0x48030629u, 0x5BD11068u, 0x3FA15AE6u, 0x3F800004u}},
    {13,
     {0xFFFFFFFFu, 0xBF591A9Au, 0xBDCD2494u, 0x3E9C00ADu, 0x3F060A92u, 0x3F8F549Cu, 0xFFFFFFFFu, 0xFFFFFFFFu,
      0xFFFFFFFFu, 0xFFFFFFFFu, 0x3D80155Fu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x3F490F3Au, 0x3A831270u}},
    {14,
     {0xBFD2D878u, 0xBF317218u, 0xBDCC75D0u, 0x3E976275u, 0x3EF66166u, 0x3F4F11E6u, 0x3FA68149u, 0x402B72A1u,
      0x3F61A656u, 0x3FE8C2DAu, 0x3D7FD569u, 0xBF8A0AAFu, 0x404E1C36u, 0xC08C3AD8u, 0x3F2891B6u, 0x3A83126Eu}},
    {15,
     {0xBF19357Au, 0xBF2E7FE1u, 0xBDCC7577u, 0x3E974E6Du, 0x3EF57744u, 0x3F48881Cu, 0x3F7DDDBFu, 0x3F52B56Cu,
      0x3F576E2Fu, 0x3E1081C9u, 0x3D7FD557u, 0xBF76ABBFu, 0xBD87D3F5u, 0xBF3EBFC9u, 0x3F264E44u, 0x3A83126Eu}},
    {16,
     {0xC0C19B47u, 0xBF528359u, 0xBDCD243Au, 0x3E9BEA16u, 0x3F056681u, 0x3F8364E6u, 0x40295209u, 0x44300355u,
      0x3F96720Du, 0x41204937u, 0x3D801556u, 0xBFD96498u, 0x48030629u, 0xDBD11068u, 0x3F447BD5u, 0x3A831270u}},
    {17,
     {0xBF985B6Cu, 0xBF24BC7Eu, 0xBDCC1F15u, 0x3E9539D4u, 0x3EED6338u, 0x3F3B99C5u, 0x3F850052u, 0x3FB78479u,
      0x3F491322u, 0x3F9FE0BBu, 0x3D7FAADEu, 0xBF6A440Au, 0x3FBED7FCu, 0xBFC5DCD4u, 0x3F1D8FC8u, 0x3A83126Cu}},
    {18,
     {0xFFFFFFFFu, 0xBF791395u, 0xBDCD7C9Fu, 0x3E9E795Bu, 0x3F0C9F54u, 0x3FBC71AFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
      0xFFFFFFFFu, 0xFFFFFFFFu, 0x3D802AC4u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x3F61A0CEu, 0x3A831272u}},
    {19,
     {0x3F3F3CDDu, 0xBF6E7D1Bu, 0xBDCD7C44u, 0x3E9E6153u, 0x3F0BDA7Bu, 0x3FA14CDCu, 0xC0F64A90u, 0x3FB981F8u,
      0x3FC7645Cu, 0xBE11F7BEu, 0x3D802ABCu, 0xC06688D2u, 0xBD8820AFu, 0x3F8F00FBu, 0x3F5AC06Cu, 0x3A831272u}},
    {20,
     {0xBF7C92C1u, 0xBF22991Fu, 0xBDCC1EBAu, 0x3E9526EEu, 0x3EEC9A9Eu, 0x3F375F4Cu, 0x3F6F76F8u, 0x3F7FFFEFu,
      0x3F42FA96u, 0x3F7EBBE9u, 0x3D7FAACAu, 0xBF5C99E3u, 0x3F800000u, 0xBF800000u, 0x3F1BDDEDu, 0x3A831269u}},
    {22,
     {0xBF6AFC7Au, 0xBF0712FCu, 0xBDC2E499u, 0x3EB320B3u, 0x3F261299u, 0x3FBAD446u, 0x408F2A94u, 0x44AFE35Bu,
      0x3FDBF992u, 0x4198AF2Eu, 0x3D8415ACu, 0xBF3A3B5Bu, 0x48830609u, 0xBF800000u, 0x3F8398D2u, 0x3A832337u}},
    {23,
     {0xFFFFFFFFu, 0xBFB17218u, 0xBDD7C742u, 0x3E86549Cu, 0x3ECF991Fu, 0x3F245089u, 0x3F7E45BFu, 0x40070DBCu,
      0x3F317560u, 0x3FB17218u, 0x3D785186u, 0xFFFFFFFFu, 0x40269278u, 0xFFFFFFFFu, 0x3F08E863u, 0x3A8301ABu}},
};

TEST(ArmCNNUnaryFloatTest, GroupFormRecordedBits) {
    const std::vector<float> in(std::begin(kRecordedInputs), std::end(kRecordedInputs));
    for (const Recorded& r : kRecorded) {
        const std::vector<float> out = RunF32(r.kind, in);
        for (int i = 0; i < 16; ++i) {
            const bool nanOk = std::isnan(out[i]) && std::isnan(FromBits(r.bits[i])) && r.bits[i] != kAllOnes;
            EXPECT_TRUE(nanOk || Bits(out[i]) == r.bits[i])
                << "kind " << r.kind << " of " << Describe(in[i]) << ": " << Describe(out[i]) << ", recorded "
                << Describe(FromBits(r.bits[i]));
        }
    }
}

// Huge arguments: the single-constant reduction would drift out of [-1, 1]
// and finally stop reducing; past its bound the C library's values hold.
TEST(ArmCNNUnaryFloatTest, SinCosTanOfHugeArgumentsAreTheLibrarys) {
    std::vector<float> in;
    for (float x = 1000.0f; x < 3e38f; x *= 1.37f) {
        in.push_back(x);
        in.push_back(-x * 1.01f);
    }
    in.resize(in.size() / 8 * 8);
    for (int kind : {11, 15, 19}) {
        const std::vector<float> out = RunF32(kind, in);
        for (size_t i = 0; i < in.size(); ++i) {
            volatile float x = in[i];
            const float want = Libm(kind, x);
            if (std::fabs(in[i]) > 1024.0f) {
                EXPECT_EQ(Bits(out[i]), Bits(want)) << "kind " << kind << " of " << Describe(in[i]);
            }
            if (kind != 19) {
                EXPECT_LE(std::fabs(out[i]), 1.0f) << "kind " << kind << " of " << Describe(in[i]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Accuracy against float64
// ---------------------------------------------------------------------------

// How a kind's error is measured against the exact value y of input x:
// relative to max(|y|, floor) (floor 1: absolute below 1), less slope * |x|
// for the sine and cosine, whose single-constant reduction loses about
// 2.8e-8 * |x|; Tan's error is taken in its argument, |got - y| / (1 + y^2),
// since near a pole any error of the reduction is magnified by tan's slope.
struct Budget {
    int kind;
    double floor;
    double slope;
    bool inArgument;
    double budget; // the largest error measured with the algorithm, rounded up
};

const Budget kBudgets[] = {
    {0, 1e-300, 0, false, 0},       {1, 1e-300, 0, false, 0},       {2, 1e-300, 0, false, 0},
    {3, 1e-300, 0, false, 0},       {4, 1e-300, 0, false, 1.0e-7},  {5, 1e-300, 0, false, 6.0e-8},
    {6, 1e-300, 0, false, 3.2e-7},  {7, 1e-300, 0, false, 1.3e-7},  {8, 1, 0, false, 3.5e-7},
    {9, 1e-300, 0, false, 1.5e-7},  {10, 1e-300, 0, false, 1.7e-7}, {11, 1, 2.8e-8, false, 4.0e-8},
    {12, 1e-300, 0, false, 3.1e-7}, {13, 1e-300, 0, false, 2.7e-7}, {14, 1e-300, 0, false, 1.7e-7},
    {15, 1, 2.8e-8, false, 4.0e-8}, {16, 1e-300, 0, false, 3.1e-7}, {17, 1e-300, 0, false, 2.0e-7},
    {18, 1e-300, 0, false, 1.8e-7}, {19, 1, 2.8e-8, true, 1.0e-7},  {20, 1, 0, false, 1.5e-7},
    {22, 1e-300, 0, false, 1.3e-7}, {23, 1e-300, 0, false, 2.0e-7},
};

TEST(ArmCNNUnaryFloatTest, DenseSweepWithinErrorBudget) {
    const std::vector<RefCase> cases = LoadRefCases("sweep", "unary_cases.txt");
    ASSERT_EQ(cases.size(), std::size(kBudgets));
    for (const RefCase& c : cases) {
        const int kind = c.Int("kind");
        const Budget* b = nullptr;
        for (const Budget& e : kBudgets) b = e.kind == kind ? &e : b;
        ASSERT_NE(b, nullptr) << kind;
        std::vector<float> x = c.inputs[0].As<float>();
        std::vector<double> want = c.outputs[0].As<double>();
        if (RunningUnderEmulator()) { // every 16th group: the emulator is ~100x slower
            size_t kept = 0;
            for (size_t g = 0; g + 8 <= x.size(); g += 128, kept += 8) {
                std::copy(x.begin() + g, x.begin() + g + 8, x.begin() + kept);
                std::copy(want.begin() + g, want.begin() + g + 8, want.begin() + kept);
            }
            x.resize(kept);
            want.resize(kept);
        }
        const std::vector<float> got = RunF32(kind, x);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double y = want[i];
            const double scale = b->inArgument ? 1.0 + y * y : std::max(std::fabs(y), b->floor);
            const double err = std::fabs(double(got[i]) - y) / scale - b->slope * std::fabs(double(x[i]));
            if (!(err <= worst)) worst = err, at = i; // NaN counts as worst
        }
        EXPECT_LE(worst, b->budget) << c.Str("name") << " (kind " << kind << "): worst at x = " << Describe(x[at])
                                    << ", got " << Describe(got[at]) << ", exact " << want[at];
    }
}

// ---------------------------------------------------------------------------
// The reference kernel and ONNX node data
// ---------------------------------------------------------------------------

// Inputs inside a kind's domain, away from Tan's poles.
std::vector<float> DomainInputs(int kind, int count) {
    std::vector<float> v(count);
    uint32_t s = 2024u + uint32_t(kind);
    for (int i = 0; i < count; ++i) {
        s = s * 1664525u + 1013904223u;
        const float u = float(s >> 8) / float(1u << 24); // [0, 1)
        switch (kind) {
        case 9:
        case 13: v[i] = u * 2.0f - 1.0f; break;            // Acos, Asin
        case 10: v[i] = 1.0f + u * 50.0f; break;           // Acosh
        case 18: v[i] = (u * 2.0f - 1.0f) * 0.999f; break; // Atanh
        case 19: v[i] = (u * 2.0f - 1.0f) * 1.4f; break;   // Tan
        case 23: v[i] = -0.99f + u * 20.0f; break;         // Log1P
        case 5:
        case 7: v[i] = u * 100.0f + 1e-3f; break; // Sqrt, Log
        case 6:
        case 12:
        case 16:
        case 22: v[i] = (u * 2.0f - 1.0f) * 80.0f; break; // Exp family
        default: v[i] = (u * 2.0f - 1.0f) * 12.0f; break;
        }
    }
    return v;
}

TEST(ArmCNNUnaryFloatTest, MatchesTheReferenceKernel) {
    const int count = 1003; // 125 groups and three scalar elements
    const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23};
    for (int kind : kinds) {
        const std::vector<float> in = DomainInputs(kind, count);
        std::vector<float> want;
        ASSERT_TRUE(ReferenceUnary(kind, StorageDataKindFloat32, {1, count}, in, want));
        const std::vector<float> got = RunF32(kind, in, 2);
        for (int i = 0; i < count; ++i) {
            // fp32 tolerance; Erf and Tanh are accurate to an absolute 3.5e-7,
            // Sin, Cos and Tan to an absolute 2.8e-8 * |x| more.
            const bool absolute = kind == 8 || kind == 20 || kind == 11 || kind == 15 || kind == 19;
            const double tol = 1e-6 * std::fabs(double(want[i])) + (absolute ? 7e-7 : 1e-30);
            ASSERT_LE(std::fabs(double(got[i]) - double(want[i])), tol)
                << "kind " << kind << " element " << i << " of " << Describe(in[i]) << ": " << Describe(got[i])
                << ", reference " << Describe(want[i]);
        }
    }
}

template<typename T>
void CheckIntegerAgainstReference(int dataKind, EStorageDataKind storage) {
    const T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    std::vector<T> in(37);
    for (size_t i = 0; i < in.size(); ++i) in[i] = T((long long)(i * 7919) - 150);
    in[0] = lo;
    in[9] = hi;
    in[35] = lo;
    for (int kind : {0, 1}) {
        std::vector<T> want;
        ASSERT_TRUE(ReferenceUnary(kind, storage, {int(in.size())}, in, want));
        const UnaryRun run = UnaryTester().Kind(kind).Run(dataKind, in);
        ASSERT_TRUE(run.accepted && run.guardsIntact);
        EXPECT_EQ(run.As<T>(), want) << "kind " << kind;
    }
}

TEST(ArmCNNUnaryFloatTest, IntegerAbsNegMatchTheReferenceKernel) {
    CheckIntegerAgainstReference<int>(kS32, StorageDataKindInt32);
    CheckIntegerAgainstReference<long long>(kS64, StorageDataKindInt64);
}

// ONNX's own node data, tiled to 8 * m + 5 elements so that both forms run.
TEST(ArmCNNUnaryFloatTest, OnnxNodeData) {
    const std::vector<RefCase> cases = LoadRefCases("onnx", "unary_cases.txt");
    if (cases.empty()) GTEST_SKIP() << "libonnx-testdata is not installed";
    for (const RefCase& c : cases) {
        const int kind = c.Int("kind");
        const NpyArray& x = c.inputs[0];
        const int count = int(x.ElementCount());
        const int elementSize = kind == 21 ? 1 : 4;
        const UnaryRun run =
            UnaryTester().Kind(kind).Threads(2).Run(kind == 21 ? 2 : kF32, elementSize, x.bytes.data(), count);
        ASSERT_TRUE(run.accepted && run.guardsIntact) << c.name;
        if (kind == 21) {
            EXPECT_EQ(run.bytes, c.outputs[0].bytes) << c.name;
            continue;
        }
        // ONNX's data is NumPy's float32 result: fp32 tolerance, the absolute
        // floor for Erf's and Tanh's near-zero values.
        ExpectArrayNear(c.name, run.bytes.data(), c.outputs[0], 4e-7);
    }
}

} // namespace uarm_cnn_unary_float_test
} // namespace test
} // namespace kova

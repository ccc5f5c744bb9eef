// Half-precision (FP16) intrinsics: each arithmetic result must be the exact
// value rounded once to half, ties to even, with subnormals kept (the Arm
// default). The reference below computes exact values with integers (a half
// is an integer multiple of 2^-24) and rounds them itself. The arithmetic
// intrinsics are called through KvNeonHalfArithmetic.h, the only part built
// for the FP16 extension; lane moves and conversions are baseline
// instructions and are called here directly.
#include "KvNeonHalfArithmetic.h"
#include "KvNeonTestLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace kova {
namespace neontest {
namespace kv_neon_half_test {

using u128 = unsigned __int128;
using i128 = __int128;

// In binary16, bits 10-14 hold the exponent and bits 0-9 the mantissa. An all-ones exponent with a
// nonzero mantissa is a NaN; with a zero mantissa it is an infinity.
bool IsNaN(uint16_t h) {
    return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
}
// Any exponent field other than all ones, so zeros and subnormals count as finite.
bool IsFinite(uint16_t h) {
    return (h & 0x7C00) != 0x7C00;
}

// Signed count of 2^-24 units in a finite half.
int64_t Units(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    // A subnormal is mantissa units. A normal with biased exponent e is (1024 + mantissa) * 2^(e -
    // 25), which is that sum shifted left by e - 1 units. For example, 0x3C00 (1.0) has e = 15 and
    // mantissa 0, giving 1024 << 14 = 2^24 units.
    const int64_t magnitude = exponent == 0 ? mantissa : int64_t(1024 + mantissa) << (exponent - 1);
    return (h & 0x8000) ? -magnitude : magnitude;
}
double Value(uint16_t h) {
    if (IsNaN(h)) return std::nan("");
    // The unit count is below 2^41, so the double is exact. Infinities become HUGE_VAL with the
    // half's sign, and the special-case arithmetic and comparisons below run on these doubles.
    const double magnitude = IsFinite(h) ? std::ldexp(double(std::llabs(Units(h))), -24) : HUGE_VAL;
    return (h & 0x8000) ? -magnitude : magnitude;
}

// Number of significant bits, with zero for zero.
int BitLength(u128 v) {
    int n = 0;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

// The reference result: the expected bit pattern plus a tie flag, which the tests count to check
// that their inputs still reach half-way cases.
struct Rounded {
    uint16_t bits;
    bool tie; // the exact value lay half-way between two halves
};

// magnitude * 2^exponent rounded to half, ties to even. Callers that know
// only that the value lies strictly between two multiples of 2^exponent
// pass the lower one with a sticky low bit (an odd magnitude one step finer).
Rounded RoundToHalf(u128 magnitude, int exponent, bool negative) {
    const uint16_t sign = negative ? 0x8000 : 0;
    if (magnitude == 0) return {sign, false};
    const int top = BitLength(magnitude) - 1 + exponent; // value in [2^top, 2^(top+1))
    // Any value at or above 2^16 lies beyond the largest half, 65504, and becomes infinity.
    if (top > 15) return {uint16_t(sign | 0x7C00), false};
    // The spacing of halves near the value is 2^(top - 10) for normals. Clamping top at -14 makes
    // it the fixed 2^-24 for subnormals. For example, 1.0 has top 0 and quantum -10.
    const int quantum = std::max(top, -14) - 10;
    u128 n;
    bool tie = false;
    // The value has bits finer than the quantum, so they are dropped and n is rounded to nearest,
    // ties to even. If rounding carries n to 2048, the exponent field in the result gains one,
    // which is still the correct encoding.
    if (quantum > exponent) {
        const int drop = quantum - exponent;
        // Keeps the shift below within the 128-bit width.
        if (drop > 120) return {sign, false};
        n = magnitude >> drop;
        // half is the weight of the first dropped bit. drop is at least 1 on this branch, so the
        // shift is defined.
        const u128 remainder = magnitude - (n << drop), half = u128(1) << (drop - 1);
        tie = remainder == half;
        if (remainder > half || (tie && (n & 1))) ++n;
    } else {
        // The value is a whole number of quanta, so it is exact; exponent - quantum is zero or
        // positive on this branch.
        n = magnitude << (exponent - quantum);
    }
    // For normals, n includes the 1024 implicit bit, so ((quantum + 24) << 10) + n yields the
    // biased exponent and mantissa together. For 1.0, quantum is -10 and n is 1024, giving (14 <<
    // 10) + 1024 = 0x3C00. For subnormals, quantum is -24 and the exponent field stays 0.
    const uint32_t bits = (uint32_t(quantum + 24) << 10) + uint32_t(n);
    // A carry out of the top binade lands on 0x7C00. For example, 65520 is 2047.5 quanta of 32;
    // that tie rounds to the even 2048, and (29 << 10) + 2048 = 0x7C00, infinity.
    return {uint16_t(sign | std::min<uint32_t>(bits, 0x7C00)), tie};
}
// Splits the sign off the magnitude for the integer references.
Rounded RoundSigned(i128 value, int exponent) {
    return RoundToHalf(u128(value < 0 ? -value : value), exponent, value < 0);
}

u128 SquareRootFloor(u128 v) {
    // The double estimate can be off for inputs above 2^53, so the two loops step it to the exact
    // floor.
    u128 r = u128(std::sqrt(double(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// Results that are not finite and nonzero come straight from IEEE double
// arithmetic on the same inputs, where they are exact: NaN, infinities and
// signed zeros (a NaN is any NaN).
bool Special(double r, Rounded* out) {
    if (std::isnan(r)) {
        *out = {0x7E00, false};
        return true;
    }
    // Infinities and zeros keep the sign that double arithmetic gives them, so for example -0 + -0
    // gives -0 and +0 + -0 gives +0.
    if (std::isinf(r) || r == 0.0) {
        *out = {uint16_t((std::signbit(r) ? 0x8000 : 0) | (std::isinf(r) ? 0x7C00 : 0)), false};
        return true;
    }
    // A finite nonzero double result is only an approximation, so the caller computes that case
    // exactly.
    return false;
}

Rounded RefAdd(uint16_t a, uint16_t b) {
    Rounded out;
    if (Special(Value(a) + Value(b), &out)) return out;
    // Both operands are whole multiples of 2^-24, so the integer sum is exact and is rounded only
    // once.
    return RoundSigned(i128(Units(a)) + Units(b), -24);
}
Rounded RefSub(uint16_t a, uint16_t b) {
    Rounded out;
    if (Special(Value(a) - Value(b), &out)) return out;
    return RoundSigned(i128(Units(a)) - Units(b), -24);
}
Rounded RefMul(uint16_t a, uint16_t b) {
    Rounded out;
    if (Special(Value(a) * Value(b), &out)) return out;
    // A product of two unit counts is counted in units of 2^-48.
    return RoundSigned(i128(Units(a)) * Units(b), -48);
}
Rounded RefDiv(uint16_t a, uint16_t b) {
    Rounded out;
    if (Special(Value(a) / Value(b), &out)) return out;
    // Shifting the numerator by 64 bits gives the quotient 64 fraction bits. The unit scales
    // cancel, so q is in units of 2^-64.
    const u128 num = u128(std::llabs(Units(a))) << 64, den = u128(std::llabs(Units(b)));
    const u128 q = num / den;
    // Doubling q and setting the low bit when there is a remainder gives a value in units of
    // 2^-65. That value lies strictly between the same neighbours as the exact quotient, so a
    // remainder can never be mistaken for a tie.
    return RoundToHalf((q << 1) | (num % den != 0), -65, (Units(a) < 0) != (Units(b) < 0));
}
Rounded RefSqrt(uint16_t a) {
    Rounded out;
    if (Special(std::sqrt(Value(a)), &out)) return out;
    const u128 scaled = u128(Units(a)) << 56; // sqrt(A * 2^-24) = sqrt(A * 2^56) * 2^-40
    const u128 root = SquareRootFloor(scaled);
    // The same sticky scheme applies: the root in units of 2^-40 is doubled to units of 2^-41,
    // with the low bit set when the root is inexact. Negative inputs and zeros have already been
    // settled through std::sqrt on the double.
    return RoundToHalf((root << 1) | (root * root != scaled), -41, false);
}
Rounded RefFma(uint16_t a, uint16_t b, uint16_t c) { // a + b * c
    Rounded out;
    if (Special(Value(a) + Value(b) * Value(c), &out)) return out;
    // Scaling a by 2^24 puts it in the 2^-48 units of the product, so a + b * c is one exact
    // integer rounded once. This is what a fused multiply-add requires.
    return RoundSigned(i128(Units(a)) * (i128(1) << 24) + i128(Units(b)) * Units(c), -48);
}
Rounded RefMax(uint16_t a, uint16_t b) {
    // Any NaN gives the default NaN. Equal values are either identical bits or opposite zeros, and
    // the maximum of +0 and -0 is +0, so -0 comes out only when both operands are -0.
    if (IsNaN(a) || IsNaN(b)) return {0x7E00, false};
    if (Value(a) == Value(b)) return {uint16_t((a & 0x8000) && (b & 0x8000) ? a : (a & 0x7FFF)), false};
    return {Value(a) > Value(b) ? a : b, false};
}
Rounded RefMin(uint16_t a, uint16_t b) {
    if (IsNaN(a) || IsNaN(b)) return {0x7E00, false};
    // For equal values, -0 wins if either zero is negative.
    if (Value(a) == Value(b)) return {uint16_t((a & 0x8000) || (b & 0x8000) ? (a | 0x8000) : a), false};
    return {Value(a) < Value(b) ? a : b, false};
}
// A quiet NaN has the top mantissa bit set.
bool IsQuietNaN(uint16_t h) {
    return IsNaN(h) && (h & 0x0200);
}
Rounded RefMaxNum(uint16_t a, uint16_t b) {
    // A quiet NaN paired with a number yields the number. A signalling NaN on either side falls
    // through to RefMax and gives NaN.
    if (IsQuietNaN(a) && !IsNaN(b)) return {b, false};
    if (IsQuietNaN(b) && !IsNaN(a)) return {a, false};
    return RefMax(a, b);
}
Rounded RefMinNum(uint16_t a, uint16_t b) {
    if (IsQuietNaN(a) && !IsNaN(b)) return {b, false};
    if (IsQuietNaN(b) && !IsNaN(a)) return {a, false};
    return RefMin(a, b);
}
Rounded RefAbsDiff(uint16_t a, uint16_t b) {
    // Rounding to nearest is symmetric about zero, so clearing the sign after rounding a - b
    // equals rounding |a - b|. The tie flag carries over unchanged.
    const Rounded d = RefSub(a, b);
    return {uint16_t(d.bits & 0x7FFF), d.tie};
}
// To the nearest integer, ties to even, counted in 2^-24 units.
Rounded RefRoundToEven(uint16_t h) {
    // NaNs and infinities come back unchanged.
    if (!IsFinite(h)) return {h, false};
    const int64_t units = std::llabs(Units(h)), one = int64_t(1) << 24;
    int64_t whole = units / one;
    const int64_t rest = units % one;
    // For example, 2.5 has whole 2 and rest exactly one/2, and 2 is even, so it stays 2; 3.5
    // becomes 4.
    if (rest > one / 2 || (rest == one / 2 && (whole & 1))) ++whole;
    // A zero result keeps the input's sign, so -0.25 gives -0.
    return RoundToHalf(u128(whole), 0, (h & 0x8000) != 0);
}
// FCVT keeps a NaN's sign and top payload bits and makes it quiet.
Rounded RefFromFloat(float f) {
    uint32_t u = FloatBits(f);
    // The sign moves from bit 31 to bit 15 and mantissa bits 22-13 move to bits 9-0. OR-ing 0x7E00
    // sets the quiet bit.
    if (std::isnan(f)) return {uint16_t(((u >> 16) & 0x8000) | 0x7E00 | ((u >> 13) & 0x3FF)), false};
    const int exponent = (u >> 23) & 0xFF;
    const uint32_t mantissa = u & 0x7FFFFF;
    if (exponent == 0xFF) return {uint16_t(((u >> 16) & 0x8000) | 0x7C00), false};
    // A normal float is (mantissa | 2^23) * 2^(exponent - 150) and a subnormal is mantissa *
    // 2^-149, so the narrowing is a single exact rounding.
    return RoundToHalf(exponent == 0 ? mantissa : (mantissa | 0x800000), exponent == 0 ? -149 : exponent - 150,
                       (u >> 31) != 0);
}

::testing::AssertionResult SameHalf(uint16_t expected, uint16_t actual) {
    // Any NaN matches any NaN. Every other result must match bit for bit, so +0 and -0 count as
    // different.
    if (IsNaN(expected) ? IsNaN(actual) : expected == actual) return ::testing::AssertionSuccess();
    char text[64];
    std::snprintf(text, sizeof text, "expected 0x%04x, got 0x%04x", unsigned(expected), unsigned(actual));
    return ::testing::AssertionFailure() << text;
}

// ---- Inputs ------------------------------------------------------------------------

std::vector<uint16_t> EdgeHalves() {
    // Zeros and subnormals, the normal boundary, values around 1, the largest finite halves,
    // infinities, and quiet and signalling NaNs, in both signs: 32 values.
    return {0x0000, 0x8000, 0x0001, 0x8001, 0x0002, 0x03FF, 0x83FF, 0x0400, 0x8400, 0x0401, 0x3C00,
            0xBC00, 0x3C01, 0x3BFF, 0x3800, 0x4000, 0xC000, 0x3E00, 0x7BFF, 0xFBFF, 0x7BFE, 0x6800,
            0x6801, 0x1400, 0x7C00, 0xFC00, 0x7E00, 0xFE00, 0x7D00, 0x7E55, 0x5BFF, 0x2000};
}

// Halves with short mantissas near each other, where sums and products land
// on ties often.
std::vector<uint16_t> TieProneHalves() {
    std::vector<uint16_t> v;
    for (int k = 0; k < 24; ++k) {
        // Gives 24 mantissas across nine exponents, 216 normals in all, followed by 15 subnormals.
        for (int exponent : {1, 5, 13, 14, 15, 16, 20, 29, 30})
            v.push_back(uint16_t((exponent << 10) | (k * k % 1024)));
    }
    for (int k = 1; k < 16; ++k) v.push_back(uint16_t(k)); // subnormals
    return v;
}

// Three parallel arrays in which entry i of a, b and c forms one case; c stays 0 for binary
// operations.
struct Operands {
    std::vector<uint16_t> a, b, c;
    void Add(uint16_t x, uint16_t y, uint16_t z = 0) {
        a.push_back(x);
        b.push_back(y);
        c.push_back(z);
    }
    // Pads with 1.0 triples so the arrays split into whole eight-lane vectors, which the checks
    // read eight at a time.
    void PadToLanes() {
        while (a.size() % 8) Add(0x3C00, 0x3C00, 0x3C00);
    }
};

Operands BinaryOperands() {
    Operands ops;
    const std::vector<uint16_t> edges = EdgeHalves(), tieProne = TieProneHalves();
    // Every ordered pair of edge values: 32 * 32 = 1024 cases.
    for (uint16_t x : edges)
        for (uint16_t y : edges) ops.Add(x, y);
    for (size_t i = 0; i < tieProne.size(); ++i)
        for (size_t j = i % 7; j < tieProne.size(); j += 7) ops.Add(tieProne[i], tieProne[j]);
    // A fixed seed makes every run see the same random cases.
    std::mt19937 rng(21);
    for (int i = 0; i < 12000; ++i) {
        const uint16_t x = uint16_t(rng());
        // Half of the pairs share an exponent range, so sums do not just return the bigger operand.
        const uint16_t y = (i & 1) ? uint16_t(rng()) : uint16_t((x & 0xFC00) ^ (rng() & 0x87FF));
        ops.Add(x, y);
    }
    ops.PadToLanes();
    return ops;
}

Operands TernaryOperands() {
    Operands ops;
    const std::vector<uint16_t> edges = EdgeHalves(), tieProne = TieProneHalves();
    for (uint16_t x : edges)
        for (uint16_t y : edges)
            for (size_t k = 0; k < edges.size(); k += 3) ops.Add(x, y, edges[k]);
    // 1 + b*c with b*c = 2^-11 + 94 * 2^-31: an fp32 fused multiply-add rounds
    // the sum to the tie 1 + 2^-11 first and would then round down to 1.
    ops.Add(0x3C00, 0x3C1F, 0x0FC4);
    // The mirror case, with both the addend and the product negated.
    ops.Add(0xBC00, 0xBC1F, 0x0FC4);
    std::mt19937 rng(22);
    for (int i = 0; i < 6000; ++i) {
        const uint16_t b = tieProne[rng() % tieProne.size()], c = tieProne[rng() % tieProne.size()];
        const uint16_t a = (i & 1) ? tieProne[rng() % tieProne.size()] : uint16_t(rng());
        // b and c always come from the tie-prone set. a alternates between tie-prone and random,
        // and gets a random sign.
        ops.Add(uint16_t(a ^ (rng() & 0x8000)), b, c);
    }
    for (int i = 0; i < 12000; ++i) {
        const uint16_t a = uint16_t(rng()), b = uint16_t(rng());
        // Products near the addend's size, so the sum is not just one of them.
        const uint16_t c = uint16_t(((a & 0x7C00) - (b & 0x7C00) + 0x3C00) & 0x7C00) | (rng() & 0x83FF);
        ops.Add(a, b, c);
    }
    ops.PadToLanes();
    return ops;
}

using BinaryIntrinsic = std::function<float16x8_t(float16x8_t, float16x8_t)>;
using Reference = std::function<Rounded(uint16_t, uint16_t, uint16_t)>;

// Checks lanes [firstLane, endLane) of each group of eight against the
// reference and returns how many of the checked results were ties.
int CheckLanes(const Operands& ops, const std::function<float16x8_t(float16x8_t, float16x8_t, float16x8_t)>& intrinsic,
               const Reference& reference, const char* name, int firstLane = 0, int endLane = 8) {
    // Reports stop after 20 failures per call so one broken intrinsic does not flood the log. Ties
    // are still counted over every checked lane.
    int ties = 0, failures = 0;
    for (size_t i = 0; i < ops.a.size(); i += 8) {
        // Each group of eight cases is loaded as one vector per operand and passed to the
        // intrinsic once.
        const auto r = HalfLanes(intrinsic(HalfVector(&ops.a[i]), HalfVector(&ops.b[i]), HalfVector(&ops.c[i])));
        for (int k = firstLane; k < endLane; ++k) {
            const Rounded expected = reference(ops.a[i + k], ops.b[i + k], ops.c[i + k]);
            ties += expected.tie;
            if (failures < 20) {
                const auto same = SameHalf(expected.bits, r[k]);
                failures += !same;
                EXPECT_TRUE(same) << name << std::hex << " a=0x" << ops.a[i + k] << " b=0x" << ops.b[i + k] << " c=0x"
                                  << ops.c[i + k];
            }
        }
    }
    return ties;
}

// Checks the reference against hand-worked roundings before any intrinsic is compared with it. It
// needs no FP16 hardware, so it never skips.
TEST(KvNeonHalf, ReferenceRoundsKnownCases) {
    EXPECT_EQ(0x6800, RefAdd(0x6800, 0x3C00).bits); // 2048 + 1: tie, to even
    EXPECT_EQ(0x6802, RefAdd(0x6801, 0x3C00).bits); // 2050 + 1: tie, to even (up)
    EXPECT_EQ(0x7C00, RefAdd(0x7BFF, 0x5000).bits); // 65504 + 32 = 65536 -> inf
    EXPECT_EQ(0x7BFF, RefAdd(0x7BFF, 0x4B00).bits); // 65504 + 14 rounds back
    EXPECT_EQ(0x0000, RefMul(0x0001, 0x3800).bits); // 2^-25: tie between 0 and 2^-24, to even
    EXPECT_EQ(0x0002, RefMul(0x0003, 0x3800).bits); // 1.5 * 2^-24 -> 2 * 2^-24
    // The fused case built in TernaryOperands: the exact sum lies just above the tie 1 + 2^-11, so
    // a single rounding goes up to 0x3C01.
    EXPECT_EQ(0x3C01, RefFma(0x3C00, 0x3C1F, 0x0FC4).bits);
    EXPECT_EQ(0x3555, RefDiv(0x3C00, 0x4200).bits); // 1/3
    EXPECT_EQ(0x3DA8, RefSqrt(0x4000).bits);        // sqrt(2)
}

// A 64-bit (four-lane) form applied to both halves of an eight-lane vector.
#define KOVA_HALF_WIDTH(op)                                                                                            \
    [](float16x8_t a, float16x8_t b) {                                                                                 \
        return vcombine_f16(op(vget_low_f16(a), vget_low_f16(b)), op(vget_high_f16(a), vget_high_f16(b)));             \
    }

TEST(KvNeonHalf, BinaryArithmeticRoundsOnce) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = BinaryOperands();
    struct Case {
        const char* name;
        BinaryIntrinsic intrinsic;
        std::function<Rounded(uint16_t, uint16_t)> reference;
        // Only cases marked true must produce more than 20 ties.
        bool expectTies;
    };
    const Case cases[] = {
        {"vaddq_f16", [](float16x8_t a, float16x8_t b) { return half::Add(a, b); }, RefAdd, true},
        {"vsubq_f16", [](float16x8_t a, float16x8_t b) { return half::Sub(a, b); }, RefSub, true},
        {"vmulq_f16", [](float16x8_t a, float16x8_t b) { return half::Mul(a, b); }, RefMul, true},
        {"vdivq_f16", [](float16x8_t a, float16x8_t b) { return half::Div(a, b); }, RefDiv, false},
        {"vmaxq_f16", [](float16x8_t a, float16x8_t b) { return half::Max(a, b); }, RefMax, false},
        {"vminq_f16", [](float16x8_t a, float16x8_t b) { return half::Min(a, b); }, RefMin, false},
        {"vmaxnmq_f16", [](float16x8_t a, float16x8_t b) { return half::MaxNum(a, b); }, RefMaxNum, false},
        {"vminnmq_f16", [](float16x8_t a, float16x8_t b) { return half::MinNum(a, b); }, RefMinNum, false},
        {"vabdq_f16", [](float16x8_t a, float16x8_t b) { return half::AbsDiff(a, b); }, RefAbsDiff, true},
        {"vadd_f16", KOVA_HALF_WIDTH(half::Add), RefAdd, true},
        {"vsub_f16", KOVA_HALF_WIDTH(half::Sub), RefSub, true},
        {"vmul_f16", KOVA_HALF_WIDTH(half::Mul), RefMul, true},
        {"vdiv_f16", KOVA_HALF_WIDTH(half::Div), RefDiv, false},
        {"vmax_f16", KOVA_HALF_WIDTH(half::Max), RefMax, false},
        {"vmin_f16", KOVA_HALF_WIDTH(half::Min), RefMin, false},
        {"vmaxnm_f16", KOVA_HALF_WIDTH(half::MaxNum), RefMaxNum, false},
        {"vminnm_f16", KOVA_HALF_WIDTH(half::MinNum), RefMinNum, false},
        {"vabd_f16", KOVA_HALF_WIDTH(half::AbsDiff), RefAbsDiff, false},
    };
    for (const Case& c : cases) {
        // Adapts each binary case to CheckLanes' three-operand form by ignoring c.
        const int ties = CheckLanes(
            ops, [&](float16x8_t a, float16x8_t b, float16x8_t) { return c.intrinsic(a, b); },
            [&](uint16_t a, uint16_t b, uint16_t) { return c.reference(a, b); }, c.name);
        if (c.expectTies) {
            EXPECT_GT(ties, 20) << c.name << ": the inputs no longer exercise ties";
        }
    }
}

TEST(KvNeonHalf, FusedMultiplyAddRoundsOnce) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = TernaryOperands();
    const int ties = CheckLanes(
        ops, [](float16x8_t a, float16x8_t b, float16x8_t c) { return half::Fma(a, b, c); }, RefFma, "vfmaq_f16");
    EXPECT_GT(ties, 20) << "the inputs no longer exercise ties";
    // The subtracting form is checked as a + (-b) * c, since flipping b's sign bit negates the
    // product exactly.
    CheckLanes(
        ops, [](float16x8_t a, float16x8_t b, float16x8_t c) { return half::Fms(a, b, c); },
        [](uint16_t a, uint16_t b, uint16_t c) { return RefFma(a, uint16_t(b ^ 0x8000), c); }, "vfmsq_f16");
    // The low half runs the adding form, so only lanes 4-7, the four-lane vfms_f16 result, are
    // checked against the subtracting reference.
    CheckLanes(
        ops,
        [](float16x8_t a, float16x8_t b, float16x8_t c) {
            return vcombine_f16(half::Fma(vget_low_f16(a), vget_low_f16(b), vget_low_f16(c)),
                                half::Fms(vget_high_f16(a), vget_high_f16(b), vget_high_f16(c)));
        },
        [](uint16_t a, uint16_t b, uint16_t c) { return RefFma(a, uint16_t(b ^ 0x8000), c); }, "vfms_f16",
        /*firstLane=*/4);
    // The high half just passes a through, so only lanes 0-3, the four-lane vfma_f16 result, are
    // checked.
    CheckLanes(
        ops,
        [](float16x8_t a, float16x8_t b, float16x8_t c) {
            return vcombine_f16(half::Fma(vget_low_f16(a), vget_low_f16(b), vget_low_f16(c)), vget_high_f16(a));
        },
        RefFma, "vfma_f16", /*firstLane=*/0, /*endLane=*/4);
}

TEST(KvNeonHalf, ByScalarAndByLaneForms) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = TernaryOperands();
    for (size_t i = 0; i < ops.a.size(); i += 8) {
        const float16x8_t a = HalfVector(&ops.a[i]), b = HalfVector(&ops.b[i]), c = HalfVector(&ops.c[i]);
        const auto laneq = HalfLanes(half::FmaLaneq5(a, b, c));
        const auto lane = HalfLanes(half::FmaLane2(a, b, vget_high_f16(c))); // lane 6 of c
        const auto scalar = HalfLanes(half::FmaScalar(a, b, vgetq_lane_f16(c, 7)));
        const auto product = HalfLanes(half::MulScalar(a, vgetq_lane_f16(c, 1)));
        const auto productLane = HalfLanes(half::MulLane3(a, vget_low_f16(c)));
        const auto productLaneq = HalfLanes(half::MulLaneq4(b, c));
        // A by-lane or by-scalar form uses one element of c for every result lane, so lane k pairs
        // a[k] and b[k] with a fixed c entry of its group.
        for (int k = 0; k < 8; ++k) {
            const uint16_t x = ops.a[i + k], y = ops.b[i + k];
            SCOPED_TRACE(::testing::Message() << "lane " << k << " of group " << i / 8);
            ASSERT_TRUE(SameHalf(RefFma(x, y, ops.c[i + 5]).bits, laneq[k]));
            ASSERT_TRUE(SameHalf(RefFma(x, y, ops.c[i + 6]).bits, lane[k]));
            ASSERT_TRUE(SameHalf(RefFma(x, y, ops.c[i + 7]).bits, scalar[k]));
            ASSERT_TRUE(SameHalf(RefMul(x, ops.c[i + 1]).bits, product[k]));
            ASSERT_TRUE(SameHalf(RefMul(x, ops.c[i + 3]).bits, productLane[k]));
            // MulLaneq4 was given b, not a, so the reference multiplies y.
            ASSERT_TRUE(SameHalf(RefMul(y, ops.c[i + 4]).bits, productLaneq[k]));
        }
    }
}

TEST(KvNeonHalf, PairwiseAndAcross) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = BinaryOperands();
    // Takes sixteen consecutive a values at a time; a trailing group shorter than sixteen is
    // skipped.
    for (size_t i = 0; i + 16 <= ops.a.size(); i += 16) {
        const float16x8_t a = HalfVector(&ops.a[i]), b = HalfVector(&ops.a[i + 8]);
        const auto sums = HalfLanes(half::PairwiseAdd(a, b));
        // Lane k of the pairwise sum adds elements 2k and 2k+1 of the sixteen values.
        for (int k = 0; k < 8; ++k) ASSERT_TRUE(SameHalf(RefAdd(ops.a[i + 2 * k], ops.a[i + 2 * k + 1]).bits, sums[k]));
        // Arm reduces across lanes as a tree of adjacent pairs.
        auto tree = [&](Rounded (*op)(uint16_t, uint16_t)) {
            uint16_t level[8];
            std::copy(&ops.a[i], &ops.a[i + 8], level);
            for (int width = 8; width > 1; width /= 2)
                for (int k = 0; k < width / 2; ++k) level[k] = op(level[2 * k], level[2 * k + 1]).bits;
            return level[0];
        };
        // Reinterprets the float16_t result as its bit pattern.
        auto bits = [](float16_t h) {
            uint16_t u;
            std::memcpy(&u, &h, 2);
            return u;
        };
        ASSERT_TRUE(SameHalf(tree(RefMax), bits(half::MaxAcross(a))));
        ASSERT_TRUE(SameHalf(tree(RefMin), bits(half::MinAcross(a))));
        ASSERT_TRUE(SameHalf(tree(RefMaxNum), bits(half::MaxNumAcross(a))));
        ASSERT_TRUE(SameHalf(tree(RefMinNum), bits(half::MinNumAcross(a))));
    }
}

TEST(KvNeonHalf, UnaryArithmetic) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    std::vector<uint16_t> all(65536);
    // Enumerates all 65536 half bit patterns, eight per vector.
    for (uint32_t i = 0; i < 65536; ++i) all[i] = uint16_t(i);
    for (size_t i = 0; i < all.size(); i += 8) {
        const float16x8_t v = HalfVector(&all[i]);
        const auto root = HalfLanes(half::Sqrt(v)), absolute = HalfLanes(half::Abs(v)),
                   negated = HalfLanes(half::Neg(v));
        const auto rounded = HalfLanes(half::RoundToEven(v));
        // The low half uses the four-lane Sqrt and the high half the four-lane Abs, so one vector
        // checks both forms.
        const auto rootD = HalfLanes(vcombine_f16(half::Sqrt(vget_low_f16(v)), half::Abs(vget_high_f16(v))));
        // This result has only four lanes, and they are read only where k < 4.
        const auto negatedD = HalfLanes(half::Neg(vget_low_f16(v)));
        for (int k = 0; k < 8; ++k) {
            const uint16_t h = all[i + k];
            EXPECT_TRUE(SameHalf(RefSqrt(h).bits, root[k])) << std::hex << h;
            EXPECT_TRUE(SameHalf(RefRoundToEven(h).bits, rounded[k])) << std::hex << h;
            // FABS and FNEG only touch the sign bit, NaNs included.
            EXPECT_EQ(uint16_t(h & 0x7FFF), absolute[k]);
            EXPECT_EQ(uint16_t(h ^ 0x8000), negated[k]);
            if (k < 4) {
                EXPECT_TRUE(SameHalf(RefSqrt(h).bits, rootD[k])) << std::hex << h;
                EXPECT_EQ(uint16_t(h ^ 0x8000), negatedD[k]);
            } else {
                EXPECT_EQ(uint16_t(h & 0x7FFF), rootD[k]);
            }
        }
    }
}

TEST(KvNeonHalf, ComparisonsTreatNaNAsUnordered) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = BinaryOperands();
    for (size_t i = 0; i < ops.a.size(); i += 8) {
        const float16x8_t a = HalfVector(&ops.a[i]), b = HalfVector(&ops.b[i]);
        const auto gt = Lanes(half::Greater(a, b)), ge = Lanes(half::GreaterEqual(a, b));
        const auto lt = Lanes(half::Less(a, b)), le = Lanes(half::LessEqual(a, b));
        const auto gtD = Lanes(vcombine_u16(half::Greater(vget_low_f16(a), vget_low_f16(b)),
                                            half::GreaterEqual(vget_high_f16(a), vget_high_f16(b))));
        const auto ltD = Lanes(vcombine_u16(half::Less(vget_low_f16(a), vget_low_f16(b)),
                                            half::LessEqual(vget_high_f16(a), vget_high_f16(b))));
        for (int k = 0; k < 8; ++k) {
            // Doubles order exactly as the halves do. Every C++ comparison involving NaN is false,
            // which is the all-zero lane an unordered compare must give.
            const double x = Value(ops.a[i + k]), y = Value(ops.b[i + k]);
            EXPECT_EQ(x > y ? 0xFFFF : 0, gt[k]);
            EXPECT_EQ(x >= y ? 0xFFFF : 0, ge[k]);
            EXPECT_EQ(x < y ? 0xFFFF : 0, lt[k]);
            EXPECT_EQ(x <= y ? 0xFFFF : 0, le[k]);
            // The combined vectors hold the strict compare in lanes 0-3 and the non-strict one in
            // lanes 4-7.
            EXPECT_EQ((k < 4 ? x > y : x >= y) ? 0xFFFF : 0, gtD[k]);
            EXPECT_EQ((k < 4 ? x < y : x <= y) ? 0xFFFF : 0, ltD[k]);
        }
    }
}

TEST(KvNeonHalf, ConversionsRoundToNearestEven) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    // 65520 is the tie just above the largest half, 65504, and rounds to infinity, while 65519.996
    // sits just below it and rounds back. The NaN bit patterns check that the sign and payload
    // carry over.
    std::vector<float> floats = {0.0f,
                                 -0.0f,
                                 65504.0f,
                                 65519.996f,
                                 65520.0f,
                                 -65520.0f,
                                 1e9f,
                                 0x1p-24f,
                                 0x1p-25f,
                                 0x1.000002p-25f,
                                 0x1.8p-24f,
                                 0x1.004p0f,
                                 0x1.006p0f,
                                 0x1.002p0f,
                                 0x1.001ffep0f,
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 0x1p-14f,
                                 0x1.ffcp-15f,
                                 BitsFloat(0xFFC12345u),
                                 BitsFloat(0x7F812345u),
                                 BitsFloat(0x7FBFE000u)};
    std::mt19937 rng(23);
    for (int i = 0; i < 8000; ++i) {
        // Floats in and around the half range, including exact half ties.
        const uint32_t exponent = 100 + rng() % 45, mantissa = (i & 3) == 0 ? ((rng() & 0x7FF) << 12) | 0x1000 : rng();
        floats.push_back(BitsFloat((rng() & 0x80000000u) | (exponent << 23) | (mantissa & 0x7FFFFF)));
    }
    while (floats.size() % 8) floats.push_back(1.0f);
    for (size_t i = 0; i < floats.size(); i += 8) {
        const float32x4_t low = vld1q_f32(&floats[i]), high = vld1q_f32(&floats[i + 4]);
        const float16x4_t lowHalves = vcvt_f16_f32(low);
        // Narrowing happens in two steps: the low four floats become a four-lane vector, and then
        // the high four fill the upper lanes.
        const float16x8_t both = vcvt_high_f16_f32(lowHalves, high);
        const auto bits = HalfLanes(both);
        // Exact bits, NaNs included.
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(RefFromFloat(floats[i + k]).bits, bits[k]) << std::hexfloat << floats[i + k];
        // Widening is exact.
        const auto wideLow = Lanes(vcvt_f32_f16(vget_low_f16(both))), wideHigh = Lanes(vcvt_high_f32_f16(both));
        for (int k = 0; k < 4; ++k) {
            const double lowValue = Value(bits[k]), highValue = Value(bits[4 + k]);
            // Each converted half must widen back to exactly its own value, or to some NaN for a
            // NaN.
            EXPECT_TRUE(std::isnan(lowValue) ? std::isnan(wideLow[k]) : double(wideLow[k]) == lowValue);
            EXPECT_TRUE(std::isnan(highValue) ? std::isnan(wideHigh[k]) : double(wideHigh[k]) == highValue);
        }
    }
}

// ---- Lane moves (bit patterns, no arithmetic) ---------------------------------------

TEST(KvNeonHalf, LaneMovesKeepBits) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    uint16_t a[8], b[8];
    for (int i = 0; i < 8; ++i) {
        a[i] = uint16_t(0x3C00 + i);
        b[i] = uint16_t(0x7D00 + i); // signalling NaNs must move untouched
    }
    const float16x8_t va = HalfVector(a), vb = HalfVector(b);
    const auto low = HalfLanes(vget_low_f16(va)), high = HalfLanes(vget_high_f16(va));
    // Places b's high half below a's low half, which checks vcombine_f16's lane order.
    const auto combined = HalfLanes(vcombine_f16(vget_high_f16(vb), vget_low_f16(va)));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i], low[i]);
        EXPECT_EQ(a[4 + i], high[i]);
        EXPECT_EQ(b[4 + i], combined[i]);
        EXPECT_EQ(a[i], combined[4 + i]);
    }
    // Lane reads, writes and broadcasts must keep a signalling NaN's bits.
    const float16_t lane = vgetq_lane_f16(vb, 6);
    uint16_t laneBits;
    std::memcpy(&laneBits, &lane, 2);
    EXPECT_EQ(b[6], laneBits);
    const auto set = HalfLanes(vsetq_lane_f16(lane, va, 1));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i == 1 ? b[6] : a[i], set[i]);
    const auto dup = HalfLanes(vdupq_laneq_f16(vb, 3));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[3], dup[i]);

    const auto zip1 = HalfLanes(half::Zip1(va, vb)), zip2 = HalfLanes(half::Zip2(va, vb));
    const auto uzp1 = HalfLanes(half::Unzip1(va, vb)), uzp2 = HalfLanes(half::Unzip2(va, vb));
    const auto trn1 = HalfLanes(half::Trn1(va, vb)), trn2 = HalfLanes(half::Trn2(va, vb));
    const auto ext3 = HalfLanes(half::Ext3(va, vb));
    const float16x8x2_t zip = half::Zip(va, vb), uzp = half::Unzip(va, vb), trn = half::Trn(va, vb);
    uint16_t joined[16];
    std::copy(a, a + 8, joined);
    std::copy(b, b + 8, joined + 8);
    for (int i = 0; i < 8; ++i) {
        // Zip interleaves a[j] and b[j] from the low halves for zip1 and from the high halves for
        // zip2. Unzip takes the even or odd entries of the sixteen lanes a then b. Trn pairs each
        // even lane of a with the lane beside it taken from b.
        const uint16_t zipExpected1 = (i & 1) ? b[i / 2] : a[i / 2],
                       zipExpected2 = (i & 1) ? b[4 + i / 2] : a[4 + i / 2];
        EXPECT_EQ(zipExpected1, zip1[i]);
        EXPECT_EQ(zipExpected2, zip2[i]);
        EXPECT_EQ(joined[2 * i], uzp1[i]);
        EXPECT_EQ(joined[2 * i + 1], uzp2[i]);
        EXPECT_EQ((i & 1) ? b[i - 1] : a[i], trn1[i]);
        EXPECT_EQ((i & 1) ? b[i] : a[i + 1], trn2[i]);
        EXPECT_EQ(joined[3 + i], ext3[i]);
        EXPECT_EQ(zip1[i], HalfLanes(zip.val[0])[i]);
        EXPECT_EQ(zip2[i], HalfLanes(zip.val[1])[i]);
        EXPECT_EQ(uzp1[i], HalfLanes(uzp.val[0])[i]);
        EXPECT_EQ(uzp2[i], HalfLanes(uzp.val[1])[i]);
        EXPECT_EQ(trn1[i], HalfLanes(trn.val[0])[i]);
        EXPECT_EQ(trn2[i], HalfLanes(trn.val[1])[i]);
    }

    uint16_t interleaved[32];
    for (int i = 0; i < 32; ++i) interleaved[i] = uint16_t(0x4000 + i);
    // vld4q_f16 de-interleaves memory: element 4i + plane goes to lane i of that plane.
    const float16x8x4_t planes = vld4q_f16(reinterpret_cast<const float16_t*>(interleaved));
    for (int plane = 0; plane < 4; ++plane) {
        const auto p = HalfLanes(planes.val[plane]);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(interleaved[4 * i + plane], p[i]);
    }
}

// ---- Reciprocal estimate and step, scalar forms -----------------------------

// FRECPE by Arm's definition: for |x| = m * 2^e with m in [0.5, 1), the 9-bit
// a = floor(m * 512) selects the estimate (floor(2^19 / (2a + 1)) + 1) / 2,
// which stands for estimate / 256 * 2^-e and is exact in half, subnormal
// results included. Below 2^-16 the reciprocal overflows: infinity.
uint16_t RefRecipEstimate(uint16_t h) {
    const uint16_t sign = h & 0x8000;
    if (IsNaN(h)) return 0x7E00;
    if (!IsFinite(h)) return sign;
    const double x = std::fabs(Value(h));
    if (x < 0x1p-16) return uint16_t(sign | 0x7C00);
    int e = 0;
    const double m = std::frexp(x, &e);
    // m lies in [0.5, 1), so a runs from 256 to 511. For 1.0, frexp gives m = 0.5 and e = 1, so a
    // = 256.
    const uint32_t a = uint32_t(m * 512);
    // With a = 256: 524288 / 513 = 1022, and (1022 + 1) / 2 = 511.
    const uint32_t estimate = ((1u << 19) / (2 * a + 1) + 1) / 2;
    // 511 * 2^-9 is 511/512, which is 0x3BFC, the first landmark in the test below.
    return RoundToHalf(estimate, -8 - e, sign != 0).bits;
}

uint16_t ScalarBits(float16_t h) {
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}
float16_t ScalarHalf(uint16_t b) {
    float16_t h;
    std::memcpy(&h, &b, 2);
    return h;
}

// Ceiling and floor counted in 2^-24 units; a zero result keeps x's sign.
Rounded RefRoundUpOrDown(uint16_t h, bool up) {
    if (!IsFinite(h)) return {h, false};
    const int64_t units = Units(h), one = int64_t(1) << 24;
    // Truncates toward zero first, then steps up for a positive remainder when rounding up, or
    // down for a negative one when rounding down. For -0.5, truncation gives 0; floor steps to -1,
    // while ceiling keeps 0, which the sign of h turns into -0.
    int64_t whole = units >= 0 ? units / one : -((-units) / one); // toward zero
    if (up && whole * one < units) ++whole;
    if (!up && whole * one > units) --whole;
    return RoundToHalf(u128(std::llabs(whole)), 0, (h & 0x8000) != 0);
}

TEST(KvNeonHalf, ReciprocalEstimateFollowsArmsTable) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    // Landmarks: 1 -> 511/512, 3 -> 0x3554, the smallest subnormal and
    // everything below 2^-16 -> infinity, 2^-16 itself -> the top exponent.
    EXPECT_EQ(RefRecipEstimate(0x3C00), 0x3BFC);
    EXPECT_EQ(RefRecipEstimate(0x4200), 0x3554);
    EXPECT_EQ(RefRecipEstimate(0x0001), 0x7C00);
    EXPECT_EQ(RefRecipEstimate(0x8001), 0xFC00);
    EXPECT_EQ(RefRecipEstimate(0x0100), 0x7BFC);
    // Runs every half pattern through the vector estimate, eight at a time.
    for (uint32_t i = 0; i < 65536; i += 8) {
        uint16_t in[8];
        for (int k = 0; k < 8; ++k) in[k] = uint16_t(i + k);
        const auto r = HalfLanes(half::RecipEstimate(HalfVector(in)));
        for (int k = 0; k < 8; ++k) ASSERT_TRUE(SameHalf(RefRecipEstimate(in[k]), r[k])) << std::hex << in[k];
    }
}

TEST(KvNeonHalf, ReciprocalStepIsOneFusedRounding) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = BinaryOperands();
    int checked = 0;
    for (size_t i = 0; i < ops.a.size(); i += 8) {
        const auto r = HalfLanes(half::RecipStep(HalfVector(&ops.a[i]), HalfVector(&ops.b[i])));
        for (int k = 0; k < 8; ++k) {
            const uint16_t a = ops.a[i + k], b = ops.b[i + k];
            // FRECPS returns exactly 2 for infinity times zero instead of the NaN a fused 2 - a *
            // b would give, so that pairing gets its own expected value.
            const bool infTimesZero = !IsNaN(a) && !IsNaN(b) &&
                                      (((a & 0x7FFF) == 0x7C00 && (b & 0x7FFF) == 0) ||
                                       ((a & 0x7FFF) == 0 && (b & 0x7FFF) == 0x7C00));
            // In every other case the result is 2 - a * b with one rounding, computed as RefFma(2,
            // -a, b).
            const uint16_t want = infTimesZero ? 0x4000 : RefFma(0x4000, uint16_t(a ^ 0x8000), b).bits;
            ASSERT_TRUE(SameHalf(want, r[k])) << std::hex << "a=0x" << a << " b=0x" << b;
            checked += infTimesZero;
        }
    }
    // Guards that the edge operands still contain an infinity paired with a zero.
    EXPECT_GT(checked, 0) << "the operands no longer pair an infinity with a zero";
}

TEST(KvNeonHalf, ScalarForms) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint16_t h = uint16_t(i);
        const float16_t x = ScalarHalf(h);
        ASSERT_EQ(uint16_t(h & 0x7FFF), ScalarBits(half::AbsScalar(x))) << std::hex << h;
        ASSERT_EQ(uint16_t(h ^ 0x8000), ScalarBits(half::NegScalar(x))) << std::hex << h;
        ASSERT_TRUE(SameHalf(RefRoundUpOrDown(h, true).bits, ScalarBits(half::RoundUpScalar(x)))) << std::hex << h;
        ASSERT_TRUE(SameHalf(RefRoundUpOrDown(h, false).bits, ScalarBits(half::RoundDownScalar(x)))) << std::hex << h;
        ASSERT_TRUE(SameHalf(RefSqrt(h).bits, ScalarBits(half::SqrtScalar(x)))) << std::hex << h;
        // Divides 1 by every half pattern, including zeros, infinities and NaNs.
        ASSERT_TRUE(SameHalf(RefDiv(0x3C00, h).bits, ScalarBits(half::DivScalar(ScalarHalf(0x3C00), x))))
            << std::hex << h;
    }
    // Zero signs of the rounding forms.
    EXPECT_EQ(ScalarBits(half::RoundUpScalar(ScalarHalf(0xB800))), 0x8000);   // ceil(-0.5) = -0
    EXPECT_EQ(ScalarBits(half::RoundDownScalar(ScalarHalf(0x3800))), 0x0000); // floor(0.5) = +0
    EXPECT_EQ(ScalarBits(half::RoundDownScalar(ScalarHalf(0xB800))), 0xBC00); // floor(-0.5) = -1
    const Operands ops = BinaryOperands();
    for (size_t i = 0; i < ops.a.size(); ++i) {
        ASSERT_TRUE(SameHalf(RefDiv(ops.a[i], ops.b[i]).bits,
                             ScalarBits(half::DivScalar(ScalarHalf(ops.a[i]), ScalarHalf(ops.b[i])))))
            << std::hex << "a=0x" << ops.a[i] << " b=0x" << ops.b[i];
    }
}

TEST(KvNeonHalf, ScalarBinaryFormsAndEquality) {
    KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16);
    const Operands ops = BinaryOperands();
    using ScalarForm = float16_t (*)(float16_t, float16_t);
    struct Case {
        const char* name;
        ScalarForm intrinsic;
        Rounded (*reference)(uint16_t, uint16_t);
    };
    // Each scalar binary form is checked against the same reference as its vector form.
    const Case cases[] = {
        {"vaddh_f16", half::AddScalar, RefAdd},         {"vsubh_f16", half::SubScalar, RefSub},
        {"vmulh_f16", half::MulScalar, RefMul},         {"vmaxnmh_f16", half::MaxNumScalar, RefMaxNum},
        {"vminnmh_f16", half::MinNumScalar, RefMinNum},
    };
    for (size_t i = 0; i < ops.a.size(); ++i) {
        const uint16_t a = ops.a[i], b = ops.b[i];
        const float16_t x = ScalarHalf(a), y = ScalarHalf(b);
        for (const Case& c : cases) {
            ASSERT_TRUE(SameHalf(c.reference(a, b).bits, ScalarBits(c.intrinsic(x, y))))
                << c.name << std::hex << " a=0x" << a << " b=0x" << b;
        }
        const double u = Value(a), v = Value(b);
        // NaN makes every ordered compare false, including equality, so those cases expect 0.
        ASSERT_EQ(u == v ? 0xFFFF : 0, half::EqualScalar(x, y)) << std::hex << a << " " << b;
        ASSERT_EQ(u > v ? 0xFFFF : 0, half::GreaterScalar(x, y)) << std::hex << a << " " << b;
        ASSERT_EQ(u >= v ? 0xFFFF : 0, half::GreaterEqualScalar(x, y)) << std::hex << a << " " << b;
        ASSERT_EQ(u < v ? 0xFFFF : 0, half::LessScalar(x, y)) << std::hex << a << " " << b;
        ASSERT_EQ(u <= v ? 0xFFFF : 0, half::LessEqualScalar(x, y)) << std::hex << a << " " << b;
    }
    for (size_t i = 0; i < ops.a.size(); i += 8) {
        const auto eq = Lanes(half::Equal(HalfVector(&ops.a[i]), HalfVector(&ops.b[i])));
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(Value(ops.a[i + k]) == Value(ops.b[i + k]) ? 0xFFFF : 0, eq[k]);
        }
    }
    // +0 and -0 are equal; the broadcast load keeps every bit, NaN payloads too.
    EXPECT_EQ(0xFFFF, half::EqualScalar(ScalarHalf(0x0000), ScalarHalf(0x8000)));
    // A negative zero, a signalling NaN, a negative quiet NaN with a payload, and the smallest
    // subnormal.
    for (const uint16_t h : {uint16_t(0x8000), uint16_t(0x7C01), uint16_t(0xFE5A), uint16_t(0x0001)}) {
        const float16_t x = ScalarHalf(h);
        // LoadDuplicate reads x from memory, so its exact bits must reach every lane.
        for (const uint16_t lane : HalfLanes(half::LoadDuplicate(&x))) EXPECT_EQ(h, lane);
    }
}

} // namespace kv_neon_half_test
} // namespace neontest
} // namespace kova

// The fp16 unary kinds: the dispatcher's frame on half data (refusals,
// group and scalar positions, chunks, threads, in place), special values on
// both paths, every one of the 65,536 halves against NumPy in a group and in
// the scalar tail, the reference kernel, and recorded bits that the aarch64
// leg must reproduce.

#include "UnaryTester.h"

#include "DNN/Reference/URefCnnUnary_a.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace test {
namespace uarm_cnn_unary_half_test {

// Data kind passed to UnaryTester::Run and to ArmCNNUnary::Execute for every half run in this
// file.
constexpr int kF16 = 10;
// Both feature bits are needed: RefusesWithoutWriting shows that a tester built without Features
// refuses half data.
const uint32_t kHalfFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
// Every kind from 0 to 23 except 21; kind 21 is one of those RefusesWithoutWriting expects to be
// refused on half data.
const int kHalfKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23};

// IEEE half layout: exponent field all ones and a nonzero mantissa. Both signs and quiet or
// signalling patterns count, so 0x7C00 and 0xFC00 (the infinities) are not NaN, but 0x7E01 and
// 0xFD55 are.
bool IsNaN(uint16_t h) {
    return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
}

float HalfValue(uint16_t h) {
    return KvFloat::HalfBitsToFloat(h);
}

uint16_t HalfOf(float f) {
    return KvFloat::FloatToHalfBits(f);
}

// Prints the half's value widened to double together with its raw bits, so a failure message shows
// both the value and the exact pattern.
std::string Describe(uint16_t h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g (0x%04X)", double(HalfValue(h)), unsigned(h));
    return buf;
}

// Distance in units in the last place between two non-NaN halves (+0 and
// -0 coincide; the largest finite half and infinity are one unit apart).
int UlpDistance(uint16_t a, uint16_t b) {
    // Maps a half to a signed integer that grows with its value: negative halves become minus
    // their magnitude bits and both zeros map to 0. Example: 0x3C00 and 0x3C01 give 1, while
    // 0x0001 and 0x8001 give 2, because they lie on either side of zero.
    const auto key = [](uint16_t h) { return (h & 0x8000) ? -int(h & 0x7FFF) : int(h); };
    return std::abs(key(a) - key(b));
}

// Uses EXPECT rather than ASSERT, so a refused run or a broken guard is reported and the test
// carries on with whatever output the tester returns.
std::vector<uint16_t> RunHalf(int kind, const std::vector<uint16_t>& in, int threads = 1, bool inPlace = false) {
    const UnaryRun run = UnaryTester().Kind(kind).Threads(threads).Features(kHalfFeatures).InPlace(inPlace).Run(
        kF16, in);
    EXPECT_TRUE(run.accepted && run.guardsIntact) << "kind " << kind;
    return run.As<uint16_t>();
}

std::vector<uint16_t> Repeat(uint16_t h, int count) {
    return std::vector<uint16_t>(size_t(count), h);
}

// ---------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------

TEST(ArmCNNUnaryHalfTest, RefusesWithoutWriting) {
    KV_SKIP_WITHOUT_FP16();
    // 20,000 halves is more than the 18,000 elements for which ChunksAndThreads expects a chunk
    // step of zero, so the two-thread refusals use a count where the step is nonzero.
    const std::vector<uint16_t> in = Repeat(0x3C00, 20000);
    // Kinds 24 and -1 lie outside the range of kinds, and 21 is a valid kind that half data does
    // not accept. Each must be refused with the output and its guards left unchanged, whatever the
    // thread count.
    for (int kind : {21, 24, -1}) {
        for (int threads : {1, 2}) {
            const UnaryRun run = UnaryTester().Kind(kind).Threads(threads).Features(kHalfFeatures).Run(kF16, in);
            EXPECT_FALSE(run.accepted) << kind;
            EXPECT_TRUE(run.outputUntouched && run.guardsIntact) << kind;
        }
    }
    // Without the FP16 bit the primitive does not touch half data.
    const UnaryRun run = UnaryTester().Kind(6).Run(kF16, in);
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.outputUntouched && run.guardsIntact);
}

TEST(ArmCNNUnaryHalfTest, CountZeroIsAccepted) {
    KV_SKIP_WITHOUT_FP16();
    for (int kind : kHalfKinds) {
        // An empty input must still be accepted for every half kind, with the guards intact.
        const UnaryRun run = UnaryTester().Kind(kind).Features(kHalfFeatures).Run(kF16, std::vector<uint16_t>());
        EXPECT_TRUE(run.accepted && run.guardsIntact) << kind;
    }
}

// 1/23 is 0.04345703125 from the estimate and its four steps, 0.043487548828125
// from the division: the value tells which form computed an element.
const uint16_t kTwentyThree = 0x4DC0;
// Kind 4's group form gives this pattern for 1/23 (0x4DC0), so any element holding it was computed
// by the group form.
const uint16_t kRecipGroup = 0x2990;
// One unit above kRecipGroup: the scalar form's division result for the same input.
const uint16_t kRecipTail = 0x2991;

TEST(ArmCNNUnaryHalfTest, PositionDecidesGroupOrScalarForm) {
    KV_SKIP_WITHOUT_FP16();
    // Checks that the two markers really are the halves of the values quoted above before the
    // other tests rely on telling them apart.
    ASSERT_EQ(HalfOf(0.04345703125f), kRecipGroup);
    ASSERT_EQ(HalfOf(0.043487548828125f), kRecipTail);
    for (int count : {7, 8, 13, 16, 23}) {
        const std::vector<uint16_t> out = RunHalf(4, Repeat(kTwentyThree, count));
        for (int i = 0; i < count; ++i) {
            // Only whole groups of eight use the group form. For count 13, 13 / 8 * 8 = 8, so
            // elements 0 to 7 must hold kRecipGroup and 8 to 12 kRecipTail. Count 7 has no group
            // at all, and count 23 has 16 group elements.
            EXPECT_EQ(out[i], i < count / 8 * 8 ? kRecipGroup : kRecipTail) << "count " << count << " element " << i;
        }
    }
}

TEST(ArmCNNUnaryHalfTest, ChunksAndThreads) {
    KV_SKIP_WITHOUT_FP16();
    using uarm::any::ArmCNNUnaryChunkStep;
    // The first argument is the element count (18000 and 18001 match the 18,001-element runs
    // below); the other two are left as the calls give them.
    EXPECT_EQ(ArmCNNUnaryChunkStep(18000, 2, 2), 0); // 72,000 bytes: the calling thread
    // The step 2256 is 282 groups of eight, so no chunk boundary splits a group.
    EXPECT_EQ(ArmCNNUnaryChunkStep(18001, 2, 2), 2256);
    // The step comes from the thread count asked for, not the process maximum.
    EXPECT_EQ(ArmCNNUnaryChunkStep(18001, 2, 4), 1128);
    for (int threads : {2, 4}) { // the process maximum stays 2
        const std::vector<uint16_t> out = RunHalf(4, Repeat(kTwentyThree, 18001), threads);
        // 18001 / 8 * 8 = 18000. Whatever the chunking, elements 0 to 17999 must all come from the
        // group form and only element 18000 from the scalar form, so chunk edges never move an
        // element into the tail.
        for (int i = 0; i < 18000; ++i) ASSERT_EQ(out[i], kRecipGroup) << i;
        EXPECT_EQ(out[18000], kRecipTail);
    }
}

// An empty subclass, so these tests run with ArmPPFourThreadTest's setup.
class ArmCNNUnaryHalfThreadsTest : public ArmPPFourThreadTest {};

TEST_F(ArmCNNUnaryHalfThreadsTest, SameBitsForEveryThreadCountAndInPlace) {
    KV_SKIP_WITHOUT_FP16();
    // 18000 is exactly 2250 groups with no tail, 18001 adds one scalar element, and 20003 adds
    // three.
    for (int count : {18000, 18001, 20003}) {
        std::vector<uint16_t> in(count);
        uint32_t s = uint32_t(count);
        // A linear congruential step whose top 16 bits are used as a raw half pattern, so the
        // inputs include NaNs, infinities, subnormals and both zeros.
        for (uint16_t& h : in) {
            s = s * 1664525u + 1013904223u;
            h = uint16_t(s >> 16);
        }
        for (int kind : kHalfKinds) {
            // The single-thread output is the baseline. Every thread count and the in-place run
            // must reproduce it bit for bit, NaN payloads included, because the vectors hold raw
            // uint16_t.
            const std::vector<uint16_t> one = RunHalf(kind, in, 1);
            for (int threads : {2, 4}) {
                for (bool inPlace : {false, true}) {
                    const std::vector<uint16_t> many = RunHalf(kind, in, threads, inPlace);
                    ASSERT_EQ(one, many) << "kind " << kind << " count " << count << " threads " << threads
                                         << " in place " << inPlace;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Special values, on both paths
// ---------------------------------------------------------------------------

constexpr uint16_t kInf = 0x7C00, kNegInf = 0xFC00, kAnyNaN = 0x7E01; // marker: any NaN passes

// One expected value serves both paths: the group lane and the scalar tail must each give it.
struct HalfCase {
    int kind;
    float in;
    // Converted to a half with HalfOf before comparing; a NaN here becomes the kAnyNaN marker.
    float want; // both paths; a NaN means any NaN
};

std::vector<HalfCase> HalfCases() {
    // INFINITY and NAN are the C math macros, so the table is written in float and rounded to half
    // only when used.
    const float inf = INFINITY, nan = NAN;
    return {
        // Reciprocal: zeros, overflowing subnormals, infinities.
        {4, 3.0f, 0.333251953125f},
        {4, 0.0f, inf},
        {4, -0.0f, -inf},
        {4, 0x1p-24f, inf},
        {4, -0x1p-24f, -inf},
        {4, 0x1p-16f, inf},
        {4, -0x1p-16f, -inf},
        {4, inf, 0.0f},
        {4, -inf, -0.0f},
        {4, nan, nan},
        // Sqrt
        {5, 2.0f, 1.4140625f},
        {5, -1.0f, nan},
        {5, -0.0f, -0.0f},
        {5, inf, inf},
        // Ceil, Floor: exact, NaN and the zero's sign kept.
        {2, -0.5f, -0.0f},
        {2, -0.0f, -0.0f},
        {2, nan, nan},
        {2, 1.5f, 2.0f},
        {2, -2.5f, -2.0f},
        {2, -7.75f, -7.0f},
        {2, 65504.0f, 65504.0f},
        {2, -inf, -inf},
        {3, -0.0f, -0.0f},
        {3, -0.5f, -1.0f},
        {3, 0.5f, 0.0f},
        {3, nan, nan},
        // Exp
        {6, 0.0f, 1.0f},
        {6, 1.0f, 2.71875f},
        {6, -1.0f, 0.367919921875f},
        {6, 11.0859375f, 65248.0f},
        {6, 11.09375f, inf},
        {6, 65504.0f, inf},
        {6, -17.328125f, 0x1p-24f},
        {6, -17.34375f, 0.0f},
        {6, -inf, 0.0f},
        {6, nan, nan},
        // Log
        {7, 65504.0f, 11.09375f},
        {7, 2.0f, 0.693359375f},
        {7, 0x1p-24f, -16.640625f},
        {7, 0.0f, -inf},
        {7, -0.0f, -inf},
        {7, inf, inf},
        {7, -1.0f, nan},
        {7, nan, nan},
        // Erf
        {8, 0.5f, 0.5205078125f},
        {8, 1.0f, 0.8427734375f},
        {8, 3.0f, 1.0f},
        {8, 0.0f, 0.0f},
        {8, -0.0f, -0.0f},
        {8, 0x1p-24f, 0x1p-24f},
        {8, inf, 1.0f},
        {8, -inf, -1.0f},
        // ExpM1
        {22, -8.3125f, -0.99951171875f},
        {22, -8.3203125f, -1.0f},
        {22, 0.25f, 0.283935546875f},
        {22, 11.0859375f, 65248.0f},
        {22, 11.09375f, inf},
        {22, -0.0f, -0.0f},
        {22, 0x1p-24f, 0x1p-24f},
        {22, -inf, -1.0f},
        // Log1P
        {23, 0.25f, 0.22314453125f},
        {23, -0.25f, -0.28759765625f},
        {23, -0.99951171875f, -7.625f},
        {23, 65504.0f, 11.09375f},
        {23, -1.0f, -inf},
        {23, -2.0f, nan},
        {23, -inf, nan},
        {23, nan, nan},
        {23, inf, inf},
        {23, -0.0f, -0.0f},
        // Inverse trigonometric: zeros keep their sign, Acos(1) = +0.
        {9, 1.0f, 0.0f},
        {9, -1.0f, 3.140625f},
        {9, 0.0f, 1.5703125f},
        {9, 1.0009765625f, nan},
        {13, 0.0f, 0.0f},
        {13, -0.0f, -0.0f},
        {13, 1.0f, 1.5703125f},
        {13, -1.0f, -1.5703125f},
        {13, -1.0009765625f, nan},
        {17, 0.0f, 0.0f},
        {17, -0.0f, -0.0f},
        {17, 65504.0f, 1.5703125f},
        {17, -inf, -1.5703125f},
        // Sin, Cos, Tan
        {15, 0.0f, 0.0f},
        {15, inf, nan},
        {11, 0.0f, 1.0f},
        {11, -0.0f, 1.0f},
        {11, inf, nan},
        {11, -inf, nan},
        {19, 0.0f, 0.0f},
        {19, -0.0f, -0.0f},
        {19, inf, nan},
        {19, -inf, nan},
        // Hyperbolic and their inverses
        {12, 11.78125f, 65376.0f},
        {12, 11.7890625f, inf},
        {12, -inf, inf},
        {12, 0.0f, 1.0f},
        {16, 11.7890625f, inf},
        {16, -11.7890625f, -inf},
        {16, -0.0f, -0.0f},
        {20, 65504.0f, 1.0f},
        {20, -inf, -1.0f},
        {10, 1.0f, 0.0f},
        {10, 65504.0f, 11.78125f},
        {10, inf, inf},
        {10, 0.0f, nan},
        {10, -inf, nan},
        {14, 0.0f, 0.0f},
        {14, -0.0f, -0.0f},
        {14, -65504.0f, -11.78125f},
        {14, inf, inf},
        {14, -inf, -inf},
        {18, 1.0f, inf},
        {18, -1.0f, -inf},
        {18, 0.0f, 0.0f},
        {18, -0.0f, -0.0f},
        {18, 1.0009765625f, nan},
        // Abs and Neg touch the sign bit only.
        {0, -0.0f, 0.0f},
        {0, -inf, inf},
        {1, 0.0f, -0.0f},
        {1, -inf, inf},
    };
}

TEST(ArmCNNUnaryHalfTest, SpecialValuesOnBothPaths) {
    KV_SKIP_WITHOUT_FP16();
    for (const HalfCase& c : HalfCases()) {
        // HalfOf rounds each table value to half, so the cases are written as values and compared
        // as exact half bits.
        const uint16_t in = HalfOf(c.in), want = std::isnan(c.want) ? kAnyNaN : HalfOf(c.want);
        // Lane 5 of a group, then element 10 of 13 (the tail).
        std::vector<uint16_t> group = Repeat(0x3400, 8), tail = Repeat(0x3400, 13);
        // With eight elements there is one whole group and no tail, so lane 5 goes through the
        // group form.
        group[5] = in;
        // 13 / 8 * 8 = 8, so element 10 falls after the last group and goes through the scalar
        // form.
        tail[10] = in;
        const uint16_t gotGroup = RunHalf(c.kind, group)[5], gotTail = RunHalf(c.kind, tail)[10];
        for (uint16_t got : {gotGroup, gotTail}) {
            // Both results must pass. The message prints both, so it shows which path differs when
            // only one fails.
            EXPECT_TRUE(want == kAnyNaN ? IsNaN(got) : got == want)
                << "kind " << c.kind << " of " << Describe(in) << ": group " << Describe(gotGroup) << ", tail "
                << Describe(gotTail) << ", want " << Describe(want);
        }
    }
    // Abs and Neg keep a NaN's payload.
    for (int kind : {0, 1}) {
        // Ten elements: indices 0 to 7 form one group and 8 and 9 the tail, so each NaN pattern is
        // checked at 0 and 1 in the group and again at 8 and 9 in the tail.
        const std::vector<uint16_t> out = RunHalf(kind, {0xFE01, 0x7D55, 0xFE01, 0x7D55, 0, 0, 0, 0, 0xFE01, 0x7D55});
        // 0xFE01 has its sign bit set. Abs clears it and Neg flips it, so both kinds must give
        // 0x7E01 with the payload intact.
        for (int i : {0, 8}) EXPECT_EQ(out[i], 0x7E01) << kind;
        // 0x7D55 has the quiet bit (0x200) clear, so the expected values also show that Abs and
        // Neg leave it unquieted: Abs returns it unchanged and Neg only sets the sign bit.
        for (int i : {1, 9}) EXPECT_EQ(out[i], kind == 0 ? 0x7D55 : 0xFD55) << kind;
    }
}

// ---------------------------------------------------------------------------
// Every half against NumPy
// ---------------------------------------------------------------------------

// How a kind's results compare with NumPy over all halves (NaN where and only
// where NumPy gives NaN, everywhere):
//   kNarrowed: equal to the float64 value rounded to float32, then to half;
//   kExact: equal to the correctly rounded half;
//   kUlp: within one unit of the correctly rounded half where |x| < ulpBelow,
//         beyond within an absolute `absolute` of it (Tan: of the float64
//         value, divided by 1 + y^2, the error in the argument).
enum class Rule { kNarrowed, kExact, kUlp };

// One row per kind, chosen by kind in EveryHalfAgainstNumPy; CheckHalf reads the rule and the two
// bounds.
struct HalfRule {
    int kind;
    Rule rule;
    // |x| below which kUlp allows one unit. INFINITY puts every finite input under the one-unit
    // test, while infinite inputs fall through to the absolute bound.
    float ulpBelow;
    // Absolute bound on the half result used past ulpBelow. For Tan it bounds the argument error
    // instead.
    double absolute;
};

// Sin allows one unit below |x| = 4 and Cos below 1, beyond that 2^-11 absolute. Tan allows one
// unit below 16 and 2^-10 in its argument beyond it. Rows with absolute 0 and ulpBelow INFINITY
// demand an exact match for infinite inputs, because inf - inf is NaN and fails the absolute test.
const HalfRule kHalfRules[] = {
    {0, Rule::kExact, 0, 0},          {1, Rule::kExact, 0, 0},           {2, Rule::kExact, 0, 0},
    {3, Rule::kExact, 0, 0},          {4, Rule::kUlp, INFINITY, 0},      {5, Rule::kExact, 0, 0},
    {6, Rule::kNarrowed, 0, 0},       {7, Rule::kNarrowed, 0, 0},        {8, Rule::kNarrowed, 0, 0},
    {9, Rule::kUlp, INFINITY, 0},     {10, Rule::kUlp, INFINITY, 0},     {11, Rule::kUlp, 1, 0x1p-11},
    {12, Rule::kUlp, INFINITY, 0},    {13, Rule::kUlp, INFINITY, 0},     {14, Rule::kUlp, INFINITY, 0},
    {15, Rule::kUlp, 4, 0x1p-11},     {16, Rule::kUlp, INFINITY, 0},     {17, Rule::kUlp, INFINITY, 0},
    {18, Rule::kUlp, INFINITY, 0},    {19, Rule::kUlp, 16, 0x1p-10},     {20, Rule::kUlp, INFINITY, 0},
    {22, Rule::kNarrowed, 0, 0},      {23, Rule::kNarrowed, 0, 0},
};

// Erf's fit loses relative accuracy toward zero: below 2^-5 the results
// may be a few units off the narrowed value.
constexpr float kErfNarrowedFrom = 0x1p-5f;
// Units allowed between Erf's result and the narrowed value when |x| < kErfNarrowedFrom.
constexpr int kErfUlpsBelow = 4;

::testing::AssertionResult CheckHalf(const HalfRule& r, uint16_t x, uint16_t got, uint16_t narrowed, uint16_t exact,
                                     float exactValue) {
    // Builds the failure message with the input, the result, and both reference halves, so every
    // rule reports in the same form.
    const auto fail = [&](const char* what) {
        return ::testing::AssertionFailure() << what << ": kind " << r.kind << " of " << Describe(x) << " gave "
                                             << Describe(got) << ", narrowed " << Describe(narrowed)
                                             << ", correctly rounded " << Describe(exact);
    };
    // NaN is decided from the correctly rounded half, and must match in both directions: a NaN
    // where the reference has a number fails, and so does a number where it has NaN.
    if (IsNaN(exact) || IsNaN(got)) {
        return IsNaN(exact) && IsNaN(got) ? ::testing::AssertionSuccess() : fail("NaN mismatch");
    }
    // Widened to float, so the thresholds below compare against |x| as a value, not as bits.
    const float ax = std::fabs(HalfValue(x));
    switch (r.rule) {
    case Rule::kExact: return got == exact ? ::testing::AssertionSuccess() : fail("not exact");
    case Rule::kNarrowed:
        // Only Erf has this exception; other narrowed kinds must match exactly, even at tiny
        // inputs.
        if (r.kind == 8 && ax < kErfNarrowedFrom) {
            return UlpDistance(got, narrowed) <= kErfUlpsBelow ? ::testing::AssertionSuccess() : fail("Erf near 0");
        }
        return got == narrowed ? ::testing::AssertionSuccess() : fail("not the narrowed value");
    case Rule::kUlp:
        // An exact match passes under every threshold, which is also the only way an infinite
        // input or result can pass the absolute test.
        if (got == exact) return ::testing::AssertionSuccess();
        // UlpDistance counts across zero, so a result of -0 against an expected +0 passes, while
        // one subnormal step on either side of zero already counts as 2.
        if (ax < r.ulpBelow) return UlpDistance(got, exact) <= 1 ? ::testing::AssertionSuccess() : fail("over 1 ulp");
        if (r.kind == 19) {
            // y is the float copy of the float64 value (outputs[2]), not the rounded half.
            // Dividing by 1 + y^2 turns a result error into an argument error. Example: at y = 100
            // an error of 1 becomes about 1e-4.
            const double y = exactValue, e = std::fabs(double(HalfValue(got)) - y) / (1.0 + y * y);
            return e <= r.absolute ? ::testing::AssertionSuccess() : fail("Tan's argument error");
        }
        // Compared as half values widened to double, so the bound is an absolute distance, not a
        // count of units.
        return std::fabs(double(HalfValue(got)) - double(HalfValue(exact))) <= r.absolute
                   ? ::testing::AssertionSuccess()
                   : fail("absolute bound");
    }
    // Reached only if r.rule holds a value outside the three enumerators.
    return fail("unknown rule");
}

// Every half once in a group (one run of 65,536) and once among the at most
// seven elements after the last group (runs of seven).
TEST(ArmCNNUnaryHalfTest, EveryHalfAgainstNumPy) {
    KV_SKIP_WITHOUT_FP16();
    // The emulator run relies on GroupRecordedBits instead of the 65,536-element sweeps.
    if (RunningUnderEmulator()) GTEST_SKIP() << "the full sweeps run natively; the recorded bits cover this leg";
    const std::vector<RefCase> cases = LoadRefCases("half", "unary_cases.txt");
    // The reference data must hold exactly one case per row of kHalfRules.
    ASSERT_EQ(cases.size(), std::size(kHalfRules));
    std::vector<uint16_t> all(65536);
    // Every 16-bit pattern once, in order, so element i is the half with bits i.
    for (uint32_t i = 0; i < 65536; ++i) all[i] = uint16_t(i);
    for (const RefCase& c : cases) {
        const int kind = c.Int("kind");
        const HalfRule* rule = nullptr;
        // A plain scan: the last row whose kind matches wins, and nullptr is left if none does.
        for (const HalfRule& r : kHalfRules) rule = r.kind == kind ? &r : rule;
        ASSERT_NE(rule, nullptr) << kind;
        // outputs[0] holds NumPy's float64 result rounded to float32 and then to half, and
        // outputs[1] the correctly rounded half; the comparison rules above depend on that order.
        const std::vector<uint16_t> narrowed = c.outputs[0].As<uint16_t>(), exact = c.outputs[1].As<uint16_t>();
        const std::vector<float> exactValue = c.outputs[2].As<float>();
        // Only the narrowed output's length is checked against the input. exact and exactValue are
        // indexed with the same positions.
        ASSERT_EQ(narrowed.size(), all.size());

        // 65,536 is 8,192 whole groups with no tail, so every element goes through the group form.
        const std::vector<uint16_t> grouped = RunHalf(kind, all);
        std::vector<uint16_t> tail(all.size());
        {
            // Built directly on ArmCNNUnary with one execution context, so each short run below is
            // a separate Execute call on the same object.
            ArmPPContexts contexts(1, kHalfFeatures);
            uarm::ArmCNNUnary unary;
            ASSERT_TRUE(unary.Create(contexts.creation, kind));
            for (size_t i = 0; i < all.size(); i += 7) {
                // Runs of seven never fill a group, so every element takes the scalar form. 65,536
                // = 9,362 * 7 + 2, so the last run has only two elements.
                const int n = int(std::min<size_t>(7, all.size() - i));
                ASSERT_TRUE(unary.Execute(contexts.execution, kF16, n, &all[i], &tail[i]));
            }
        }
        // The cap is shared by both paths and never reset, so if the group path reaches ten
        // failures, the tail path is not checked for that kind.
        int failures = 0;
        for (const char* path : {"group", "tail"}) {
            // Picks the result vector by the path name's first letter: "group" uses grouped and
            // "tail" uses tail.
            const std::vector<uint16_t>& got = path[0] == 'g' ? grouped : tail;
            for (size_t i = 0; i < all.size() && failures < 10; ++i) {
                const auto ok = CheckHalf(*rule, all[i], got[i], narrowed[i], exact[i], exactValue[i]);
                if (!ok) ++failures;
                // ok carries CheckHalf's message, so the failure shows the rule's reason together
                // with the case name and path.
                EXPECT_TRUE(ok) << c.Str("name") << " (" << path << ")";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The reference kernel
// ---------------------------------------------------------------------------

TEST(ArmCNNUnaryHalfTest, MatchesTheReferenceKernel) {
    KV_SKIP_WITHOUT_FP16();
    // 1003 = 125 * 8 + 3.
    const int count = 1003; // 125 groups and three scalar elements
    for (int kind : kHalfKinds) {
        std::vector<uint16_t> in(count);
        // Each kind gets its own seed, so the kinds see different inputs, and each run always sees
        // the same ones.
        uint32_t s = 77u + uint32_t(kind);
        for (uint16_t& h : in) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits of the state divided by 2^24 give a float in [0, 1) with no
            // rounding.
            const float u = float(s >> 8) / float(1u << 24); // [0, 1)
            // The default range is ±12; the lines below narrow it into the domain of the kinds
            // that need it.
            float v = (u * 2.0f - 1.0f) * 12.0f;
            // Even after rounding to half, ±0.999 stays strictly inside (-1, 1), so Acos, Asin and
            // Atanh never reach their edges.
            if (kind == 9 || kind == 13 || kind == 18) v = (u * 2.0f - 1.0f) * 0.999f;
            // Acosh gets inputs in [1, 501), Sqrt and Log in (0, 1000], and Log1P inputs above -1.
            if (kind == 10) v = 1.0f + u * 500.0f;
            if (kind == 5 || kind == 7) v = u * 1000.0f + 1e-3f;
            if (kind == 23) v = -0.99f + u * 50.0f;
            // ±1.4 stays below π/2, so Tan meets no pole.
            if (kind == 19) v = (u * 2.0f - 1.0f) * 1.4f;
            h = HalfOf(v);
        }
        std::vector<uint16_t> want;
        // The reference kernel computes the same inputs as a 1 × count tensor; its output must
        // then agree with the two-thread run.
        ASSERT_TRUE(ReferenceUnary(kind, StorageDataKindFloat16, {1, count}, in, want));
        const std::vector<uint16_t> got = RunHalf(kind, in, 2);
        for (int i = 0; i < count; ++i) {
            // One unit; Erf, Tanh, Sin, Cos and Tan near zero are absolute.
            const bool absolute = kind == 8 || kind == 20 || kind == 11 || kind == 15 || kind == 19;
            // Passes if the result is at most one unit off the reference. For Erf, Tanh, Sin, Cos
            // and Tan it may instead be up to 2^-12 off absolutely, since near zero their units
            // are far smaller than that bound.
            const bool near = UlpDistance(got[i], want[i]) <= 1 ||
                              (absolute && std::fabs(HalfValue(got[i]) - HalfValue(want[i])) <= 0x1p-12f);
            ASSERT_TRUE(near) << "kind " << kind << " element " << i << " of " << Describe(in[i]) << ": "
                              << Describe(got[i]) << ", reference " << Describe(want[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// Recorded bits: x86 and the aarch64 leg must agree on every rounding step of
// the group forms (the sweeps run natively only)
// ---------------------------------------------------------------------------

const uint16_t kRecordedInputs[16] = {0xC100, 0xBA00, 0xAE66, 0x34CD, 0x3800, 0x3B33, 0x3ECD, 0x4740,
                                      0x3C01, 0x4200, 0x2C00, 0xBD33, 0x4A40, 0xD100, 0x39A8, 0x1419};

// Results of one kind for the 16 kRecordedInputs: two whole groups, so only the group form is
// recorded.
struct Recorded {
    int kind;
    uint16_t bits[16];
};

// Any NaN pattern in a row matches any NaN result, so the 0xFFFF and 0x7E00 entries do not pin
// down the NaN's bits.
const Recorded kRecorded[] = {
    {0, {0x4100, 0x3A00, 0x2E66, 0x34CD, 0x3800, 0x3B33, 0x3ECD, 0x4740, 0x3C01, 0x4200, 0x2C00, 0x3D33, 0x4A40, 0x5100, 0x39A8, 0x1419}},
    {1, {0x4100, 0x3A00, 0x2E66, 0xB4CD, 0xB800, 0xBB33, 0xBECD, 0xC740, 0xBC01, 0xC200, 0xAC00, 0x3D33, 0xCA40, 0x5100, 0xB9A8, 0x9419}},
    {2, {0xC000, 0x8000, 0x8000, 0x3C00, 0x3C00, 0x3C00, 0x4000, 0x4800, 0x4000, 0x4200, 0x3C00, 0xBC00, 0x4A80, 0xD100, 0x3C00, 0x3C00}},
    {3, {0xC200, 0xBC00, 0xBC00, 0x0000, 0x0000, 0x0000, 0x3C00, 0x4700, 0x3C00, 0x4200, 0x0000, 0xC000, 0x4A00, 0xD100, 0x0000, 0x0000}},
    {4, {0xB666, 0xBD55, 0xC900, 0x42AA, 0x4000, 0x3C72, 0x38B4, 0x306A, 0x3BFE, 0x3555, 0x4C00, 0xBA28, 0x2D1F, 0xA666, 0x3DA8, 0x63CF}},
    {5, {0x7E00, 0x7E00, 0x7E00, 0x3862, 0x39A8, 0x3B97, 0x3D37, 0x4163, 0x3C00, 0x3EEE, 0x3400, 0x7E00, 0x4312, 0x7E00, 0x3ABA, 0x280C}},
    {6, {0x2D41, 0x378F, 0x3B3D, 0x3D66, 0x3E98, 0x40EB, 0x457A, 0x6580, 0x4171, 0x4D05, 0x3C42, 0x345D, 0x7C00, 0x0000, 0x400E, 0x3C01}},
    {7, {0xFFFF, 0xFFFF, 0xFFFF, 0xBCD1, 0xB98C, 0xAEC0, 0x383F, 0x3FED, 0x13FF, 0x3C65, 0xC18C, 0xFFFF, 0x410D, 0xFFFF, 0xB58C, 0xC6E8}},
    {8, {0xBBFF, 0xB9B0, 0xAF32, 0x3542, 0x382A, 0x3A60, 0x3BDF, 0x3C00, 0x3ABF, 0x3C00, 0x2C82, 0xBB79, 0x3C00, 0xBC00, 0x3976, 0x14A0}},
    {9, {0xFFFF, 0x40D6, 0x3EAF, 0x3D10, 0x3C30, 0x3738, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x3E08, 0xFFFF, 0xFFFF, 0xFFFF, 0x3A49, 0x3E47}},
    {10, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x3C7E, 0x4157, 0x29A8, 0x3F0D, 0xFFFF, 0xFFFF, 0x426F, 0xFFFF, 0xFFFF, 0xFFFF}},
    {11, {0xBA69, 0x39DA, 0x3BF6, 0x3BA4, 0x3B05, 0x38F9, 0xB021, 0x388B, 0x3851, 0xBBEC, 0x3BFC, 0x3448, 0x3BFB, 0xB956, 0x3A15, 0x3C00}},
    {12, {0x4622, 0x3D2E, 0x3C05, 0x3C2E, 0x3C83, 0x3DBB, 0x41A8, 0x6180, 0x3E2D, 0x4909, 0x3C02, 0x3FE2, 0x7C00, 0x7C00, 0x3D0B, 0x3C00}},
    {13, {0xFFFF, 0xBAC9, 0xAE69, 0x34E0, 0x3830, 0x3C7A, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x2C01, 0xFFFF, 0xFFFF, 0xFFFF, 0x3A48, 0x1419}},
    {14, {0xBE97, 0xB98C, 0xAE63, 0x34BB, 0x37B3, 0x3A78, 0x3D34, 0x415C, 0x3B0E, 0x3F46, 0x2BFF, 0xBC50, 0x4271, 0xC462, 0x3944, 0x1419}},
    {15, {0xB8CA, 0xB974, 0xAE63, 0x34BB, 0x37AC, 0x3A44, 0x3BEF, 0x3A96, 0x3ABC, 0x3084, 0x2BFF, 0xBBB5, 0xAC3F, 0xB9F6, 0x3932, 0x1419}},
    {16, {0xC60D, 0xBA94, 0xAE69, 0x34E0, 0x382B, 0x3C1B, 0x414B, 0x6180, 0x3CB5, 0x4902, 0x2C01, 0xBECB, 0x7C00, 0xFC00, 0x3A24, 0x1419}},
    {17, {0xBCC3, 0xB926, 0xAE61, 0x34AA, 0x376B, 0x39DD, 0x3C28, 0x3DBC, 0x3A49, 0x3CFF, 0x2BFD, 0xBB52, 0x3DF7, 0xBE2F, 0x38EC, 0x1419}},
    {18, {0xFFFF, 0xBBC9, 0xAE6B, 0x34F4, 0x3865, 0x3DE3, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x2C01, 0xFFFF, 0xFFFF, 0xFFFF, 0x3B0D, 0x1419}},
    {19, {0x39FA, 0xBB74, 0xAE6B, 0x34F3, 0x385F, 0x3D0A, 0xC7AF, 0x3DCC, 0x3E3E, 0xB090, 0x2C01, 0xC333, 0xAC41, 0x3C78, 0x3AD6, 0x1419}},
    {20, {0xBBE5, 0xB915, 0xAE61, 0x34A9, 0x3765, 0x39BB, 0x3B7C, 0x3C00, 0x3A19, 0x3BF6, 0x2BFD, 0xBAE5, 0x3C00, 0xBC00, 0x38DF, 0x1419}},
    {22, {0xBB58, 0xB839, 0xAE17, 0x3599, 0x3931, 0x3DD6, 0x447A, 0x657F, 0x3EE2, 0x4CC5, 0x2C21, 0xB9D2, 0x7C00, 0xBC00, 0x3C1D, 0x141A}},
    {23, {0xFFFF, 0xBD8C, 0xAEBE, 0x3433, 0x367D, 0x3922, 0x3BF2, 0x4038, 0x398D, 0x3D8C, 0x2BC3, 0xFFFF, 0x4135, 0xFFFF, 0x3847, 0x1418}},
};

TEST(ArmCNNUnaryHalfTest, GroupRecordedBits) {
    KV_SKIP_WITHOUT_FP16();
    const std::vector<uint16_t> in(std::begin(kRecordedInputs), std::end(kRecordedInputs));
    // Setting KOVA_PRINT_RECORDED prints rows in the table's format from this leg's results. The
    // comparisons below still run, so printing never hides a mismatch.
    if (std::getenv("KOVA_PRINT_RECORDED")) { // regenerates the table above
        for (int kind : kHalfKinds) {
            const std::vector<uint16_t> out = RunHalf(kind, in);
            std::printf("    {%d, {", kind);
            // Four hex digits per entry with ", " between them, and the row's closing braces after
            // the sixteenth.
            for (int i = 0; i < 16; ++i) std::printf("0x%04X%s", unsigned(out[i]), i < 15 ? ", " : "}},\n");
        }
    }
    for (const Recorded& r : kRecorded) {
        const std::vector<uint16_t> out = RunHalf(r.kind, in);
        for (int i = 0; i < 16; ++i) {
            const uint16_t want = r.bits[i];
            // Every other entry must match bit for bit, including the signs of zeros and
            // infinities.
            EXPECT_TRUE(IsNaN(want) ? IsNaN(out[i]) : out[i] == want)
                << "kind " << r.kind << " of " << Describe(in[i]) << ": " << Describe(out[i]) << ", recorded "
                << Describe(want);
        }
    }
}

} // namespace uarm_cnn_unary_half_test
} // namespace test
} // namespace kova

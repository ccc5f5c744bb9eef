// The ARM unary primitive: dispatch and refusals, the chunked frame (group
// forms on the first 8 * floor(n / 8) elements, scalar forms on the rest,
// whatever the thread count), the integer and boolean kinds, and the fp32
// kinds' special values.

#include "UnaryTester.h"

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/UnaryKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kova {
namespace test {
namespace uarm_cnn_unary_test {

// Tests the ARM unary primitive through the UnaryTester harness, which runs one kind on a buffer
// with a chosen data kind, thread count and in-place flag, and reports whether the call was
// accepted, whether the guards around the output stayed intact and whether the output stayed
// untouched. The fp32 checks compare each element either with the result a 16-element run gives at
// the same position (the group form) or with the C library result from LibmOf (the scalar form).
// MixedInputs supplies the same inputs on every run, so results can be compared across thread
// counts, in-place runs and calls. The integer checks use fixed tables of expected values. The
// front-end tests drive ArmCNNUnary directly through Create, Execute, moves and Destroy.
constexpr int kU8 = 2, kU16 = 3, kS32 = 8, kS64 = 9, kF16 = 10, kF32 = 11;

// Copies the raw bits rather than converting the value, so -0.0f and +0.0f give different results
// and NaN payloads are kept.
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

// Maps each float kind to the C library function its scalar form must match bit for bit. Kind 21
// has no float form and is left out, so it falls to the default NaN along with any unknown kind.
float LibmOf(int kind, float x) {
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

// Every kind that takes fp32. It skips 21, which only runs on integer and boolean data here.
const int kFloatKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23};

// Inputs inside every kind's domain and outside it, repeatable.
std::vector<float> MixedInputs(int count, uint32_t seed = 12345) {
    // Each step is a 32-bit linear congruential update that wraps modulo 2^32. The top 24 bits
    // scaled by 2^-24 give a value in [0, 1), which is shifted and stretched to [-3, 3). That
    // range puts some inputs outside the domains of sqrt, log, acos and atanh.
    std::vector<float> v(count);
    uint32_t s = seed;
    for (int i = 0; i < count; ++i) {
        s = s * 1664525u + 1013904223u;
        v[i] = (float(s >> 8) / float(1u << 24) - 0.5f) * 6.0f;
    }
    return v;
}

std::vector<float> RunF32(int kind, const std::vector<float>& in, int threads = 1, bool inPlace = false) {
    // EXPECT rather than ASSERT, so a refused or overrunning call is reported but its output is
    // still returned for the element checks.
    const UnaryRun run = UnaryTester().Kind(kind).Threads(threads).InPlace(inPlace).Run(kF32, in);
    EXPECT_TRUE(run.accepted) << "kind " << kind;
    EXPECT_TRUE(run.guardsIntact) << "kind " << kind;
    return run.As<float>();
}

// Bitwise equality, any NaN matching any NaN.
bool SameFloat(float a, float b) {
    // Any NaN matches any NaN, whatever its sign or payload, but +0 and -0 still differ because
    // the non-NaN case compares bits.
    return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}

// ---------------------------------------------------------------------------
// Refusals and counts
// ---------------------------------------------------------------------------

struct RefusalCase {
    const char* what;
    int kind;
    int dataKind;
    int elementSize;
};

TEST(ArmCNNUnaryDispatchTest, RefusesWithoutWriting) {
    // Each case is run with a small count and a large one (13 and 20000) and with one and four
    // threads. This shows the refusal comes before any chunking or threading and leaves the output
    // and its guards untouched.
    const RefusalCase cases[] = {
        {"Not on fp32", 21, kF32, 4},    {"Not on s32", 21, kS32, 4},      {"Abs on u8", 0, kU8, 1},
        {"Exp on u16", 6, kU16, 2},      {"kind 24 on fp32", 24, kF32, 4}, {"kind -1 on fp32", -1, kF32, 4},
        {"kind -1 on s64", -1, kS64, 8}, {"kind 24 on u8", 24, kU8, 1},    {"kind 1000 on s32", 1000, kS32, 4},
        {"fp16 without the FP16 bit", 0, kF16, 2},
    };
    for (const RefusalCase& c : cases) {
        for (int count : {13, 20000}) {
            std::vector<uint8_t> in(size_t(count) * c.elementSize, 1);
            for (int threads : {1, 4}) {
                const UnaryRun run =
                    UnaryTester().Kind(c.kind).Threads(threads).Run(c.dataKind, c.elementSize, in.data(), count);
                EXPECT_FALSE(run.accepted) << c.what;
                EXPECT_TRUE(run.outputUntouched && run.guardsIntact) << c.what;
            }
        }
    }
}

TEST(ArmCNNUnaryDispatchTest, CountZeroIsAcceptedAndWritesNothing) {
    for (int kind : kFloatKinds) {
        // An empty input must be accepted for every float kind, and the guard check shows nothing
        // was written.
        const UnaryRun run = UnaryTester().Kind(kind).Run(kF32, std::vector<float>());
        EXPECT_TRUE(run.accepted && run.guardsIntact) << kind;
    }
    EXPECT_TRUE(UnaryTester().Kind(21).Run(kU8, std::vector<uint8_t>()).accepted);
}

// The group form covers the first 8 * floor(n / 8) elements, the C library
// the rest: counts 1 to 7 are scalar only, 8 is one group, 13 is a group and
// five scalar elements.
TEST(ArmCNNUnaryDispatchTest, PositionDecidesGroupOrScalarForm) {
    const std::vector<float> all = MixedInputs(16, 77);
    for (int kind : kFloatKinds) {
        // The group form's results are taken from a 16-element run, so they must not depend on the
        // count. For count 13, grouped is 8: elements 0 to 7 must equal groups[0..7], and elements
        // 8 to 12 must equal LibmOf exactly.
        const std::vector<float> groups = RunF32(kind, all); // 16 elements: two groups
        for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 13, 15}) {
            const std::vector<float> in(all.begin(), all.begin() + count);
            const std::vector<float> out = RunF32(kind, in);
            const int grouped = count / 8 * 8;
            for (int i = 0; i < count; ++i) {
                const float want = i < grouped ? groups[i] : LibmOf(kind, in[i]);
                EXPECT_TRUE(SameFloat(out[i], want))
                    << "kind " << kind << " count " << count << " element " << i << ": " << out[i] << " vs " << want;
            }
        }
    }
}

// One chunk of the frame: groups from its start, the C library on the at
// most seven elements after its last group; an empty or reversed range
// writes nothing.
TEST(ArmCNNUnaryDispatchTest, ChunkBodyCoversItsRangeOnly) {
    using Exp = uarm::any::ApplyUnaryCompute<6>;
    const std::vector<float> in = MixedInputs(32, 5);
    // All 32 elements fall in whole groups, so this gives the reference group result for each
    // position.
    const std::vector<float> groups = RunF32(6, in); // 32 elements: all groups
    std::vector<float> out(32, -7.0f);
    // The arguments act as begin and end indices. The range (8, 8) is empty and (20, 9) is
    // reversed, so out must still be all -7 after both calls.
    uarm::any::ImplUnaryBody<Exp, float, float>(8, 8, in.data(), out.data());
    uarm::any::ImplUnaryBody<Exp, float, float>(20, 9, in.data(), out.data());
    EXPECT_EQ(out, std::vector<float>(32, -7.0f));
    // Range 8 to 29 covers 21 elements: two groups on 8..23, then five expf calls on 24..28.
    // Indices 0..7 and 29..31 keep -7.
    uarm::any::ImplUnaryBody<Exp, float, float>(8, 29, in.data(), out.data());
    for (int i = 0; i < 32; ++i) {
        const float want = i < 8 || i >= 29 ? -7.0f : (i < 24 ? groups[i] : ::expf(in[i]));
        EXPECT_TRUE(SameFloat(out[i], want)) << i << ": " << out[i] << " vs " << want;
    }
}

TEST(ArmCNNUnaryDispatchTest, ChunksFollowTheMemoryBoundTest) {
    using uarm::any::ArmCNNUnaryChunkStep;
    // The expected values here are consistent with no split while count * size is at most 72000
    // bytes, and ceil(count / (32 * threads)) * 8 above that. For example, 9001 with 4 threads
    // gives ceil(9001 / 128) * 8 = 71 * 8 = 568, which makes 15 full chunks plus 481 elements.
    EXPECT_EQ(ArmCNNUnaryChunkStep(9000, 4, 4), 0); // 72000 bytes: the calling thread
    const int step = ArmCNNUnaryChunkStep(9001, 4, 4);
    EXPECT_EQ(step, 568);
    EXPECT_EQ(9001 / step, 15);
    EXPECT_EQ(9001 - 15 * step, 481);
    // With 2 threads the divisor is 64: ceil(10003 / 64) = 157, and 157 * 8 = 1256.
    EXPECT_EQ(ArmCNNUnaryChunkStep(10003, 4, 2), 1256);
    EXPECT_EQ(ArmCNNUnaryChunkStep(1 << 30, 4, 1), 0); // one thread, however large
    EXPECT_EQ(ArmCNNUnaryChunkStep(4500, 8, 2), 0);    // s64: 72000 bytes
    EXPECT_GT(ArmCNNUnaryChunkStep(4501, 8, 2), 0);
    EXPECT_GT(ArmCNNUnaryChunkStep(36001, 1, 2), 0); // u8
    EXPECT_EQ(ArmCNNUnaryChunkStep(36000, 1, 2), 0);
    // No 32-bit overflow near the largest count.
    const int big = std::numeric_limits<int>::max();
    // The reference adds 127 in int64, because big + 127 would overflow int.
    EXPECT_EQ(ArmCNNUnaryChunkStep(big, 4, 4), int((int64_t(big) + 127) / 128 * 8));
}

// Sets the process-wide maximum parallel thread count for the scope and restores the previous
// value on exit, so later tests see the original setting.
struct ThreadsScope {
    explicit ThreadsScope(int n) : saved(KvParallel::GetMaxParallelThreadCount()) {
        KvParallel::SetMaxParallelThreadCount(n);
    }
    ~ThreadsScope() { KvParallel::SetMaxParallelThreadCount(saved); }
    int saved;
};

// 9001 elements (chunks) and 9000 (one pass): the same bits for 1, 2 and 4
// threads, in place or not.
TEST(ArmCNNUnaryDispatchTest, SameBitsForEveryThreadCountAndInPlace) {
    // Raises the maximum to 4 so the 2- and 4-thread runs below can actually use that many
    // threads.
    ThreadsScope scope(4);
    // At 4 bytes an element, 9000 stays at the 72000-byte threshold and runs in one pass. 9001 and
    // 10003 are split into chunks whose last group ends at different offsets.
    for (int count : {9000, 9001, 10003}) {
        const std::vector<float> in = MixedInputs(count, uint32_t(count));
        for (int kind : kFloatKinds) {
            const std::vector<float> one = RunF32(kind, in, 1);
            for (int threads : {2, 4}) {
                for (bool inPlace : {false, true}) {
                    const std::vector<float> many = RunF32(kind, in, threads, inPlace);
                    // An exact memcmp, NaN bits included: the chunk layout and in-place aliasing
                    // must not change any result.
                    ASSERT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0)
                        << "kind " << kind << " count " << count << " threads " << threads << " in place " << inPlace;
                }
            }
        }
        std::vector<int> ints(count);
        // Scales the [-3, 3) inputs to integers in about [-3000, 3000), truncating toward zero.
        for (int i = 0; i < count; ++i) ints[i] = int(in[i] * 1000.0f);
        for (int kind : {0, 1, 2, 3, 4, 5, 6, 11}) {
            const std::vector<int> one = UnaryTester().Kind(kind).Run(kS32, ints).As<int>();
            const UnaryRun many = UnaryTester().Kind(kind).Threads(4).InPlace(true).Run(kS32, ints);
            EXPECT_TRUE(many.accepted && many.guardsIntact);
            EXPECT_EQ(one, many.As<int>()) << "s32 kind " << kind;
        }
    }
}

// ---------------------------------------------------------------------------
// Booleans and integers
// ---------------------------------------------------------------------------

TEST(ArmCNNUnaryDispatchTest, NotMapsZeroToOneAndEverythingElseToZero) {
    const std::vector<uint8_t> in = {0, 1, 2, 255, 0, 0, 7, 128, 0, 1, 2, 255, 0};
    const std::vector<uint8_t> want = {1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1};
    for (int threads : {1, 2}) {
        for (bool inPlace : {false, true}) {
            const UnaryRun run = UnaryTester().Kind(21).Threads(threads).InPlace(inPlace).Run(kU8, in);
            EXPECT_TRUE(run.accepted && run.guardsIntact);
            EXPECT_EQ(run.As<uint8_t>(), want);
        }
    }
    // 40003 bytes exceeds 36000, so with two threads the Not kind is split into chunks. i * 37
    // wraps modulo 256 and puts zero bytes at scattered positions.
    std::vector<uint8_t> big(40003);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 37);
    const std::vector<uint8_t> out = UnaryTester().Kind(21).Threads(2).Run(kU8, big).As<uint8_t>();
    for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(out[i], big[i] == 0 ? 1 : 0) << i;
}

template<typename T>
void CheckIntegerWrapAndCopy(int dataKind) {
    const T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    // 13 elements: the first eight in the group form, the last five scalar.
    const std::vector<T> in = {lo, -5, 0, 7, hi, -1, 1, lo, lo, -5, 0, hi, -1};
    auto run = [&](int kind) {
        const UnaryRun r = UnaryTester().Kind(kind).Run(dataKind, in);
        EXPECT_TRUE(r.accepted && r.guardsIntact);
        return r.As<T>();
    };
    const std::vector<T> abs = run(0), neg = run(1);
    for (size_t i = 0; i < in.size(); ++i) {
        // Two's complement negation of the minimum value wraps back to itself, so both abs and neg
        // are expected to return lo unchanged there.
        const T wantAbs = in[i] == lo ? lo : (in[i] < 0 ? T(-in[i]) : in[i]);
        const T wantNeg = in[i] == lo ? lo : T(-in[i]);
        EXPECT_EQ(abs[i], wantAbs) << i;
        EXPECT_EQ(neg[i], wantNeg) << i;
    }
    // Ceil and Floor must return integer inputs unchanged, in both the group and the scalar
    // positions.
    EXPECT_EQ(run(2), in); // Ceil and Floor copy integers
    EXPECT_EQ(run(3), in);
}

TEST(ArmCNNUnaryDispatchTest, IntegerAbsNegWrapAtTheMostNegativeValue) {
    CheckIntegerWrapAndCopy<int>(kS32);
    CheckIntegerWrapAndCopy<long long>(kS64);
}

struct IntegerCase {
    int kind;
    long long in;
    long long want32;
    long long want64;
};

// Kinds without a group form run their scalar form (through double, truncated
// toward zero) on every element; results beyond the type saturate and NaN
// gives 0.
TEST(ArmCNNUnaryDispatchTest, IntegerScalarKindsOnEveryElement) {
    const long long i32max = std::numeric_limits<int>::max(), i32min = std::numeric_limits<int>::min();
    const long long i64max = std::numeric_limits<long long>::max(), i64min = std::numeric_limits<long long>::min();
    // Each row gives the kind, the input, and the expected s32 and s64 results. For example, kind
    // 4 (1 / x) on 2 gives 0.5, which truncates to 0, and sqrt of 10 gives 3.16, which truncates
    // to 3. exp(30) is about 1.07e13, so it saturates s32 but fits s64. log(0) is -inf, which
    // gives the minimum. log(-1), sqrt(-4) and acosh(0) are NaN and give 0.
    const IntegerCase cases[] = {
        {4, 0, 0, 0},
        {4, 1, 1, 1},
        {4, -1, -1, -1},
        {4, 2, 0, 0},
        {4, -7, 0, 0},
        {5, 10, 3, 3},
        {6, 1, 2, 2},
        {7, 1, 0, 0},
        {11, 0, 1, 1},
        {8, 1, 0, 0},
        {20, 3, 0, 0},
        {17, 100, 1, 1},
        {14, 1000, 7, 7},
        {10, 3, 1, 1},
        {22, 2, 6, 6},
        {23, 9, 2, 2},
        {16, 2, 3, 3},
        {12, 2, 3, 3},
        {15, 2, 0, 0},
        {19, 1, 1, 1},
        {9, 0, 1, 1},
        {13, 1, 1, 1},
        {18, 0, 0, 0},
        // Saturation: -inf, +inf, values past the type, NaN.
        {7, 0, i32min, i64min},
        {6, 100, i32max, i64max},
        {6, 30, i32max, 10686474581524LL},
        {7, -1, 0, 0},
        {5, -4, 0, 0},
        {12, 1000, i32max, i64max},
        {16, -1000, i32min, i64min},
        {18, 1, i32max, i64max},
        {10, 0, 0, 0},
    };
    for (const IntegerCase& c : cases) {
        // 16 equal elements: both groups must give the scalar value too.
        const std::vector<int> in32(16, int(c.in));
        const UnaryRun r32 = UnaryTester().Kind(c.kind).Run(kS32, in32);
        ASSERT_TRUE(r32.accepted);
        for (int v : r32.As<int>()) EXPECT_EQ(v, c.want32) << "s32 kind " << c.kind << " of " << c.in;
        const std::vector<long long> in64(16, c.in);
        const UnaryRun r64 = UnaryTester().Kind(c.kind).Run(kS64, in64);
        ASSERT_TRUE(r64.accepted);
        for (long long v : r64.As<long long>()) EXPECT_EQ(v, c.want64) << "s64 kind " << c.kind << " of " << c.in;
    }
}

// ---------------------------------------------------------------------------
// The front end
// ---------------------------------------------------------------------------

uarm::CreationContext ContextWithThreads(int threads) {
    // Only the thread count is set; every other field keeps its default.
    uarm::CreationContext c;
    c.mDeviceConfig.mThreadCount = uint32_t(threads);
    return c;
}

TEST(ArmCNNUnaryFrontTest, CreateReplacesTheKind) {
    uarm::ArmCNNUnary unary;
    EXPECT_FALSE(unary.IsCreated());
    EXPECT_TRUE(unary.Create(ContextWithThreads(2), 5)); // Sqrt
    EXPECT_TRUE(unary.IsCreated());
    uarm::ExecutionContext exec;
    std::vector<int> s32 = {16, 10, 0, 1, 4, 9, 25, 2, 100};
    std::vector<int> out(s32.size(), -7);
    ASSERT_TRUE(unary.Execute(exec, kS32, int(s32.size()), s32.data(), out.data()));
    EXPECT_EQ(out, (std::vector<int>{4, 3, 0, 1, 2, 3, 5, 1, 10}));

    // A second Create on a created primitive succeeds and replaces the kind, without a Destroy in
    // between.
    EXPECT_TRUE(unary.Create(ContextWithThreads(2), 21)); // now Not: s32 refused, u8 taken
    std::vector<int> untouched(s32.size(), -7);
    EXPECT_FALSE(unary.Execute(exec, kS32, int(s32.size()), s32.data(), untouched.data()));
    EXPECT_EQ(untouched, std::vector<int>(s32.size(), -7));
    const uint8_t bytes[3] = {0, 3, 0};
    uint8_t notted[3] = {9, 9, 9};
    ASSERT_TRUE(unary.Execute(exec, kU8, 3, bytes, notted));
    // Not of {0, 3, 0} is {1, 0, 1}. Weighting the elements by 1, 2 and 4 packs all three into one
    // sum, 1 + 0 + 4 = 5, so any single wrong element changes it.
    EXPECT_EQ(notted[0] + 2 * notted[1] + 4 * notted[2], 5);

    unary.Destroy();
    EXPECT_FALSE(unary.IsCreated());
}

TEST(ArmCNNUnaryFrontTest, MovingHandsTheImplementationOver) {
    uarm::ArmCNNUnary a;
    a.Create(ContextWithThreads(1), 1); // Neg
    uarm::ArmCNNUnary b(std::move(a));
    // Both move construction and move assignment leave the source not created.
    EXPECT_FALSE(a.IsCreated());
    EXPECT_TRUE(b.IsCreated());
    uarm::ArmCNNUnary c;
    c = std::move(b);
    EXPECT_FALSE(b.IsCreated());
    uarm::ExecutionContext exec;
    const float in[2] = {1.5f, -0.0f};
    float out[2] = {};
    ASSERT_TRUE(c.Execute(exec, kF32, 2, in, out));
    EXPECT_EQ(Bits(out[0]), Bits(-1.5f));
    // Neg flips the sign bit, so -0.0f becomes +0.0f, which the bit comparison distinguishes.
    EXPECT_EQ(Bits(out[1]), Bits(0.0f));
}

// A stored thread count of 1 keeps even a large call on the calling thread;
// the parallel-thread id stays untouched (-1 outside any loop).
TEST(ArmCNNUnaryFrontTest, OneThreadRunsOnTheCallingThread) {
    const std::vector<float> in = MixedInputs(100003);
    const UnaryRun one = UnaryTester().Kind(6).Threads(1).Run(kF32, in);
    EXPECT_TRUE(one.accepted);
    // The id is still -1 after a 100003-element call, showing no parallel loop ran. The result
    // must also match a 4-thread run.
    EXPECT_EQ(*KvParallel::impl::ParallelThreadID(), -1);
    EXPECT_EQ(one.As<float>(), RunF32(6, in, 4));
}

TEST(ArmCNNUnaryFrontDeathTest, ExecuteOnAnEmptyPrimitiveIsFatal) {
    // Death tests are skipped under the emulator.
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    uarm::ArmCNNUnary unary;
    uarm::ExecutionContext exec;
    float x = 1.0f;
    // Execute on a primitive that was never created must fail its null-pointer check rather than
    // return false.
    KV_EXPECT_CHECK_FAILURE(unary.Execute(exec, kF32, 1, &x, &x), "mPtr != nullptr");
}

} // namespace uarm_cnn_unary_test
} // namespace test
} // namespace kova

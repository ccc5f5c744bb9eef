// Conversions between fp32, fp16 and int8: the quantisation rule on special
// values in every position of the vector steps, tails and thread chunks; the
// graph's quantise functions (the same rule, so bit for bit) and the plain
// half conversions on random data; ONNX QuantizeLinear, which divides by the
// scale instead of multiplying by its reciprocal (one code apart at most).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "DNN/KvDnnQuantizeFunctions.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_convert_test {

using Half = KvFloat::Float16;
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Reference fp32-to-fp16 narrowing from the library's bit-level helpers. Results from
// ArmCNNConvert are compared with it bit for bit.
uint16_t HalfOf(float v) {
    return KvFloat::impl::Float32Bits2Half(KvFloat::impl::FloatBits(v));
}
// Reference fp16-to-fp32 widening. Every half is exactly representable in fp32, so
// `FloatOfHalf(HalfOf(x)) == x` holds exactly when x survives narrowing unchanged.
float FloatOfHalf(uint16_t h) {
    return KvFloat::impl::BitsFloat(KvFloat::impl::Half2Float32Bits(h));
}

// Lengths that put an element in the 32-wide steps, the 8-wide steps and the
// single tail, and (with several threads) one past the memory threshold so
// that chunks split the array. Under the emulator the long array runs in
// ChunksAndThreads only.
std::vector<int> Lengths() {
    // Several thread counts are tried for each of these lengths. Short lengths such as 7, 31 or 33
    // leave elements for the 8-wide steps and the tail after the 32-wide steps.
    std::vector<int> lengths = {1, 3, 7, 8, 9, 15, 31, 32, 33, 40, 47, 63, 129};
    // 20011 elements exceed the single-thread byte threshold that ChunksAndThreads pins down, so
    // only this length makes the multi-thread runs actually split the work.
    if (!test::RunningUnderEmulator()) lengths.push_back(20011);
    return lengths;
}
// Four is the largest count here, matching the maximum set in SetUp.
const int kThreads[] = {1, 2, 4};

class ArmCNNConvertTest : public ::testing::Test {
protected:
    // The process-wide thread cap is raised to 4 so that requests for 4 threads are not cut down.
    // The old value is kept so that TearDown can restore it for later tests.
    void SetUp() override {
        mSaved = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
        // The workspace allocator is sized for the same 4 threads as the cap.
        mContext.mWsAllocator = KvMemory::MtWorkspaceAllocator(4);
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSaved); }

    uarm::ExecutionContext mContext;
    int mSaved = 2;
};

// A single row of the scalar rule. `want` is the final int8 code after the zero point has been
// added and the value clamped to the range of `bitDepth` and `narrow`.
struct QuantCase {
    float scale;
    int zeroPoint, bitDepth;
    bool narrow;
    float x;
    int want;
};

// The rule's table: ties to even, multiplication by the fp32 reciprocal,
// saturation at any magnitude, NaN as 0, 7-bit and narrow bounds, scale 0.
const QuantCase kQuantCases[] = {
    {1, 0, 8, false, 2.5f, 2},       {1, 0, 8, false, 3.5f, 4},      {1, 0, 8, false, -2.5f, -2},
    {1, 0, 8, false, 127.6f, 127},   {1, 0, 8, false, -200, -128},   {0.3f, 0, 8, false, 2.25f, 8},
    {1, 5, 8, false, 1e6f, 127},     {1, 5, 8, false, kInf, 127},    {1, 5, 8, false, -1e6f, -128},
    {1, 5, 8, false, -kInf, -128},   {1, 5, 8, false, kNaN, 5},      {1, 0, 7, false, -100, -64},
    {1, 0, 7, true, -100, -63},      {1, 0, 7, false, 100, 63},      {1, 0, 7, true, 100, 63},
    {1, 0, 8, true, -200, -127},     {1, -128, 8, false, 3e9f, 127}, {1, 127, 8, false, -3e9f, -128},
    {0, 3, 8, false, 0.5f, 127},     {0, 3, 8, false, -0.5f, -128},  {0, 3, 8, false, 0, 3},
    {0.5f, -3, 8, false, 0.75f, -1}, {0.5f, -3, 8, false, 1.75f, 1}, {1, 100, 7, false, 0, 63},
};

// Each row is checked three ways: by the scalar ArmPPQuantizeValue, by the vector path at every
// length and thread count, and, where the input is a half, by the fp16 path too. Since every
// element holds the same value, a wrong lane in any step shows up at its index. Worked rows: scale
// 0.3 and x 2.25 give a product of exactly 7.5 in fp32, which rounds to even 8. Scale 0 makes the
// reciprocal infinite, so ±0.5 saturates to 127 or -128, while 0 times infinity is NaN and yields
// the zero point 3.
TEST_F(ArmCNNConvertTest, QuantisationRuleInEveryPosition) {
    for (const QuantCase& c : kQuantCases) {
        // The range bounds come from `bitDepth` and `narrow`: 8-bit gives -128..127, narrow 8-bit
        // gives -127..127, 7-bit gives -64..63, and narrow 7-bit gives -63..63. The row with zero
        // point 100 at 7 bits shows 0 + 100 clamped to 63.
        const uarm::ArmPPQuantRange range{c.bitDepth, c.narrow};
        // The zero point is narrowed to int8 here. Every zero point in the table lies in
        // -128..127, so the cast keeps its value.
        const uarm::ArmPPAsymmQuantParam param{c.scale, static_cast<int8_t>(c.zeroPoint)};
        // The scalar rule itself.
        ASSERT_EQ(uarm::ArmPPQuantizeValue(c.x, 1.0f / c.scale, c.zeroPoint, uarm::GetQuantMinValue(range),
                                           uarm::GetQuantMaxValue(range)),
                  c.want)
            << c.x;
        // fp16 cases only where the value is a half (2.25 at scale 0.3 is).
        const bool halfExact = std::isnan(c.x) || FloatOfHalf(HalfOf(c.x)) == c.x;
        for (int n : Lengths())
            for (int threads : kThreads) {
                std::vector<float> src(n, c.x);
                // The buffer is pre-filled with 0x55 so that any element the conversion fails to
                // write keeps a value that no row expects.
                test::GuardedBuffer<signed char> got(n, 0x55);
                uarm::ArmCNNConvert(mContext, got.data(), src.data(), n, range, param, threads);
                // The guard check follows every conversion, so a step or tail writing past n
                // elements fails at the length that caused it.
                ASSERT_TRUE(got.GuardsIntact("fp32 -> int8"));
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(got[i], c.want) << "fp32 " << c.x << " scale " << c.scale << ", element " << i << " of "
                                              << n << ", " << threads << " threads";
                if (!halfExact) continue;
                std::vector<Half> half(n, Half::FromBits(HalfOf(c.x)));
                test::GuardedBuffer<signed char> gotHalf(n, 0x55);
                uarm::ArmCNNConvert(mContext, gotHalf.data(), half.data(), n, range, param, threads);
                ASSERT_TRUE(gotHalf.GuardsIntact("fp16 -> int8"));
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(gotHalf[i], c.want) << "fp16 " << c.x << ", element " << i << " of " << n;
            }
    }
}

// Fake quantisation: quantise, then dequantise at once; fp32 in place too.
TEST_F(ArmCNNConvertTest, FakeQuantisationTable) {
    // Fake quantisation computes `(code - zeroPoint) x scale`. With scale 0.5: 0.26 becomes 0.52,
    // rounds to 1, and gives 0.5. 100 becomes 200, clamps to 127, and gives 63.5 (31.5 at 7 bits,
    // where the code is 63). NaN takes the zero point as its code, so the result is 0. With scale
    // 0.25 and zero point -4: 1.1 becomes 4.4, rounds to 4, gives code 0, and dequantises to 4 x
    // 0.25 = 1.
    const struct {
        float scale;
        int zeroPoint, bitDepth;
        float x, want;
    } cases[] = {
        {0.5f, 0, 8, 0.26f, 0.5f}, {0.5f, 0, 8, 0.24f, 0.0f}, {0.5f, 0, 8, 100, 63.5f}, {0.5f, 0, 8, -100, -64},
        {0.5f, 0, 7, 100, 31.5f},  {0.5f, 2, 8, kNaN, 0.0f},  {0.25f, -4, 8, 1.1f, 1},  {0.1f, 0, 8, 0.3f, 0.3f},
    };
    for (const auto& c : cases) {
        const uarm::ArmPPQuantRange range{c.bitDepth, false};
        const uarm::ArmPPAsymmQuantParam param{c.scale, static_cast<int8_t>(c.zeroPoint)};
        for (int n : Lengths())
            for (int threads : kThreads) {
                test::GuardedBuffer<float> data(n, c.x);
                // Source and destination are the same buffer, so every step must read each element
                // before it overwrites it.
                uarm::ArmCNNConvert(mContext, data.data(), data.data(), n, range, param, threads);
                ASSERT_TRUE(data.GuardsIntact("fp32 fake quantisation"));
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(data[i], c.want)
                        << c.x << ", element " << i << " of " << n << ", " << threads << " threads";
                // fp16: the fp32 result narrowed once.
                test::GuardedBuffer<Half> half(n, Half::FromBits(HalfOf(c.x)));
                uarm::ArmCNNConvert(mContext, half.data(), half.data(), n, range, param, threads);
                ASSERT_TRUE(half.GuardsIntact("fp16 fake quantisation"));
                // The fp16 input is first widened from its half value, not taken from c.x, because
                // c.x such as 0.26 or 1.1 is not a half.
                const int q = uarm::ArmPPQuantizeValue(FloatOfHalf(HalfOf(c.x)), 1.0f / c.scale, c.zeroPoint,
                                                       uarm::GetQuantMinValue(range), uarm::GetQuantMaxValue(range));
                // The expected half is computed from the fp32 dequantised value with a single
                // narrowing, so any double rounding would show up as a bit difference.
                const uint16_t want = HalfOf(float(q - c.zeroPoint) * c.scale);
                for (int i = 0; i < n; ++i) ASSERT_EQ(half[i].Bits(), want) << c.x << ", element " << i;
            }
    }
}

// Every row lies on a rounding boundary. 65504 is the largest half, and 65520 lies midway between
// it and 65536, so it rounds to even, which is infinity. 1 + 2^-11 lies midway between 1 and the
// next half, so it ties to 1.0. 1 + 3 x 2^-11 ties up to the even neighbour 0x3C02. 2^-25 is half
// the smallest subnormal, so it rounds to 0, and 3 x 2^-25 ties to 2 x 2^-24. ±1e-8 underflows to
// a zero that keeps its sign.
TEST_F(ArmCNNConvertTest, FloatHalfTable) {
    const struct {
        float x;
        uint16_t half;
    } narrow[] = {{65519.99f, 0x7BFF}, {65520.0f, 0x7C00}, {-65520.0f, 0xFC00},       {1e-8f, 0x0000},
                  {-1e-8f, 0x8000},    {kInf, 0x7C00},     {1.0f + 0x1p-11f, 0x3C00}, {1.0f + 0x3p-11f, 0x3C02},
                  {0x1p-24f, 0x0001},  {0x1p-25f, 0x0000}, {0x3p-25f, 0x0002}};
    for (const auto& c : narrow)
        for (int n : Lengths())
            for (int threads : kThreads) {
                std::vector<float> src(n, c.x);
                test::GuardedBuffer<Half> got(n);
                // This overload takes no range or quantisation parameters and only narrows.
                uarm::ArmCNNConvert(mContext, got.data(), src.data(), n, threads);
                ASSERT_TRUE(got.GuardsIntact("fp32 -> fp16"));
                for (int i = 0; i < n; ++i) ASSERT_EQ(got[i].Bits(), c.half) << c.x << ", element " << i << " of " << n;
                // And back: exact.
                test::GuardedBuffer<float> back(n);
                // Widening must reproduce exactly the fp32 value of the half that narrowing
                // produced.
                uarm::ArmCNNConvert(mContext, back.data(), got.data(), n, threads);
                ASSERT_TRUE(back.GuardsIntact("fp16 -> fp32"));
                for (int i = 0; i < n; ++i) ASSERT_EQ(back[i], FloatOfHalf(c.half)) << "element " << i;
            }
    // NaN stays NaN both ways.
    std::vector<float> nan(9, kNaN);
    std::vector<Half> half(9);
    std::vector<float> back(9);
    // NaN is checked only on one thread and at length 9, and only its class: all exponent bits set
    // with a non-zero mantissa, because the payload is not fixed.
    uarm::ArmCNNConvert(mContext, half.data(), nan.data(), 9, 1);
    uarm::ArmCNNConvert(mContext, back.data(), half.data(), 9, 1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(half[i].Bits() & 0x7C00, 0x7C00);
        EXPECT_NE(half[i].Bits() & 0x03FF, 0);
        EXPECT_TRUE(std::isnan(back[i]));
    }
}

TEST_F(ArmCNNConvertTest, DequantisationTable) {
    // The difference is exact: zero point -128 and code 127 give 255 x scale.
    for (int n : Lengths())
        for (int threads : kThreads) {
            // All elements hold code 127. With zero point -128 the difference 255 is exact, so the
            // only rounding is the single fp32 product 255 x 0.1f.
            std::vector<signed char> src(n, 127);
            test::GuardedBuffer<float> got(n);
            test::GuardedBuffer<Half> gotHalf(n);
            // The range is never read: a bit depth of 3 is fine here.
            uarm::ArmCNNConvert(mContext, got.data(), src.data(), n, {3, false}, {0.1f, -128}, threads);
            uarm::ArmCNNConvert(mContext, gotHalf.data(), src.data(), n, {3, false}, {0.1f, -128}, threads);
            ASSERT_TRUE(got.GuardsIntact("int8 -> fp32"));
            ASSERT_TRUE(gotHalf.GuardsIntact("int8 -> fp16"));
            for (int i = 0; i < n; ++i) {
                // Exact equality requires the dequantised value to be `float(code - zeroPoint) x
                // scale` as one fp32 multiply.
                ASSERT_EQ(got[i], 255.0f * 0.1f) << "element " << i;
                // The fp16 result must equal the fp32 product narrowed once.
                ASSERT_EQ(gotHalf[i].Bits(), HalfOf(255.0f * 0.1f)) << "element " << i;
            }
        }
}

// Random data against the graph's quantise functions, which follow the same
// rule: every element equal, for every overload, length and thread count.
TEST_F(ArmCNNConvertTest, AgreesWithTheGraphQuantisation) {
    // Seeds are fixed so that a failing element reproduces.
    std::mt19937 rng(7);
    kova::test::UniformFloat value(-80.0f, 80.0f);
    for (int bitDepth : {8, 7})
        for (bool narrow : {false, true})
            for (int n : {0, 5, 33, 100, 257, test::RunningUnderEmulator() ? 300 : 20011})
                for (int threads : kThreads) {
                    const float scale = 0.37f;
                    // `rng() % 21` lies in 0..20, so the zero point varies within -10..10 across
                    // runs.
                    const int8_t zp = static_cast<int8_t>(rng() % 21) - 10;
                    const uarm::ArmPPQuantRange range{bitDepth, narrow};
                    const uarm::ArmPPAsymmQuantParam param{scale, zp};
                    const int lo = uarm::GetQuantMinValue(range), hi = uarm::GetQuantMaxValue(range);
                    std::vector<float> src(n);
                    for (auto& v : src) {
                        // A third of the values sit on exact ties of x / scale.
                        v = (rng() % 3 == 0) ? (float(int(rng() % 200) - 100) + 0.5f) * scale : value(rng);
                    }
                    std::vector<Half> half(n);
                    std::vector<KvFloat::NativeFloat16> native(n);
                    for (int i = 0; i < n; ++i) {
                        // The fp16 inputs are the fp32 inputs narrowed once. The graph functions
                        // take NativeFloat16, so the same two bytes are copied into that type
                        // rather than converted again.
                        half[i] = Half::FromBits(HalfOf(src[i]));
                        std::memcpy(&native[i], &half[i], 2);
                    }
                    std::vector<int8_t> want(n), wantHalf(n);
                    std::vector<float> wantFake(n), wantDeq(n);
                    std::vector<KvFloat::NativeFloat16> wantFakeHalf(n), wantDeqHalf(n);
                    // The graph functions are only called for non-empty input, while ArmCNNConvert
                    // still runs at n = 0 and must then write nothing past the guards.
                    if (n > 0) {
                        ASSERT_TRUE(dnn::QuantizePerTensor(want.data(), src.data(), n, scale, zp, lo, hi));
                        ASSERT_TRUE(dnn::QuantizePerTensor(wantHalf.data(), native.data(), n, scale, zp, lo, hi));
                        ASSERT_TRUE(dnn::FakeQuantizePerTensor(wantFake.data(), src.data(), n, scale, zp, lo, hi));
                        ASSERT_TRUE(
                            dnn::FakeQuantizePerTensor(wantFakeHalf.data(), native.data(), n, scale, zp, lo, hi));
                        // The dequantisation reference takes the reference codes. The kernel's
                        // dequantisation takes the kernel's own codes q, which the loop below
                        // requires to equal them.
                        ASSERT_TRUE(dnn::DequantizePerTensor(wantDeq.data(), want.data(), n, scale, zp));
                        ASSERT_TRUE(dnn::DequantizePerTensor(wantDeqHalf.data(), want.data(), n, scale, zp));
                    }
                    test::GuardedBuffer<signed char> q(n), qHalf(n);
                    test::GuardedBuffer<float> fake(n), deq(n);
                    test::GuardedBuffer<Half> fakeHalf(n), deqHalf(n);
                    uarm::ArmCNNConvert(mContext, q.data(), src.data(), n, range, param, threads);
                    uarm::ArmCNNConvert(mContext, qHalf.data(), half.data(), n, range, param, threads);
                    uarm::ArmCNNConvert(mContext, fake.data(), src.data(), n, range, param, threads);
                    uarm::ArmCNNConvert(mContext, fakeHalf.data(), half.data(), n, range, param, threads);
                    // Dequantisation overloads are selected by the int8 source and float or Half
                    // destination. The range is passed but, as DequantisationTable shows, not
                    // read.
                    uarm::ArmCNNConvert(mContext, deq.data(), q.data(), n, range, param, threads);
                    uarm::ArmCNNConvert(mContext, deqHalf.data(), q.data(), n, range, param, threads);
                    for (const auto* b : {&q, &qHalf}) ASSERT_TRUE(b->GuardsIntact("int8"));
                    for (const auto* b : {&fake, &deq}) ASSERT_TRUE(b->GuardsIntact("fp32"));
                    for (const auto* b : {&fakeHalf, &deqHalf}) ASSERT_TRUE(b->GuardsIntact("fp16"));
                    for (int i = 0; i < n; ++i) {
                        SCOPED_TRACE(::testing::Message()
                                     << "bits " << bitDepth << ", narrow " << narrow << ", n " << n << ", threads "
                                     << threads << ", element " << i << ", x " << src[i]);
                        ASSERT_EQ(q[i], want[i]);
                        ASSERT_EQ(qHalf[i], wantHalf[i]);
                        ASSERT_EQ(fake[i], wantFake[i]);
                        ASSERT_EQ(deq[i], wantDeq[i]);
                        uint16_t b1, b2;
                        // NativeFloat16 results are compared as raw bits copied out through
                        // memcpy, matching Half::Bits on the kernel side.
                        std::memcpy(&b1, &wantFakeHalf[i], 2);
                        std::memcpy(&b2, &wantDeqHalf[i], 2);
                        ASSERT_EQ(fakeHalf[i].Bits(), b1);
                        ASSERT_EQ(deqHalf[i].Bits(), b2);
                    }
                }
}

// NumPy's float32 arithmetic of the same rule (make_convert_data.py): every
// code and fake-quantised value equal, and the fp16 narrowing equal to
// NumPy's float16 cast.
TEST_F(ArmCNNConvertTest, AgreesWithNumPy) {
    test::NpyArray src, half;
    // convert_src.npy holds fp32 inputs and convert_half.npy holds NumPy's float16 cast of them,
    // stored as raw uint16 bits.
    ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, "convert_src.npy"), src));
    ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, "convert_half.npy"), half));
    const auto values = src.As<float>();
    const auto halves = half.As<uint16_t>();
    const int n = int(values.size());
    std::vector<Half> gotHalf(n);
    // This checks plain narrowing on one thread only. The chunked paths are covered against one
    // thread elsewhere.
    uarm::ArmCNNConvert(mContext, gotHalf.data(), values.data(), n, 1);
    for (int i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue; // NaN payloads are not fixed
        ASSERT_EQ(gotHalf[i].Bits(), halves[i]) << values[i];
    }
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "convert.txt"));
    ASSERT_TRUE(manifest.good());
    int cases = 0, id, zp, bits, narrow;
    float scale;
    // Each manifest line gives an id, then scale, zero point, bit depth and narrow flag. The id
    // names three arrays: inputs, expected codes and expected fake-quantised values.
    while (manifest >> id >> scale >> zp >> bits >> narrow) {
        ++cases;
        const std::string name = "convert_" + std::to_string(id);
        test::NpyArray x, q, fake;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_x.npy"), x));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_q.npy"), q));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_fake.npy"), fake));
        const auto in = x.As<float>();
        const auto wantQ = q.As<int8_t>();
        const auto wantFake = fake.As<float>();
        const int m = int(in.size());
        const uarm::ArmPPQuantRange range{bits, narrow != 0};
        const uarm::ArmPPAsymmQuantParam param{scale, int8_t(zp)};
        std::vector<signed char> gotQ(m);
        std::vector<float> gotFake(m);
        uarm::ArmCNNConvert(mContext, gotQ.data(), in.data(), m, range, param, 1);
        uarm::ArmCNNConvert(mContext, gotFake.data(), in.data(), m, range, param, 1);
        for (int i = 0; i < m; ++i) {
            ASSERT_EQ(int(gotQ[i]), int(wantQ[i])) << "case " << id << ", x " << in[i];
            ASSERT_EQ(gotFake[i], wantFake[i]) << "case " << id << ", x " << in[i];
        }
    }
    // A fixed count makes a truncated or unreadable manifest fail instead of passing with fewer
    // cases.
    EXPECT_EQ(cases, 8);
}

// ONNX QuantizeLinear computes round(x / scale): where x x (1 / scale) and
// x / scale round differently (2.25 at scale 0.3), the codes differ by one.
TEST_F(ArmCNNConvertTest, OnnxQuantizeLinearWithinOneCode) {
    std::mt19937 rng(11);
    kova::test::UniformFloat value(-40.0f, 40.0f);
    const int n = 4099;
    // For scale 0.3f the first input is forced to 2.25. The quotient 2.25 / 0.3f rounds in fp32
    // just below 7.5, so ONNX gives 7 + 3 = 10, while the reciprocal product is exactly 7.5 and
    // gives 8 + 3 = 11.
    for (float scale : {0.3f, 0.7f, 0.011f, 1.3f}) {
        std::vector<float> src(n);
        for (auto& v : src) v = value(rng);
        src[0] = 2.25f;
        std::vector<signed char> got(n);
        uarm::ArmCNNConvert(mContext, got.data(), src.data(), n, {8, false}, {scale, 3}, 1);
        int differing = 0;
        for (int i = 0; i < n; ++i) {
            // The quotient is computed in fp32 and then widened, and nearbyint in the default mode
            // rounds ties to even. This reproduces ONNX's round-half-to-even on the fp32 quotient.
            const double onnx =
                std::min(127.0, std::max(-128.0, std::nearbyint(double(src[i] / scale)) + 3.0)); // ONNX: divides
            ASSERT_LE(std::fabs(got[i] - onnx), 1.0) << src[i] << " / " << scale;
            differing += got[i] != onnx;
        }
        // Only scale 0.3f has a known differing input. For the other scales a count of zero is
        // allowed.
        if (scale == 0.3f) {
            EXPECT_GT(differing, 0); // 2.25 at least
        }
    }
}

// Worked rows: 14400 x 5 = 72000 bytes is still one thread, with a chunk of half the count, 7200.
// One element more gives 4 threads, a share of 3600.25 and a chunk of 1801. 1000000 elements on 3
// threads give a share of 333333.3 and a chunk of 166667. For 40 elements, half of 40 is 20, which
// rises to the smallest chunk, 32. An empty array still gets a chunk of 128.
TEST_F(ArmCNNConvertTest, ChunksAndThreads) {
    // Up to 72000 bytes one thread; chunks of about half a thread's share,
    // never below the smallest chunk.
    const struct {
        int count, bytesPerElement, smallest, threads, wantThreads, wantChunk;
    } cases[] = {
        {14400, 5, 128, 4, 1, 7200}, {14401, 5, 128, 4, 4, 1801}, {20000, 6, 128, 2, 2, 5000},
        {100, 8, 32, 4, 1, 50},      {40, 8, 32, 1, 1, 32},       {20000, 3, 128, 4, 1, 10000},
        {30000, 3, 128, 4, 4, 3750}, {0, 5, 128, 4, 1, 128},      {1000000, 4, 32, 3, 3, 166667},
    };
    for (const auto& c : cases) {
        // The byte size is passed separately as a double, so this test fixes the threshold rule
        // per row without running any conversion.
        const auto plan =
            uarm::ArmCNNConvertPlanFor(c.count, double(c.count) * c.bytesPerElement, c.smallest, c.threads);
        EXPECT_EQ(plan.threads, c.wantThreads) << c.count;
        EXPECT_EQ(plan.chunk, c.wantChunk) << c.count;
    }
}

// One array past the threshold on 4 threads, every element as on 1 thread
// (the emulated leg runs its threads here).
TEST_F(ArmCNNConvertTest, ChunkedRunsEqualOneThread) {
    const int n = 20011;
    std::vector<float> src(n);
    // `(i x 7919) % 4001 - 2000` spreads the values over -2000..2000 sixteenths, that is
    // -125..125. Multiplying by the reciprocal 2 is exact, so the reference below needs no fp32
    // subtleties. Odd multiples of 1/16 give x times 2 ending in .125, not a tie. Values ending in
    // .25 or .75 become exact .5 ties, which round to even.
    for (int i = 0; i < n; ++i) src[i] = float((i * 7919) % 4001 - 2000) * 0.0625f;
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.5f, 3};
    std::vector<signed char> q1(n), q4(n);
    std::vector<float> f1(n), f4(n);
    std::vector<Half> h1(n), h4(n);
    // Each overload is run once on 1 thread and once on 4 threads. At 20011 elements the 4-thread
    // runs are split into chunks, so the comparison covers chunk boundaries that fall inside
    // vector steps.
    uarm::ArmCNNConvert(mContext, q1.data(), src.data(), n, range, param, 1);
    uarm::ArmCNNConvert(mContext, q4.data(), src.data(), n, range, param, 4);
    uarm::ArmCNNConvert(mContext, f1.data(), src.data(), n, range, param, 1);
    uarm::ArmCNNConvert(mContext, f4.data(), src.data(), n, range, param, 4);
    uarm::ArmCNNConvert(mContext, h1.data(), src.data(), n, 1);
    uarm::ArmCNNConvert(mContext, h4.data(), src.data(), n, 4);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(q1[i], q4[i]) << i;
        ASSERT_EQ(f1[i], f4[i]) << i;
        ASSERT_EQ(h1[i].Bits(), h4[i].Bits()) << i;
        // Codes are also checked against the closed form `clamp(nearbyint(2x) + 3, -128, 127)`, so
        // the single-thread run is not merely self-consistent.
        ASSERT_EQ(int(q1[i]), std::min(127, std::max(-128, int(std::nearbyint(src[i] * 2.0f)) + 3))) << i;
    }
}

using ArmCNNConvertDeathTest = ArmCNNConvertTest;

TEST_F(ArmCNNConvertDeathTest, BitDepthOtherThanSevenOrEightStops) {
    // The "threadsafe" style makes each death test re-run the test binary for its child process.
    // This suits a fixture that has set up worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<float> src(40, 1.0f);
    std::vector<Half> half(40);
    std::vector<signed char> q(40);
    const uarm::ArmPPQuantRange six{6, false};
    // Each of the four quantising overloads (to int8 and fake, from fp32 and from fp16) must stop
    // on a bit depth of 6. The expected failure text is "false".
    KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNConvert(mContext, q.data(), src.data(), 40, six, {1, 0}, 1), "false");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNConvert(mContext, src.data(), src.data(), 40, six, {1, 0}, 1), "false");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNConvert(mContext, q.data(), half.data(), 40, six, {1, 0}, 1), "false");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNConvert(mContext, half.data(), half.data(), 40, six, {1, 0}, 1), "false");
}

} // namespace arm_cnn_convert_test
} // namespace kova

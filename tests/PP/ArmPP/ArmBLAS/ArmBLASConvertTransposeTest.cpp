// The converting and quantising transposes against an element-by-element
// reference (the quantisation rule ArmPPQuantizeValue, (q - zero point) *
// scale, the half conversions of KvFloat): every overload over the tile
// edges and strides, a table of values per overload at every position of a
// matrix, thread counts, and the fatal checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_h.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_i.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace convert_transpose_test {

using Half = KvFloat::Float16;

enum class Kind { kF32, kF16, kI8 };

template<typename T>
constexpr Kind KindOf() {
    return std::is_same<T, float>::value ? Kind::kF32 : std::is_same<T, Half>::value ? Kind::kF16 : Kind::kI8;
}

float ToFloat(float v) {
    return v;
}
float ToFloat(Half h) {
    return KvFloat::HalfBitsToFloat(h.Bits());
}

template<typename D, typename S>
D Reference(S x, const uarm::ArmPPQuantRange& range, const uarm::ArmPPAsymmQuantParam& param) {
    if constexpr (std::is_same<D, signed char>::value) {
        return static_cast<signed char>(uarm::ArmPPQuantizeValue(ToFloat(x), 1.0f / param.Scale, param.ZeroPoint,
                                                                 uarm::GetQuantMinValue(range),
                                                                 uarm::GetQuantMaxValue(range)));
    } else if constexpr (std::is_same<S, signed char>::value) {
        const float v = uarm::ArmPPDequantizeValue(x, param.ZeroPoint, param.Scale);
        if constexpr (std::is_same<D, Half>::value) {
            return Half::FromBits(KvFloat::FloatToHalfBits(v));
        } else {
            return v;
        }
    } else if constexpr (std::is_same<D, Half>::value) {
        return Half::FromBits(KvFloat::FloatToHalfBits(x));
    } else {
        return ToFloat(x);
    }
}

bool Same(float a, float b) {
    return std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b));
}
bool Same(Half a, Half b) {
    return a.Bits() == b.Bits() || (std::isnan(ToFloat(a)) && std::isnan(ToFloat(b)));
}
bool Same(signed char a, signed char b) {
    return a == b;
}

double AsDouble(float v) {
    return v;
}
double AsDouble(Half v) {
    return ToFloat(v);
}
double AsDouble(signed char v) {
    return v;
}

// One call of the overload for (D, S).
template<typename D, typename S>
void Transpose(uarm::ExecutionContext& ctx, int M, int N, const S* a, int lda, D* c, int ldc,
               const uarm::ArmPPQuantRange& range, const uarm::ArmPPAsymmQuantParam& param, int threads) {
    if constexpr (std::is_same<D, signed char>::value || std::is_same<S, signed char>::value) {
        uarm::ArmBLASTransposeMatrix(ctx, M, N, a, lda, c, ldc, range, param, threads);
    } else {
        (void)range;
        (void)param;
        uarm::ArmBLASTransposeMatrix(ctx, M, N, a, lda, c, ldc, threads);
    }
}

template<typename S>
S RandomSource(std::mt19937& rng) {
    kova::test::UniformFloat uniform(-70.0f, 70.0f);
    if constexpr (std::is_same<S, signed char>::value) {
        return static_cast<signed char>(rng());
    } else if constexpr (std::is_same<S, Half>::value) {
        return Half::FromBits(KvFloat::FloatToHalfBits(uniform(rng)));
    } else {
        return uniform(rng);
    }
}

struct Shape {
    int M, N, ldaPad, ldcPad;
};

// Runs the transpose on `a` (M x N, lda = N + ldaPad) and checks every
// destination element against the reference, the gaps between destination
// rows untouched and the guards intact.
template<typename D, typename S>
void Check(const Shape& t, const std::vector<S>& a, const uarm::ArmPPQuantRange& range,
           const uarm::ArmPPAsymmQuantParam& param, int threads) {
    uarm::ExecutionContext ctx;
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(4);
    const int lda = t.N + t.ldaPad, ldc = t.M + t.ldcPad;
    std::vector<uint8_t> fill(sizeof(D), 0xA5);
    D filler;
    std::memcpy(&filler, fill.data(), sizeof(D));
    test::GuardedBuffer<D> c(size_t(t.N) * ldc, filler);
    Transpose(ctx, t.M, t.N, a.data(), lda, c.data(), ldc, range, param, threads);
    ASSERT_TRUE(c.GuardsIntact("C")) << t.M << " x " << t.N;
    for (int j = 0; j < t.N; ++j)
        for (int i = 0; i < ldc; ++i) {
            const D got = c[size_t(j) * ldc + i];
            const D want = i < t.M ? Reference<D>(a[size_t(i) * lda + j], range, param) : filler;
            ASSERT_TRUE(Same(got, want)) << t.M << " x " << t.N << " lda " << lda << " ldc " << ldc << ", threads "
                                         << threads << ": C(" << j << ", " << i << ") = " << AsDouble(got) << ", want "
                                         << AsDouble(want);
        }
}

template<typename D, typename S>
void CheckRandom(const Shape& t, const uarm::ArmPPQuantRange& range, const uarm::ArmPPAsymmQuantParam& param,
                 int threads) {
    std::mt19937 rng(uint32_t(t.M * 977 + t.N * 13 + t.ldaPad));
    std::vector<S> a(size_t(std::max(t.M, 1)) * (t.N + t.ldaPad));
    for (auto& v : a) v = RandomSource<S>(rng);
    Check<D>(t, a, range, param, threads);
}

// Tile edges: one and two 32- and 16-element tiles, partial 8 x 8 blocks, a
// single row or column (element by element through the tile walk), 40 x 8
// (two tiles at side 32: 32 x 8 of four blocks and 8 x 8 of one), strides.
const Shape kShapes[] = {{0, 5, 0, 0},   {5, 0, 0, 0},   {1, 1, 0, 0},   {1, 37, 0, 0},  {1, 37, 2, 3},
                         {37, 1, 0, 0},  {37, 1, 3, 1},  {2, 9, 0, 0},   {3, 21, 0, 0},  {8, 8, 0, 0},
                         {40, 8, 0, 0},  {8, 40, 0, 0},  {16, 16, 0, 0}, {17, 15, 1, 2}, {32, 32, 0, 0},
                         {33, 31, 0, 0}, {64, 64, 3, 5}, {65, 70, 0, 0}, {9, 130, 1, 2}, {100, 47, 0, 0}};

template<typename D, typename S>
void EveryShape() {
    for (const Shape& t : kShapes)
        for (const auto& range : {uarm::ArmPPQuantRange{8, false}, uarm::ArmPPQuantRange{7, true}})
            CheckRandom<D, S>(t, range, {0.29f, -7}, 1);
}

using ArmBLASConvertTransposeTest = test::ArmPPFourThreadTest;

TEST_F(ArmBLASConvertTransposeTest, EveryOverloadOverTheTileEdges) {
    EveryShape<Half, float>();
    EveryShape<float, Half>();
    EveryShape<signed char, float>();
    EveryShape<float, signed char>();
    EveryShape<signed char, Half>();
    EveryShape<Half, signed char>();
}

// Past the memory-bound threshold the tiles spread over threads: the same
// elements at 1, 2 and 4.
TEST_F(ArmBLASConvertTransposeTest, ThreadCountsGiveTheSameElements) {
    const Shape big{200, 131, 3, 1}; // 78,600 bytes moved at 3 bytes an element
    for (int threads : {2, 4}) {
        CheckRandom<Half, float>(big, {8, false}, {1, 0}, threads);
        CheckRandom<float, Half>(big, {8, false}, {1, 0}, threads);
        CheckRandom<signed char, float>(big, {8, false}, {0.3f, 4}, threads);
        CheckRandom<float, signed char>(big, {8, false}, {0.3f, 4}, threads);
        CheckRandom<signed char, Half>(big, {7, false}, {0.3f, 4}, threads);
        CheckRandom<Half, signed char>(big, {7, false}, {0.3f, 4}, threads);
    }
}

struct ValueCase {
    float x;
    int bitDepth;
    bool narrow;
    float scale;
    int zeroPoint;
    double want;
};

// Every element of a 37 x 45 matrix of the value x (full and partial tiles,
// the blocks and the element-by-element edges) must become `want`.
template<typename D, typename S>
void CheckTable(const ValueCase* cases, size_t count) {
    const Shape t{37, 45, 1, 2};
    for (size_t k = 0; k < count; ++k) {
        const ValueCase& v = cases[k];
        S x;
        if constexpr (std::is_same<S, signed char>::value) {
            x = static_cast<signed char>(v.x);
        } else if constexpr (std::is_same<S, Half>::value) {
            x = Half::FromBits(KvFloat::FloatToHalfBits(v.x));
        } else {
            x = v.x;
        }
        const uarm::ArmPPQuantRange range{v.bitDepth, v.narrow};
        const uarm::ArmPPAsymmQuantParam param{v.scale, static_cast<int8_t>(v.zeroPoint)};
        const D ref = Reference<D>(x, range, param);
        if (std::isnan(v.want)) {
            EXPECT_TRUE(std::isnan(AsDouble(ref))) << v.x;
        } else {
            EXPECT_EQ(AsDouble(ref), v.want) << "the reference for " << v.x;
        }
        std::vector<S> a(size_t(t.M) * (t.N + t.ldaPad), x);
        Check<D>(t, a, range, param, 1);
    }
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Quantising (fp32 and fp16 sources): saturation at any magnitude, the narrow
// and 7-bit bounds, ties to even, infinities to the bounds, NaN to the zero
// point (clamped), scale 0.5 and zero point 10.
const ValueCase kQuantise[] = {
    {-300, 8, false, 1, 0, -128},    {-300, 8, true, 1, 0, -127},  {100, 7, false, 1, 0, 63},
    {-100, 7, false, 1, 0, -64},     {-100, 7, true, 1, 0, -63},   {2.5f, 8, false, 1, 0, 2},
    {3.5f, 8, false, 1, 0, 4},       {-2.5f, 8, false, 1, 0, -2},  {kInf, 8, false, 1, -100, 127},
    {-kInf, 8, false, 1, 100, -128}, {kInf, 7, true, 1, 0, 63},    {-kInf, 7, true, 1, 0, -63},
    {kNaN, 8, false, 1, 9, 9},       {kNaN, 7, false, 1, 100, 63}, {1.0f, 8, false, 0.5f, 10, 12},
    {-600, 8, false, 2, 0, -128},    {-600, 8, true, 2, 0, -127},
};

// Dequantising: code 12 with scale 0.5 and zero point 10 is 1.0; -128 with
// zero point 127 is -255 exactly; the range is ignored.
const ValueCase kDequantise[] = {
    {12, 8, false, 0.5f, 10, 1.0},  {-128, 8, false, 1, 127, -255.0}, {127, 6, true, 1, -128, 255.0},
    {-5, 8, false, 0.25f, 3, -2.0}, {0, 8, false, 3, 0, 0.0},
};

TEST_F(ArmBLASConvertTransposeTest, QuantisingTables) {
    CheckTable<signed char, float>(kQuantise, sizeof(kQuantise) / sizeof(kQuantise[0]));
    CheckTable<signed char, Half>(kQuantise, sizeof(kQuantise) / sizeof(kQuantise[0]));
}

TEST_F(ArmBLASConvertTransposeTest, DequantisingTables) {
    CheckTable<float, signed char>(kDequantise, sizeof(kDequantise) / sizeof(kDequantise[0]));
    CheckTable<Half, signed char>(kDequantise, sizeof(kDequantise) / sizeof(kDequantise[0]));
}

// fp32 -> fp16: 70000 overflows to infinity, 1e-8 underflows to +0, 6e-8
// rounds to the smallest subnormal 2^-24; fp16 -> fp32 widens exactly,
// subnormals and infinities included.
TEST_F(ArmBLASConvertTransposeTest, HalfConversionTables) {
    const ValueCase toHalf[] = {
        {70000, 8, false, 1, 0, kInf},
        {-70000, 8, false, 1, 0, -kInf},
        {1e-8f, 8, false, 1, 0, 0.0},
        {6e-8f, 8, false, 1, 0, std::ldexp(1.0, -24)},
        {65504, 8, false, 1, 0, 65504},
        {kNaN, 8, false, 1, 0, kNaN},
        {1.0f + 1.0f / 2048, 8, false, 1, 0, 1.0},
    };
    CheckTable<Half, float>(toHalf, sizeof(toHalf) / sizeof(toHalf[0]));
    const ValueCase toFloat[] = {
        {float(std::ldexp(1.0, -24)), 8, false, 1, 0, std::ldexp(1.0, -24)},
        {-kInf, 8, false, 1, 0, -kInf},
        {65504, 8, false, 1, 0, 65504},
        {-0.0f, 8, false, 1, 0, 0.0},
    };
    CheckTable<float, Half>(toFloat, sizeof(toFloat) / sizeof(toFloat[0]));
    // Every half bit pattern widens exactly.
    std::vector<Half> all(256 * 256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = Half::FromBits(uint16_t(i));
    Check<float>(Shape{256, 256, 0, 0}, all, {8, false}, {1, 0}, 1);
}

using ArmBLASConvertTransposeDeathTest = ArmBLASConvertTransposeTest;

// Bit depth 6 stops the quantising overloads; the dequantising ones ignore
// the range. The same source and destination address stops fp16 <-> fp32
// only (the other overloads do not compare the pointers).
TEST_F(ArmBLASConvertTransposeDeathTest, FatalChecks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uarm::ExecutionContext ctx;
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(1);
    float f[64] = {};
    Half h[64] = {};
    signed char q[64] = {};
    const uarm::ArmPPQuantRange six{6, false};
    const uarm::ArmPPAsymmQuantParam param{1.0f, 0};
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 4, 4, f, 4, q, 4, six, param, 1), "false");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 4, 4, h, 4, q, 4, six, param, 1), "false");
    uarm::ArmBLASTransposeMatrix(ctx, 4, 4, q, 4, f, 4, six, param, 1);
    uarm::ArmBLASTransposeMatrix(ctx, 4, 4, q, 4, h, 4, six, param, 1);
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 4, 4, f, 4, reinterpret_cast<Half*>(f), 4, 1),
                            "static_cast<void const *>(a) != c");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmBLASTransposeMatrix(ctx, 4, 4, h, 4, reinterpret_cast<float*>(h), 4, 1),
                            "static_cast<void const *>(a) != c");
}

} // namespace convert_transpose_test
} // namespace kova

// The fixed-block channel-blocked binary kernels (fp32 in blocks of 4, fp16
// in blocks of 8) through the channel-blocked front end and its dispatchers:
// every kind against the reference's blocked routines (RefCnnBinary<7>) byte
// for byte where the results are specified exactly, a reciprocal model where
// Div multiplies by 1 / b, powf for Pow; every operand form (two vectors,
// one-channel left, one-channel right, both one-channel, one right value),
// odd, single and empty widths, padding lanes (NaN in the inputs' padding,
// zero in the output's) and 1, 2 and 4 threads giving the same bytes; the
// element rules at the edges; the routing and refusals of the dispatchers.

#include "BinaryTester.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnBinary_NCScBa.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_NCScBa.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestNpy.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "Support/KvTestRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <limits>
#include <mutex>
#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kova {
namespace uarm {
namespace any {
namespace binary_ncscb_fixedb_test {

using Half = KvFloat::Float16;
using BinaryNCScBFixedBTest = test::ArmPPFourThreadTest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template<typename T>
constexpr int BlockOf() {
    return std::is_same<T, float>::value ? 4 : 8;
}

// One operand: extents [N, Cb, D, H, W, B] and its channel count.
struct Operand {
    std::array<int, 6> e;
    int channels;
    int Count() const { return e[0] * e[1] * e[2] * e[3] * e[4] * e[5]; }
};

struct Slots {
    int out[6], a[6], b[6], outStrides[6], sa[6], sb[6];
    int channels;
    Slots(const Operand& A, const Operand& B) {
        EXPECT_TRUE(ToChannelBlockedSlots(6, A.e.data(), A.channels, a, sa));
        EXPECT_TRUE(ToChannelBlockedSlots(6, B.e.data(), B.channels, b, sb));
        int stride = 1;
        for (int s = 5; s >= 0; --s) {
            out[s] = a[s] > b[s] ? a[s] : b[s];
            outStrides[s] = stride;
            stride *= out[s];
        }
        channels = A.channels > B.channels ? A.channels : B.channels;
    }
    int Count() const { return out[0] * out[1] * out[2] * out[3] * out[4] * out[5]; }
};

float ToF(float v) {
    return v;
}
float ToF(Half v) {
    return v.ToFloat();
}
template<typename T>
T FromF(float v) {
    return T(v);
}
float ToF(unsigned char v) {
    return v;
}
template<>
unsigned char FromF<unsigned char>(float v) {
    return static_cast<unsigned char>(v);
}
uint32_t BitsOf(float v) {
    return test::FloatBits(v);
}
uint32_t BitsOf(Half v) {
    return v.Bits();
}
bool IsNaNValue(float v) {
    return std::isnan(v);
}
bool IsNaNValue(Half v) {
    return v.IsNaN();
}
uint32_t BitsOf(unsigned char v) {
    return v;
}
bool IsNaNValue(unsigned char) {
    return false;
}

bool IsRealLane(const Operand& op, int index) {
    const int B = op.e[5];
    const int lane = index % B;
    const int cb = index / (B * op.e[2] * op.e[3] * op.e[4]) % op.e[1];
    return cb * B + lane < op.channels;
}

// Real lanes from `draw`, padding lanes NaN: no padding value may show.
template<typename T, typename Draw>
std::vector<T> Fill(const Operand& op, Draw draw) {
    std::vector<T> v(static_cast<size_t>(op.Count()));
    for (int i = 0; i < op.Count(); ++i) v[i] = IsRealLane(op, i) ? draw() : FromF<T>(kNaN);
    return v;
}

template<typename T>
constexpr int DataKindOf() {
    return std::is_same<T, float>::value ? StorageDataKindFloat32 : StorageDataKindFloat16;
}

// The front end on rank-6 operands, `threads` threads, FP16 in the feature
// bits; the output's guards are checked.
template<typename T, typename Out>
std::vector<Out> RunBlocked(int kind, const Operand& A, const Operand& B, const std::vector<T>& a,
                            const std::vector<T>& b, int threads, bool* ran = nullptr) {
    const Slots f(A, B);
    test::ArmPPContexts contexts(threads, CPUFeatureNeon | CPUFeatureFP16);
    ArmCNNBinaryLayout<4> binary;
    binary.Create(contexts.creation, kind);
    test::GuardedBuffer<Out> got(static_cast<size_t>(f.Count()), Out(FromF<Out>(77.0f)));
    const bool ok = binary.Execute(contexts.execution, DataKindOf<T>(), A.channels, B.channels, 6, A.e.data(),
                                   B.e.data(), a.data(), b.data(), got.data());
    if (ran != nullptr)
        *ran = ok;
    else
        EXPECT_TRUE(ok);
    EXPECT_TRUE(got.GuardsIntact("blocked output"));
    return got.values();
}

// Visits every output lane: (output index, index into a, into b, real lane).
template<typename Visit>
void ForEachLane(const Slots& f, Visit visit) {
    const int B = f.out[5];
    int o = 0;
    for (int n = 0; n < f.out[0]; ++n)
        for (int cb = 0; cb < f.out[1]; ++cb)
            for (int d = 0; d < f.out[2]; ++d)
                for (int h = 0; h < f.out[3]; ++h)
                    for (int w = 0; w < f.out[4]; ++w)
                        for (int l = 0; l < B; ++l, ++o) {
                            const int idx[6] = {n, cb, d, h, w, l};
                            int ia = 0, ib = 0;
                            for (int s = 0; s < 6; ++s) {
                                ia += idx[s] * f.sa[s];
                                ib += idx[s] * f.sb[s];
                            }
                            visit(o, ia, ib, cb * B + l < f.channels);
                        }
}

// Whether Div multiplies by the reciprocal here: one right value (the
// right-scalar loop), a one-channel right operand against a full left one,
// or both one-channel in blocks of 8 (the right-broadcast form).
bool DivUsesReciprocal(const Operand& A, const Operand& B, const Slots& f) {
    const Operand& b = B;
    if (static_cast<int64_t>(b.channels) * b.e[0] * b.e[2] * b.e[3] * b.e[4] == 1) return true;
    if (f.sb[5] != 0) return false;
    return f.sa[5] != 0 || A.e[5] == 8;
}

// a / b as the reciprocal forms compute it: a * (1 / b) where the rounded
// reciprocal is a normal number of the type, else a / b.
float ReciprocalDiv(float a, float b) {
    const float r = 1.0f / b;
    return std::isnormal(r) ? a * r : a / b;
}
Half ReciprocalDiv(Half a, Half b) {
    const Half r(1.0f / b.ToFloat()); // one rounding of the exact quotient
    const unsigned exponent = (r.Bits() >> 10) & 0x1Fu;
    const bool normal = exponent != 0 && exponent != 0x1Fu;
    return normal ? Half(a.ToFloat() * r.ToFloat()) : Half(a.ToFloat() / b.ToFloat());
}

template<typename T>
using RefType = typename std::conditional<std::is_same<T, float>::value, float, KvFloat::NativeFloat16>::type;

// The reference's blocked routine over the same six-slot form.
template<typename T, typename Out>
std::vector<Out> Reference(int kind, const Slots& f, const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<Out> want(static_cast<size_t>(f.Count()));
    const int os[5] = {f.outStrides[0], f.outStrides[1], f.outStrides[2], f.outStrides[3], f.outStrides[4]};
    const int(&sa)[6] = f.sa;
    const int(&sb)[6] = f.sb;
    bool ok;
    if constexpr (std::is_same<Out, unsigned char>::value) {
        ok = uref::GeneralBinaryCompareImplNCScB3D<RefType<T>>(kind, want.data(), a.data(), b.data(), f.channels,
                                                               f.out[0], f.out[1], f.out[2], f.out[3], f.out[4],
                                                               f.out[5], os, sa, sb);
    } else {
        ok = uref::GeneralBinaryComputeImplNCScB3D<RefType<T>>(kind, want.data(), a.data(), b.data(), f.channels,
                                                               f.out[0], f.out[1], f.out[2], f.out[3], f.out[4],
                                                               f.out[5], os, sa, sb);
    }
    EXPECT_TRUE(ok);
    return want;
}

// Checks one run against the reference (bit for bit, a NaN by class), the
// reciprocal model for Div's reciprocal forms, powf for Pow (relative 1e-5
// in fp32, one unit in the last place in fp16), and +0 in every padding lane.
template<typename T, typename Out>
void ExpectMatches(int kind, const Operand& A, const Operand& B, const std::vector<T>& a, const std::vector<T>& b,
                   const std::vector<Out>& got) {
    const Slots f(A, B);
    std::vector<Out> want;
    if (kind != dnn::BinaryKindPow) want = Reference<T, Out>(kind, f, a, b);
    const bool reciprocal = kind == dnn::BinaryKindDiv && DivUsesReciprocal(A, B, f);
    int bad = 0;
    ForEachLane(f, [&](int o, int ia, int ib, bool real) {
        if (bad >= 8) return;
        const Out g = got[o];
        bool ok;
        std::string what;
        if (!real) {
            ok = BitsOf(g) == 0;
            what = "padding must be +0";
        } else if constexpr (!std::is_same<Out, unsigned char>::value) {
            if (kind == dnn::BinaryKindPow) {
                const float x = ToF(a[ia]), y = ToF(b[ib]);
                const float p = std::pow(x, y);
                if (std::is_same<T, float>::value) {
                    ok = std::fabs(ToF(g) - p) <= 1e-5f * std::fabs(p);
                } else {
                    const int diff = static_cast<int>(BitsOf(g)) - static_cast<int>(BitsOf(Half(p)));
                    ok = diff >= -1 && diff <= 1;
                }
                what = "powf " + std::to_string(p);
            } else {
                const Out w = reciprocal ? ReciprocalDiv(a[ia], b[ib]) : want[o];
                ok = IsNaNValue(w) ? IsNaNValue(g) : BitsOf(g) == BitsOf(w);
                what = std::to_string(ToF(w));
            }
        } else {
            ok = g == want[o];
            what = std::to_string(+want[o]);
        }
        if (ok) return;
        ++bad;
        ADD_FAILURE() << dnn::GetBinaryName(kind) << " output " << o << " (lane " << o % f.out[5] << "): a "
                      << ToF(a[ia]) << ", b " << ToF(b[ib]) << ", got " << ToF(g) << " (bits " << BitsOf(g)
                      << "), want " << what;
    });
}
struct Geometry {
    const char* name;
    Operand a, b;
};

// fp32 in blocks of 4: 4 Cb - 1 channels, every operand form, W odd, 1 and
// 0, batch and spatial broadcasts, one right value, and sizes past the
// memory-bound test for both loops.
const Geometry kF32Geometries[] = {
    {"C 7, W 5", {{2, 2, 1, 3, 5, 4}, 7}, {{2, 2, 1, 3, 5, 4}, 7}},
    {"C 8, W 1", {{1, 2, 2, 1, 1, 4}, 8}, {{1, 2, 2, 1, 1, 4}, 8}},
    {"W 0", {{1, 2, 1, 2, 0, 4}, 7}, {{1, 2, 1, 2, 0, 4}, 7}},
    {"one-channel right", {{1, 2, 1, 2, 3, 4}, 6}, {{1, 1, 1, 2, 3, 4}, 1}},
    {"one-channel left", {{1, 1, 1, 2, 3, 4}, 1}, {{1, 2, 1, 2, 3, 4}, 6}},
    {"both one-channel", {{2, 1, 1, 2, 3, 4}, 1}, {{2, 1, 1, 2, 3, 4}, 1}},
    {"one right value", {{2, 2, 1, 3, 3, 4}, 7}, {{1, 1, 1, 1, 1, 4}, 1}},
    {"one-channel right, N 2", {{2, 2, 1, 2, 3, 4}, 7}, {{2, 1, 1, 1, 1, 4}, 1}},
    {"per-channel right", {{2, 2, 1, 3, 3, 4}, 5}, {{1, 2, 1, 1, 1, 4}, 5}},
    {"spatial broadcast left", {{2, 2, 1, 1, 1, 4}, 7}, {{2, 2, 1, 3, 5, 4}, 7}},
    {"batch broadcast right", {{3, 1, 2, 2, 3, 4}, 3}, {{1, 1, 2, 2, 3, 4}, 3}},
    {"threads", {{1, 4, 1, 20, 21, 4}, 15}, {{1, 4, 1, 20, 21, 4}, 15}},
    {"threads, one right value", {{1, 5, 2, 16, 15, 4}, 19}, {{1, 1, 1, 1, 1, 4}, 1}},
};

// fp16 in blocks of 8: 13 channels and the same forms.
const Geometry kF16Geometries[] = {
    {"C 13, W 5", {{2, 2, 1, 3, 5, 8}, 13}, {{2, 2, 1, 3, 5, 8}, 13}},
    {"C 16, W 1", {{1, 2, 2, 1, 1, 8}, 16}, {{1, 2, 2, 1, 1, 8}, 16}},
    {"W 0", {{1, 2, 1, 2, 0, 8}, 13}, {{1, 2, 1, 2, 0, 8}, 13}},
    {"one-channel right", {{1, 2, 1, 2, 3, 8}, 13}, {{1, 1, 1, 2, 3, 8}, 1}},
    {"one-channel left", {{1, 1, 1, 2, 3, 8}, 1}, {{1, 2, 1, 2, 3, 8}, 13}},
    {"both one-channel", {{2, 1, 1, 2, 3, 8}, 1}, {{2, 1, 1, 2, 3, 8}, 1}},
    {"one right value", {{2, 2, 1, 3, 3, 8}, 13}, {{1, 1, 1, 1, 1, 8}, 1}},
    {"one-channel right, N 2", {{2, 2, 1, 2, 3, 8}, 13}, {{2, 1, 1, 1, 1, 8}, 1}},
    {"spatial broadcast left", {{2, 2, 1, 1, 1, 8}, 13}, {{2, 2, 1, 3, 5, 8}, 13}},
    {"threads", {{1, 3, 1, 24, 24, 8}, 23}, {{1, 3, 1, 24, 24, 8}, 23}},
    {"threads, one right value", {{1, 3, 2, 30, 25, 8}, 21}, {{1, 1, 1, 1, 1, 8}, 1}},
};

// Real-lane values for a kind: numbers of [-8, 8], repeated small integers
// for the comparisons, and the type's edges (infinities, zeros, the largest
// finite value, subnormals, NaN) where the kind's reference is exact for
// them (no NaN and no -0 for Max and Min, whose reference is maxNum and
// does not order the zeros). Pow: positive bases and moderate exponents,
// whose powf results are normal numbers.
template<typename T>
std::vector<float> EdgeValues(int kind) {
    const float big = std::is_same<T, float>::value ? 3e38f : 65504.0f;
    const float tiny = std::is_same<T, float>::value ? 1e-39f : 5.9604645e-8f;
    if (kind == dnn::BinaryKindMax || kind == dnn::BinaryKindMin) return {kInf, -kInf, 0.0f, big, -tiny, tiny};
    return {kNaN, kInf, -kInf, 0.0f, -0.0f, big, -tiny, tiny, 1.0f};
}

template<typename T>
std::vector<T> Draw(int count, const Operand& op, int kind, bool exponent, std::mt19937& rng) {
    (void)count;
    kova::test::UniformFloat uniform(-8.0f, 8.0f);
    const std::vector<float> edges = EdgeValues<T>(kind);
    const bool compare = kind >= dnn::BinaryKindEqual;
    return Fill<T>(op, [&]() {
        if (kind == dnn::BinaryKindPow) {
            kova::test::UniformFloat base(0.25f, 4.0f), power(-2.5f, 2.5f);
            return FromF<T>(exponent ? power(rng) : base(rng));
        }
        if (rng() % 6 == 0) return FromF<T>(edges[rng() % edges.size()]);
        if (compare && rng() % 3 == 0) return FromF<T>(static_cast<float>(static_cast<int>(rng() % 5) - 2));
        return FromF<T>(uniform(rng));
    });
}

template<typename T, typename Out>
void SweepKind(int kind, const Geometry* geometries, size_t count, uint32_t& seed) {
    for (size_t g = 0; g < count; ++g) {
        const Geometry& geo = geometries[g];
        SCOPED_TRACE(std::string(geo.name) + ", " + dnn::GetBinaryName(kind) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed++);
        const std::vector<T> a = Draw<T>(geo.a.Count(), geo.a, kind, false, rng);
        const std::vector<T> b = Draw<T>(geo.b.Count(), geo.b, kind, true, rng);
        const std::vector<Out> one = RunBlocked<T, Out>(kind, geo.a, geo.b, a, b, 1);
        ExpectMatches<T, Out>(kind, geo.a, geo.b, a, b, one);
        for (int threads : {2, 4}) {
            const std::vector<Out> more = RunBlocked<T, Out>(kind, geo.a, geo.b, a, b, threads);
            bool same = more.size() == one.size();
            for (size_t i = 0; same && i < one.size(); ++i) same = BitsOf(more[i]) == BitsOf(one[i]);
            EXPECT_TRUE(same) << threads << " threads differ from one";
        }
    }
}

TEST_F(BinaryNCScBFixedBTest, F32ArithmeticMatchesTheReference) {
    uint32_t seed = 1;
    for (int kind = 0; kind <= 7; ++kind)
        SweepKind<float, float>(kind, kF32Geometries, std::size(kF32Geometries), seed);
}

TEST_F(BinaryNCScBFixedBTest, F32ComparisonsMatchTheReference) {
    uint32_t seed = 100;
    for (int kind = 13; kind <= 18; ++kind)
        SweepKind<float, unsigned char>(kind, kF32Geometries, std::size(kF32Geometries), seed);
}

TEST_F(BinaryNCScBFixedBTest, F16ArithmeticMatchesTheReference) {
    KV_SKIP_WITHOUT_FP16();
    uint32_t seed = 200;
    for (int kind = 0; kind <= 7; ++kind) SweepKind<Half, Half>(kind, kF16Geometries, std::size(kF16Geometries), seed);
}

TEST_F(BinaryNCScBFixedBTest, F16ComparisonsMatchTheReference) {
    KV_SKIP_WITHOUT_FP16();
    uint32_t seed = 300;
    for (int kind = 13; kind <= 18; ++kind)
        SweepKind<Half, unsigned char>(kind, kF16Geometries, std::size(kF16Geometries), seed);
}

// ---- element rules ------------------------------------------------------------------------

// The operand forms of one element case.
enum Form { kTwoVectors, kOneRightValue, kOneChannelRight, kOneChannelLeft, kBothOneChannel };
const char* const kFormNames[] = {"two vectors", "one right value", "one-channel right", "one-channel left",
                                  "both one-channel"};

// x op y with x and y in every real lane of the form's operands (W 3, so a
// B = 4 row has a pair of blocks and a single one), and what every real
// output lane holds; false when the lanes disagree. Padding lanes must be 0.
template<typename T, typename Out>
bool EveryLane(int kind, Form form, float x, float y, Out& result, float padding = kNaN) {
    constexpr int B = BlockOf<T>();
    const int full = 2 * B - 1;
    Operand A{{2, 2, 1, 1, 3, B}, full}, Bo{{2, 2, 1, 1, 3, B}, full};
    switch (form) {
    case kTwoVectors: break;
    case kOneRightValue: Bo = {{1, 1, 1, 1, 1, B}, 1}; break;
    case kOneChannelRight: Bo = {{2, 1, 1, 1, 3, B}, 1}; break;
    case kOneChannelLeft: A = {{2, 1, 1, 1, 3, B}, 1}; break;
    case kBothOneChannel:
        A = {{2, 1, 1, 1, 3, B}, 1};
        Bo = {{2, 1, 1, 1, 3, B}, 1};
        break;
    }
    std::vector<T> a = Fill<T>(A, [&] { return FromF<T>(x); });
    const std::vector<T> b = Fill<T>(Bo, [&] { return FromF<T>(y); });
    for (int i = 0; i < A.Count(); ++i) {
        if (!IsRealLane(A, i)) a[i] = FromF<T>(padding);
    }
    const std::vector<Out> got = RunBlocked<T, Out>(kind, A, Bo, a, b, 1);
    const Slots f(A, Bo);
    bool first = true, same = true;
    ForEachLane(f, [&](int o, int, int, bool real) {
        if (!real) {
            EXPECT_EQ(BitsOf(got[o]), 0u) << kFormNames[form] << ": padding lane " << o % B;
            return;
        }
        if (first) result = got[o];
        same = same && BitsOf(got[o]) == BitsOf(result);
        first = false;
    });
    return same;
}

struct ValueCase {
    int kind;
    float x, y;
    std::vector<Form> forms;
    float want; // compared bit for bit (a NaN by class)
};

// `padding` fills a's padding lanes (NaN unless a case says otherwise).
template<typename T>
void ExpectValues(const std::vector<ValueCase>& cases, float padding = kNaN) {
    for (const ValueCase& c : cases) {
        for (Form form : c.forms) {
            T got{};
            ASSERT_TRUE((EveryLane<T, T>(c.kind, form, c.x, c.y, got, padding)))
                << dnn::GetBinaryName(c.kind) << " " << kFormNames[form] << ": lanes differ";
            const T want = FromF<T>(c.want);
            const bool ok = IsNaNValue(want) ? IsNaNValue(got) : BitsOf(got) == BitsOf(want);
            EXPECT_TRUE(ok) << dnn::GetBinaryName(c.kind) << "(" << c.x << ", " << c.y << ") " << kFormNames[form]
                            << ": got " << std::hexfloat << ToF(got) << ", want " << ToF(want) << std::defaultfloat;
        }
    }
}

const std::vector<Form> kAllForms = {kTwoVectors, kOneRightValue, kOneChannelRight, kOneChannelLeft, kBothOneChannel};
const std::vector<Form> kReciprocalForms = {kOneRightValue, kOneChannelRight};
// Every form but one right value (which for Pow by 2, 3 or 0.5 takes the
// passes, tested on their own).
const std::vector<Form> kStridedForms = {kTwoVectors, kOneChannelRight, kOneChannelLeft, kBothOneChannel};

TEST_F(BinaryNCScBFixedBTest, F32ElementRules) {
    const float above100 = std::nextafter(100.0f, 200.0f);
    ExpectValues<float>({
        // Div: true quotients in the two-vector and left forms (both
        // one-channel takes the left form in blocks of 4), the reciprocal
        // 1 / 3 rounded twice where b is one value for the block.
        {3, 10, 3, {kTwoVectors, kOneChannelLeft, kBothOneChannel}, 10.0f / 3.0f},
        {3, 10, 3, kReciprocalForms, 3.3333335f},
        {3, 10, 4, kAllForms, 2.5f},
        // A reciprocal that is not a normal float divides (3e38 / 3e38 by
        // its subnormal reciprocal would be 0.99999994).
        {3, 3e38f, 3e38f, kAllForms, 1.0f},
        {3, 1, 0, kAllForms, kInf},
        {3, 0, 0, kAllForms, kNaN},
        // IEEE maximum / minimum: NaN wins, -0 < +0 (the plain kernels'
        // maxNum would give the number).
        {5, kNaN, 1, kAllForms, kNaN},
        {5, 1, kNaN, kAllForms, kNaN},
        {6, kNaN, 1, kAllForms, kNaN},
        {6, 1, kNaN, kAllForms, kNaN},
        {5, -0.0f, 0.0f, kAllForms, 0.0f},
        {5, 0.0f, -0.0f, kAllForms, 0.0f},
        {6, -0.0f, 0.0f, kAllForms, -0.0f},
        {6, 0.0f, -0.0f, kAllForms, -0.0f},
        // Mean sums first.
        {7, 3e38f, 3e38f, kAllForms, kInf},
        {7, 1, 2, kAllForms, 1.5f},
        {1, 1, 3, kAllForms, -2.0f},
        // Pow: the polynomial's results; C99 pow where it does not hold.
        {4, 10, 2, {kTwoVectors, kOneChannelRight, kOneChannelLeft}, above100},
        {4, 2, 13, kAllForms, 8192.0039f},
        {4, 2, -127, kAllForms, 0.0f},
        {4, -2, 3, kStridedForms, -8.0f},
        {4, -2, 2, {kTwoVectors, kOneChannelLeft}, 4.0f},
        // C's powf gives 0 and 1 for 0^2 and 0^0, where the polynomial alone
        // would give NaN for a zero base.
        {4, 0, 2, {kTwoVectors, kOneChannelLeft}, 0.0f},
        {4, 0, 0, kAllForms, 1.0f},
        {4, 0, -1, kAllForms, kInf},
        {4, -0.0f, -1, kAllForms, -kInf},
        {4, kInf, 1, kAllForms, kInf},
        {4, 2, 200, kAllForms, kInf},
        {4, kNaN, 0, kAllForms, 1.0f},
        {4, 1, kNaN, kAllForms, 1.0f},
        {4, -2, 0.5f, {kTwoVectors, kOneChannelLeft}, kNaN},
    });
    for (int k = -12; k <= 12; ++k) {
        ExpectValues<float>({{4, 2, static_cast<float>(k), kStridedForms, std::ldexp(1.0f, k)}});
        if (k != 2 && k != 3)
            ExpectValues<float>({{4, 2, static_cast<float>(k), {kOneRightValue}, std::ldexp(1.0f, k)}});
    }
}

// The passes square, cube or take the root of whole blocks, padding lanes
// included: a's zero padding stays zero (a NaN there would show), unlike the
// general loops, which clear it.
TEST_F(BinaryNCScBFixedBTest, F32PowByTwoThreeAndAHalfTakesThePasses) {
    const float above2 = std::nextafter(2.0f, 3.0f);
    ExpectValues<float>(
        {
            // Exactly 2, 3 and 0.5: the square, cube and square root.
            {4, 10, 2, {kOneRightValue}, 100.0f},
            {4, -3, 2, {kOneRightValue}, 9.0f},
            {4, -2, 3, {kOneRightValue}, -8.0f},
            {4, 0.25f, 0.5f, {kOneRightValue}, 0.5f},
            {4, -4, 0.5f, {kOneRightValue}, kNaN},
            // powf, not the square root, at -0 and -infinity.
            {4, -0.0f, 0.5f, {kOneRightValue}, 0.0f},
            {4, -kInf, 0.5f, {kOneRightValue}, kInf},
            {4, kInf, 0.5f, {kOneRightValue}, kInf},
            // Anything else takes the general loop.
            {4, 10, -0.0f, {kOneRightValue}, 1.0f},
            {4, 10, kNaN, {kOneRightValue}, kNaN},
        },
        0.0f);
    float got = 0;
    ASSERT_TRUE((EveryLane<float, float>(4, kOneRightValue, 10, above2, got)));
    EXPECT_NEAR(got, std::pow(10.0f, above2), 1e-4f);
    EXPECT_NE(got, 100.0f);
}

TEST_F(BinaryNCScBFixedBTest, F16ElementRules) {
    KV_SKIP_WITHOUT_FP16();
    ExpectValues<Half>({
        // Div: the half reciprocal 0.333251953125 where b is one value for
        // the block (both one-channel takes the right form in blocks of 8).
        {3, 10, 3, {kTwoVectors, kOneChannelLeft}, 3.333984375f},
        {3, 10, 3, {kOneRightValue, kOneChannelRight, kBothOneChannel}, 3.33203125f},
        {3, 7, 7, kAllForms, 1.0f},
        // An overflowing or subnormal reciprocal divides.
        {3, std::ldexp(1.0f, -20), std::ldexp(1.0f, -16), kAllForms, 0.0625f},
        {3, 30000, 60000, kAllForms, 0.5f},
        {5, kNaN, 1, kAllForms, kNaN},
        {6, 1, kNaN, kAllForms, kNaN},
        {5, -0.0f, 0.0f, kAllForms, 0.0f},
        {6, 0.0f, -0.0f, kAllForms, -0.0f},
        {7, 32768, 32768, kAllForms, kInf},
        {7, 3, 4, kAllForms, 3.5f},
        {2, 300, 300, kAllForms, kInf},
        // Pow in fp32, narrowed once.
        {4, 2, 10, kAllForms, 1024.0f},
        {4, 2, -1, {kTwoVectors, kOneChannelLeft}, 0.5f},
        {4, 2, 20, kAllForms, kInf},
        {4, -2, 3, kStridedForms, -8.0f},
        {4, 0, -1, kAllForms, kInf},
    });
    // The half passes (a's padding zero, as they compute it).
    ExpectValues<Half>(
        {
            {4, 40, 3, {kOneRightValue}, 64000.0f},
            {4, 41, 3, {kOneRightValue}, kInf},
            {4, 0.25f, 0.5f, {kOneRightValue}, 0.5f},
            {4, -0.0f, 0.5f, {kOneRightValue}, 0.0f},
            {4, -kInf, 0.5f, {kOneRightValue}, kInf},
            {4, -3, 2, {kOneRightValue}, 9.0f},
        },
        0.0f);
}

// Comparisons: a NaN makes every ordered relation 0 and NotEqual 1, in every
// form (LessEqual included: not "not greater"), as the plain kernels decide.
template<typename T>
void ExpectComparisons() {
    const struct {
        float x, y;
        unsigned char want[6]; // Equal ... LessEqual
    } cases[] = {
        {kNaN, 1, {0, 1, 0, 0, 0, 0}},
        {1, kNaN, {0, 1, 0, 0, 0, 0}},
        {kNaN, kNaN, {0, 1, 0, 0, 0, 0}},
        {-0.0f, 0.0f, {1, 0, 0, 1, 0, 1}},
        {kInf, std::is_same<T, float>::value ? FLT_MAX : 65504.0f, {0, 1, 1, 1, 0, 0}},
        {1, 2, {0, 1, 0, 0, 1, 1}},
        {2, 1, {0, 1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        for (int k = 0; k < 6; ++k) {
            for (Form form : kAllForms) {
                unsigned char got = 0xEE;
                ASSERT_TRUE((EveryLane<T, unsigned char>(13 + k, form, c.x, c.y, got)));
                EXPECT_EQ(+got, +c.want[k])
                    << dnn::GetBinaryName(13 + k) << "(" << c.x << ", " << c.y << ") " << kFormNames[form];
            }
        }
    }
}

TEST_F(BinaryNCScBFixedBTest, F32ComparisonsAtTheEdges) {
    ExpectComparisons<float>();
}

TEST_F(BinaryNCScBFixedBTest, F16ComparisonsAtTheEdges) {
    KV_SKIP_WITHOUT_FP16();
    ExpectComparisons<Half>();
}

// A pass that only records the block runs it is given and the parallel
// thread that runs each.
struct RecordingPass {
    struct Call {
        int first, end, thread;
        bool operator<(const Call& o) const { return first < o.first; }
    };
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Call>& Calls() {
        static std::vector<Call> calls;
        return calls;
    }
    static void Apply(int begin, int end, const float*, float*) {
        std::lock_guard<std::mutex> lock(Mutex());
        Calls().push_back({begin / 4, end / 4, *KvParallel::impl::ParallelThreadID()});
    }
};

// 32 bytes a block: up to 2,250 blocks one run on the calling thread even
// with 4 threads; 2,251 blocks at 4 threads are sixteen runs of
// ceil(2,251 / 16) = 141 blocks, the last of 136, on the workers.
TEST_F(BinaryNCScBFixedBTest, PowPassesSplitWholeBlocks) {
    const int callerId = *KvParallel::impl::ParallelThreadID();
    RecordingPass::Calls().clear();
    ImplArmCNNBinaryNCScBRhsScalar<RecordingPass>::Invoke(2250, static_cast<const float*>(nullptr), nullptr, 4);
    ASSERT_EQ(RecordingPass::Calls().size(), 1u);
    EXPECT_EQ(RecordingPass::Calls()[0].first, 0);
    EXPECT_EQ(RecordingPass::Calls()[0].end, 2250);
    EXPECT_EQ(RecordingPass::Calls()[0].thread, callerId);

    RecordingPass::Calls().clear();
    ImplArmCNNBinaryNCScBRhsScalar<RecordingPass>::Invoke(2251, static_cast<const float*>(nullptr), nullptr, 4);
    std::vector<RecordingPass::Call> calls = RecordingPass::Calls();
    std::sort(calls.begin(), calls.end());
    ASSERT_EQ(calls.size(), 16u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, static_cast<int>(i) * 141);
        EXPECT_EQ(calls[i].end - calls[i].first, i + 1 < calls.size() ? 141 : 136);
        EXPECT_GE(calls[i].thread, 0);
    }
}

// A tag that computes nothing and records, per body call (MakeMask runs
// once a call), the parallel thread and the output blocks it stores.
struct RecordingTag {
    using T = float;
    static constexpr int kB = 4;
    static constexpr bool kLeftFirst = true;
    using Vec = float;
    using Res = float;
    using LaneMask = int;
    using Prepared = float;
    struct Call {
        int thread;
        std::vector<int64_t> blocks;
        bool operator<(const Call& o) const { return blocks.front() < o.blocks.front(); }
    };
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Call>& Calls() {
        static std::vector<Call> calls;
        return calls;
    }
    static int& Current() {
        thread_local int current = -1;
        return current;
    }
    static const float*& Base() {
        static const float* base = nullptr;
        return base;
    }
    static Vec Load(const float* p) { return *p; }
    static Res Two(Vec a, Vec b) { return a + b; }
    static Res Left(float a, Vec b) { return a + b; }
    static Res Right(Vec a, float b) { return a + b; }
    static Prepared Prepare(float b) { return b; }
    static Res Scalar(Vec a, Prepared p) { return a + p; }
    static LaneMask MakeMask(int) {
        std::lock_guard<std::mutex> lock(Mutex());
        Calls().push_back({*KvParallel::impl::ParallelThreadID(), {}});
        Current() = static_cast<int>(Calls().size()) - 1;
        return 0;
    }
    static Res Masked(Res r, LaneMask) { return r; }
    static void Store(float* out, Res) {
        std::lock_guard<std::mutex> lock(Mutex());
        Calls()[Current()].blocks.push_back((out - Base()) / 4);
    }
};

// Rows go to body calls of ceil(R / (4 t)) whole rows on the workers once
// the traffic passes 72,000 bytes; below it, or with one thread, one call on
// the calling thread. Each call stores its rows' blocks once.
TEST_F(BinaryNCScBFixedBTest, RowsAreSplitIntoStepsOfWholeRows) {
    const int callerId = *KvParallel::impl::ParallelThreadID();
    const auto run = [](int rows, int W, int threads) {
        const int shape[6] = {1, rows, 1, 1, W, 4};
        const int strides[6] = {rows * W * 4, W * 4, 0, 0, 4, 1};
        std::vector<float> a(static_cast<size_t>(rows) * W * 4, 1.0f), out(a.size());
        RecordingTag::Calls().clear();
        RecordingTag::Base() = out.data();
        EXPECT_TRUE((ImplBinaryNCScBFixedB6D<RecordingTag, float>::Invoke(rows * 4, shape, strides, strides, strides,
                                                                          a.data(), a.data(), out.data(), threads)));
        std::vector<RecordingTag::Call> calls = RecordingTag::Calls();
        std::sort(calls.begin(), calls.end());
        return calls;
    };
    // 10 rows of 160 blocks: 48 bytes a block, 76,800 bytes; 2 threads,
    // steps of 2 rows.
    std::vector<RecordingTag::Call> calls = run(10, 160, 2);
    ASSERT_EQ(calls.size(), 5u);
    for (size_t c = 0; c < calls.size(); ++c) {
        ASSERT_EQ(calls[c].blocks.size(), 320u);
        for (size_t k = 0; k < 320; ++k) EXPECT_EQ(calls[c].blocks[k], static_cast<int64_t>(c * 320 + k));
        EXPECT_GE(calls[c].thread, 0);
    }
    // The same at one thread, and 1,500 blocks (72,000 bytes) at 4 threads:
    // one call on the calling thread.
    for (const auto& [rows, W, threads] : {std::make_tuple(10, 160, 1), std::make_tuple(10, 150, 4)}) {
        calls = run(rows, W, threads);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].blocks.size(), static_cast<size_t>(rows * W));
        EXPECT_EQ(calls[0].thread, callerId);
    }
}

// ---- NumPy ------------------------------------------------------------------------------

// NCHW operands packed into channel blocks (NCS2NCScB, padding +0), run
// through the blocked front end, unpacked and compared with NumPy's result
// (make_binary_blocked_data.py): bit for bit (a NaN by class), Pow within
// its relative tolerance; the output's padding lanes must be +0.
template<typename T, typename Out>
void ExpectMatchesNumPy(int kind, double rtol, const test::NpyArray& an, const test::NpyArray& bn,
                        const test::NpyArray& wantN) {
    constexpr int B = BlockOf<T>();
    const auto operandOf = [](const test::NpyArray& n) {
        const int C = static_cast<int>(n.shape[1]);
        return Operand{{static_cast<int>(n.shape[0]), (C + B - 1) / B, 1, static_cast<int>(n.shape[2]),
                        static_cast<int>(n.shape[3]), B},
                       C};
    };
    const Operand A = operandOf(an), Bo = operandOf(bn);
    const auto pack = [](const Operand& op, const std::vector<T>& plain) {
        std::vector<T> blocked(static_cast<size_t>(op.Count()));
        EXPECT_TRUE((NCS2NCScB<T, T>(B, blocked.data(), plain.data(), op.e[0], op.channels, op.e[3] * op.e[4])));
        return blocked;
    };
    const std::vector<T> a = pack(A, an.As<T>()), b = pack(Bo, bn.As<T>());
    const std::vector<Out> got = RunBlocked<T, Out>(kind, A, Bo, a, b, 2);
    const Slots f(A, Bo);
    ForEachLane(f, [&](int o, int, int, bool real) {
        if (!real) {
            EXPECT_EQ(BitsOf(got[o]), 0u) << "padding lane " << o % B;
        }
    });
    const int N = f.out[0], C = f.channels, S = f.out[3] * f.out[4];
    std::vector<Out> plain(static_cast<size_t>(N) * C * S);
    ASSERT_TRUE(NCScB2NCS(B, plain.data(), got.data(), N, C, S, sizeof(Out)));
    const std::vector<Out> want = wantN.As<Out>();
    ASSERT_EQ(want.size(), plain.size());
    int bad = 0;
    for (size_t i = 0; i < want.size() && bad < 10; ++i) {
        bool ok;
        if constexpr (std::is_same<Out, unsigned char>::value) {
            ok = plain[i] == want[i];
        } else if (rtol > 0) {
            ok = std::fabs(ToF(plain[i]) - ToF(want[i])) <= rtol * std::fabs(ToF(want[i]));
        } else {
            ok = IsNaNValue(want[i]) ? IsNaNValue(plain[i]) : BitsOf(plain[i]) == BitsOf(want[i]);
        }
        if (ok) continue;
        ++bad;
        ADD_FAILURE() << "element " << i << ": got " << ToF(plain[i]) << ", NumPy " << ToF(want[i]);
    }
}

TEST_F(BinaryNCScBFixedBTest, MatchesNumPyOnTheNchwView) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "binary_blocked.txt"));
    ASSERT_TRUE(manifest.good()) << "reference data missing";
    int cases = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream words(line);
        std::string name;
        int kind = -1;
        double rtol = 0;
        if (!(words >> name >> kind >> rtol)) continue;
        SCOPED_TRACE(name);
        test::NpyArray a, b, want;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_a.npy"), a));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_b.npy"), b));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_out.npy"), want));
        const bool half = a.dtype == "<f2";
        if (half && !test::ProcessorRunsFP16()) continue;
        if (half) {
            if (kind >= 13)
                ExpectMatchesNumPy<Half, unsigned char>(kind, rtol, a, b, want);
            else
                ExpectMatchesNumPy<Half, Half>(kind, rtol, a, b, want);
        } else {
            if (kind >= 13)
                ExpectMatchesNumPy<float, unsigned char>(kind, rtol, a, b, want);
            else
                ExpectMatchesNumPy<float, float>(kind, rtol, a, b, want);
        }
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

// ---- routing --------------------------------------------------------------------------------

// Only b's channel count and N, D, H, W decide the right-scalar loop: a
// one-channel b with N 2 is strided, so batch 1 uses b's second value.
TEST_F(BinaryNCScBFixedBTest, OneChannelRightWithTwoBatchesIsStrided) {
    const Operand A{{2, 2, 1, 1, 2, 4}, 7}, Bo{{2, 1, 1, 1, 1, 4}, 1};
    const std::vector<float> a = Fill<float>(A, [] { return 12.0f; });
    std::vector<float> b(8, kNaN);
    b[0] = 3;
    b[4] = 4;
    const std::vector<float> got = RunBlocked<float, float>(dnn::BinaryKindDiv, A, Bo, a, b, 1);
    ForEachLane(Slots(A, Bo), [&](int o, int, int, bool real) {
        const int n = o / 16;
        EXPECT_EQ(got[o], real ? (n == 0 ? 4.0f : 3.0f) : 0.0f) << o;
    });
}

// Kinds outside an entry's range: false and nothing written, whatever the
// type; fp16 without the FP16 feature bit: refused.
TEST_F(BinaryNCScBFixedBTest, RefusedKindsLeaveTheOutputUntouched) {
    const Operand op{{1, 1, 1, 1, 2, 4}, 4};
    const std::vector<float> a(8, 1.0f), b(8, 2.0f);
    for (int kind : {19, -1, 8, 12}) {
        bool ran = true;
        const std::vector<float> got = RunBlocked<float, float>(kind, op, op, a, b, 1, &ran);
        EXPECT_FALSE(ran) << kind;
        EXPECT_EQ(got, std::vector<float>(8, 77.0f)) << kind;
    }
    const Slots f(op, op);
    std::vector<unsigned char> flags(8, 9);
    EXPECT_FALSE(ArmCNNBinaryNCScBDispatchCompare<float>(12, 4, 4, f.out, f.a, f.b, f.outStrides, f.sa, f.sb, a.data(),
                                                         b.data(), flags.data(), 1));
    std::vector<unsigned char> u8(8, 9);
    EXPECT_FALSE((ArmCNNBinaryNCScBDispatchBitwise<unsigned char, unsigned char>(
        13, 4, 4, f.out, f.a, f.b, f.outStrides, f.sa, f.sb, u8.data(), u8.data(), flags.data(), 1)));
    std::vector<long long> s64(8, 5), out64(8, 9);
    EXPECT_FALSE((ArmCNNBinaryNCScBDispatchCompute<long long, long long>(
        19, 4, 4, f.out, f.a, f.b, f.outStrides, f.sa, f.sb, s64.data(), s64.data(), out64.data(), 1)));
    EXPECT_EQ(flags, std::vector<unsigned char>(8, 9));
    EXPECT_EQ(out64, std::vector<long long>(8, 9));

    const Operand h{{1, 1, 1, 1, 2, 8}, 8};
    const std::vector<Half> ha(16, Half(1.0f));
    std::vector<Half> hout(16, Half(5.0f));
    test::ArmPPContexts neonOnly(1, CPUFeatureNeon);
    ArmCNNBinaryLayout<4> binary;
    binary.Create(neonOnly.creation, dnn::BinaryKindAdd);
    EXPECT_FALSE(binary.Execute(neonOnly.execution, StorageDataKindFloat16, 8, 8, 6, h.e.data(), h.e.data(), ha.data(),
                                ha.data(), hout.data()));
    EXPECT_EQ(hout[0].Bits(), Half(5.0f).Bits());
}

// The integer and bitwise entries take any block size and run the generic
// loop.
TEST_F(BinaryNCScBFixedBTest, IntegerEntriesRunTheGenericLoop) {
    const Operand op{{1, 2, 1, 1, 2, 3}, 5};
    const Slots f(op, op);
    std::vector<long long> a(12), b(12, 10), out(12, -1);
    for (int i = 0; i < 12; ++i) a[i] = i;
    ASSERT_TRUE((ArmCNNBinaryNCScBDispatchCompute<long long, long long>(
        dnn::BinaryKindSub, 5, 5, f.out, f.a, f.b, f.outStrides, f.sa, f.sb, a.data(), b.data(), out.data(), 1)));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], i >= 6 && i % 3 == 2 ? 0 : i - 10) << i;
}

TEST(BinaryNCScBFixedBDeathTest, BlockSizeIsCheckedBeforeTheKind) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    const Operand op4{{1, 1, 1, 1, 2, 4}, 4}, op8{{1, 1, 1, 1, 2, 8}, 8};
    const Slots f4(op4, op4), f8(op8, op8);
    std::vector<float> fa(16, 1.0f);
    std::vector<Half> ha(16, Half(1.0f));
    std::vector<unsigned char> flags(16);
    KV_EXPECT_CHECK_FAILURE(
        (ArmCNNBinaryNCScBDispatchCompute<float, float>(19, 8, 8, f8.out, f8.a, f8.b, f8.outStrides, f8.sa, f8.sb,
                                                        fa.data(), fa.data(), fa.data(), 1)),
        "B == 4");
    KV_EXPECT_CHECK_FAILURE(ArmCNNBinaryNCScBDispatchCompare<float>(13, 8, 8, f8.out, f8.a, f8.b, f8.outStrides, f8.sa,
                                                                    f8.sb, fa.data(), fa.data(), flags.data(), 1),
                            "B == 4");
    if (test::ProcessorRunsFP16()) {
        KV_EXPECT_CHECK_FAILURE(
            (ArmCNNBinaryNCScBDispatchCompute<Half, Half>(0, 4, 4, f4.out, f4.a, f4.b, f4.outStrides, f4.sa, f4.sb,
                                                          ha.data(), ha.data(), ha.data(), 1)),
            "B == 8");
    }
}

} // namespace binary_ncscb_fixedb_test
} // namespace any
} // namespace uarm
} // namespace kova

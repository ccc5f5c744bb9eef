#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Support/KvTestNpy.h"

namespace kova {
namespace KvFloat {
namespace kv_float_test {

constexpr int RoundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

const char* ModeName(int mode) {
    switch (mode) {
    case FE_TONEAREST: return "nearest";
    case FE_UPWARD: return "upward";
    case FE_DOWNWARD: return "downward";
    default: return "toward zero";
    }
}

bool IsHalfNaN(uint16_t h) {
    return (h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0;
}

uint16_t QuietHalfNaN(uint64_t sign, uint64_t payload) {
    return static_cast<uint16_t>(sign | 0x7E00u | payload);
}

// An oracle independent of bit manipulation: every finite half as a double,
// in increasing order, and the rounding of a double done by searching them.
class HalfOracle {
public:
    HalfOracle() {
        for (uint32_t bits = 0xFBFF; bits >= 0x8001; --bits) {
            Add(static_cast<uint16_t>(bits));
        }
        for (uint32_t bits = 0; bits <= 0x7BFF; ++bits) {
            Add(static_cast<uint16_t>(bits));
        }
    }

    // The half for a non-NaN x in the given C rounding mode.
    uint16_t Round(double x, int mode) const {
        if (x == 0.0) {
            return std::signbit(x) ? 0x8000 : 0x0000;
        }
        if (std::isinf(x)) {
            return x < 0 ? 0xFC00 : 0x7C00; // exact in every mode
        }
        // Neighbours below and above (infinities past the finite range).
        auto it = std::lower_bound(mValues.begin(), mValues.end(), x);
        if (it != mValues.end() && *it == x) {
            return Bits(it - mValues.begin(), x);
        }
        const bool negative = x < 0;
        const long above = it - mValues.begin();
        const long below = above - 1;
        const double lo = below >= 0 ? mValues[below] : -std::numeric_limits<double>::infinity();
        const double hi =
            above < static_cast<long>(mValues.size()) ? mValues[above] : std::numeric_limits<double>::infinity();
        const uint16_t loBits = below >= 0 ? Bits(below, x) : 0xFC00;
        const uint16_t hiBits = above < static_cast<long>(mValues.size()) ? Bits(above, x) : 0x7C00;
        const uint16_t maxFinite = negative ? 0xFBFF : 0x7BFF;
        switch (mode) {
        case FE_UPWARD: return std::isinf(lo) && negative ? 0xFBFF : hiBits;
        case FE_DOWNWARD: return std::isinf(hi) && !negative ? 0x7BFF : loBits;
        case FE_TOWARDZERO:
            if (std::isinf(lo) || std::isinf(hi)) {
                return maxFinite;
            }
            return negative ? hiBits : loBits;
        default: {
            // Past the largest half the next step would be 2^16: from the midpoint
            // 65520 on, the value rounds to infinity.
            const double loEdge = std::isinf(lo) ? -65536.0 : lo;
            const double hiEdge = std::isinf(hi) ? 65536.0 : hi;
            const double mid = (loEdge + hiEdge) / 2;
            if (x < mid) {
                return loBits;
            }
            if (x > mid) {
                return hiBits;
            }
            return (loBits & 1) == 0 ? loBits : hiBits;
        }
        }
    }

private:
    void Add(uint16_t bits) {
        const int exponent = (bits >> 10) & 0x1F;
        const int fraction = bits & 0x3FF;
        const double magnitude = exponent == 0 ? std::ldexp(fraction, -24) : std::ldexp(1024 + fraction, exponent - 25);
        mValues.push_back((bits & 0x8000) ? -magnitude : magnitude);
        mBits.push_back(bits);
    }

    uint16_t Bits(long index, double x) const {
        // Zero is stored once, as +0; the sign comes from the value rounded.
        if (mValues[index] == 0.0) {
            return x < 0 ? 0x8000 : 0x0000;
        }
        return mBits[index];
    }

    std::vector<double> mValues;
    std::vector<uint16_t> mBits;
};

const HalfOracle& Oracle() {
    static const HalfOracle oracle;
    return oracle;
}

class KvFloatReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        using test::LoadNpy;
        using test::NpyArray;
        using test::TestDataPath;
        NpyArray a;
        if (LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "half_widened_f32.npy"), a)) {
            sWidened = a.As<uint32_t>();
        }
        if (LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "narrow_f32_in.npy"), a)) {
            sF32In = a.As<uint32_t>();
        }
        if (LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "narrow_f32_out.npy"), a)) {
            sF32Out = a.As<uint16_t>();
        }
        if (LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "narrow_f64_in.npy"), a)) {
            sF64In = a.As<uint64_t>();
        }
        if (LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "narrow_f64_out.npy"), a)) {
            sF64Out = a.As<uint16_t>();
        }
    }

    void SetUp() override {
        ASSERT_EQ(sWidened.size(), 65536u);
        ASSERT_FALSE(sF32In.empty());
        ASSERT_EQ(sF32In.size(), sF32Out.size());
        ASSERT_FALSE(sF64In.empty());
        ASSERT_EQ(sF64In.size(), sF64Out.size());
    }

    static std::vector<uint32_t> sWidened;
    static std::vector<uint32_t> sF32In;
    static std::vector<uint16_t> sF32Out;
    static std::vector<uint64_t> sF64In;
    static std::vector<uint16_t> sF64Out;
};

std::vector<uint32_t> KvFloatReference::sWidened;
std::vector<uint32_t> KvFloatReference::sF32In;
std::vector<uint16_t> KvFloatReference::sF32Out;
std::vector<uint64_t> KvFloatReference::sF64In;
std::vector<uint16_t> KvFloatReference::sF64Out;

// Stops a loop after a few reported mismatches.
#define KV_EXPECT_BITS_EQ(expected, actual, failures, ...)                                                             \
    if ((expected) != (actual) && ++(failures) <= 8) {                                                                 \
        ADD_FAILURE() << __VA_ARGS__ << std::hex << ": expected 0x" << (expected) << ", got 0x" << (actual);           \
    }

TEST_F(KvFloatReference, AllHalvesWiden) {
    int failures = 0;
    for (uint32_t h = 0; h < 65536; ++h) {
        const uint16_t half = static_cast<uint16_t>(h);
        const uint32_t expected = sWidened[h];
        KV_EXPECT_BITS_EQ(expected, impl::Half2Float32Bits(half), failures, "impl widen 0x" << std::hex << h);
        const uint64_t asDouble = impl::DoubleBits(static_cast<double>(impl::BitsFloat(expected)));
        // Widening a signalling NaN to double in hardware would quiet it; the
        // double reference is taken from the float bits exactly instead.
        if (!IsHalfNaN(half)) {
            KV_EXPECT_BITS_EQ(asDouble, impl::Half2Double64Bits(half), failures,
                              "impl widen double 0x" << std::hex << h);
        }
        // The conversion instructions (and the portable path that stands in for
        // them) quiet signalling NaNs: NumPy keeps them signalling.
        const uint32_t expectedHw = IsHalfNaN(half) ? (expected | 0x00400000u) : expected;
        KV_EXPECT_BITS_EQ(expectedHw, impl::FloatBits(Float16::FromBits(half).ToFloat()), failures,
                          "Float16 widen 0x" << std::hex << h);
        KV_EXPECT_BITS_EQ(expectedHw, impl::PortableHalf2Float32Bits(half), failures,
                          "portable widen 0x" << std::hex << h);
    }
}

TEST_F(KvFloatReference, DoubleWideningOfSignallingNaNKeepsPayload) {
    EXPECT_EQ(impl::Half2Double64Bits(0x7C01), 0x7FF0000000000000ull | (1ull << 42));
    EXPECT_EQ(impl::Half2Double64Bits(0xFE00), 0xFFF8000000000000ull);
}

TEST_F(KvFloatReference, NarrowFloatAsNumPy) {
    int failures = 0;
    for (size_t i = 0; i < sF32In.size(); ++i) {
        const uint32_t x = sF32In[i];
        const uint16_t expected = sF32Out[i];
        KV_EXPECT_BITS_EQ(expected, impl::Float32Bits2Half(x), failures, "impl narrow 0x" << std::hex << x);
        // NumPy keeps a signalling NaN signalling (0x7C01 when no payload bit is
        // kept); the conversion instructions return it quiet with the top
        // payload bits. Everything else is the same bits.
        const uint16_t expectedHw =
            IsHalfNaN(expected) ? QuietHalfNaN((x >> 16) & 0x8000u, (x & 0x7FFFFFu) >> 13) : expected;
        KV_EXPECT_BITS_EQ(expectedHw, Float16(impl::BitsFloat(x)).Bits(), failures,
                          "Float16 narrow 0x" << std::hex << x);
    }
}

TEST_F(KvFloatReference, NarrowDoubleAsNumPy) {
    int failures = 0;
    for (size_t i = 0; i < sF64In.size(); ++i) {
        const uint64_t x = sF64In[i];
        const uint16_t expected = sF64Out[i];
        KV_EXPECT_BITS_EQ(expected, impl::Double64Bits2Half(x), failures, "impl narrow 0x" << std::hex << x);
        const uint16_t expectedHw =
            IsHalfNaN(expected) ? QuietHalfNaN((x >> 48) & 0x8000u, (x & 0xFFFFFFFFFFFFFull) >> 42) : expected;
        KV_EXPECT_BITS_EQ(expectedHw, Float16(impl::BitsDouble(x)).Bits(), failures,
                          "Float16 narrow 0x" << std::hex << x);
    }
}

// Every rounding mode: the processor's conversion (F16C on x86, FCVT on
// arm64), the portable path and the search oracle give the same bits.
template<typename Value, typename Bits, typename HardwareFn, typename PortableFn>
void ExpectSameBitsInEveryMode(const std::vector<Bits>& inputs, HardwareFn hardware, PortableFn portable) {
    const HalfOracle& oracle = Oracle();
    int failures = 0;
    for (int mode : RoundingModes) {
        ScopedFPCastMode scoped(static_cast<unsigned>(mode));
        for (const Bits x : inputs) {
            Value v;
            std::memcpy(&v, &x, sizeof(v));
            volatile Value value = v; // keeps the conversion out of constant folding
            const uint16_t fromHardware = hardware(value);
            KV_EXPECT_BITS_EQ(fromHardware, portable(x, mode), failures,
                              ModeName(mode) << " portable 0x" << std::hex << x);
            if (!std::isnan(value)) {
                KV_EXPECT_BITS_EQ(oracle.Round(value, mode), fromHardware, failures,
                                  ModeName(mode) << " oracle 0x" << std::hex << x);
            }
        }
    }
}

TEST_F(KvFloatReference, NarrowFloatInEveryRoundingMode) {
    ExpectSameBitsInEveryMode<float>(sF32In, &FloatToHalfBits, &impl::PortableFloat32Bits2Half);
}

TEST_F(KvFloatReference, NarrowDoubleInEveryRoundingMode) {
    ExpectSameBitsInEveryMode<double>(sF64In, &DoubleToHalfBits, &impl::PortableDouble64Bits2Half);
}

// The bulk conversions give Float16's bits, in the vector body and the tail.
TEST_F(KvFloatReference, BulkConversionsMatchScalar) {
    int failures = 0;
    for (int mode : RoundingModes) {
        ScopedFPCastMode scoped(static_cast<unsigned>(mode));
        // An odd count leaves a tail after the vector body.
        const size_t count = sF32In.size() - (sF32In.size() % 2 == 0 ? 1 : 0);
        std::vector<float> values(count);
        std::memcpy(values.data(), sF32In.data(), count * sizeof(float));
        std::vector<Float16> halves(count);
        ConvertFloatToHalf(values.data(), halves.data(), count);
        for (size_t i = 0; i < count; ++i) {
            KV_EXPECT_BITS_EQ(Float16(values[i]).Bits(), halves[i].Bits(), failures,
                              ModeName(mode) << " bulk narrow 0x" << std::hex << sF32In[i]);
        }
    }
    std::vector<Float16> all(65536 + 3);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = Float16::FromBits(static_cast<uint16_t>(i));
    }
    std::vector<float> widened(all.size());
    ConvertHalfToFloat(all.data(), widened.data(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        KV_EXPECT_BITS_EQ(impl::FloatBits(all[i].ToFloat()), impl::FloatBits(widened[i]), failures,
                          "bulk widen 0x" << std::hex << i);
    }
    ConvertFloatToHalf(nullptr, nullptr, 0);
    ConvertHalfToFloat(nullptr, nullptr, 0);
}

struct NarrowCase {
    double value;
    uint16_t half;
};

TEST(KvFloat, NarrowingEdgeCases) {
    const NarrowCase cases[] = {
        {1.0, 0x3C00},
        {65504.0, 0x7BFF},
        {65520.0, 0x7C00}, // the first value that rounds past the largest half
        {65519.998, 0x7BFF},
        {100000.0, 0x7C00},
        {1.0 + std::ldexp(1.0, -11), 0x3C00},     // exact tie, kept bit even
        {1.0 + 3 * std::ldexp(1.0, -11), 0x3C02}, // exact tie, kept bit odd
        {std::ldexp(1.0, -26), 0x0000},
        {std::ldexp(1.0, -25), 0x0000}, // tie between 0 and the smallest subnormal
        {std::ldexp(1.0, -25) * 1.5, 0x0001},
        {std::ldexp(1.0, -24), 0x0001},
        {std::ldexp(3.0, -25), 0x0002}, // subnormal tie, rounds to even
        {-0.0, 0x8000},
        {-2.0, 0xC000},
        {std::numeric_limits<double>::infinity(), 0x7C00},
        {-std::numeric_limits<double>::infinity(), 0xFC00},
    };
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(impl::Double64Bits2Half(impl::DoubleBits(c.value)), c.half);
        EXPECT_EQ(Float16(c.value).Bits(), c.half);
        if (static_cast<double>(static_cast<float>(c.value)) == c.value) {
            EXPECT_EQ(impl::Float32Bits2Half(impl::FloatBits(static_cast<float>(c.value))), c.half);
            EXPECT_EQ(Float16(static_cast<float>(c.value)).Bits(), c.half);
        }
    }
}

TEST(KvFloat, SubnormalTieTestSeesEveryDroppedBit) {
    // Just above the tie between the subnormals 1 and 2 (times 2^-24): the bit
    // that makes it "above" lies below the 24 bits a float keeps of the shifted
    // significand. Round to nearest must still go up.
    const float x = std::nextafter(std::ldexp(3.0f, -25), 1.0f);
    EXPECT_EQ(impl::Float32Bits2Half(impl::FloatBits(x)), 0x0002);
    const float y = std::nextafter(std::ldexp(1.0f, -25), 1.0f);
    EXPECT_EQ(impl::Float32Bits2Half(impl::FloatBits(y)), 0x0001);
    EXPECT_EQ(Float16(y).Bits(), 0x0001);
}

TEST(KvFloat, NaNNarrowing) {
    const uint32_t quietWithPayload = 0x7FC02000u;
    EXPECT_EQ(impl::Float32Bits2Half(quietWithPayload), 0x7E01);
    // Payload only in the dropped bits: still a NaN.
    EXPECT_EQ(impl::Float32Bits2Half(0x7F800001u), 0x7C01);
    EXPECT_EQ(impl::Float32Bits2Half(0xFF800001u), 0xFC01);
    EXPECT_EQ(impl::Double64Bits2Half(0x7FF0000000000001ull), 0x7C01);
    EXPECT_TRUE(Float16(std::numeric_limits<float>::quiet_NaN()).IsNaN());
    EXPECT_TRUE(Float16(impl::BitsFloat(0x7F800001u)).IsNaN());
}

TEST(KvFloat, WideningEdgeCases) {
    EXPECT_EQ(Float16::FromBits(0x3C00).ToFloat(), 1.0f);
    EXPECT_EQ(Float16::FromBits(0x0001).ToFloat(), std::ldexp(1.0f, -24));
    EXPECT_EQ(Float16::FromBits(0x0001).ToDouble(), std::ldexp(1.0, -24));
    EXPECT_EQ(Float16::FromBits(0x7C00).ToFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Float16::FromBits(0xFC00).ToFloat(), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(Float16::FromBits(0x7E00).ToFloat()));
    EXPECT_TRUE(std::isnan(Float16::FromBits(0x7C01).ToFloat()));
    EXPECT_EQ(impl::BitsDouble(impl::Half2Double64Bits(0x03FF)), std::ldexp(1023.0, -24));
    EXPECT_EQ(impl::BitsDouble(impl::Half2Double64Bits(0xFBFF)), -65504.0);
}

TEST(KvFloat, ConversionsHonourTheRoundingMode) {
    volatile float slightlyAboveOne = 1.0f + std::ldexp(1.0f, -20);
    volatile double slightlyBelowMinusOne = -1.0 - std::ldexp(1.0, -30);
    {
        ScopedFPCastMode up(FE_UPWARD);
        EXPECT_EQ(Float16(slightlyAboveOne).Bits(), 0x3C01);
        EXPECT_EQ(Float16(slightlyBelowMinusOne).Bits(), 0xBC00);
        EXPECT_EQ(Float16(1e6f).Bits(), 0x7C00);
        EXPECT_EQ(Float16(-1e6f).Bits(), 0xFBFF);
    }
    {
        ScopedFPCastMode down(FE_DOWNWARD);
        EXPECT_EQ(Float16(slightlyAboveOne).Bits(), 0x3C00);
        EXPECT_EQ(Float16(slightlyBelowMinusOne).Bits(), 0xBC01);
    }
    {
        ScopedFPCastMode towardZero(FE_TOWARDZERO);
        EXPECT_EQ(Float16(1e6f).Bits(), 0x7BFF);
        EXPECT_EQ(Float16(slightlyBelowMinusOne).Bits(), 0xBC00);
    }
    EXPECT_EQ(Float16(slightlyAboveOne).Bits(), 0x3C00);
}

TEST(KvFloat, ValueSemantics) {
    Float16 zero;
    EXPECT_EQ(zero.Bits(), 0);
    Float16 a = 1.5f;
    Float16 b = 2;
    EXPECT_EQ(b.Bits(), 0x4000);
    Float16 sum = a + b; // arithmetic in float, rounded on assignment
    EXPECT_EQ(static_cast<float>(sum), 3.5f);
    sum *= 2.0f;
    EXPECT_EQ(sum.ToFloat(), 7.0f);
    EXPECT_EQ(Float16::FromNative(a.ToNative()).Bits(), a.Bits());
    EXPECT_TRUE(Float16::FromBits(0x7C00).IsInf());
    EXPECT_FALSE(Float16::FromBits(0x7C00).IsNaN());
}

// The emulated half stands in for the compiler's own where there is none
// (the clang fuzzing build): its arithmetic must round exactly as the native
// type does, operation by operation, including overflow, subnormals and NaN.
TEST(KvFloat, EmulatedHalfArithmeticMatchesNative) {
    using KvFloat::EmulatedFloat16;
    uint32_t state = 12345u;
    auto nextBits = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint16_t>(state >> 16);
    };
    auto bitsOf = [](EmulatedFloat16 h) {
        uint16_t b;
        std::memcpy(&b, &h, 2);
        return b;
    };
    for (int i = 0; i < 200000; ++i) {
        const uint16_t x = nextBits(), y = nextBits();
        const EmulatedFloat16 ex = EmulatedFloat16::FromBits(x), ey = EmulatedFloat16::FromBits(y);
        const NativeFloat16 nx = Float16::FromBits(x).ToNative(), ny = Float16::FromBits(y).ToNative();
        const NativeFloat16 native[4] = {static_cast<NativeFloat16>(nx + ny), static_cast<NativeFloat16>(nx - ny),
                                         static_cast<NativeFloat16>(nx * ny), static_cast<NativeFloat16>(nx / ny)};
        const EmulatedFloat16 emulated[4] = {ex + ey, ex - ey, ex * ey, ex / ey};
        for (int op = 0; op < 4; ++op) {
            const uint16_t want = KvFloat::impl::NativeBits(native[op]), got = bitsOf(emulated[op]);
            const bool bothNaN = Float16::FromBits(want).IsNaN() && Float16::FromBits(got).IsNaN();
            if (!bothNaN) { ASSERT_EQ(got, want) << std::hex << "op " << op << " x " << x << " y " << y; }
        }
        // Mixed with float, the half widens (no rounding of the float result).
        if (!Float16::FromBits(x).IsNaN()) { ASSERT_EQ(ex * 0.1f, static_cast<float>(nx) * 0.1f) << std::hex << x; }
    }
    EmulatedFloat16 acc = 2048;
    acc += 1.0f; // ties to even: 2049 is not a half
    EXPECT_EQ(static_cast<float>(acc), 2048.0f);
    EXPECT_EQ(bitsOf(-EmulatedFloat16(0.0f)), 0x8000);
}

TEST(KvFPEnvironment, GetReportsFixedFlags) {
    ScopedFPCastMode scoped(FE_UPWARD);
    const FPEnvironment env = FPEnvironment::Get();
    EXPECT_EQ(env.GetCastMode(), static_cast<unsigned>(FE_UPWARD));
    EXPECT_TRUE(env.IsDenormalEnabled());
    EXPECT_FALSE(env.IsFPExceptEnabled());
}

TEST(KvFPEnvironment, SetAppliesModeAndClearsExceptionFlags) {
    const FPEnvironment saved = FPEnvironment::Get();
    FPEnvironment env = saved;
    env.SetCastMode(FE_TOWARDZERO);
    env.SetDenormalEnabled(false);
    EXPECT_FALSE(env.IsDenormalEnabled());
    std::feraiseexcept(FE_INEXACT | FE_OVERFLOW);
    ASSERT_NE(std::fetestexcept(FE_INEXACT | FE_OVERFLOW), 0);
    FPEnvironment::Set(env);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    // Denormals stay in effect whatever the flag says.
    volatile float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_GT(tiny * 1.0f, 0.0f);

    env.SetFPExceptEnabled(true);
    std::feraiseexcept(FE_INEXACT);
    FPEnvironment::Set(env);
    EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
    FPEnvironment::Set(saved);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(KvFPEnvironment, ScopedCastModeRestoresWhenNested) {
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    {
        ScopedFPCastMode outer(FE_DOWNWARD);
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
        {
            ScopedFPCastMode inner(FE_TONEAREST);
            EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        }
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

} // namespace kv_float_test
} // namespace KvFloat
} // namespace kova

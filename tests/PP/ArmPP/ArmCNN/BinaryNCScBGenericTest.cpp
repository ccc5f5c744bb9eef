// The generic channel-blocked binary loop (ImplBinaryNCScB): the u8/u32/u64
// bitwise and shift kinds and the int64 arithmetic and comparisons on the
// six-slot form [N, Cb, D, H, W, B], against the reference's blocked
// routines (RefCnnBinary<7>) byte for byte, padding lanes included; the
// element rules at the edges in groups of eight and single lanes; the
// clearing of padding lanes; ONNX's BitShift node data.

#include "BinaryTester.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnBinary_NCScBa.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_NCScBa.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kova {
namespace uarm {
namespace any {
namespace binary_ncscb_generic_test {

using BinaryNCScBGenericTest = test::ArmPPFourThreadTest;

// Calls the member of kind `kind` for (T, Out).
template<typename T, typename Out>
bool RunGeneric(int kind, int channels, const int* shape, const int* os, const int* sa, const int* sb, const T* a,
                const T* b, Out* out, int threads) {
#define KOVA_TEST_MEMBER(Tag) return ImplBinaryNCScB<Tag, T, Out>(channels, shape, os, sa, sb, a, b, out, threads)
    if constexpr (std::is_same<T, long long>::value && std::is_same<Out, long long>::value) {
        switch (kind) {
        case 0: KOVA_TEST_MEMBER(ApplyBinaryCompute<0>);
        case 1: KOVA_TEST_MEMBER(ApplyBinaryCompute<1>);
        case 2: KOVA_TEST_MEMBER(ApplyBinaryCompute<2>);
        case 3: KOVA_TEST_MEMBER(ApplyBinaryCompute<3>);
        case 4: KOVA_TEST_MEMBER(ApplyBinaryCompute<4>);
        case 5: KOVA_TEST_MEMBER(ApplyBinaryCompute<5>);
        case 6: KOVA_TEST_MEMBER(ApplyBinaryCompute<6>);
        case 7: KOVA_TEST_MEMBER(ApplyBinaryCompute<7>);
        default: break;
        }
    } else if constexpr (std::is_same<Out, unsigned char>::value && std::is_same<T, long long>::value) {
        switch (kind) {
        case 13: KOVA_TEST_MEMBER(ApplyBinaryCompare<13>);
        case 14: KOVA_TEST_MEMBER(ApplyBinaryCompare<14>);
        case 15: KOVA_TEST_MEMBER(ApplyBinaryCompare<15>);
        case 16: KOVA_TEST_MEMBER(ApplyBinaryCompare<16>);
        case 17: KOVA_TEST_MEMBER(ApplyBinaryCompare<17>);
        case 18: KOVA_TEST_MEMBER(ApplyBinaryCompare<18>);
        default: break;
        }
    } else {
        switch (kind) {
        case 8: KOVA_TEST_MEMBER(ApplyBinaryBitwise<8>);
        case 9: KOVA_TEST_MEMBER(ApplyBinaryBitwise<9>);
        case 10: KOVA_TEST_MEMBER(ApplyBinaryBitwise<10>);
        case 11: KOVA_TEST_MEMBER(ApplyBinaryBitwise<11>);
        case 12: KOVA_TEST_MEMBER(ApplyBinaryBitwise<12>);
        default: break;
        }
    }
#undef KOVA_TEST_MEMBER
    ADD_FAILURE() << "no member for kind " << kind;
    return false;
}

// One operand in the rank-6 blocked form [N, Cb, D, H, W, B]: its extents
// (1 where it is broadcast) and logical channel count.
struct Operand {
    int extents[6];
    int channels;
};

// The six-slot form the channel-blocked front end builds, for operands of
// rank 6 (ToChannelBlockedSlots) and a dense output.
struct SixSlots {
    int out[6], outStrides[6], a[6], stridesA[6], b[6], stridesB[6];
    int channels;

    SixSlots(const Operand& opA, const Operand& opB) {
        EXPECT_TRUE(ToChannelBlockedSlots(6, opA.extents, opA.channels, a, stridesA));
        EXPECT_TRUE(ToChannelBlockedSlots(6, opB.extents, opB.channels, b, stridesB));
        for (int s = 0; s < 6; ++s) out[s] = a[s] > b[s] ? a[s] : b[s];
        int stride = 1;
        for (int s = 5; s >= 0; --s) {
            outStrides[s] = stride;
            stride *= out[s];
        }
        channels = opA.channels > opB.channels ? opA.channels : opB.channels;
    }
    static int Count(const int* e) { return e[0] * e[1] * e[2] * e[3] * e[4] * e[5]; }
};

template<typename T>
std::vector<T> RandomValues(int count, int kind, bool exponents, std::mt19937& rng) {
    std::vector<T> v(static_cast<size_t>(count));
    const bool shift = kind == dnn::BinaryKindBitShiftLeft || kind == dnn::BinaryKindBitShiftRight;
    for (T& x : v) {
        const uint64_t r = (static_cast<uint64_t>(rng()) << 32) | rng();
        if constexpr (std::is_same<T, long long>::value) {
            const long long specials[] = {std::numeric_limits<long long>::min(),
                                          std::numeric_limits<long long>::max(),
                                          -1,
                                          0,
                                          1,
                                          (1LL << 53) + 1,
                                          1LL << 53};
            if (kind == dnn::BinaryKindPow) {
                x = exponents ? static_cast<long long>(rng() % 70) - 3 : static_cast<long long>(rng() % 25) - 12;
            } else {
                x = rng() % 3 == 0 ? static_cast<long long>(rng() % 7) - 3 : static_cast<long long>(r);
                if (rng() % 5 == 0) x = specials[rng() % 7];
            }
        } else {
            constexpr unsigned width = 8 * sizeof(T);
            x = shift && exponents ? static_cast<T>(rng() % (width + 12)) : static_cast<T>(r);
        }
    }
    return v;
}

template<typename T, typename Out>
void ExpectMatchesTheReference(int kind, const Operand& opA, const Operand& opB, int threads, uint32_t seed) {
    const SixSlots f(opA, opB);
    SCOPED_TRACE("kind " + std::to_string(kind) + ", B " + std::to_string(f.out[5]) + ", C " +
                 std::to_string(f.channels) + ", Cb " + std::to_string(f.out[1]) + ", " + std::to_string(threads) +
                 " thread(s), seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // The operands' padding lanes hold whatever the values are: the output's
    // must still be zero.
    const std::vector<T> a = RandomValues<T>(SixSlots::Count(f.a), kind, false, rng);
    const std::vector<T> b = RandomValues<T>(SixSlots::Count(f.b), kind, true, rng);
    const int count = SixSlots::Count(f.out);
    test::GuardedBuffer<Out> got(static_cast<size_t>(count), static_cast<Out>(0x5A));
    EXPECT_TRUE((RunGeneric<T, Out>(kind, f.channels, f.out, f.outStrides, f.stridesA, f.stridesB, a.data(), b.data(),
                                    got.data(), threads)));
    EXPECT_TRUE(got.GuardsIntact("blocked output"));

    std::vector<Out> want(static_cast<size_t>(count), static_cast<Out>(0x33));
    const int os[5] = {f.outStrides[0], f.outStrides[1], f.outStrides[2], f.outStrides[3], f.outStrides[4]};
    const int(&sa)[6] = f.stridesA;
    const int(&sb)[6] = f.stridesB;
    bool ok;
    if constexpr (std::is_same<Out, unsigned char>::value && std::is_same<T, long long>::value) {
        ok = uref::GeneralBinaryCompareImplNCScB3D<T>(kind, want.data(), a.data(), b.data(), f.channels, f.out[0],
                                                      f.out[1], f.out[2], f.out[3], f.out[4], f.out[5], os, sa, sb);
    } else if constexpr (std::is_same<T, long long>::value) {
        ok = uref::GeneralBinaryComputeImplNCScB3D<T>(kind, want.data(), a.data(), b.data(), f.channels, f.out[0],
                                                      f.out[1], f.out[2], f.out[3], f.out[4], f.out[5], os, sa, sb);
    } else {
        ok = uref::GeneralBinaryBitwiseImplNCScB3D<T>(kind, want.data(), a.data(), b.data(), f.channels, f.out[0],
                                                      f.out[1], f.out[2], f.out[3], f.out[4], f.out[5], os, sa, sb);
    }
    ASSERT_TRUE(ok);
    const std::vector<Out> values = got.values();
    int bad = 0;
    for (int i = 0; i < count && bad < 10; ++i) {
        if (values[i] == want[i]) continue;
        ++bad;
        ADD_FAILURE() << "element " << i << " (lane " << i % f.out[5] << "): got " << +values[i] << ", want "
                      << +want[i];
    }
}

struct Geometry {
    const char* name;
    Operand a, b;
};

// [N, Cb, D, H, W, B] extents and channel counts: lane counts 4, 8, 12 and
// 16 (single lanes only, one group, a group and four single lanes, two
// groups), padding in the last block, single-channel operands on either
// side and on both, batch and spatial broadcasts, and a case large enough
// to pass the memory-bound test for every member (8,192 lanes).
const Geometry kGeometries[] = {
    {"B4, C 5", {{2, 2, 1, 3, 2, 4}, 5}, {{2, 2, 1, 3, 2, 4}, 5}},
    {"B8, C 8", {{1, 1, 2, 2, 3, 8}, 8}, {{1, 1, 2, 2, 3, 8}, 8}},
    {"B12, C 21, b one channel", {{1, 2, 1, 2, 3, 12}, 21}, {{1, 1, 1, 2, 3, 12}, 1}},
    {"B12, a one channel", {{1, 1, 1, 2, 2, 12}, 1}, {{1, 2, 1, 2, 2, 12}, 20}},
    {"B16, C 30, b per channel", {{2, 2, 1, 2, 3, 16}, 30}, {{1, 2, 1, 1, 1, 16}, 30}},
    {"B4, C 1 both", {{1, 1, 1, 2, 3, 4}, 1}, {{1, 1, 1, 2, 3, 4}, 1}},
    {"B4, C 1 with a batch broadcast", {{1, 1, 2, 1, 3, 4}, 1}, {{3, 1, 2, 1, 3, 4}, 1}},
    {"B8, a spatial broadcast", {{2, 2, 1, 1, 1, 8}, 13}, {{2, 2, 1, 3, 5, 8}, 13}},
    {"B16, threads", {{1, 2, 1, 16, 16, 16}, 29}, {{1, 2, 1, 16, 16, 16}, 29}},
};

template<typename T, typename Out>
void SweepKinds(int first, int last) {
    uint32_t seed = 1;
    for (int kind = first; kind <= last; ++kind) {
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(g.name);
            for (int threads : {1, 4}) ExpectMatchesTheReference<T, Out>(kind, g.a, g.b, threads, seed++);
        }
    }
}

TEST_F(BinaryNCScBGenericTest, Int64ArithmeticMatchesTheReference) {
    SweepKinds<long long, long long>(0, 7);
}

TEST_F(BinaryNCScBGenericTest, Int64ComparisonsMatchTheReference) {
    SweepKinds<long long, unsigned char>(13, 18);
}

TEST_F(BinaryNCScBGenericTest, BitwiseAndShiftsMatchTheReference) {
    SweepKinds<unsigned char, unsigned char>(8, 12);
    SweepKinds<unsigned int, unsigned int>(8, 12);
    SweepKinds<unsigned long long, unsigned long long>(8, 12);
}

// x op y on every lane of a [1, 1, 1, 1, 2, 12] output: the first eight
// lanes of a row in the group form, the last four one at a time.
template<typename T, typename Out>
void ExpectEveryLaneGives(int kind, T x, T y, Out want) {
    const Operand op{{1, 1, 1, 1, 2, 12}, 12};
    const SixSlots f(op, op);
    const std::vector<T> a(24, x), b(24, y);
    std::vector<Out> out(24, static_cast<Out>(0x77));
    ASSERT_TRUE(
        (RunGeneric<T, Out>(kind, 12, f.out, f.outStrides, f.stridesA, f.stridesB, a.data(), b.data(), out.data(), 1)));
    for (int i = 0; i < 24; ++i) {
        if (out[i] == want) continue;
        ADD_FAILURE() << dnn::GetBinaryName(kind) << "(" << +x << ", " << +y << ") lane " << i % 12 << ": got "
                      << +out[i] << ", want " << +want;
        return;
    }
}

// int64 wraps, truncates, never traps (x / 0 = 0, MIN / -1 = MIN), powers
// exactly and saturates, compares signed, averages to the midpoint (2^62
// and 2^62 give 2^62), and its flags are 0 or 1.
TEST_F(BinaryNCScBGenericTest, Int64ElementRulesInGroupsAndSingleLanes) {
    using S64 = long long;
    constexpr S64 kLo = std::numeric_limits<S64>::min(), kHi = std::numeric_limits<S64>::max();
    const struct {
        int kind;
        S64 x, y, want;
    } cases[] = {
        {0, kHi, 1, kLo},
        {1, kLo, 1, kHi},
        {2, 1LL << 32, 1LL << 32, 0},
        {3, 7, 2, 3},
        {3, -7, 2, -3},
        {3, 7, -2, -3},
        {3, 5, 0, 0},
        {3, 0, 0, 0},
        {3, kLo, -1, kLo},
        {4, 2, 10, 1024},
        {4, -2, 3, -8},
        {4, 2, -1, 0},
        {4, 0, -1, kHi},
        {4, 10, 30, kHi},
        {4, -10, 31, kLo},
        {4, 7, 0, 1},
        {4, 0, 0, 1},
        {4, (1LL << 53) + 1, 1, (1LL << 53) + 1},
        {5, -1, 1, 1},
        {6, -1, 1, -1},
        {5, 4, 4, 4},
        {7, 3, 4, 3},
        {7, -3, -4, -3},
        {7, -1, 0, 0},
        {7, 1LL << 62, 1LL << 62, 1LL << 62},
    };
    for (const auto& c : cases) ExpectEveryLaneGives<S64, S64>(c.kind, c.x, c.y, c.want);
    const struct {
        S64 x, y;
        unsigned char want[6]; // Equal ... LessEqual
    } compares[] = {
        {-1, 0, {0, 1, 0, 0, 1, 1}},
        {kLo, kHi, {0, 1, 0, 0, 1, 1}},
        {(1LL << 53) + 1, 1LL << 53, {0, 1, 1, 1, 0, 0}},
        {5, 5, {1, 0, 0, 1, 0, 1}},
    };
    for (const auto& c : compares) {
        for (int k = 0; k < 6; ++k) ExpectEveryLaneGives<S64, unsigned char>(13 + k, c.x, c.y, c.want[k]);
    }
}

// Shifts: bits past the width drop, zeros come in, counts of the width or
// more give 0 (u8 count 8, u32 count 32 and 255), count 0 keeps a.
TEST_F(BinaryNCScBGenericTest, ShiftsInGroupsAndSingleLanes) {
    using U8 = unsigned char;
    using U32 = unsigned int;
    using U64 = unsigned long long;
    ExpectEveryLaneGives<U8, U8>(11, 0x81, 1, 0x02);
    ExpectEveryLaneGives<U8, U8>(12, 0x81, 7, 0x01);
    ExpectEveryLaneGives<U8, U8>(11, 0x81, 8, 0);
    ExpectEveryLaneGives<U8, U8>(12, 0x81, 8, 0);
    ExpectEveryLaneGives<U8, U8>(11, 0x81, 0, 0x81);
    ExpectEveryLaneGives<U8, U8>(12, 0x81, 0, 0x81);
    ExpectEveryLaneGives<U32, U32>(11, 1, 31, 1u << 31);
    ExpectEveryLaneGives<U32, U32>(11, 1, 32, 0);
    ExpectEveryLaneGives<U32, U32>(12, 0xFFFFFFFFu, 255, 0);
    ExpectEveryLaneGives<U64, U64>(12, ~0ull, 63, 1);
    ExpectEveryLaneGives<U64, U64>(11, 1, 64, 0);
    ExpectEveryLaneGives<U8, U8>(8, 0xF0, 0x3C, 0x30);
    ExpectEveryLaneGives<U8, U8>(9, 0xF0, 0x3C, 0xFC);
    ExpectEveryLaneGives<U8, U8>(10, 0xF0, 0x3C, 0xCC);
}

// The lanes past the channel count in the last block are zero whatever the
// operands hold there; the other blocks, and a last block without padding,
// keep every computed lane. Div by the zero padding of a gives 0, then 0.
TEST_F(BinaryNCScBGenericTest, PaddingLanesOfTheLastBlockAreZero) {
    const auto run = [](int kind, int channels, int Cb, int B, long long x, long long y) {
        const Operand op{{2, Cb, 1, 1, 3, B}, channels};
        const SixSlots f(op, op);
        const int count = SixSlots::Count(f.out);
        const std::vector<long long> a(static_cast<size_t>(count), x), b(static_cast<size_t>(count), y);
        std::vector<long long> out(static_cast<size_t>(count), 99);
        EXPECT_TRUE((RunGeneric<long long, long long>(kind, channels, f.out, f.outStrides, f.stridesA, f.stridesB,
                                                      a.data(), b.data(), out.data(), 1)));
        return out;
    };
    // C 5, B 4: block 1 keeps lane 0 only.
    std::vector<long long> out = run(0, 5, 2, 4, 3, 4);
    for (size_t i = 0; i < out.size(); ++i) {
        const int lane = static_cast<int>(i % 4), block = static_cast<int>(i / 12 % 2);
        EXPECT_EQ(out[i], block == 1 && lane > 0 ? 0 : 7) << i;
    }
    // C 8, B 4: nothing cleared.
    EXPECT_EQ(run(0, 8, 2, 4, 3, 4), std::vector<long long>(48, 7));
    // C 1, B 4: lanes 1 to 3 of every row.
    out = run(2, 1, 1, 4, 3, 4);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 4 == 0 ? 12 : 0) << i;
    // C 5, B 8, Div with zeros on both sides: 0 everywhere, no trap.
    EXPECT_EQ(run(3, 5, 1, 8, 0, 0), std::vector<long long>(48, 0));
    // Comparisons clear one byte a lane.
    const Operand op{{1, 1, 1, 1, 2, 8}, 5};
    const SixSlots f(op, op);
    const std::vector<long long> a(16, 1), b(16, 1);
    std::vector<unsigned char> flags(16, 7);
    ASSERT_TRUE((RunGeneric<long long, unsigned char>(13, 5, f.out, f.outStrides, f.stridesA, f.stridesB, a.data(),
                                                      b.data(), flags.data(), 1)));
    EXPECT_EQ(flags, (std::vector<unsigned char>{1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0}));
}

// An output with an extent of 0 (or no lanes) counts 0 bytes, runs its body
// over nothing on the calling thread and writes nothing.
TEST_F(BinaryNCScBGenericTest, EmptyOutputsWriteNothing) {
    const int strides[6] = {0, 0, 0, 0, 0, 1};
    const long long a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
    long long out[4] = {-5, -5, -5, -5};
    for (const auto& shape :
         {std::vector<int>{1, 1, 1, 1, 0, 4}, std::vector<int>{0, 1, 1, 1, 1, 4}, std::vector<int>{1, 1, 1, 1, 1, 0}}) {
        EXPECT_TRUE((ImplBinaryNCScB<ApplyBinaryCompute<3>, long long, long long>(4, shape.data(), strides, strides,
                                                                                  strides, a, b, out, 4)));
        EXPECT_EQ(out[0], -5);
        EXPECT_EQ(out[3], -5);
    }
}

// ONNX's uint8 BitShift node data, packed as channels of one position in
// blocks of 4 lanes (the last block padded).
TEST_F(BinaryNCScBGenericTest, MatchesOnnxBitShiftNodeData) {
    int ran = 0;
    for (const auto& entry :
         {std::make_pair("onnx_bitshift_left_uint8", 11), std::make_pair("onnx_bitshift_right_uint8", 12)}) {
        test::NpyArray a, b, want;
        const std::string name = entry.first;
        if (!test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_a.npy"), a)) continue;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_b.npy"), b));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_out.npy"), want));
        const std::vector<unsigned char> av = a.As<unsigned char>(), bv = b.As<unsigned char>(),
                                         wv = want.As<unsigned char>();
        const int C = static_cast<int>(av.size());
        ASSERT_EQ(bv.size(), av.size());
        const int Cb = (C + 3) / 4;
        std::vector<unsigned char> pa(static_cast<size_t>(Cb) * 4, 0xEE), pb(pa.size(), 3), out(pa.size(), 0x77);
        for (int c = 0; c < C; ++c) {
            pa[c] = av[c];
            pb[c] = bv[c];
        }
        const Operand op{{1, Cb, 1, 1, 1, 4}, C};
        const SixSlots f(op, op);
        ASSERT_TRUE((RunGeneric<unsigned char, unsigned char>(entry.second, C, f.out, f.outStrides, f.stridesA,
                                                              f.stridesB, pa.data(), pb.data(), out.data(), 1)));
        for (int c = 0; c < Cb * 4; ++c) EXPECT_EQ(+out[c], c < C ? +wv[c] : 0) << name << " lane " << c;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "libonnx-testdata not installed";
}

} // namespace binary_ncscb_generic_test
} // namespace any
} // namespace uarm
} // namespace kova

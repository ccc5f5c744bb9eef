// Score maps resized bilinearly and reduced to the arg-max byte or the max
// value, against the pixel-by-pixel model of the interpolation and of the
// reduction rules, bit for bit, on exactly sized sources (a read past the
// last score is an ASan error) and guarded destinations with filled row
// padding, on 1 to 4 threads; plus the rules in closed form, the two
// strategies against each other, the strategy choice at a scale of 1.25, the
// scratch allocator's balance and the refused calls.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ArmDIPResizeModel.h"
#include "ArmDIPTester.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeArgMax.h"
#include "PP/ArmPP/ArmDIP/UArmDIPResize.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace test {
namespace arm_dip_resize_arg_max_test {

using uarm::ArmDIPSampleKindBilinear;

constexpr float kLowest = -3.4028235e38f;

// Each call builds a fresh context whose workspace allocator has one entry per thread, so the
// arena figures read after a call belong to that call alone.
uarm::ExecutionContext ContextFor(int threads) {
    uarm::ExecutionContext context;
    context.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
    return context;
}

// Scores on a coarse grid (so that channels tie), with a NaN now and then.
float Score(DipRandom& random) {
    // One value in 97 becomes a quiet NaN, so most maps used below hold a few of them and the NaN
    // rule of the reduction is exercised inside the interpolation.
    const uint32_t v = random.Next();
    if (v % 97 == 0) return std::numeric_limits<float>::quiet_NaN();
    // v % 9 runs 0..8, so scores lie on a 0.25 grid from -1 to 1; for example, 6 gives 6 * 0.25 -
    // 1 = 0.5. Many channels then share values and the tie rule decides.
    return float(int(v % 9)) * 0.25f - 1.0f;
}

// The pads are counted in elements: the score map's pad is multiplied by 4 to get bytes. The
// arg-max destination's pad is already in bytes, and the max-value destination's pad is multiplied
// by 4.
struct ScoreCase {
    const char* name;
    int channels, srcWidth, srcHeight, dstWidth, dstHeight, srcPad, dstPad;
};

// The vertical scale is source height over destination height. 20 / 16 = 1.25 keeps the buffered
// strategy, and 21 / 16 = 1.3125 and 12 / 6 = 2 take the unbuffered one. The last two rows reach
// 200 * 21 = 4200 scores per row buffer and 300 scores per pixel.
const ScoreCase kCases[] = {
    {"same size", 3, 7, 5, 7, 5, 0, 2},
    {"doubling, 4 channels", 4, 6, 4, 12, 8, 1, 0},
    {"halving (unbuffered), 5 channels", 5, 16, 12, 8, 6, 0, 3},
    {"one source column", 8, 1, 6, 5, 9, 0, 0},
    {"one source column, shrinking rows (unbuffered)", 3, 1, 10, 4, 3, 0, 0},
    {"one source row", 21, 9, 1, 13, 4, 0, 0},
    {"vertical scale exactly 1.25 (buffered)", 2, 5, 20, 6, 16, 0, 0},
    {"vertical scale above 1.25 (unbuffered)", 2, 5, 21, 6, 16, 0, 0},
    {"fewer destination rows than threads", 6, 8, 8, 8, 3, 0, 1},
    {"odd growth, 1 channel", 1, 5, 3, 23, 19, 2, 0},
    {"row buffers beyond the inline capacity", 21, 9, 7, 200, 9, 0, 0},
    {"score vector beyond the inline capacity", 300, 3, 2, 4, 3, 0, 0},
};

::testing::AssertionResult ArgMaxMatchesModel(const ScoreCase& k, bool swap, int threads, uint32_t seed) {
    // The source map holds float elements of 4 bytes with `channels` per pixel. The destination
    // holds one byte per pixel, so its pad is already a byte count.
    const DipImageShape src{k.srcWidth, k.srcHeight, k.channels, 4, k.srcPad * 4};
    const DipImageShape dst{k.dstWidth, k.dstHeight, 1, 1, k.dstPad};
    DipRandom random(seed);
    const std::vector<uint8_t> scores = MakeSource<float>(src, [&](size_t) { return Score(random); });
    uarm::ExecutionContext context = ContextFor(threads);
    // The kernel and the model each fill a destination of the same shape, and the returned result
    // reports whether the two match.
    return DestinationMatches(
        dst,
        [&](uint8_t* d, int stride) {
            uarm::ArmDIPResizeArgMax(context, ArmDIPSampleKindBilinear, swap, k.dstWidth, k.dstHeight, k.srcWidth,
                                     k.srcHeight, k.channels, d, stride, reinterpret_cast<const float*>(scores.data()),
                                     src.Stride(), threads);
        },
        [&](uint8_t* d, int stride) {
            // With one-byte elements and the stride in bytes, the model's byte for row i and
            // column j sits at i * stride + j.
            ModelResizeScores(
                k.dstWidth, k.dstHeight, k.srcWidth, k.srcHeight, k.channels, scores.data(), src.Stride(),
                [&](int i, int j, const float* v) { d[size_t(i) * stride + j] = ModelArgMax(k.channels, v, swap); });
        });
}

::testing::AssertionResult MaxValueMatchesModel(const ScoreCase& k, int threads, uint32_t seed) {
    const DipImageShape src{k.srcWidth, k.srcHeight, k.channels, 4, k.srcPad * 4};
    // The max-value destination holds one float per pixel, so its element size and pad are both
    // scaled to 4 bytes.
    const DipImageShape dst{k.dstWidth, k.dstHeight, 1, 4, k.dstPad * 4};
    DipRandom random(seed);
    const std::vector<uint8_t> scores = MakeSource<float>(src, [&](size_t) { return Score(random); });
    uarm::ExecutionContext context = ContextFor(threads);
    return DestinationMatches(
        dst,
        [&](uint8_t* d, int stride) {
            uarm::ArmDIPResizeMaxValue(context, ArmDIPSampleKindBilinear, k.dstWidth, k.dstHeight, k.srcWidth,
                                       k.srcHeight, k.channels, reinterpret_cast<float*>(d), stride,
                                       reinterpret_cast<const float*>(scores.data()), src.Stride(), threads);
        },
        [&](uint8_t* d, int stride) {
            // WriteAt places the float at row i and column j, with the stride given in bytes.
            ModelResizeScores(
                k.dstWidth, k.dstHeight, k.srcWidth, k.srcHeight, k.channels, scores.data(), src.Stride(),
                [&](int i, int j, const float* v) { WriteAt<float>(d, stride, i, j, ModelMaxValue(k.channels, v)); });
        });
}

class ArmDIPResizeArgMaxTest : public ArmPPFourThreadTest {};

TEST_F(ArmDIPResizeArgMaxTest, BytesAndValuesMatchTheModelOnAnyThreadCount) {
    uint32_t seed = 1;
    for (const ScoreCase& k : kCases) {
        for (int threads = 1; threads <= 4; ++threads) {
            // The swap flag is on for 2 and 4 threads, so each case is checked with and without
            // it. Each case and each thread count draws its own map from a new seed.
            EXPECT_TRUE(ArgMaxMatchesModel(k, threads % 2 == 0, threads, seed++))
                << k.name << ", arg-max, " << threads << " thread(s)";
            EXPECT_TRUE(MaxValueMatchesModel(k, threads, seed++))
                << k.name << ", max value, " << threads << " thread(s)";
        }
    }
}

// One destination pixel from a 1x1 map: the reduction alone, on the scores
// as given. The same scores in every pixel of a 9 x 1 map (two runs of four
// pixels reduced side by side, then one alone) must give that byte in each.
uint8_t ArgMaxOf(const std::vector<float>& scores, bool swap) {
    // This context has a single thread, and both calls below ask for 1 thread.
    uarm::ExecutionContext context = ContextFor(1);
    const int c = int(scores.size());
    // The fill 0xEE is none of the bytes the checks below expect, so an output byte left unwritten
    // fails them.
    uint8_t out = 0xEE;
    // The 1 x 1 map has a stride of c * 4 bytes, exactly one pixel of scores, and the destination
    // stride is 1 byte.
    uarm::ArmDIPResizeArgMax(context, ArmDIPSampleKindBilinear, swap, 1, 1, 1, 1, c, &out, 1, scores.data(), c * 4, 1);
    constexpr int width = 9;
    std::vector<float> row;
    for (int j = 0; j < width; ++j) row.insert(row.end(), scores.begin(), scores.end());
    std::vector<uint8_t> bytes(width, 0xEE);
    // The 9 x 1 call is a same-size resize with no padding (stride width * c * 4 bytes), so every
    // pixel reduces its own copy of the scores.
    uarm::ArmDIPResizeArgMax(context, ArmDIPSampleKindBilinear, swap, width, 1, width, 1, c, bytes.data(), width,
                             row.data(), width * c * 4, 1);
    for (int j = 0; j < width; ++j) EXPECT_EQ(bytes[j], out) << "pixel " << j << " of a row";
    return out;
}

TEST(ArmDIPResizeArgMax, ReductionRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 2.0 sits at channels 1 and 3. Channel 3 is not strictly above the best so far, so index 1
    // stays.
    EXPECT_EQ(ArgMaxOf({0.5f, 2.0f, 1.0f, 2.0f, -4.0f}, false), 1) << "a tie gives the lower channel";
    EXPECT_EQ(ArgMaxOf({3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f}, false), 0) << "all equal";
    // No NaN compares above the starting lowest float, so the index never leaves 0.
    EXPECT_EQ(ArgMaxOf({nan, nan, nan, nan, nan}, false), 0) << "all NaN";
    // The NaNs at 1, 3 and 5 lose every comparison and leave the best unchanged, so 2.0 at channel
    // 4 wins.
    EXPECT_EQ(ArgMaxOf({1.0f, nan, 0.0f, nan, 2.0f, nan}, false), 4) << "NaN never wins";
    // kLowest is only equal to the starting best and -inf is below it, so nothing takes the index.
    EXPECT_EQ(ArgMaxOf({kLowest, kLowest, -inf}, false), 0) << "nothing above the lowest float";
    // -1e38 is above the lowest float, so channel 2 takes the index past -inf at channel 1.
    EXPECT_EQ(ArgMaxOf({kLowest, -inf, -1e38f}, false), 2);
    // The swap flag exchanges 2 and 4 only.
    for (int winner = 0; winner < 7; ++winner) {
        std::vector<float> scores(7, 0.0f);
        scores[winner] = 1.0f;
        // Only the output bytes 2 and 4 trade places. Every other winner comes back as itself,
        // with or without the flag.
        const int swapped = winner == 2 ? 4 : winner == 4 ? 2 : winner;
        EXPECT_EQ(ArgMaxOf(scores, false), winner);
        EXPECT_EQ(ArgMaxOf(scores, true), swapped) << "winner " << winner;
    }
    // 300 channels: the index mod 256, swapped after.
    std::vector<float> wide(300, -1.0f);
    // 257 % 256 = 1, so the byte is 1.
    wide[257] = 5.0f;
    EXPECT_EQ(ArgMaxOf(wide, false), 1);
    wide[258] = 6.0f;
    EXPECT_EQ(ArgMaxOf(wide, true), 4);
    EXPECT_EQ(ArgMaxOf(wide, false), 2);
}

// Two threads share this context, and the calls below ask for 2 threads.
TEST(ArmDIPResizeArgMax, NoChannelsGiveZeroAndTheLowestFloat) {
    uarm::ExecutionContext context = ContextFor(2);
    const float src[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (int channels : {0, -3}) {
        // The 2 x 4 source is 8 bytes a row at either height. The destination is 6 pixels wide, so
        // the strides are 6 bytes and 24 bytes (6 floats).
        for (int dh : {5, 2}) { // buffered and unbuffered (4 / 2 > 1.25)
            std::vector<uint8_t> bytes(size_t(6) * dh, 0xEE);
            std::vector<float> values(size_t(6) * dh, 7.0f);
            uarm::ArmDIPResizeArgMax(context, ArmDIPSampleKindBilinear, true, 6, dh, 2, 4, channels, bytes.data(), 6,
                                     src, 8, 2);
            uarm::ArmDIPResizeMaxValue(context, ArmDIPSampleKindBilinear, 6, dh, 2, 4, channels, values.data(), 24, src,
                                       8, 2);
            // With no channels, the index stays at its start of 0 and the value at the lowest
            // float, whichever strategy runs.
            for (uint8_t b : bytes) ASSERT_EQ(b, 0) << "C " << channels << ", height " << dh;
            for (float v : values) ASSERT_EQ(v, kLowest) << "C " << channels << ", height " << dh;
        }
    }
}

// The two strategies from the same tables give the same bits, one source
// column included.
TEST(ArmDIPResizeArgMax, BufferedAndUnbufferedStrategiesAgree) {
    using ArgMax = uarm::ImplArmDIPResizeArgMax<ArmDIPSampleKindBilinear>;
    using MaxValue = uarm::ImplArmDIPResizeMaxValue<ArmDIPSampleKindBilinear>;
    // Each row reads {source width, source height, destination width, destination height,
    // channels}. 10x20 to 9x16 sits at the 1.25 boundary, the second row has one source column and
    // the last row one source row.
    const int shapes[][5] = {
        {10, 20, 9, 16, 5}, {1, 7, 5, 4, 3}, {33, 17, 19, 31, 7}, {2, 5, 3, 2, 1}, {9, 1, 4, 3, 4}};
    uint32_t seed = 1;
    for (const auto& s : shapes) {
        const int sw = s[0], sh = s[1], dw = s[2], dh = s[3], c = s[4];
        DipRandom random(seed++);
        std::vector<float> src(size_t(sw) * sh * c);
        for (float& v : src) v = random.Intensity();
        std::vector<int> xi(dw), yi(dh);
        std::vector<float> xf(dw), yf(dh);
        // The flag matches the model's row argument: columns scale by the reciprocal of the
        // destination size, rows by the ratio of the sizes. Both strategies then read identical
        // tables.
        uarm::dip::BuildResizeCoordinates(dw, sw, false, xi.data(), xf.data());
        uarm::dip::BuildResizeCoordinates(dh, sh, true, yi.data(), yf.data());
        uarm::ExecutionContext context = ContextFor(2);
        // The second buffers start with a different fill from the first ones, so a pixel that
        // neither strategy writes shows up as a mismatch.
        std::vector<uint8_t> bytes0(size_t(dw) * dh), bytes1(bytes0.size(), 0xEE);
        std::vector<float> values0(size_t(dw) * dh), values1(values0.size(), 1.0f);
        // Calling the two Execute entry points directly skips the strategy choice, so both run on
        // every shape whatever its scale.
        ArgMax::ExecuteWithBuffer(context, false, dw, dh, sw, sh, c, xi.data(), yi.data(), xf.data(), yf.data(),
                                  bytes0.data(), dw, src.data(), sw * c * 4, 2);
        ArgMax::ExecuteWithoutBuffer(context, false, dw, dh, sw, sh, c, xi.data(), yi.data(), xf.data(), yf.data(),
                                     bytes1.data(), dw, src.data(), sw * c * 4, 2);
        MaxValue::ExecuteWithBuffer(context, dw, dh, sw, sh, c, xi.data(), yi.data(), xf.data(), yf.data(),
                                    values0.data(), dw * 4, src.data(), sw * c * 4, 2);
        MaxValue::ExecuteWithoutBuffer(context, dw, dh, sw, sh, c, xi.data(), yi.data(), xf.data(), yf.data(),
                                       values1.data(), dw * 4, src.data(), sw * c * 4, 2);
        EXPECT_EQ(bytes0, bytes1) << sw << "x" << sh << " -> " << dw << "x" << dh << ", C " << c;
        // The floats are compared with SameBits rather than checked one by one with ==.
        for (size_t i = 0; i < values0.size(); ++i)
            ASSERT_TRUE(SameBits(values0[i], values1[i])) << sw << "x" << sh << " -> " << dw << "x" << dh << ", " << i;
    }
}

// Only the buffered strategy takes row buffers: with rows of scores beyond
// the inline capacity it draws on the allocator at a vertical scale of
// exactly 1.25, and not above it; either way everything is given back.
TEST(ArmDIPResizeArgMax, ScaleOfOneQuarterMoreStaysBufferedAndScratchIsGivenBack) {
    const struct {
        int srcHeight;
        bool buffered;
    } cases[] = {{20, true}, {21, false}};
    // 100 destination columns times 50 channels makes 5000 scores per row buffer. The 4-column
    // source keeps the map small.
    const int sw = 4, dw = 100, dh = 16, c = 50; // 5000 scores per row buffer
    for (const auto& k : cases) {
        uarm::ExecutionContext context = ContextFor(1);
        const std::vector<float> src(size_t(sw) * k.srcHeight * c, 0.5f);
        std::vector<uint8_t> dst(size_t(dw) * dh, 0xEE);
        uarm::ArmDIPResizeArgMax(context, ArmDIPSampleKindBilinear, false, dw, dh, sw, k.srcHeight, c, dst.data(), dw,
                                 src.data(), sw * c * 4, 1);
        const KvMemory::StackedAllocator& arena = context.mWsAllocator[0].GeneralArena();
        // A used size of 0 after the call means every scratch block taken was returned.
        EXPECT_EQ(arena.GetTotalUsedSize(), 0u) << "source height " << k.srcHeight;
        // A peak above 0 shows the arena was drawn on. That happens at 20 / 16 = 1.25, and not at
        // 21 / 16.
        EXPECT_EQ(arena.GetPeakUsedSize() > 0, k.buffered) << "source height " << k.srcHeight;
        // All scores are 0.5, so every channel ties and channel 0 wins.
        for (uint8_t b : dst) ASSERT_EQ(b, 0) << "all scores equal";
    }
}

// A refused call writes nothing (every destination byte keeps its fill).
TEST(ArmDIPResizeArgMax, RefusedCallsWriteNothing) {
    uarm::ExecutionContext context = ContextFor(1);
    const std::vector<float> src(size_t(8) * 8 * 3, 0.25f);
    // The buffer is 8 * 8 * 4 = 256 bytes. That is exactly 4 x 4 floats at 64 bytes a row, the
    // largest area either call below could reach, and its guards are checked at the end.
    GuardedBuffer<uint8_t> dst(size_t(8) * 8 * 4, kDipFill);
    const auto bilinear = ArmDIPSampleKindBilinear;
    const struct {
        const char* name;
        uarm::EArmDIPSampleKind kind;
        int dw, dh, sw, sh, c, dstStride, srcStride, threads;
        bool nullDst, nullSrc;
    } cases[] = {
        {"nearest", uarm::ArmDIPSampleKindNearest, 4, 4, 8, 8, 3, 16, 96, 1, false, false},
        {"destination width 0", bilinear, 0, 4, 8, 8, 3, 16, 96, 1, false, false},
        {"destination height -1", bilinear, 4, -1, 8, 8, 3, 16, 96, 1, false, false},
        {"source width 0", bilinear, 4, 4, 0, 8, 3, 16, 96, 1, false, false},
        {"source height 0", bilinear, 4, 4, 8, 0, 3, 16, 96, 1, false, false},
        {"0 threads", bilinear, 4, 4, 8, 8, 3, 16, 96, 0, false, false},
        {"source stride short of a row", bilinear, 4, 4, 8, 8, 3, 16, 92, 1, false, false},
        {"source stride not whole floats", bilinear, 4, 4, 8, 8, 3, 16, 98, 1, false, false},
        {"negative source stride", bilinear, 4, 4, 8, 8, 3, 16, -96, 1, false, false},
        {"destination stride short of a row", bilinear, 4, 4, 8, 8, 3, 3, 96, 1, false, false},
        {"null destination", bilinear, 4, 4, 8, 8, 3, 16, 96, 1, true, false},
        {"null source", bilinear, 4, 4, 8, 8, 3, 16, 96, 1, false, true},
        // A row of 2^29 scores per destination pixel cannot be an image row.
        {"rows of scores beyond 2^31 bytes", bilinear, 4, 4, 1, 1, 1 << 28, 16, 1 << 30, 1, false, false},
    };
    // Each case goes to both entry points against the same buffer, so a write by either one breaks
    // the fill check.
    for (const auto& k : cases) {
        // A full source row is 8 * 3 * 4 = 96 bytes, and a full arg-max destination row is 4
        // bytes. So 92 and 3 fall short, and 98 is not a whole number of floats.
        uarm::ArmDIPResizeArgMax(context, k.kind, false, k.dw, k.dh, k.sw, k.sh, k.c, k.nullDst ? nullptr : dst.data(),
                                 k.dstStride, k.nullSrc ? nullptr : src.data(), k.srcStride, k.threads);
        // The float destination needs four bytes a pixel.
        uarm::ArmDIPResizeMaxValue(context, k.kind, k.dw, k.dh, k.sw, k.sh, k.c,
                                   k.nullDst ? nullptr : reinterpret_cast<float*>(dst.data()), k.dstStride * 4,
                                   k.nullSrc ? nullptr : src.data(), k.srcStride, k.threads);
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], kDipFill) << k.name << ", byte " << i;
    }
    // Float destinations: strides in whole floats.
    uarm::ArmDIPResizeMaxValue(context, bilinear, 4, 4, 8, 8, 3, reinterpret_cast<float*>(dst.data()), 18, src.data(),
                               96, 1);
    // A stride of 18 bytes covers a row of 4 floats (16 bytes) but is not a multiple of 4, and the
    // call must still be refused.
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], kDipFill) << "float stride 18, byte " << i;
    EXPECT_TRUE(dst.GuardsIntact());
}

} // namespace arm_dip_resize_arg_max_test
} // namespace test
} // namespace kova

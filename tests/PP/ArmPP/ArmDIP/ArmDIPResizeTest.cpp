// The NEON bilinear resize against the pixel-by-pixel model of its formulas,
// bit for bit, on exactly sized sources (a read past the last pixel is an
// ASan error) and guarded destinations with filled row padding, on 1 to 4
// threads; plus the cases whose values are known in closed form, the two
// strategies against each other, the scratch allocator's balance and the
// refused calls.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ArmDIPResizeModel.h"
#include "ArmDIPTester.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeFP32.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeU8.h"
#include "PP/ArmPP/ArmDIP/UArmDIPResize.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace arm_dip_resize_test {

using test::DipImageShape;
using test::DipRandom;
using uarm::ArmDIPSampleKindBilinear;

// Each call gets a fresh context with one allocator entry per thread, so the scratch checks below
// see that call's arena only.
uarm::ExecutionContext ContextFor(int threads) {
    uarm::ExecutionContext context;
    context.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
    return context;
}

// The pads are counted in elements: bytes for the 8-bit images, and multiplied by 4 for the float
// images.
struct ResizeCase {
    const char* name;
    int channels, srcWidth, srcHeight, dstWidth, dstHeight, srcPad, dstPad;
};

::testing::AssertionResult U8MatchesModel(const ResizeCase& k, int threads, uint32_t seed) {
    // 8-bit images carry `channels` interleaved bytes per pixel, with the pads in bytes.
    const DipImageShape src{k.srcWidth, k.srcHeight, k.channels, 1, k.srcPad};
    const DipImageShape dst{k.dstWidth, k.dstHeight, k.channels, 1, k.dstPad};
    DipRandom random(seed);
    const std::vector<uint8_t> pixels = test::MakeSource<uint8_t>(src, [&](size_t) { return random.Byte(); });
    uarm::ExecutionContext context = ContextFor(threads);
    return test::DestinationMatches(
        dst,
        [&](uint8_t* d, int stride) {
            // The uint8_t pointers select the 8-bit resize, with strides in bytes.
            uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, k.dstWidth, k.dstHeight, k.srcWidth, k.srcHeight,
                               k.channels, d, stride, pixels.data(), src.Stride(), threads);
        },
        [&](uint8_t* d, int stride) {
            test::ModelResizeU8(k.dstWidth, k.dstHeight, k.srcWidth, k.srcHeight, k.channels, d, stride, pixels.data(),
                                src.Stride());
        });
}

::testing::AssertionResult F32MatchesModel(const ResizeCase& k, int threads, uint32_t seed) {
    // The float images always have one channel of 4 bytes, and the pads are scaled to bytes.
    const DipImageShape src{k.srcWidth, k.srcHeight, 1, 4, k.srcPad * 4};
    const DipImageShape dst{k.dstWidth, k.dstHeight, 1, 4, k.dstPad * 4};
    DipRandom random(seed);
    const std::vector<uint8_t> pixels = test::MakeSource<float>(src, [&](size_t) { return random.Intensity(); });
    uarm::ExecutionContext context = ContextFor(threads);
    return test::DestinationMatches(
        dst,
        [&](uint8_t* d, int stride) {
            // The float pointers select the float resize, which is given a channel count of 1.
            uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, k.dstWidth, k.dstHeight, k.srcWidth, k.srcHeight, 1,
                               reinterpret_cast<float*>(d), stride, reinterpret_cast<const float*>(pixels.data()),
                               src.Stride(), threads);
        },
        [&](uint8_t* d, int stride) {
            test::ModelResizeF32(k.dstWidth, k.dstHeight, k.srcWidth, k.srcHeight, d, stride, pixels.data(),
                                 src.Stride());
        });
}

// Shapes for both element types (the float resize takes the channel count 1).
const ResizeCase kCases[] = {
    {"same size, 1 channel", 1, 17, 9, 17, 9, 0, 3},
    {"same size, 2 channels", 2, 17, 9, 17, 9, 1, 0},
    {"same size, 3 channels", 3, 17, 9, 17, 9, 0, 2},
    {"same size, 4 channels", 4, 17, 9, 17, 9, 4, 0},
    {"halving (unbuffered)", 4, 32, 16, 16, 8, 0, 0},
    {"doubling", 3, 8, 6, 16, 12, 5, 0},
    {"one source column, shrinking rows (buffered)", 3, 1, 10, 7, 3, 0, 0},
    {"one source row", 2, 13, 1, 29, 4, 0, 0},
    {"vertical scale exactly 1.25 (buffered)", 1, 10, 20, 9, 16, 0, 0},
    {"vertical scale above 1.25 (unbuffered)", 1, 10, 21, 9, 16, 0, 0},
    {"odd shrink", 3, 37, 29, 11, 7, 2, 1},
    {"odd growth", 2, 5, 3, 23, 19, 0, 4},
    {"3 channels, last row ends the buffer, growing", 3, 9, 5, 20, 13, 0, 0},
    {"2 channels, last row ends the buffer, shrinking", 2, 9, 11, 4, 3, 0, 0},
    {"4 channels, two source columns", 4, 2, 7, 9, 5, 0, 0},
    {"one destination pixel", 3, 7, 5, 1, 1, 0, 0},
    {"one destination row from many", 4, 6, 9, 6, 1, 0, 0},
    {"fewer destination rows than threads", 1, 12, 12, 12, 3, 0, 0},
    {"tables beyond the inline capacity", 1, 40, 3, 2100, 2, 0, 0},
    {"row buffers beyond the inline capacity", 4, 30, 4, 1100, 5, 0, 0},
};

class ArmDIPResizeTest : public test::ArmPPFourThreadTest {};

TEST_F(ArmDIPResizeTest, BytesMatchTheModelOnAnyThreadCount) {
    for (const ResizeCase& k : kCases) {
        for (int threads = 1; threads <= 4; ++threads) {
            // The seed changes with the thread count but not with the case.
            EXPECT_TRUE(U8MatchesModel(k, threads, 7u + threads)) << k.name << ", " << threads << " thread(s)";
        }
    }
}

TEST_F(ArmDIPResizeTest, FloatsMatchTheModelOnAnyThreadCount) {
    for (ResizeCase k : kCases) {
        k.channels = 1;
        for (int threads = 1; threads <= 4; ++threads) {
            EXPECT_TRUE(F32MatchesModel(k, threads, 11u + threads)) << k.name << ", " << threads << " thread(s)";
        }
    }
}

// Closed forms of the fixed-point formulas, independent of the model.
TEST(ArmDIPResize, HalvingAndDoublingBytesInClosedForm) {
    uarm::ExecutionContext context = ContextFor(1);
    DipRandom random(3);
    {
        // 12x10 to 6x5: column j has u = (j + 0.5) * 2 - 0.5 = 2j + 0.5, and rows work out the
        // same, so every weight pair is (1024, 1024).
        const int w = 12, h = 10, c = 3;
        std::vector<uint8_t> src(size_t(w) * h * c), dst(size_t(w / 2) * (h / 2) * c);
        for (uint8_t& v : src) v = random.Byte();
        uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, w / 2, h / 2, w, h, c, dst.data(), w / 2 * c, src.data(),
                           w * c, 1);
        auto s = [&](int r, int x, int k) { return int(src[(size_t(r) * w + x) * c + k]); };
        for (int i = 0; i < h / 2; ++i)
            for (int j = 0; j < w / 2; ++j)
                for (int k = 0; k < c; ++k) {
                    // Tracing the formula: h = (a * 1024 + b * 1024) >> 4 = 64 (a + b), and (h *
                    // 1024) >> 16 = a + b. The result is (a + b + c + d + 2) >> 2, the rounded
                    // mean of the 2 x 2 block.
                    const int want = (s(2 * i, 2 * j, k) + s(2 * i, 2 * j + 1, k) + s(2 * i + 1, 2 * j, k) +
                                      s(2 * i + 1, 2 * j + 1, k) + 2) >>
                                     2;
                    ASSERT_EQ(int(dst[(size_t(i) * (w / 2) + j) * c + k]), want) << "row " << i << " column " << j;
                }
    }
    {
        // One source row: the vertical pass turns 128 p back into p, and an
        // inner column h gives ((h >> 5) + 2) >> 2.
        const int w = 6, c = 2;
        std::vector<uint8_t> src(size_t(w) * c), dst(size_t(2 * w) * c);
        for (uint8_t& v : src) v = random.Byte();
        uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, 2 * w, 1, w, 1, c, dst.data(), 2 * w * c, src.data(),
                           w * c, 1);
        // The first column samples u = 0.25 - 0.5 < 0, so it takes index 0 with weight 2048 and h
        // = 128 p. The last column has u = 5.25 and clamps to index 4 with fraction 1, so it takes
        // the right-hand pixel at 2048.
        for (int k = 0; k < c; ++k) {
            EXPECT_EQ(dst[k], src[k]) << "first column";
            EXPECT_EQ(dst[(2 * w - 1) * c + k], src[(w - 1) * c + k]) << "last column";
            for (int j = 1; j < 2 * w - 1; ++j) {
                // Column j samples x = (j - 1) / 2 with weights 1536, 512 (odd j) or 512, 1536 (even j).
                const int x = (j - 1) / 2;
                // For example, j = 3 gives u = 3.5 / 2 - 0.5 = 1.25, so x = 1 and the near weight
                // is 1536. j = 2 gives u = 0.75, so x = 0 and the near weight is 512.
                const int near = j % 2 == 1 ? 1536 : 512;
                const int h = (src[x * c + k] * near + src[(x + 1) * c + k] * (2048 - near)) >> 4;
                EXPECT_EQ(int(dst[j * c + k]), ((h >> 5) + 2) >> 2) << "column " << j;
            }
        }
    }
}

TEST(ArmDIPResize, HalfwayFractionsGiveWeightsOf2049AndWhiteStaysWhite) {
    const struct {
        float fraction;
        int near, far;
    } weights[] = {{0.0f, 2048, 0}, {1.0f, 0, 2048}, {0.25f, 1536, 512}, {0.75f, 512, 1536},
                   {1.0f / 4096, 2048, 1}, {3.0f / 4096, 2047, 2}, {0.5f + 1.0f / 4096, 1024, 1025}};
    // Near is int(2048.5 - 2048 f) and far is int(2048 f + 0.5). For f = 1/4096, 2048 f = 0.5, so
    // near = 2048 and far = 1. Both round up, giving a sum of 2049.
    for (const auto& w : weights) {
        uint16_t near = 0;
        int16_t far = 0;
        uarm::dip::BuildResizeWeights(&w.fraction, 1, &near, &far);
        EXPECT_EQ(int(near), w.near) << w.fraction;
        EXPECT_EQ(int(far), w.far) << w.fraction;
    }
    // 2 -> 4096 samples every destination column (row) at an odd multiple of
    // 1/4096: all weights add up to 2049.
    uarm::ExecutionContext context = ContextFor(1);
    // Wide trace: h = (255 * 2049) >> 4 = 32655. The rows keep weight 2048 and 0, so (32655 *
    // 2048) >> 16 = 1020, and (1020 + 2) >> 2 = 255. The extra unit must not push white past 255.
    for (int c : {1, 4}) {
        const std::vector<uint8_t> white(size_t(2 * 2) * c, 255);
        std::vector<uint8_t> wide(size_t(4096) * 2 * c), tall(size_t(2) * 4096 * c);
        uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, 4096, 2, 2, 2, c, wide.data(), 4096 * c, white.data(),
                           2 * c, 1);
        uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, 2, 4096, 2, 2, c, tall.data(), 2 * c, white.data(), 2 * c,
                           1);
        for (size_t i = 0; i < wide.size(); ++i) ASSERT_EQ(wide[i], 255) << c << " channel(s), wide, byte " << i;
        for (size_t i = 0; i < tall.size(); ++i) ASSERT_EQ(tall[i], 255) << c << " channel(s), tall, byte " << i;
    }
}

// The two strategies from the same tables give the same pixels, wherever the
// choice would fall.
template<int C>
void ExpectU8StrategiesAgree(int sw, int sh, int dw, int dh, uint32_t seed) {
    using Impl = uarm::ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, C>;
    DipRandom random(seed);
    std::vector<uint8_t> src(size_t(sw) * sh * C);
    for (uint8_t& v : src) v = random.Byte();
    std::vector<int> xi(dw), yi(dh);
    std::vector<float> xf(dw), yf(dh);
    // The fixed-point weights are built from the same fractions through BuildResizeWeights, so
    // both strategies read the same near and far tables.
    std::vector<uint16_t> a0(dw), a1(dw);
    std::vector<int16_t> b0(dh), b1(dh);
    uarm::dip::BuildResizeCoordinates(dw, sw, false, xi.data(), xf.data());
    uarm::dip::BuildResizeCoordinates(dh, sh, true, yi.data(), yf.data());
    uarm::dip::BuildResizeWeights(xf.data(), dw, a0.data(), a1.data());
    uarm::dip::BuildResizeWeights(yf.data(), dh, b0.data(), b1.data());
    uarm::ExecutionContext context = ContextFor(2);
    // The buffered output starts at 0 and the unbuffered one at 1, so a pixel left unwritten by
    // either one cannot match.
    std::vector<uint8_t> buffered(size_t(dw) * dh * C), unbuffered(buffered.size(), 1);
    // Calling both Execute entry points directly runs each strategy on every shape, whatever
    // choice the public call would make.
    Impl::ExecuteWithBuffer(context, dw, dh, sw, sh, xi.data(), yi.data(), a0.data(), a1.data(), b0.data(), b1.data(),
                            buffered.data(), dw * C, src.data(), sw * C, 2);
    Impl::ExecuteWithoutBuffer(context, dw, dh, sw, sh, xi.data(), yi.data(), a0.data(), a1.data(), b0.data(),
                               b1.data(), unbuffered.data(), dw * C, src.data(), sw * C, 2);
    EXPECT_EQ(buffered, unbuffered) << C << " channel(s), " << sw << "x" << sh << " -> " << dw << "x" << dh;
}

void ExpectF32StrategiesAgree(int sw, int sh, int dw, int dh, uint32_t seed) {
    using Impl = uarm::ImplArmDIPResizeFP32<ArmDIPSampleKindBilinear, 1>;
    DipRandom random(seed);
    std::vector<float> src(size_t(sw) * sh);
    for (float& v : src) v = random.Intensity();
    std::vector<int> xi(dw), yi(dh);
    std::vector<float> xf(dw), yf(dh);
    uarm::dip::BuildResizeCoordinates(dw, sw, false, xi.data(), xf.data());
    uarm::dip::BuildResizeCoordinates(dh, sh, true, yi.data(), yf.data());
    uarm::ExecutionContext context = ContextFor(2);
    // The float destinations start at 0 and 1.0 for the same reason, and their strides are dw * 4
    // bytes.
    std::vector<float> buffered(size_t(dw) * dh), unbuffered(buffered.size(), 1.0f);
    Impl::ExecuteWithBuffer(context, dw, dh, sw, sh, xi.data(), yi.data(), xf.data(), yf.data(), buffered.data(),
                            dw * 4, src.data(), sw * 4, 2);
    Impl::ExecuteWithoutBuffer(context, dw, dh, sw, sh, xi.data(), yi.data(), xf.data(), yf.data(), unbuffered.data(),
                               dw * 4, src.data(), sw * 4, 2);
    for (size_t i = 0; i < buffered.size(); ++i)
        ASSERT_TRUE(test::SameBits(buffered[i], unbuffered[i]))
            << sw << "x" << sh << " -> " << dw << "x" << dh << ", value " << i;
}

TEST(ArmDIPResize, BufferedAndUnbufferedStrategiesAgree) {
    // Each row reads {source width, source height, destination width, destination height}. 20 / 16
    // and 21 / 16 straddle the 1.25 boundary, and the last rows grow, shrink hard and use tiny
    // sizes.
    const int shapes[][4] = {{10, 20, 9, 16}, {10, 21, 9, 16}, {33, 17, 19, 31}, {2, 5, 3, 2}, {40, 40, 13, 3}};
    uint32_t seed = 1;
    for (const auto& s : shapes) {
        // Every shape runs with 1 to 4 channels and then as floats, each run with its own seed.
        ExpectU8StrategiesAgree<1>(s[0], s[1], s[2], s[3], seed++);
        ExpectU8StrategiesAgree<2>(s[0], s[1], s[2], s[3], seed++);
        ExpectU8StrategiesAgree<3>(s[0], s[1], s[2], s[3], seed++);
        ExpectU8StrategiesAgree<4>(s[0], s[1], s[2], s[3], seed++);
        ExpectF32StrategiesAgree(s[0], s[1], s[2], s[3], seed++);
    }
}

// Tables, row buffers and the last-row copy beyond their inline capacities
// come from thread 0's allocator and all go back; smaller ones stay inline.
TEST_F(ArmDIPResizeTest, ScratchBeyondTheInlineCapacityIsGivenBack) {
    const struct {
        const char* name;
        int c, sw, sh, dw, dh, threads;
        bool takesScratch;
    } cases[] = {
        {"within every capacity", 4, 20, 20, 512, 16, 4, false},
        {"wide destination: tables", 1, 16, 8, 2049, 4, 1, true},
        {"tall destination: tables", 1, 16, 8, 4, 2049, 1, true},
        {"row buffers of dstWidth x C x threads", 4, 16, 8, 1100, 8, 2, true},
        {"last-row copy", 3, 700, 3, 8, 2, 1, true},
        {"unbuffered, wide destination", 1, 3000, 40, 2100, 4, 3, true},
    };
    for (const auto& k : cases) {
        uarm::ExecutionContext context = ContextFor(k.threads);
        std::vector<uint8_t> src(size_t(k.sw) * k.sh * k.c, 9), dst(size_t(k.dw) * k.dh * k.c);
        uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, k.dw, k.dh, k.sw, k.sh, k.c, dst.data(), k.dw * k.c,
                           src.data(), k.sw * k.c, k.threads);
        // Only thread 0's arena is inspected. A used size of 0 means all scratch went back, and
        // the peak shows whether any was taken.
        const KvMemory::StackedAllocator& arena = context.mWsAllocator[0].GeneralArena();
        EXPECT_EQ(arena.GetTotalUsedSize(), 0u) << k.name;
        EXPECT_EQ(arena.GetPeakUsedSize() > 0, k.takesScratch) << k.name;
        // The source is all 9s, and each row must come back unchanged through whichever scratch
        // path ran.
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 9) << k.name << ", byte " << i;
    }
}

TEST(ArmDIPResize, FloatSameSizeCopiesAndSpreadsNaNAndInfinity) {
    uarm::ExecutionContext context = ContextFor(1);
    const int w = 9, h = 5;
    std::vector<float> src(size_t(w) * h), dst(src.size());
    // Values i * 37 % 101 - 50 are integers in -50..50, so b - a is exact. The last column clamps
    // to fraction 1, where a + (b - a) must give back b exactly.
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(int(i * 37 % 101) - 50); // b - a exact
    uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, w, h, w, h, 1, dst.data(), w * 4, src.data(), w * 4, 1);
    EXPECT_EQ(dst, src);

    // 0 x inf is NaN: a non-finite right-hand neighbour poisons its left
    // column even at weight 0, and a non-finite lower row its upper one.
    src[1] = std::numeric_limits<float>::infinity();           // row 0, column 1
    // The final check also needs row 4, column 8 clean: that pixel reads rows 3 and 4 at fraction
    // 1 and columns 7 and 8, none of which holds the infinity or the NaN.
    src[size_t(3) * w + 4] = std::numeric_limits<float>::quiet_NaN(); // row 3, column 4
    uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, w, h, w, h, 1, dst.data(), w * 4, src.data(), w * 4, 1);
    EXPECT_TRUE(std::isnan(dst[0])) << "column 0 beside infinity";
    // At column 1, a = inf and b is finite, so b - a = -inf and 0 x -inf is NaN.
    EXPECT_TRUE(std::isnan(dst[1])) << "infinity itself: inf + 0 x (b - inf)";
    EXPECT_TRUE(std::isnan(dst[size_t(3) * w + 3])) << "column 3 beside NaN";
    EXPECT_TRUE(std::isnan(dst[size_t(2) * w + 4])) << "row 2 above NaN";
    // Row 2's lower horizontal value at column 3 already reads the NaN at column 4, so the
    // vertical step passes it on.
    EXPECT_TRUE(std::isnan(dst[size_t(2) * w + 3])) << "row 2, column 3";
    EXPECT_EQ(dst[size_t(4) * w + 8], src[size_t(4) * w + 8]) << "far from both";
}

TEST(ArmDIPResize, FloatHalvingOneColumnAndOneRowInClosedForm) {
    uarm::ExecutionContext context = ContextFor(1);
    DipRandom random(5);
    const int w = 10, h = 6;
    std::vector<float> src(size_t(w) * h), dst(size_t(w / 2) * (h / 2));
    for (float& v : src) v = random.Intensity();
    uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, w / 2, h / 2, w, h, 1, dst.data(), w / 2 * 4, src.data(),
                       w * 4, 1);
    // 10x6 to 5x3 samples at 2j + 0.5 and 2i + 0.5, so both fractions are 0.5 on a 2 x 2 block.
    // The expected value applies the three fused steps in the same order.
    for (int i = 0; i < h / 2; ++i)
        for (int j = 0; j < w / 2; ++j) {
            const float* upper = &src[size_t(2 * i) * w + 2 * j];
            const float* lower = upper + w;
            const float t = std::fma(0.5f, upper[1] - upper[0], upper[0]);
            const float b = std::fma(0.5f, lower[1] - lower[0], lower[0]);
            ASSERT_TRUE(test::SameBits(dst[size_t(i) * (w / 2) + j], std::fma(0.5f, b - t, t)))
                << "row " << i << " column " << j;
        }
    // One column: every destination row repeats one value; one row: every
    // destination row is the same.
    std::vector<float> column = {1.0f, 5.0f, -3.0f, 8.0f}, out(size_t(6) * 7);
    // One source column has a stride of 4 bytes. Every column then samples index 0 at fraction 0,
    // so a row repeats one value.
    uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, 6, 7, 1, 4, 1, out.data(), 6 * 4, column.data(), 4, 1);
    for (int i = 0; i < 7; ++i)
        for (int j = 1; j < 6; ++j) ASSERT_EQ(out[size_t(i) * 6 + j], out[size_t(i) * 6]) << "row " << i;
    // The four values serve as one row with a 16-byte stride. A one-row source gives every
    // destination row the same sample.
    uarm::ArmDIPResize(context, ArmDIPSampleKindBilinear, 7, 6, 4, 1, 1, out.data(), 7 * 4, column.data(), 4 * 4, 1);
    for (int i = 1; i < 6; ++i)
        for (int j = 0; j < 7; ++j) ASSERT_EQ(out[size_t(i) * 7 + j], out[j]) << "row " << i;
}

// A refused call writes nothing (every destination byte keeps its fill).
TEST(ArmDIPResize, RefusedCallsWriteNothing) {
    uarm::ExecutionContext context = ContextFor(1);
    const std::vector<uint8_t> src(size_t(8) * 8 * 4, 50);
    // The buffer is 8 * 8 * 4 * 4 = 1024 bytes, enough for any destination below, and its guards
    // are checked at the end.
    test::GuardedBuffer<uint8_t> dst(size_t(8) * 8 * 4 * 4, test::kDipFill);
    const auto bilinear = ArmDIPSampleKindBilinear;
    const struct {
        const char* name;
        uarm::EArmDIPSampleKind kind;
        int dw, dh, sw, sh, c, dstStride, srcStride, threads;
        bool nullDst, nullSrc;
    } cases[] = {
        {"nearest", uarm::ArmDIPSampleKindNearest, 4, 4, 8, 8, 3, 12, 24, 1, false, false},
        {"sample kind 7", static_cast<uarm::EArmDIPSampleKind>(7), 4, 4, 8, 8, 3, 12, 24, 1, false, false},
        {"0 channels", bilinear, 4, 4, 8, 8, 0, 12, 24, 1, false, false},
        {"5 channels", bilinear, 4, 4, 4, 4, 5, 20, 20, 1, false, false},
        {"destination width 0", bilinear, 0, 4, 8, 8, 3, 12, 24, 1, false, false},
        {"destination height 0", bilinear, 4, 0, 8, 8, 3, 12, 24, 1, false, false},
        {"source width 0", bilinear, 4, 4, 0, 8, 3, 12, 24, 1, false, false},
        {"source height -1", bilinear, 4, 4, 8, -1, 3, 12, 24, 1, false, false},
        {"0 threads", bilinear, 4, 4, 8, 8, 3, 12, 24, 0, false, false},
        {"-2 threads", bilinear, 4, 4, 8, 8, 3, 12, 24, -2, false, false},
        {"destination stride short of a row", bilinear, 4, 4, 8, 8, 3, 11, 24, 1, false, false},
        {"source stride short of a row", bilinear, 4, 4, 8, 8, 3, 12, 23, 1, false, false},
        {"negative stride", bilinear, 4, 4, 8, 8, 3, -12, 24, 1, false, false},
        {"null destination", bilinear, 4, 4, 8, 8, 3, 12, 24, 1, true, false},
        {"null source", bilinear, 4, 4, 8, 8, 3, 12, 24, 1, false, true},
    };
    // A full row is 4 * 3 = 12 destination bytes and 8 * 3 = 24 source bytes, so strides of 11 and
    // 23 fall short.
    for (const auto& k : cases) {
        uarm::ArmDIPResize(context, k.kind, k.dw, k.dh, k.sw, k.sh, k.c, k.nullDst ? nullptr : dst.data(),
                           k.dstStride, k.nullSrc ? nullptr : src.data(), k.srcStride, k.threads);
        for (size_t i = 0; i < dst.values().size(); ++i) ASSERT_EQ(dst[i], test::kDipFill) << k.name;
    }
    // Floats: one channel only, strides in whole floats.
    float* fdst = reinterpret_cast<float*>(dst.data());
    const float* fsrc = reinterpret_cast<const float*>(src.data());
    // The float calls in order must refuse: 3 channels, a destination stride of 18 (not whole
    // floats), a source stride of 28 (under 8 floats = 32), the nearest kind, and 0 threads.
    uarm::ArmDIPResize(context, bilinear, 4, 4, 8, 8, 3, fdst, 48, fsrc, 96, 1);
    uarm::ArmDIPResize(context, bilinear, 4, 4, 8, 8, 1, fdst, 18, fsrc, 32, 1);
    uarm::ArmDIPResize(context, bilinear, 4, 4, 8, 8, 1, fdst, 16, fsrc, 28, 1);
    uarm::ArmDIPResize(context, uarm::ArmDIPSampleKindNearest, 4, 4, 8, 8, 1, fdst, 16, fsrc, 32, 1);
    uarm::ArmDIPResize(context, bilinear, 4, 4, 8, 8, 1, fdst, 16, fsrc, 32, 0);
    for (size_t i = 0; i < dst.values().size(); ++i) ASSERT_EQ(dst[i], test::kDipFill) << "float, byte " << i;
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST_F(ArmDIPResizeTest, YUV420spResizesLumaAndChromaPlanes) {
    const int sw = 640, sh = 480, dw = 320, dh = 240;
    DipRandom random(21);
    // The chroma plane is interleaved 2 bytes per pixel at half width and half height, so its byte
    // stride equals the luma width.
    const DipImageShape srcY{sw, sh, 1, 1, 0}, srcUV{sw / 2, sh / 2, 2, 1, 0};
    const std::vector<uint8_t> y = test::MakeSource<uint8_t>(srcY, [&](size_t) { return random.Byte(); });
    const std::vector<uint8_t> uv = test::MakeSource<uint8_t>(srcUV, [&](size_t) { return random.Byte(); });
    for (int threads : {1, 3}) {
        uarm::ExecutionContext context = ContextFor(threads);
        std::vector<uint8_t> dstY(size_t(dw) * dh), dstUV(size_t(dw) * dh / 2), wantY(dstY.size()),
            wantUV(dstUV.size());
        // Each plane gets its own source and destination strides in bytes: 320 for both
        // destinations and 640 for both sources.
        uarm::ArmDIPResizeYUV420sp(context, ArmDIPSampleKindBilinear, dw, dh, sw, sh, dstY.data(), dw, dstUV.data(),
                                   dw, y.data(), sw, uv.data(), sw, threads);
        // The expected planes are the 8-bit model run separately: luma as one channel at full
        // size, chroma as two channels at half size with its stride in bytes.
        test::ModelResizeU8(dw, dh, sw, sh, 1, wantY.data(), dw, y.data(), sw);
        test::ModelResizeU8(dw / 2, dh / 2, sw / 2, sh / 2, 2, wantUV.data(), dw, uv.data(), sw);
        EXPECT_EQ(dstY, wantY) << threads << " thread(s)";
        EXPECT_EQ(dstUV, wantUV) << threads << " thread(s)";
    }
}

TEST(ArmDIPResize, YUV420spKeepsTheChromaBytesApart) {
    // First chroma byte 0 everywhere, second 255: any mixing shows.
    const int sw = 14, sh = 10, dw = 30, dh = 6;
    std::vector<uint8_t> y(size_t(sw) * sh, 100), uv(size_t(sw) * sh / 2);
    // The uv buffer holds 14 * 10 / 2 = 70 bytes, a 7 x 5 chroma plane of two bytes a pixel.
    for (size_t i = 0; i < uv.size(); ++i) uv[i] = i % 2 == 0 ? 0 : 255;
    // The fill 1 is neither 0 nor 255, so an unwritten chroma byte fails the check.
    std::vector<uint8_t> dstY(size_t(dw) * dh), dstUV(size_t(dw) * dh / 2, 1);
    uarm::ExecutionContext context = ContextFor(1);
    uarm::ArmDIPResizeYUV420sp(context, ArmDIPSampleKindBilinear, dw, dh, sw, sh, dstY.data(), dw, dstUV.data(), dw,
                               y.data(), sw, uv.data(), sw, 1);
    // Interpolating equal values returns them only while each byte stays in its own channel.
    // Mixing the two channels would give values between 0 and 255.
    for (size_t i = 0; i < dstUV.size(); ++i) ASSERT_EQ(dstUV[i], i % 2 == 0 ? 0 : 255) << "chroma byte " << i;
    for (size_t i = 0; i < dstY.size(); ++i) ASSERT_EQ(dstY[i], 100) << "luma byte " << i;
}

TEST(ArmDIPResize, YUV420spRefusesOddSizesWithoutWriting) {
    // Each row reads {destination width, destination height, source width, source height}. Each
    // has one odd or zero size: 321, 241, 641, 481, or a width of 0.
    const int sizes[][4] = {{321, 240, 640, 480}, {320, 241, 640, 480}, {320, 240, 641, 480}, {320, 240, 640, 481},
                            {0, 240, 640, 480}};
    // The sources are sized for the largest shape, 641 x 481 at a stride of 641.
    const std::vector<uint8_t> y(size_t(641) * 481, 7), uv(size_t(641) * 481, 7);
    uarm::ExecutionContext context = ContextFor(1);
    for (const auto& s : sizes) {
        // The destinations cover 322 x 242 bytes at a stride of 322, enough for any listed size.
        // The 0xCD fill must survive every refused call.
        std::vector<uint8_t> dstY(size_t(322) * 242, 0xCD), dstUV(size_t(322) * 242, 0xCD);
        uarm::ArmDIPResizeYUV420sp(context, ArmDIPSampleKindBilinear, s[0], s[1], s[2], s[3], dstY.data(), 322,
                                   dstUV.data(), 322, y.data(), 641, uv.data(), 641, 1);
        for (uint8_t v : dstY) ASSERT_EQ(v, 0xCD) << s[0] << "x" << s[1] << " from " << s[2] << "x" << s[3];
        for (uint8_t v : dstUV) ASSERT_EQ(v, 0xCD) << s[0] << "x" << s[1] << " from " << s[2] << "x" << s[3];
    }
}

} // namespace arm_dip_resize_test
} // namespace kova

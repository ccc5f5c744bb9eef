// Colour images to normalised three-float RGB/BGR, against a scalar model of
// the formula x * scale - mean as one fused multiply-add per colour.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ArmDIPTester.h"
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace test {
namespace arm_dip_rgbconversion_test {

using uarm::EArmDIPImageFormatKind;
using uarm::ExecutionContext;

struct Normalisation {
    float mean[3];  // r, g, b
    float scale[3]; // r, g, b
};

// The model: each colour read where the source format keeps it, normalised
// with its own pair, written where the destination format keeps it.
template<typename TSrc>
void ModelRGB(int dstKind, int srcKind, const Normalisation& n, int width, int height, uint8_t* dst, int dstStride,
              const uint8_t* src, int srcStride) {
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float v = float(ReadAt<TSrc>(src, srcStride, r, x * ChannelsOf(srcKind) + PositionOf(srcKind, c)));
                WriteAt<float>(dst, dstStride, r, x * 3 + PositionOf(dstKind, c), std::fma(v, n.scale[c], -n.mean[c]));
            }
        }
    }
}

template<typename TSrc>
::testing::AssertionResult RunCase(int dstKind, int srcKind, const Normalisation& n, int width, int height,
                                   int threads, int padElems, uint32_t seed) {
    DipRandom random(seed);
    const DipImageShape srcShape{width, height, ChannelsOf(srcKind), int(sizeof(TSrc)), padElems * int(sizeof(TSrc))};
    const DipImageShape dstShape{width, height, 3, 4, padElems * 4};
    const std::vector<uint8_t> src = MakeSource<TSrc>(srcShape, [&](size_t) {
        if constexpr (sizeof(TSrc) == 1) {
            return random.Byte();
        } else {
            return random.Intensity();
        }
    });
    ExecutionContext ctx;
    auto result = DestinationMatches(
        dstShape,
        [&](uint8_t* dst, int dstStride) {
            uarm::ArmDIPConvertRGB(ctx, EArmDIPImageFormatKind(dstKind), EArmDIPImageFormatKind(srcKind), n.mean[0],
                                   n.mean[1], n.mean[2], n.scale[0], n.scale[1], n.scale[2], width, height,
                                   reinterpret_cast<float*>(dst), dstStride,
                                   reinterpret_cast<const TSrc*>(src.data()), srcShape.Stride(), threads);
        },
        [&](uint8_t* dst, int dstStride) {
            ModelRGB<TSrc>(dstKind, srcKind, n, width, height, dst, dstStride, src.data(), srcShape.Stride());
        });
    if (!result) {
        result << "; " << (sizeof(TSrc) == 1 ? "u8" : "float") << " source kind " << srcKind << " -> kind "
               << dstKind << ", " << width << "x" << height << ", " << threads << " thread(s), padding " << padElems;
    }
    return result;
}

const Normalisation kImageNet{{123.675f, 116.28f, 103.53f}, {1 / 58.395f, 1 / 57.12f, 1 / 57.375f}};

class ArmDIPRGBConversion : public ArmPPFourThreadTest {};

// Widths around the 16-pixel byte block and the 4-pixel float block, every
// format pair, rows with and without padding.
TEST_F(ArmDIPRGBConversion, EveryPairMatchesTheModelAroundTheBlockSizes) {
    uint32_t seed = 1;
    for (int dstKind : {0, 2}) {
        for (int srcKind = 0; srcKind < 4; ++srcKind) {
            for (int width : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
                for (int pad : {0, 3}) {
                    EXPECT_TRUE(RunCase<uint8_t>(dstKind, srcKind, kImageNet, width, 3, 2, pad, seed++));
                }
            }
            for (int width : {1, 3, 4, 5, 8, 9}) {
                for (int pad : {0, 1}) {
                    EXPECT_TRUE(RunCase<float>(dstKind, srcKind, kImageNet, width, 3, 2, pad, seed++));
                }
            }
        }
    }
}

// Blocks of ceil(height / threads) rows: 1, 2, 3 threads and more threads
// than rows give the model's image (so the same image) each time.
TEST_F(ArmDIPRGBConversion, ResultsDoNotDependOnTheThreadCount) {
    for (int threads : {1, 2, 3, 4, 9}) {
        EXPECT_TRUE(RunCase<uint8_t>(0, 3, kImageNet, 19, 7, threads, 2, 42));
        EXPECT_TRUE(RunCase<float>(2, 1, kImageNet, 6, 7, threads, 1, 43));
    }
}

// Pixel values worth stating: the fused form, colour pairs following their
// colour through reordering, alpha ignored.
TEST_F(ArmDIPRGBConversion, FusedFormAndColourOrder) {
    ExecutionContext ctx;
    auto convert = [&](int dstKind, int srcKind, std::vector<uint8_t> px, Normalisation n, int width) {
        std::vector<float> out(size_t(width) * 3, -1.f);
        uarm::ArmDIPConvertRGB(ctx, EArmDIPImageFormatKind(dstKind), EArmDIPImageFormatKind(srcKind), n.mean[0],
                               n.mean[1], n.mean[2], n.scale[0], n.scale[1], n.scale[2], width, 1, out.data(),
                               width * 12, px.data(), int(px.size()), 1);
        return out;
    };
    // 10 * 0.5 - 4 = 1, not (10 - 4) * 0.5 = 3; in a 16-pixel block and alone.
    for (int width : {1, 16}) {
        const auto out = convert(0, 0, std::vector<uint8_t>(size_t(width) * 3, 10), {{4, 4, 4}, {.5f, .5f, .5f}}, width);
        EXPECT_EQ(out[0], 1.f);
        EXPECT_EQ(out.back(), 1.f);
    }
    // 255 * (float nearest 1/255) - 1 rounded once: about 5.9139e-8, not 0.
    for (int width : {1, 16}) {
        const float s = 1.f / 255.f;
        const auto out = convert(0, 0, std::vector<uint8_t>(size_t(width) * 3, 255), {{1, 1, 1}, {s, s, s}}, width);
        EXPECT_EQ(out[0], float(255.0 * double(s) - 1.0));
        EXPECT_NEAR(out[0], 5.9139e-8, 1e-11);
        EXPECT_EQ(out.back(), out[0]);
    }
    // A BGR pixel (b, g, r) = (10, 20, 30), means r 1, g 2, b 3.
    const Normalisation means{{1, 2, 3}, {1, 1, 1}};
    EXPECT_EQ(convert(0, 2, {10, 20, 30}, means, 1), (std::vector<float>{29, 18, 7}));
    EXPECT_EQ(convert(2, 2, {10, 20, 30}, means, 1), (std::vector<float>{7, 18, 29}));
    // Alpha never matters.
    EXPECT_EQ(convert(0, 1, {10, 20, 30, 99}, means, 1), convert(0, 0, {10, 20, 30}, means, 1));
    EXPECT_EQ(convert(2, 3, {30, 20, 10, 7}, means, 1), convert(2, 2, {30, 20, 10}, means, 1));
    // Scale 1, mean 0: the bytes as floats.
    EXPECT_EQ(convert(0, 0, {0, 128, 255}, {{0, 0, 0}, {1, 1, 1}}, 1), (std::vector<float>{0, 128, 255}));
}

// A call the conversion cannot serve writes nothing and returns: a
// destination with four channels or a kind outside 0..3, and a thread
// count, height or width below 1 (no row block size exists for those).
TEST_F(ArmDIPRGBConversion, RefusedCallsWriteNothing) {
    ExecutionContext ctx;
    const std::vector<uint8_t> src(4 * 4 * 4, 7);
    const std::vector<float> srcF(4 * 4 * 4, 7.f);
    const struct {
        int dstKind, srcKind, width, height, threads;
    } cases[] = {{1, 0, 4, 4, 1}, {3, 0, 4, 4, 1}, {-1, 0, 4, 4, 1}, {4, 0, 4, 4, 1}, {0, 4, 4, 4, 1},
                 {0, -1, 4, 4, 1}, {0, 0, 4, 4, 0}, {0, 0, 4, 4, -2}, {0, 0, 4, 0, 2}, {0, 0, 4, -1, 2},
                 {0, 0, 0, 4, 2}, {0, 0, -3, 4, 2}};
    for (const auto& c : cases) {
        std::vector<float> dst(4 * 4 * 4, -9.f);
        uarm::ArmDIPConvertRGB(ctx, EArmDIPImageFormatKind(c.dstKind), EArmDIPImageFormatKind(c.srcKind), 0, 0, 0, 1,
                               1, 1, c.width, c.height, dst.data(), 64, src.data(), 16, c.threads);
        uarm::ArmDIPConvertRGB(ctx, EArmDIPImageFormatKind(c.dstKind), EArmDIPImageFormatKind(c.srcKind), 0, 0, 0, 1,
                               1, 1, c.width, c.height, dst.data(), 64, srcF.data(), 64, c.threads);
        EXPECT_EQ(dst, std::vector<float>(dst.size(), -9.f))
            << "kinds " << c.srcKind << " -> " << c.dstKind << ", " << c.width << "x" << c.height << ", "
            << c.threads << " threads";
    }
}

} // namespace arm_dip_rgbconversion_test
} // namespace test
} // namespace kova

// Gray images: normalised gray, colour to gray (byte luma, float luma) and
// gray to normalised colour, against scalar models of their formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ArmDIPTester.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPConvertToGray.h"
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace test {
namespace arm_dip_gray_conversion_test {

using uarm::EArmDIPImageFormatKind;
using uarm::ExecutionContext;

// The models, written from the formulas.
int ModelLuma8(int r, int g, int b) { return (77 * r + 150 * g + 29 * b) >> 8; }
// Float luma in three steps: red times 0.299, then green and blue each fused in with one rounding,
// then rounded to nearest. Green 255 gives 149.685, so 150, where the byte form gives (150 · 255)
// >> 8 = 149.
uint8_t ModelLumaF(float r, float g, float b) {
    float y = r * 0.299f;
    y = std::fma(g, 0.587f, y);
    y = std::fma(b, 0.114f, y);
    // Clamping before the cast keeps the byte conversion defined for luma out of range, such as
    // 40000 or −5.
    y = std::min(std::max(y, 0.f), 255.f);
    return uint8_t(std::nearbyint(y)); // ties to even in the default rounding mode
}

// One case: a source of `srcElems` elements per pixel, a destination of
// `dstElems`, converted by `convert` and by `model` (both take dst, dstStride,
// src, srcStride).
template<typename TSrc, typename TDst, typename Convert, typename Model>
::testing::AssertionResult RunCase(const std::string& what, int srcElems, int dstElems, int width, int height,
                                   int pad, uint32_t seed, const Convert& convert, const Model& model) {
    // Padding is given in elements and turned into bytes, so every row starts on a whole element.
    // Byte sources draw Byte and float sources draw Intensity.
    DipRandom random(seed);
    const DipImageShape srcShape{width, height, srcElems, int(sizeof(TSrc)), pad * int(sizeof(TSrc))};
    const DipImageShape dstShape{width, height, dstElems, int(sizeof(TDst)), pad * int(sizeof(TDst))};
    const std::vector<uint8_t> src = MakeSource<TSrc>(srcShape, [&](size_t) {
        if constexpr (sizeof(TSrc) == 1) {
            return random.Byte();
        } else {
            return random.Intensity();
        }
    });
    auto result = DestinationMatches(
        dstShape, [&](uint8_t* dst, int dstStride) { convert(dst, dstStride, src.data(), srcShape.Stride()); },
        [&](uint8_t* dst, int dstStride) { model(dst, dstStride, src.data(), srcShape.Stride()); });
    // Names the case in a failure, since the callers only see the assertion result.
    if (!result) result << "; " << what << ", " << width << "x" << height << ", padding " << pad;
    return result;
}

// Views the byte buffers as their element type for the typed conversion calls.
template<typename T>
const T* As(const uint8_t* p) {
    return reinterpret_cast<const T*>(p);
}
template<typename T>
T* As(uint8_t* p) {
    return reinterpret_cast<T*>(p);
}

// Each test keeps one execution context for all its calls.
class ArmDIPGrayConversion : public ArmPPFourThreadTest {
protected:
    ExecutionContext ctx;
};

// Byte widths lie on both sides of 8, 16 and 32 pixels, and float widths on both sides of 4, 8 and
// 16, so both full blocks and short tails get run.
const int kByteWidths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33};
const int kFloatWidths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17};

TEST_F(ArmDIPGrayConversion, NormalisedGrayMatchesTheModel) {
    // The model is x · scale − mean with one rounding, so the mean is taken off after scaling.
    // Here scale is about 1 / 57.63 and mean about 114.5.
    const float mean = 0.449f * 255, scale = 1 / (0.226f * 255);
    uint32_t seed = 1;
    // Nine threads on a five-row image gives more threads than rows.
    for (int threads : {1, 3, 9}) {
        for (int width : kByteWidths) {
            // Byte rows carry 3 elements of padding and float rows 1 below; each case takes the
            // next seed.
            EXPECT_TRUE((RunCase<uint8_t, float>(
                "u8 gray, " + std::to_string(threads) + " thread(s)", 1, 1, width, 5, 3, seed++,
                [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                    uarm::ArmDIPConvertGray(ctx, mean, scale, width, 5, As<float>(d), ds, s, ss, threads);
                },
                [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                    for (int r = 0; r < 5; ++r)
                        for (int x = 0; x < width; ++x)
                            WriteAt<float>(d, ds, r, x, std::fma(float(ReadAt<uint8_t>(s, ss, r, x)), scale, -mean));
                })));
        }
        for (int width : kFloatWidths) {
            EXPECT_TRUE((RunCase<float, float>(
                "float gray, " + std::to_string(threads) + " thread(s)", 1, 1, width, 5, 1, seed++,
                [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                    uarm::ArmDIPConvertGray(ctx, mean, scale, width, 5, As<float>(d), ds, As<float>(s), ss, threads);
                },
                [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                    for (int r = 0; r < 5; ++r)
                        for (int x = 0; x < width; ++x)
                            WriteAt<float>(d, ds, r, x, std::fma(ReadAt<float>(s, ss, r, x), scale, -mean));
                })));
        }
    }
    // 10 * 0.5 - 4 = 1.
    const uint8_t ten[1] = {10};
    float out = 0;
    // Mean 4, scale 0.5, one pixel, destination stride 4 bytes and source stride 1.
    uarm::ArmDIPConvertGray(ctx, 4, .5f, 1, 1, &out, 4, ten, 1, 1);
    EXPECT_EQ(out, 1.f);
}

// Every source kind, every form of the colour-to-gray conversion.
TEST_F(ArmDIPGrayConversion, ColourToGrayMatchesTheModels) {
    uint32_t seed = 100;
    for (int kind = 0; kind < 4; ++kind) {
        // pr, pg and pb are where red, green and blue sit in a pixel of this kind, so the model
        // reads channels by position.
        const int ch = ChannelsOf(kind), pr = PositionOf(kind, 0), pg = PositionOf(kind, 1), pb = PositionOf(kind, 2);
        const auto K = EArmDIPImageFormatKind(kind);
        for (int threads : {1, 2, 4}) {
            const std::string tag = "kind " + std::to_string(kind) + ", " + std::to_string(threads) + " thread(s)";
            for (int width : kByteWidths) {
                EXPECT_TRUE((RunCase<uint8_t, uint8_t>(
                    "u8 -> u8 gray, " + tag, ch, 1, width, 3, 2, seed++,
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        uarm::ArmDIPConvertToGray(ctx, K, width, 3, d, ds, s, ss, threads);
                    },
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        for (int r = 0; r < 3; ++r)
                            for (int x = 0; x < width; ++x)
                                d[r * ds + x] = uint8_t(ModelLuma8(s[r * ss + x * ch + pr], s[r * ss + x * ch + pg],
                                                                   s[r * ss + x * ch + pb]));
                    })));
                // Scale 1 and scale 1/255 take different row bodies, the mean-only one and the
                // fused one, as the test below states.
                for (float scale : {1.f, 1 / 255.f}) {
                    const float mean = 0.5f;
                    EXPECT_TRUE((RunCase<uint8_t, float>(
                        "u8 -> float gray, scale " + std::to_string(scale) + ", " + tag, ch, 1, width, 3, 2, seed++,
                        [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                            uarm::ArmDIPConvertToGray(ctx, K, mean, scale, width, 3, As<float>(d), ds, s, ss, threads);
                        },
                        [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                            for (int r = 0; r < 3; ++r)
                                for (int x = 0; x < width; ++x) {
                                    // The float output is the integer byte luma, converted and
                                    // then scaled, so it carries no fraction from the weights.
                                    const float y = float(ModelLuma8(s[r * ss + x * ch + pr], s[r * ss + x * ch + pg],
                                                                     s[r * ss + x * ch + pb]));
                                    WriteAt<float>(d, ds, r, x, std::fma(y, scale, -mean));
                                }
                        })));
                }
            }
            for (int width : kFloatWidths) {
                // Float sources are held to ModelLumaF, whose weights and rounding differ from the
                // byte form.
                EXPECT_TRUE((RunCase<float, uint8_t>(
                    "float -> u8 gray, " + tag, ch, 1, width, 3, 2, seed++,
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        uarm::ArmDIPConvertToGray(ctx, K, width, 3, d, ds, As<float>(s), ss, threads);
                    },
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        for (int r = 0; r < 3; ++r)
                            for (int x = 0; x < width; ++x)
                                d[r * ds + x] = ModelLumaF(ReadAt<float>(s, ss, r, x * ch + pr),
                                                           ReadAt<float>(s, ss, r, x * ch + pg),
                                                           ReadAt<float>(s, ss, r, x * ch + pb));
                    })));
            }
        }
    }
}

// The values worth stating, each in a 16-pixel block and alone.
TEST_F(ArmDIPGrayConversion, LumaValues) {
    // Seventeen equal pixels: out[0] comes from the 16-pixel block and out[16] from the tail, and
    // both must agree. Only the first ch of the four given values are used.
    auto gray8 = [&](int kind, std::vector<uint8_t> px) {
        const int ch = ChannelsOf(kind);
        std::vector<uint8_t> src;
        for (int i = 0; i < 17; ++i) src.insert(src.end(), px.begin(), px.begin() + ch);
        std::vector<uint8_t> out(17, 1);
        // Destination stride is 17 bytes and source stride 17 × ch bytes, for one row.
        uarm::ArmDIPConvertToGray(ctx, EArmDIPImageFormatKind(kind), 17, 1, out.data(), 17, src.data(), 17 * ch, 1);
        EXPECT_EQ(out[0], out[16]) << "block and single pixel differ";
        return int(out[16]);
    };
    // Red 255: (77 · 255) >> 8 = 19635 >> 8 = 76.
    EXPECT_EQ(gray8(0, {255, 0, 0, 0}), 76);
    EXPECT_EQ(gray8(0, {0, 255, 0, 0}), 149);
    EXPECT_EQ(gray8(0, {0, 0, 255, 0}), 28);
    EXPECT_EQ(gray8(0, {255, 255, 255, 0}), 255);
    // (77 · 10 + 150 · 20 + 29 · 30) >> 8 = 4640 >> 8 = 18; the next three lines give the same
    // colour in the other layouts.
    EXPECT_EQ(gray8(0, {10, 20, 30, 0}), 18);
    EXPECT_EQ(gray8(2, {30, 20, 10, 0}), 18);
    EXPECT_EQ(gray8(1, {10, 20, 30, 0}), 18);
    EXPECT_EQ(gray8(3, {30, 20, 10, 255}), 18);

    // Nine float pixels: out[0] lies in the first eight and out[8] alone after them. The source
    // stride is 9 × ch × 4 bytes.
    auto grayF = [&](int kind, std::vector<float> px) {
        const int ch = ChannelsOf(kind);
        std::vector<float> src;
        for (int i = 0; i < 9; ++i) src.insert(src.end(), px.begin(), px.begin() + ch);
        std::vector<uint8_t> out(9, 1);
        uarm::ArmDIPConvertToGray(ctx, EArmDIPImageFormatKind(kind), 9, 1, out.data(), 9, src.data(), 9 * ch * 4, 1);
        EXPECT_EQ(out[0], out[8]) << "block and single pixel differ";
        return int(out[8]);
    };
    EXPECT_EQ(grayF(0, {255, 255, 255, 0}), 255);
    EXPECT_EQ(grayF(0, {0, 255, 0, 0}), 150); // the byte form gives 149
    EXPECT_EQ(grayF(0, {255, 0, 0, 0}), 76);
    EXPECT_EQ(grayF(0, {0, 0, 255, 0}), 29);
    EXPECT_EQ(grayF(2, {255, 0, 0, 0}), 29); // kind 2 weights its first element as blue
    EXPECT_EQ(grayF(0, {.5f, .5f, .5f, 0}), 0); // ties to even
    // 1.5 rounds up to 2 and 4.5 down to 4, since ties go to the even neighbour.
    EXPECT_EQ(grayF(0, {1.5f, 1.5f, 1.5f, 0}), 2);
    EXPECT_EQ(grayF(0, {4.5f, 4.5f, 4.5f, 0}), 4);
    EXPECT_EQ(grayF(0, {300, 300, 300, 0}), 255); // clamped
    EXPECT_EQ(grayF(0, {-5, -5, -5, 0}), 0);
    EXPECT_EQ(grayF(0, {40000, 40000, 40000, 0}), 255);
    EXPECT_EQ(grayF(3, {0, 255, 0, -1e9f}), 150); // alpha unused

    // Byte colour to float gray: white, scale 1, mean 0.5.
    std::vector<uint8_t> white(17 * 3, 255);
    std::vector<float> out(17, 0.f);
    // White gives luma 255, and 255 · 1 − 0.5 = 254.5 in both the block pixel 0 and the tail pixel
    // 16. Strides are 17 × 4 and 17 × 3 bytes.
    uarm::ArmDIPConvertToGray(ctx, uarm::ArmDIPImageFormatKindRGB, 0.5f, 1.f, 17, 1, out.data(), 68, white.data(), 51, 1);
    EXPECT_EQ(out[0], 254.5f);
    EXPECT_EQ(out[16], 254.5f);
    const uint8_t px[3] = {10, 20, 30};
    // Luma 18 with scale 2 and mean 1: 18 · 2 − 1 = 35.
    uarm::ArmDIPConvertToGray(ctx, uarm::ArmDIPImageFormatKindRGB, 1.f, 2.f, 1, 1, out.data(), 4, px, 3, 1);
    EXPECT_EQ(out[0], 35.f);
}

// The mean-only row body serves a scale of exactly 1; it gives what the fused
// one gives with scale 1, block and tail.
TEST_F(ArmDIPGrayConversion, MeanOnlyFormEqualsTheFusedForm) {
    // Width 37 is two 16-pixel blocks and a 5-pixel tail. The implementation is called directly,
    // on two threads, so each row body is reached.
    DipRandom random(7);
    const int width = 37, height = 3;
    std::vector<uint8_t> src(size_t(width) * height * 4);
    for (auto& b : src) b = random.Byte();
    // The means include zero, negative, fractional and tiny values, and the results are compared
    // exactly.
    for (float mean : {0.f, 0.5f, 127.3f, -3.25f, 1e-3f}) {
        std::vector<float> meanOnly(size_t(width) * height, -1.f), fused(meanOnly);
        // Without a scale this overload takes the mean-only body; the next call passes scale 1 to
        // the fused one. Strides are width × 4 bytes for both the float destination and the BGRA
        // source.
        uarm::ImplArmDIPConvertToGray<uarm::ArmDIPImageFormatKindBGRA>::Invoke(mean, width, height, meanOnly.data(),
                                                                              width * 4, src.data(), width * 4, 2);
        uarm::ImplArmDIPConvertToGray<uarm::ArmDIPImageFormatKindBGRA>::Invoke(mean, 1.f, width, height, fused.data(),
                                                                              width * 4, src.data(), width * 4, 2);
        EXPECT_EQ(meanOnly, fused) << "mean " << mean;
    }
}

TEST_F(ArmDIPGrayConversion, GrayToColourMatchesTheModel) {
    // Each channel has its own mean and scale, one of them negative, so a channel put in the wrong
    // place changes the value.
    const float mean[3] = {1.5f, -2.f, 100.25f}, scale[3] = {0.017f, 1.f, -0.5f};
    uint32_t seed = 500;
    for (int kind = 0; kind < 4; ++kind) {
        const int ch = ChannelsOf(kind);
        const auto K = EArmDIPImageFormatKind(kind);
        for (int threads : {1, 3}) {
            const std::string tag = "kind " + std::to_string(kind) + ", " + std::to_string(threads) + " thread(s)";
            for (int width : kByteWidths) {
                EXPECT_TRUE((RunCase<uint8_t, float>(
                    "u8 gray -> colour, " + tag, 1, ch, width, 3, 1, seed++,
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        uarm::ArmDIPConvertToRGB(ctx, K, mean[0], mean[1], mean[2], scale[0], scale[1], scale[2],
                                                 width, 3, As<float>(d), ds, s, ss, threads);
                    },
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        for (int r = 0; r < 3; ++r)
                            for (int x = 0; x < width; ++x) {
                                // Each colour channel c goes to PositionOf(kind, c) as g ·
                                // scale[c] − mean[c]; a four-element pixel gets alpha 0.
                                const float g = float(s[r * ss + x]);
                                for (int c = 0; c < 3; ++c)
                                    WriteAt<float>(d, ds, r, x * ch + PositionOf(kind, c),
                                                   std::fma(g, scale[c], -mean[c]));
                                if (ch == 4) WriteAt<float>(d, ds, r, x * ch + 3, 0.f);
                            }
                    })));
            }
            for (int width : kFloatWidths) {
                EXPECT_TRUE((RunCase<float, float>(
                    "float gray -> colour, " + tag, 1, ch, width, 3, 1, seed++,
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        uarm::ArmDIPConvertToRGB(ctx, K, mean[0], mean[1], mean[2], scale[0], scale[1], scale[2],
                                                 width, 3, As<float>(d), ds, As<float>(s), ss, threads);
                    },
                    [&](uint8_t* d, int ds, const uint8_t* s, int ss) {
                        for (int r = 0; r < 3; ++r)
                            for (int x = 0; x < width; ++x) {
                                const float g = ReadAt<float>(s, ss, r, x);
                                for (int c = 0; c < 3; ++c)
                                    WriteAt<float>(d, ds, r, x * ch + PositionOf(kind, c),
                                                   std::fma(g, scale[c], -mean[c]));
                                if (ch == 4) WriteAt<float>(d, ds, r, x * ch + 3, 0.f);
                            }
                    })));
            }
        }
    }
    // Gray 10, means r 1, g 2, b 3, scales 1: colours follow their format.
    const std::vector<std::vector<float>> want = {{9, 8, 7}, {9, 8, 7, 0}, {7, 8, 9}, {7, 8, 9, 0}};
    for (int kind = 0; kind < 4; ++kind) {
        const uint8_t g8[1] = {10};
        const float gF[1] = {10.f};
        std::vector<float> out8(want[kind].size(), -1.f), outF(out8);
        // One pixel of gray 10, with destination stride 16 bytes; the byte source has stride 1
        // here and the float source stride 4 on the next call.
        uarm::ArmDIPConvertToRGB(ctx, EArmDIPImageFormatKind(kind), 1, 2, 3, 1, 1, 1, 1, 1, out8.data(), 16, g8, 1, 1);
        uarm::ArmDIPConvertToRGB(ctx, EArmDIPImageFormatKind(kind), 1, 2, 3, 1, 1, 1, 1, 1, outF.data(), 16, gF, 4, 1);
        EXPECT_EQ(out8, want[kind]) << "kind " << kind;
        EXPECT_EQ(outF, want[kind]) << "kind " << kind;
    }
}

// Calls the conversions cannot serve write nothing and return.
TEST_F(ArmDIPGrayConversion, RefusedCallsWriteNothing) {
    // Kinds 4 and -1, thread counts 0 and -1, and zero or negative widths and heights are each
    // refused. Destinations start at -9 and 9 and must stay so.
    const std::vector<uint8_t> src8(4 * 4 * 4, 7);
    const std::vector<float> srcF(4 * 4 * 4, 7.f);
    const struct {
        int kind, width, height, threads;
    } cases[] = {{4, 4, 4, 1},  {-1, 4, 4, 1}, {0, 4, 4, 0},  {0, 4, 4, -1},
                 {0, 4, 0, 2},  {0, 4, -2, 2}, {0, 0, 4, 2},  {0, -5, 4, 2}};
    for (const auto& c : cases) {
        const auto K = EArmDIPImageFormatKind(c.kind);
        std::vector<float> dstF(4 * 4 * 4, -9.f);
        std::vector<uint8_t> dst8(4 * 4 * 4, 9);
        // Byte and float sources with a byte destination come first: destination stride 4, source
        // strides 16 and 64 bytes.
        uarm::ArmDIPConvertToGray(ctx, K, c.width, c.height, dst8.data(), 4, src8.data(), 16, c.threads);
        uarm::ArmDIPConvertToGray(ctx, K, c.width, c.height, dst8.data(), 4, srcF.data(), 64, c.threads);
        uarm::ArmDIPConvertToGray(ctx, K, 0.5f, 1.f, c.width, c.height, dstF.data(), 16, src8.data(), 16, c.threads);
        // Scale 1 and scale 2 send this form to its mean-only and fused bodies, and both must
        // refuse.
        uarm::ArmDIPConvertToGray(ctx, K, 0.5f, 2.f, c.width, c.height, dstF.data(), 16, src8.data(), 16, c.threads);
        uarm::ArmDIPConvertToRGB(ctx, K, 0, 0, 0, 1, 1, 1, c.width, c.height, dstF.data(), 64, src8.data(), 4,
                                 c.threads);
        uarm::ArmDIPConvertToRGB(ctx, K, 0, 0, 0, 1, 1, 1, c.width, c.height, dstF.data(), 64, srcF.data(), 16,
                                 c.threads);
        // The gray-to-gray form takes no format, so it runs only on the kind-0 cases, which vary
        // size and threads.
        if (c.kind == 0) {
            uarm::ArmDIPConvertGray(ctx, 0, 1, c.width, c.height, dstF.data(), 16, src8.data(), 4, c.threads);
            uarm::ArmDIPConvertGray(ctx, 0, 1, c.width, c.height, dstF.data(), 16, srcF.data(), 16, c.threads);
        }
        // Both buffers are compared whole after all calls of the case, so a write by any one of
        // them shows.
        EXPECT_EQ(dstF, std::vector<float>(dstF.size(), -9.f))
            << "kind " << c.kind << ", " << c.width << "x" << c.height << ", " << c.threads << " threads";
        EXPECT_EQ(dst8, std::vector<uint8_t>(dst8.size(), 9))
            << "kind " << c.kind << ", " << c.width << "x" << c.height << ", " << c.threads << " threads";
    }
}

} // namespace arm_dip_gray_conversion_test
} // namespace test
} // namespace kova

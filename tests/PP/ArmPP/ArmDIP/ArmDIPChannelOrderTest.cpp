// Byte colour images between the four pixel formats, against the written-out
// channel-order table, on exactly sized sources and guarded destinations with
// filled row padding.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ArmDIPTester.h"
#include "ArmDIPYUVModel.h"
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace test {
namespace arm_dip_channel_order_test {

using uarm::EArmDIPImageFormatKind;

::testing::AssertionResult ConvertMatchesTable(int dstKind, int srcKind, uint8_t alpha, int width, int height, int pad,
                                               uint32_t seed) {
    // Each seed gives its own random source bytes, so every case sees different data.
    DipRandom random(seed);
    const DipImageShape srcShape{width, height, FormatBytes(srcKind), 1, pad};
    // The destination's row padding, 2 × pad + 1, is odd and never equals the source's, so the two
    // strides always differ: pad 4 gives 9.
    const DipImageShape dstShape{width, height, FormatBytes(dstKind), 1, 2 * pad + 1};
    const std::vector<uint8_t> src = MakeSource<uint8_t>(srcShape, [&](size_t) { return random.Byte(); });
    uarm::ExecutionContext context;
    // The conversion and the table model each write a destination of dstShape, and the result
    // tells whether the two agree.
    auto result = DestinationMatches(
        dstShape,
        [&](uint8_t* dst, int dstStride) {
            uarm::ArmDIPConvertRGB(context, EArmDIPImageFormatKind(dstKind), EArmDIPImageFormatKind(srcKind), alpha,
                                   width, height, dst, dstStride, src.data(), srcShape.Stride(), 1);
        },
        [&](uint8_t* dst, int dstStride) {
            ModelChannelOrder(dstKind, srcKind, alpha, width, height, dst, dstStride, src.data(), srcShape.Stride());
        });
    // Appends the case to a failure so the loop's report names it.
    if (!result)
        result << "; kind " << srcKind << " -> " << dstKind << ", " << width << "x" << height << ", pad " << pad;
    return result;
}

// Widths on both sides of the 16-pixel block and of the 64-pixel step.
TEST(ArmDIPChannelOrder, EveryPairMatchesTheTableAtEveryWidth) {
    // The seed advances per case and also picks the source padding, int(seed % 3) * 2: seeds 1, 2
    // and 3 give 2, 4 and 0.
    uint32_t seed = 1;
    for (int srcKind = 0; srcKind < 4; ++srcKind)
        for (int dstKind = 0; dstKind < 4; ++dstKind)
            for (int width : {1, 15, 16, 17, 63, 64, 65, 130}) {
                // Height 3 gives every case more than one row, so later rows are reached through
                // the strides.
                EXPECT_TRUE(ConvertMatchesTable(dstKind, srcKind, 0x3C, width, 3, int(seed % 3) * 2, seed));
                ++seed;
            }
}

// As the cases show, kinds 0 to 3 are RGB, RGBA, BGR and BGRA. The alpha argument is 255, so a
// filled alpha of 255 comes from it, while a source alpha of 40 is kept over it.
TEST(ArmDIPChannelOrder, NamedPixels) {
    const struct {
        const char* name;
        int srcKind, dstKind;
        std::vector<uint8_t> src, want;
    } cases[] = {
        {"RGB to BGRA, alpha filled", 0, 3, {10, 20, 30}, {30, 20, 10, 255}},
        {"RGBA to RGBA, alpha kept", 1, 1, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"BGRA to RGBA, alpha kept", 3, 1, {10, 20, 30, 40}, {30, 20, 10, 40}},
        {"BGRA to RGB, alpha dropped", 3, 0, {10, 20, 30, 40}, {30, 20, 10}},
        {"BGR to BGR", 2, 2, {10, 20, 30}, {10, 20, 30}},
    };
    uarm::ExecutionContext context;
    for (const auto& k : cases) {
        // 17 equal pixels: one block and one pixel of tail.
        std::vector<uint8_t> src, dst(k.want.size() * 17, 0);
        for (int x = 0; x < 17; ++x) src.insert(src.end(), k.src.begin(), k.src.end());
        // With one row, each stride is the whole buffer: 17 × 3 or 17 × 4 bytes.
        uarm::ArmDIPConvertRGB(context, EArmDIPImageFormatKind(k.dstKind), EArmDIPImageFormatKind(k.srcKind), 255, 17,
                               1, dst.data(), int(dst.size()), src.data(), int(src.size()), 1);
        // Every pixel is checked alone, so a fault in the block or in the tail pixel 16 names its
        // position.
        for (int x = 0; x < 17; ++x)
            EXPECT_EQ(std::vector<uint8_t>(dst.begin() + x * k.want.size(), dst.begin() + (x + 1) * k.want.size()),
                      k.want)
                << k.name << ", pixel " << x;
    }
}

// Width 20 of RGB needs a 60-byte source row and BGRA an 80-byte destination row, so strides 79
// and 59 fall one byte short. Every case must leave each destination byte at kDipFill.
TEST(ArmDIPChannelOrder, EmptyOrUnaddressableImagesWriteNothing) {
    const std::vector<uint8_t> src(size_t(4) * 20 * 4, 50);
    GuardedBuffer<uint8_t> dst(size_t(4) * 20 * 4, kDipFill);
    const struct {
        const char* name;
        int width, height, dstStride, srcStride;
        bool nullDst, nullSrc;
    } cases[] = {
        {"width 0", 0, 4, 80, 60, false, false},
        {"height 0", 20, 0, 80, 60, false, false},
        {"negative width", -3, 4, 80, 60, false, false},
        {"negative height", 20, -1, 80, 60, false, false},
        {"destination stride 79", 20, 4, 79, 60, false, false},
        {"source stride 59", 20, 4, 80, 59, false, false},
        {"negative stride", 20, 4, -80, 60, false, false},
        {"null destination", 20, 4, 80, 60, true, false},
        {"null source", 20, 4, 80, 60, false, true},
    };
    uarm::ExecutionContext context;
    for (const auto& k : cases) {
        uarm::ArmDIPConvertRGB(context, uarm::ArmDIPImageFormatKindBGRA, uarm::ArmDIPImageFormatKindRGB, 9, k.width,
                               k.height, k.nullDst ? nullptr : dst.data(), k.dstStride,
                               k.nullSrc ? nullptr : src.data(), k.srcStride, 1);
        // ASSERT ends the test at the first changed byte, so a bad case reports once rather than
        // once per byte.
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], kDipFill) << k.name << ", byte " << i;
    }
    // The guards must also be intact, so no write landed before or after the buffer.
    EXPECT_TRUE(dst.GuardsIntact());
}

// Kinds 4 and -1 lie outside the four formats; each call must end on a failed check rather than
// return.
TEST(ArmDIPChannelOrderDeathTest, FormatsOutsideTheTable) {
    uarm::ExecutionContext context;
    uint8_t src[16] = {}, dst[16] = {};
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertRGB(context, EArmDIPImageFormatKind(4), uarm::ArmDIPImageFormatKindRGB,
                                                   255, 1, 1, dst, 16, src, 16, 1),
                            "false");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertRGB(context, uarm::ArmDIPImageFormatKindRGB, EArmDIPImageFormatKind(-1),
                                                   255, 1, 1, dst, 16, src, 16, 1),
                            "false");
    // The format is checked before the size.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertRGB(context, EArmDIPImageFormatKind(4), uarm::ArmDIPImageFormatKindRGB,
                                                   255, 0, 0, dst, 16, src, 16, 1),
                            "false");
}

} // namespace arm_dip_channel_order_test
} // namespace test
} // namespace kova

// YUV 4:2:0 to and from packed byte colour: every byte against the scalar
// model of the fixed-point formulas at widths around the 16-pixel blocks, in
// every chroma layout (planar, NV12, NV21) and format, on exactly sized
// sources and guarded destinations with filled row padding; the values the
// formulas give in closed form; the planes against NumPy's floating-point
// BT.601 equations within one; and the round trip within the bound of the two
// formulas.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArmDIPTester.h"
#include "ArmDIPYUVModel.h"
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace test {
namespace arm_dip_yuvconversion_test {

using uarm::EArmDIPImageFormatKind;
using uarm::EArmDIPSampleKind;

// Every conversion in this file passes this matrix and range. The death test below shows that
// other values of these kinds (matrix 1 or 3, range 1) fail a check.
const uarm::EArmDIPYUVMatrixKind kBT601 = uarm::ArmDIPYUVMatrixKindBT601;
const uarm::EArmDIPYUVPixelRangeKind kFull = uarm::ArmDIPYUVPixelRangeKindFull;

// The three chroma layouts.
struct Layout {
    // Printed in failure messages to name the layout of the failing case.
    const char* name;
    // `planar` means U and V sit in separate planes; otherwise one plane holds two bytes per
    // sample. `vFirst` puts V before U in each pair, which is the NV21 order.
    bool planar, vFirst;
};
// The model tests in both directions loop over all three entries.
const Layout kLayouts[] = {{"planar", true, false}, {"NV12", false, false}, {"NV21", false, true}};

// The chroma plane(s) of a width x height frame, `pad` bytes of row padding.
DipImageShape ChromaShape(const Layout& layout, int width, int height, int pad) {
    // The halves are rounded up, so a 15x5 frame has 8x3 chroma samples. The semi-planar layouts
    // store two elements per sample, so their chroma row is 16 bytes at width 15.
    return {(width + 1) / 2, (height + 1) / 2, layout.planar ? 1 : 2, 1, pad};
}

// Image planes written by a conversion: each on a guarded buffer filled with
// kDipFill, its model on a filled copy; every byte must agree (row padding
// included) and every guard hold.
using PlanePointers = std::vector<uint8_t*>;
::testing::AssertionResult PlanesMatch(const std::vector<DipImageShape>& shapes,
                                       const std::function<void(const PlanePointers&)>& convert,
                                       const std::function<void(const PlanePointers&)>& model) {
    // Each entry of `got` is guarded and is what the conversion writes. Each entry of `want` is an
    // unguarded copy for the model, 16 bytes longer so an empty plane still has a usable pointer.
    std::vector<GuardedBuffer<uint8_t>> got;
    std::vector<std::vector<uint8_t>> want;
    PlanePointers gotPointers, wantPointers;
    for (const DipImageShape& s : shapes) {
        got.emplace_back(s.Bytes(), kDipFill);
        want.emplace_back(s.Bytes() + 16, kDipFill);
    }
    // Pointers are taken only after every buffer exists. This way no pointer is read while later
    // emplace_back calls can still relocate the elements.
    for (size_t p = 0; p < shapes.size(); ++p) {
        gotPointers.push_back(got[p].data());
        wantPointers.push_back(want[p].data());
    }
    // The conversion runs first, then the model on the copies. Nothing is compared until both have
    // run.
    convert(gotPointers);
    model(wantPointers);
    // Planes are checked in order: guards first, then every byte. The first mismatch returns, so
    // later planes go unreported.
    for (size_t p = 0; p < shapes.size(); ++p) {
        const std::string plane = "plane " + std::to_string(p);
        auto guards = got[p].GuardsIntact(plane.c_str());
        if (!guards) return guards;
        for (size_t i = 0; i < shapes[p].Bytes(); ++i) {
            if (got[p][i] != want[p][i]) {
                // The byte offset is split by the stride. For example, offset 23 with stride 10 is
                // row 2, byte 3, and a byte at or past RowBytes is padding.
                const int row = int(i / shapes[p].Stride()), col = int(i % shapes[p].Stride());
                return ::testing::AssertionFailure()
                       << plane << ", row " << row << ", byte " << col << " of " << shapes[p].RowBytes()
                       << " written: got " << int(got[p][i]) << ", want " << int(want[p][i])
                       << (col >= shapes[p].RowBytes() ? " (row padding must stay untouched)" : "");
            }
        }
    }
    // Reached only when every plane kept its guards and matched the model in every byte.
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- YUV to RGB

::testing::AssertionResult ToRGBMatchesModel(const Layout& layout, int dstKind, int width, int height, int pad,
                                             uint32_t seed) {
    // One stream fills Y, then U, then V, so the seed alone fixes all three source planes.
    DipRandom random(seed);
    // The chroma padding is one more than the luma padding, so the two source strides always
    // differ.
    const DipImageShape yShape{width, height, 1, 1, pad}, cShape = ChromaShape(layout, width, height, pad + 1);
    const std::vector<uint8_t> y = MakeSource<uint8_t>(yShape, [&](size_t) { return random.Byte(); });
    // Each chroma buffer has the full shape of its layout; for the semi-planar layouts it already
    // holds interleaved pairs.
    const std::vector<uint8_t> u = MakeSource<uint8_t>(cShape, [&](size_t) { return random.Byte(); });
    const std::vector<uint8_t> v = MakeSource<uint8_t>(cShape, [&](size_t) { return random.Byte(); });
    // FormatBytes gives 3 or 4 bytes a pixel, as the alpha check in ValuesOfTheFormulas shows.
    // Padding of 2 * pad + 3 keeps the destination stride apart from both source strides.
    const DipImageShape dstShape{width, height, FormatBytes(dstKind), 1, 2 * pad + 3};
    uarm::ExecutionContext context;
    // Written into the fourth byte of the four-byte formats.
    const uint8_t alpha = 0x77;
    auto result = DestinationMatches(
        dstShape,
        [&](uint8_t* dst, int dstStride) {
            // Planar: U and V are passed as two planes sharing the chroma stride.
            if (layout.planar) {
                uarm::ArmDIPConvertYUV420pToRGB(context, kBT601, kFull, EArmDIPImageFormatKind(dstKind), alpha, width,
                                                height, dst, dstStride, y.data(), yShape.Stride(), u.data(),
                                                cShape.Stride(), v.data(), cShape.Stride(), 1);
            } else {
                // Semi-planar: only `u` is passed, as the interleaved plane, and `vFirst` selects
                // NV21. `v` reaches only the model through ModelChroma.
                uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, kFull, layout.vFirst, EArmDIPImageFormatKind(dstKind),
                                                 alpha, width, height, dst, dstStride, y.data(), yShape.Stride(),
                                                 u.data(), cShape.Stride(), 1);
            }
        },
        [&](uint8_t* dst, int dstStride) {
            // The model reads the same source bytes. The casts are needed because ModelChroma
            // holds writable pointers, the same struct the RGB to YUV model writes through.
            const ModelChroma chroma{layout.planar,
                                     layout.vFirst,
                                     const_cast<uint8_t*>(u.data()),
                                     cShape.Stride(),
                                     const_cast<uint8_t*>(v.data()),
                                     cShape.Stride()};
            // Written into the filled copy with the same destination stride as the conversion.
            ModelYUV420ToRGB(chroma, dstKind, alpha, width, height, dst, dstStride, y.data(), yShape.Stride());
        });
    // Layout, kind, size and padding are appended only on failure, so passing cases print nothing.
    if (!result) {
        result << "; " << layout.name << " -> kind " << dstKind << ", " << width << "x" << height << ", pad " << pad;
    }
    return result;
}

// Widths on both sides of multiples of 16, and 1 to 3 for images narrower than one block.
const int kWidths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65};

TEST(ArmDIPYUVToRGB, EveryLayoutAndFormatMatchesTheModelAroundTheBlockSizes) {
    // The seed grows with each case, so every case gets its own data. `seed % 3` cycles the
    // padding through 0, 1 and 2. That gives 3 layouts x 4 kinds x 14 widths x 3 heights, 504
    // cases.
    uint32_t seed = 1;
    for (const Layout& layout : kLayouts)
        for (int dstKind = 0; dstKind < 4; ++dstKind)
            for (int width : kWidths)
                for (int height : {1, 4, 5}) {
                    // EXPECT rather than ASSERT, so every failing combination is reported and not
                    // just the first.
                    EXPECT_TRUE(ToRGBMatchesModel(layout, dstKind, width, height, seed % 3, seed));
                    ++seed;
                }
}

// One pixel, every format: the formulas' values in closed form.
TEST(ArmDIPYUVToRGB, ValuesOfTheFormulas) {
    // Each row is one pixel's Y, U, V and the expected R, G, B; `why` labels the failure.
    const struct {
        uint8_t y, u, v, r, g, b;
        const char* why;
    } cases[] = {
        {100, 128, 130, 102, 98, 100, "floor, not nearest (103, 99)"},
        {255, 128, 255, 255, 164, 255, "red and blue saturate"},
        {0, 0, 0, 0, 135, 0, "red and blue clamp at 0"},
        {76, 85, 255, 253, 0, 0, "red"},
    };
    uarm::ExecutionContext context;
    for (const auto& k : cases) {
        for (int kind = 0; kind < 4; ++kind) {
            // Prefilled so a three-byte format leaves dst[3] at 4, which the alpha check relies
            // on.
            uint8_t dst[4] = {1, 2, 3, 4};
            // A 1x1 image with every plane stride 1, a destination stride of 4 and alpha 200.
            uarm::ArmDIPConvertYUV420pToRGB(context, kBT601, kFull, EArmDIPImageFormatKind(kind), 200, 1, 1, dst, 4,
                                            &k.y, 1, &k.u, 1, &k.v, 1, 1);
            // Red and blue swap places between formats via ModelPosition; green is always element
            // 1. In the first case, red is floor((128 * 100 + 179 * 2) / 128) = floor(13158 / 128)
            // = 102, where rounding would give 103.
            EXPECT_EQ(dst[ModelPosition(kind, 0)], k.r) << k.why << ", kind " << kind;
            EXPECT_EQ(dst[1], k.g) << k.why << ", kind " << kind;
            EXPECT_EQ(dst[ModelPosition(kind, 2)], k.b) << k.why << ", kind " << kind;
            // Four-byte formats get the alpha argument; three-byte formats leave the prefilled 4.
            EXPECT_EQ(dst[3], FormatBytes(kind) == 4 ? 200 : 4) << "alpha, kind " << kind;
        }
    }
    // U = V = 128 gives gray: R = G = B = Y for every Y, in a 16-pixel block
    // and in the tail.
    std::vector<uint8_t> y(256 * 2), uv(256, 128), dst(size_t(256) * 2 * 3);
    // Both luma rows run through 0..255, so every Y value is checked in each row.
    for (int i = 0; i < 512; ++i) y[i] = uint8_t(i % 256);
    // A 256x2 NV12 frame into RGB. The one chroma row holds 128 neutral pairs with stride 256, and
    // the destination stride is 768.
    uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, kFull, false, uarm::ArmDIPImageFormatKindRGB, 0, 256, 2,
                                     dst.data(), 256 * 3, y.data(), 256, uv.data(), 256, 1);
    // ASSERT stops at the first wrong byte, since one wrong Y would repeat the message across all
    // three channels.
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(dst[size_t(i) * 3 + c], y[i]) << "Y " << int(y[i]);
}

// A 3x3 frame reads a 2x2 chroma grid: pixel (r, c) takes sample (r/2, c/2).
TEST(ArmDIPYUVToRGB, OddFrameUsesTheLastSampleForTheLastRowAndColumn) {
    // Y and U are constant, so red depends only on which V sample a pixel reads.
    const uint8_t y[9] = {90, 90, 90, 90, 90, 90, 90, 90, 90};
    const uint8_t u[4] = {128, 128, 128, 128}, v[4] = {100, 140, 170, 250};
    uint8_t dst[27] = {};
    uarm::ExecutionContext context;
    // Chroma strides of 2 are ceil(3 / 2): the last row and column have no sample of their own.
    uarm::ArmDIPConvertYUV420pToRGB(context, kBT601, kFull, uarm::ArmDIPImageFormatKindRGB, 0, 3, 3, dst, 9, y, 3, u, 2,
                                    v, 2, 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Pixel (2, 1) takes v[1 * 2 + 0] = 170, the same sample as pixel (2, 0).
            const int dv = v[(r / 2) * 2 + c / 2] - 128;
            // For pixel (0, 0), dv = -28 gives floor((11520 - 5012) / 128) = 50. For pixel (2, 2),
            // dv = 122 gives 260, clamped to 255.
            EXPECT_EQ(dst[r * 9 + c * 3], Clamp255(FloorDiv(128 * 90 + 179 * dv, 128))) << r << ", " << c;
        }
}

// NV21 data holding each NV12 pair reversed must give the same image.
TEST(ArmDIPYUVToRGB, VFirstSwapsThePairRoles) {
    DipRandom random(4);
    const int w = 21, h = 3;
    // Width 21 and height 3 need 11 samples by 2 rows, so 44 chroma bytes with a stride of 22.
    std::vector<uint8_t> y(size_t(w) * h), uv(size_t(11) * 2 * 2), vu(uv.size());
    for (uint8_t& b : y) b = random.Byte();
    for (uint8_t& b : uv) b = random.Byte();
    // Each V/U pair is the U/V pair of `uv` with its two bytes swapped.
    for (size_t i = 0; i < uv.size(); i += 2) vu[i] = uv[i + 1], vu[i + 1] = uv[i];
    // The two destinations start from different fills, 0 and 1. Equality therefore also means both
    // conversions wrote the same set of bytes.
    std::vector<uint8_t> nv12(size_t(w) * h * 4), nv21(nv12.size(), 1);
    uarm::ExecutionContext context;
    // Both runs write BGRA with alpha 9 and differ only in the `vFirst` flag and the chroma
    // buffer.
    uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, kFull, false, uarm::ArmDIPImageFormatKindBGRA, 9, w, h,
                                     nv12.data(), w * 4, y.data(), w, uv.data(), 22, 1);
    uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, kFull, true, uarm::ArmDIPImageFormatKindBGRA, 9, w, h,
                                     nv21.data(), w * 4, y.data(), w, vu.data(), 22, 1);
    EXPECT_EQ(nv12, nv21);
}

// ---------------------------------------------------------------- RGB to YUV

void RunToYUV(EArmDIPSampleKind sample, const Layout& layout, int srcKind, int width, int height,
              const PlanePointers& planes, const std::vector<DipImageShape>& shapes, const uint8_t* src,
              int srcStride) {
    // planes[0] is Y. planes[1] is U, or the interleaved chroma in the semi-planar layouts.
    // planes[2] is V and is read only in the planar case.
    uarm::ExecutionContext context;
    if (layout.planar) {
        uarm::ArmDIPConvertRGBToYUV420p(context, kBT601, kFull, sample, EArmDIPImageFormatKind(srcKind), width, height,
                                        planes[0], shapes[0].Stride(), planes[1], shapes[1].Stride(), planes[2],
                                        shapes[2].Stride(), src, srcStride, 1);
    } else {
        uarm::ArmDIPConvertRGBToYUV420sp(context, kBT601, kFull, sample, layout.vFirst, EArmDIPImageFormatKind(srcKind),
                                         width, height, planes[0], shapes[0].Stride(), planes[1], shapes[1].Stride(),
                                         src, srcStride, 1);
    }
}

// Luma padding is `pad`, the first chroma plane's is pad + 2 and V's is pad + 1, so all three
// destination strides differ.
std::vector<DipImageShape> YUVShapes(const Layout& layout, int width, int height, int pad) {
    std::vector<DipImageShape> shapes = {{width, height, 1, 1, pad}, ChromaShape(layout, width, height, pad + 2)};
    if (layout.planar) shapes.push_back(ChromaShape(layout, width, height, pad + 1));
    return shapes;
}

// Wraps the same plane pointers and strides the conversion got. The second plane is null with
// stride 0 in the semi-planar layouts.
ModelChroma ChromaOf(const Layout& layout, const PlanePointers& planes, const std::vector<DipImageShape>& shapes) {
    return {layout.planar,
            layout.vFirst,
            planes[1],
            shapes[1].Stride(),
            layout.planar ? planes[2] : nullptr,
            layout.planar ? shapes[2].Stride() : 0};
}

::testing::AssertionResult ToYUVMatchesModel(int sample, const Layout& layout, int srcKind, int width, int height,
                                             int pad, uint32_t seed) {
    // In four-byte formats the alpha bytes are random too, so the model check also covers their
    // being ignored.
    DipRandom random(seed);
    const DipImageShape srcShape{width, height, FormatBytes(srcKind), 1, pad};
    const std::vector<uint8_t> src = MakeSource<uint8_t>(srcShape, [&](size_t) { return random.Byte(); });
    // The destination shapes depend on the layout and give two or three planes.
    const std::vector<DipImageShape> shapes = YUVShapes(layout, width, height, pad);
    auto result = PlanesMatch(
        shapes,
        [&](const PlanePointers& planes) {
            // The conversion writes into the guarded planes with the strides from `shapes`.
            RunToYUV(EArmDIPSampleKind(sample), layout, srcKind, width, height, planes, shapes, src.data(),
                     srcShape.Stride());
        },
        [&](const PlanePointers& planes) {
            // The model writes the same planes in the filled copies, from the same source and
            // stride.
            ModelRGBToYUV420(sample, ChromaOf(layout, planes, shapes), srcKind, width, height, planes[0],
                             shapes[0].Stride(), src.data(), srcShape.Stride());
        });
    if (!result) {
        result << "; sample kind " << sample << ", kind " << srcKind << " -> " << layout.name << ", " << width << "x"
               << height << ", pad " << pad;
    }
    return result;
}

TEST(ArmDIPRGBToYUV, EverySamplingLayoutAndFormatMatchesTheModelAroundTheBlockSizes) {
    // The seeds start at 100, away from those of the YUV to RGB test. There are 2 x 3 x 4 x 14 x 3
    // = 1008 cases. Heights 1 and 5 end on a half block row.
    uint32_t seed = 100;
    for (int sample : {0, 1})
        for (const Layout& layout : kLayouts)
            for (int srcKind = 0; srcKind < 4; ++srcKind)
                for (int width : kWidths)
                    for (int height : {1, 2, 5}) {
                        // EXPECT, so every failing combination is reported.
                        EXPECT_TRUE(ToYUVMatchesModel(sample, layout, srcKind, width, height, seed % 3, seed));
                        ++seed;
                    }
}

// Converts one 2x2 (or smaller) RGB image planar; returns Y of the first
// pixel and the block's U and V.
ModelYUV OneBlock(EArmDIPSampleKind sample, const std::vector<uint8_t>& rgb, int width, int height) {
    // Room for a 2x2 luma block; U and V are one sample each.
    uint8_t y[4] = {}, u = 0, v = 0;
    uarm::ExecutionContext context;
    // The luma stride is the width and the RGB stride is three bytes a pixel. The chroma strides
    // are 1, enough for a single sample.
    uarm::ArmDIPConvertRGBToYUV420p(context, kBT601, kFull, sample, uarm::ArmDIPImageFormatKindRGB, width, height, y,
                                    width, &u, 1, &v, 1, rgb.data(), width * 3, 1);
    // Only the first pixel's Y is returned; the cases below check luma on 1x1 images alone.
    return {y[0], u, v};
}

TEST(ArmDIPRGBToYUV, ValuesOfTheFormulas) {
    const struct {
        const char* name;
        uint8_t r, g, b, y, u, v;
    } cases[] = {
        {"white", 255, 255, 255, 255, 128, 128}, {"black", 0, 0, 0, 0, 128, 128},
        {"grey", 128, 128, 128, 128, 128, 128},  {"red", 255, 0, 0, 76, 85, 255},
        {"green", 0, 255, 0, 149, 43, 21},       {"blue", 0, 0, 255, 28, 255, 107},
    };
    for (const auto& k : cases) {
        // A 1x1 image gives both samplings the same one pixel, so both must give the same values.
        // Red's Y 76, U 85, V 255 is the YUV input of the last case in the other direction, which
        // comes back as R 253.
        for (auto sample : {uarm::ArmDIPSampleKindNearest, uarm::ArmDIPSampleKindBilinear}) {
            const ModelYUV one = OneBlock(sample, {k.r, k.g, k.b}, 1, 1);
            EXPECT_EQ(one.y, k.y) << k.name;
            EXPECT_EQ(one.u, k.u) << k.name;
            EXPECT_EQ(one.v, k.v) << k.name;
        }
    }
    // The block mean (12, 22, 32): U 134, V 122 (the V sum -1490 floors to
    // -6; towards zero it would be 123).
    const std::vector<uint8_t> block = {10, 20, 30, 11, 21, 31, 12, 22, 32, 14, 24, 34};
    // The pixel sums are 47, 87 and 127; divided by 4 and rounded they give the mean (12, 22, 32).
    const ModelYUV mean = OneBlock(uarm::ArmDIPSampleKindBilinear, block, 2, 2);
    EXPECT_EQ(mean.u, 134);
    EXPECT_EQ(mean.v, 122);
    // Nearest: the top-left pixel alone.
    const ModelYUV nearest = OneBlock(uarm::ArmDIPSampleKindNearest, block, 2, 2);
    // ModelU and ModelV come from the model header; here they give the expected value for the
    // top-left pixel alone.
    EXPECT_EQ(nearest.u, ModelU(10, 20, 30));
    EXPECT_EQ(nearest.v, ModelV(10, 20, 30));
}

TEST(ArmDIPRGBToYUV, NearestChromaIgnoresTheOtherThreePixels) {
    // A 34x4 RGB image: 17x2 chroma samples.
    DipRandom random(9);
    const int w = 34, h = 4;
    std::vector<uint8_t> a(size_t(w) * h * 3), b;
    for (uint8_t& x : a) x = random.Byte();
    b = a;
    // Every byte of each pixel in an odd row or odd column is flipped. Only the top-left pixel of
    // each 2x2 block keeps its colour.
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            if (r % 2 == 1 || x % 2 == 1)
                for (int c = 0; c < 3; ++c) b[(size_t(r) * w + x) * 3 + c] ^= 0x5A;
    // NV12 chroma of 17 pairs takes 34 bytes a row, so stride `w` and w * h / 2 bytes hold both
    // chroma rows.
    std::vector<uint8_t> ya(size_t(w) * h), yb(ya.size()), uva(size_t(w) * h / 2), uvb(uva.size());
    uarm::ExecutionContext context;
    // The same context converts both sources in turn; `first` picks the output buffers.
    for (auto* run : {&a, &b}) {
        const bool first = run == &a;
        uarm::ArmDIPConvertRGBToYUV420sp(context, kBT601, kFull, uarm::ArmDIPSampleKindNearest, false,
                                         uarm::ArmDIPImageFormatKindRGB, w, h, first ? ya.data() : yb.data(), w,
                                         first ? uva.data() : uvb.data(), w, run->data(), w * 3, 1);
    }
    EXPECT_EQ(uva, uvb);
    // Luma must change, which shows the flipped pixels reached the conversion.
    EXPECT_NE(ya, yb);
}

TEST(ArmDIPRGBToYUV, ThreeByOneBilinearGivesTwoSamples) {
    // Three pixels in one row: the first two form a block and the third has no partner.
    const std::vector<uint8_t> rgb = {10, 200, 30, 21, 101, 60, 250, 5, 77};
    // ceil(3 / 2) = 2 chroma samples with stride 2.
    uint8_t y[3] = {}, u[2] = {}, v[2] = {};
    uarm::ExecutionContext context;
    uarm::ArmDIPConvertRGBToYUV420p(context, kBT601, kFull, uarm::ArmDIPSampleKindBilinear,
                                    uarm::ArmDIPImageFormatKindRGB, 3, 1, y, 3, u, 2, v, 2, rgb.data(), 9, 1);
    // The rounded mean of pixels 0 and 1: (16, 151, 45); then pixel 2 itself.
    EXPECT_EQ(u[0], ModelU(16, 151, 45));
    // The means are (10 + 21) / 2 = 15.5, rounded to 16; (200 + 101) / 2 = 150.5, rounded to 151;
    // and (30 + 60) / 2 = 45.
    EXPECT_EQ(v[0], ModelV(16, 151, 45));
    EXPECT_EQ(u[1], ModelU(250, 5, 77));
    EXPECT_EQ(v[1], ModelV(250, 5, 77));
}

// The fourth byte of RGBA and BGRA is never read into any plane, and BGR
// reads the same colours as RGB with R and B swapped.
TEST(ArmDIPRGBToYUV, AlphaNeverMattersAndColourOrderFollowsTheFormat) {
    // A 37x5 image: 19x3 chroma samples.
    DipRandom random(12);
    const int w = 37, h = 5;
    std::vector<uint8_t> rgba(size_t(w) * h * 4), bgra;
    for (uint8_t& x : rgba) x = random.Byte();
    bgra = rgba;
    // Swapping bytes 0 and 2 of each pixel turns the RGBA image into the same colours in BGRA
    // order.
    for (size_t p = 0; p < rgba.size(); p += 4) std::swap(bgra[p], bgra[p + 2]);
    // Flips the alpha bytes by `alphaXor`, then writes Y (w * h bytes) and the NV21 chroma (3 rows
    // of 38 bytes) into one buffer.
    auto planes = [&](int kind, const std::vector<uint8_t>& src, uint8_t alphaXor) {
        std::vector<uint8_t> s = src;
        for (size_t p = 3; p < s.size(); p += 4) s[p] ^= alphaXor;
        std::vector<uint8_t> out(size_t(w) * h + size_t(19) * 3 * 2, 0);
        uarm::ExecutionContext context;
        uarm::ArmDIPConvertRGBToYUV420sp(context, kBT601, kFull, uarm::ArmDIPSampleKindBilinear, true,
                                         EArmDIPImageFormatKind(kind), w, h, out.data(), w, out.data() + w * h, 38,
                                         s.data(), w * 4, 1);
        return out;
    };
    // Each later call must reproduce this buffer byte for byte.
    const std::vector<uint8_t> reference = planes(1, rgba, 0);
    EXPECT_EQ(planes(1, rgba, 0xFF), reference) << "RGBA, alpha changed";
    // Kind 3 reads the swapped buffer as BGRA, so its colours equal the RGBA reference's.
    EXPECT_EQ(planes(3, bgra, 0x00), reference) << "BGRA";
    EXPECT_EQ(planes(3, bgra, 0x81), reference) << "BGRA, alpha changed";
}

// --------------------------------------------------- both directions, errors

TEST(ArmDIPYUV, EmptyOrUnaddressableImagesWriteNothing) {
    // Large enough for every source plane in the cases, all bytes 50.
    const std::vector<uint8_t> src(4096, 50);
    // Destinations start filled and guarded; after each case every byte must still be kDipFill.
    GuardedBuffer<uint8_t> a(1024, kDipFill), b(512, kDipFill), c(512, kDipFill);
    // Packed images as RGBA, 4 bytes a pixel. `semiPlanar`: the semi-planar
    // forms are refused too (with the interleaved stride).
    const struct {
        // RGBA packed images need 64 bytes a row at width 16 and 60 at width 15. Luma needs the
        // width, each planar chroma plane ceil(width / 2), and the interleaved plane twice that.
        const char* name;
        int width, height, packedStride, yStride, uStride, vStride, uvStride;
        bool nullV, semiPlanar;
    } cases[] = {
        {"width 0", 0, 4, 64, 16, 8, 8, 16, false, true},
        {"negative height", 16, -2, 64, 16, 8, 8, 16, false, true},
        {"packed stride short", 16, 4, 63, 16, 8, 8, 16, false, true},
        {"negative packed stride", 16, 4, -64, 16, 8, 8, 16, false, true},
        {"luma stride short", 16, 4, 64, 15, 8, 8, 16, false, true},
        {"chroma strides short of ceil(15 / 2)", 15, 4, 60, 15, 7, 7, 15, false, true},
        {"V stride short", 15, 4, 60, 15, 8, 7, 16, false, false},
        {"null V plane", 16, 4, 64, 16, 8, 8, 16, true, false},
    };
    uarm::ExecutionContext context;
    for (const auto& k : cases) {
        // A null V serves as the destination in one direction and as the source in the other.
        uint8_t* v = k.nullV ? nullptr : c.data();
        const uint8_t* vIn = k.nullV ? nullptr : src.data();
        // RGB to YUV writes a, b and c from `src`.
        uarm::ArmDIPConvertRGBToYUV420p(context, kBT601, kFull, uarm::ArmDIPSampleKindBilinear,
                                        uarm::ArmDIPImageFormatKindRGBA, k.width, k.height, a.data(), k.yStride,
                                        b.data(), k.uStride, v, k.vStride, src.data(), k.packedStride, 1);
        // YUV to RGB writes the packed image into `a`, reading all planes from `src`.
        uarm::ArmDIPConvertYUV420pToRGB(context, kBT601, kFull, uarm::ArmDIPImageFormatKindRGBA, 1, k.width, k.height,
                                        a.data(), k.packedStride, src.data(), k.yStride, src.data(), k.uStride, vIn,
                                        k.vStride, 1);
        // Only the cases marked `semiPlanar` call the semi-planar forms, which take `uvStride` for
        // the interleaved plane.
        if (k.semiPlanar) {
            uarm::ArmDIPConvertRGBToYUV420sp(context, kBT601, kFull, uarm::ArmDIPSampleKindNearest, false,
                                             uarm::ArmDIPImageFormatKindRGBA, k.width, k.height, a.data(), k.yStride,
                                             b.data(), k.uvStride, src.data(), k.packedStride, 1);
            uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, kFull, true, uarm::ArmDIPImageFormatKindRGBA, 1, k.width,
                                             k.height, a.data(), k.packedStride, src.data(), k.yStride, src.data(),
                                             k.uvStride, 1);
        }
        // Checked after every case, so a stray write names the case that made it.
        for (auto* plane : {&a, &b, &c})
            for (size_t i = 0; i < plane->size(); ++i) ASSERT_EQ((*plane)[i], kDipFill) << k.name << ", byte " << i;
    }
    // The guards are checked once, after all cases.
    EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact() && c.GuardsIntact());
}

TEST(ArmDIPYUVDeathTest, KindsOutsideTheirTables) {
    // Each call has exactly one kind outside its range and must fail a check whose message
    // contains "false".
    uarm::ExecutionContext context;
    uint8_t p[64] = {};
    const auto rgb = uarm::ArmDIPImageFormatKindRGB;
    const auto bilinear = uarm::ArmDIPSampleKindBilinear;
    // Matrix kind 1 with an otherwise valid 2x2 frame.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertYUV420pToRGB(context, uarm::EArmDIPYUVMatrixKind(1), kFull, rgb, 0, 2, 2,
                                                            p, 8, p, 8, p, 8, p, 8, 1),
                            "false");
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, uarm::EArmDIPYUVPixelRangeKind(1), false,
                                                             rgb, 0, 2, 2, p, 8, p, 8, p, 8, 1),
                            "false");
    // Format kind 4, one past the four kinds used elsewhere.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertYUV420pToRGB(context, kBT601, kFull, EArmDIPImageFormatKind(4), 0, 2, 2,
                                                            p, 8, p, 8, p, 8, p, 8, 1),
                            "false");
    // Sample kind 2, one past nearest and bilinear.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertRGBToYUV420p(context, kBT601, kFull, EArmDIPSampleKind(2), rgb, 2, 2, p,
                                                            8, p, 8, p, 8, p, 8, 1),
                            "false");
    // Format kind -1.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertRGBToYUV420sp(context, kBT601, kFull, bilinear, false,
                                                             EArmDIPImageFormatKind(-1), 2, 2, p, 8, p, 8, p, 8, 1),
                            "false");
    // The kinds are tested before the size.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmDIPConvertRGBToYUV420sp(context, uarm::EArmDIPYUVMatrixKind(3), kFull, bilinear,
                                                             false, rgb, 0, 0, p, 8, p, 8, p, 8, 1),
                            "false");
}

// ------------------------------------------- against the floating-point BT.601

struct NpyImage {
    // Raw bytes; height and width come from the first two dimensions of the array.
    std::vector<uint8_t> bytes;
    int height = 0, width = 0;
};
// Returns false only when the file cannot be loaded. A wrong dtype fails the test but still fills
// `out`.
bool Load(const char* name, NpyImage& out) {
    NpyArray a;
    if (!LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, name), a)) return false;
    EXPECT_EQ(a.dtype, "|u1") << name;
    // As<uint8_t> is from the test's npy support; it fills the raw bytes read above.
    out.bytes = a.As<uint8_t>();
    out.height = int(a.shape[0]);
    out.width = int(a.shape[1]);
    return true;
}

// NumPy rounds the floating-point equations to the nearest byte; the
// fixed-point formulas floor and carry coefficients rounded to 1/256 (1/128
// back), which over every input keeps them within one of that byte.
TEST(ArmDIPYUV, PlanesStayWithinOneOfTheFloatingPointEquations) {
    NpyImage rgb, yuv, y, u, v, back;
    ASSERT_TRUE(Load("yuv_rgb_in.npy", rgb) && Load("yuv_rgb_in_float_yuv.npy", yuv) && Load("yuv_in_y.npy", y) &&
                Load("yuv_in_u.npy", u) && Load("yuv_in_v.npy", v) && Load("yuv_in_float_rgb.npy", back));
    // Chroma size is taken as w / 2 by h / 2, which matches the rounded-up halves when the data
    // has even width and height.
    const int w = rgb.width, h = rgb.height, cw = w / 2;
    uarm::ExecutionContext context;
    {
        // Nearest sampling: each block's chroma is its top-left pixel's.
        std::vector<uint8_t> outY(size_t(w) * h), outU(size_t(cw) * h / 2), outV(outU.size());
        uarm::ArmDIPConvertRGBToYUV420p(context, kBT601, kFull, uarm::ArmDIPSampleKindNearest,
                                        uarm::ArmDIPImageFormatKindRGB, w, h, outY.data(), w, outU.data(), cw,
                                        outV.data(), cw, rgb.bytes.data(), w * 3, 1);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const size_t p = size_t(r) * w + x;
                // The floating-point YUV array stores Y, U and V together for each pixel.
                ASSERT_NEAR(outY[p], yuv.bytes[p * 3], 1) << "Y at " << r << ", " << x;
                // Chroma is compared only at the top-left pixel of each block, the one nearest
                // sampling reads.
                if (r % 2 == 0 && x % 2 == 0) {
                    const size_t s = size_t(r / 2) * cw + x / 2;
                    ASSERT_NEAR(outU[s], yuv.bytes[p * 3 + 1], 1) << "U at " << r << ", " << x;
                    ASSERT_NEAR(outV[s], yuv.bytes[p * 3 + 2], 1) << "V at " << r << ", " << x;
                }
            }
    }
    {
        std::vector<uint8_t> out(size_t(w) * h * 3);
        // Converts the NumPy planes back to RGB; every byte must be within one of the
        // floating-point result.
        uarm::ArmDIPConvertYUV420pToRGB(context, kBT601, kFull, uarm::ArmDIPImageFormatKindRGB, 0, w, h, out.data(),
                                        w * 3, y.bytes.data(), w, u.bytes.data(), cw, v.bytes.data(), cw, 1);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], back.bytes[i], 1) << "byte " << i;
    }
}

// Round trip of each colour through both formulas (each 2x2 block one
// colour, so either sampling sees it alone). Evaluating the two formulas
// exactly as written (in NumPy, once, over all 2^24 colours) gives the bound:
// R comes back 0 to 3 lower, G 2 lower to 1 higher, B 0 to 4 lower.
TEST(ArmDIPYUV, RoundTripStaysWithinTheBoundOfTheTwoFormulas) {
    // 64 x 64 single-colour 2x2 blocks, so a 128x128 image.
    const int blocks = 64, w = 2 * blocks, h = 2 * 64;
    DipRandom random(77);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    int n = 0;
    for (int j = 0; j < h / 2; ++j)
        for (int k = 0; k < blocks; ++k, ++n) {
            uint8_t c[3] = {random.Byte(), random.Byte(), random.Byte()};
            // Bits 0, 1 and 2 of the block index set red, green and blue to 0 or 255 for the first
            // eight blocks.
            if (n < 8) c[0] = n & 1 ? 255 : 0, c[1] = n & 2 ? 255 : 0, c[2] = n & 4 ? 255 : 0; // the cube's corners
            // Copies the block's colour into all four of its pixels.
            for (int dr = 0; dr < 2; ++dr)
                for (int dc = 0; dc < 2; ++dc)
                    for (int q = 0; q < 3; ++q) rgb[((size_t(2 * j + dr) * w) + 2 * k + dc) * 3 + q] = c[q];
        }
    uarm::ExecutionContext context;
    for (auto sample : {uarm::ArmDIPSampleKindNearest, uarm::ArmDIPSampleKindBilinear}) {
        // NV12 chroma: w / 2 pairs take w bytes a row, over h / 2 rows.
        std::vector<uint8_t> y(size_t(w) * h), uv(size_t(w) * h / 2), back(rgb.size());
        uarm::ArmDIPConvertRGBToYUV420sp(context, kBT601, kFull, sample, false, uarm::ArmDIPImageFormatKindRGB, w, h,
                                         y.data(), w, uv.data(), w, rgb.data(), w * 3, 1);
        uarm::ArmDIPConvertYUV420spToRGB(context, kBT601, kFull, false, uarm::ArmDIPImageFormatKindRGB, 0, w, h,
                                         back.data(), w * 3, y.data(), w, uv.data(), w, 1);
        // Per-channel limits of back minus original, picked by the byte's position in its pixel.
        const int low[3] = {-3, -2, -4}, high[3] = {0, 1, 0};
        for (size_t i = 0; i < rgb.size(); ++i) {
            const int d = int(back[i]) - int(rgb[i]);
            ASSERT_GE(d, low[i % 3]) << "colour byte " << i << ", sample kind " << sample;
            ASSERT_LE(d, high[i % 3]) << "colour byte " << i << ", sample kind " << sample;
        }
    }
}

} // namespace arm_dip_yuvconversion_test
} // namespace test
} // namespace kova

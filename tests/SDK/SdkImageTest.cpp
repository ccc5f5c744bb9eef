// The image functions of the public interface and the image library under
// them: image descriptors, format tables, bilinear resizing against a NumPy
// reference, normalisation, planar conversion and the input chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DIP/UDipConversion.h"
#include "Support/KvTestNpy.h"
#include "kovaapi/KvApiImage.h"

namespace sdk_image_test {

using namespace kovaapi::udip;

// A default image has no pixels, zero sizes and the format ImageFormatCount. Create with stride 0
// and a null pointer allocates rows of width x channels. For RGB 4 x 2 that is a stride of 12 and
// 12 x 2 = 24 elements in ProdShape.
TEST(SdkImage, FreshAndCreatedImages) {
    ImageCpu<float> fresh;
    EXPECT_EQ(fresh.Format(), ImageFormatCount);
    EXPECT_EQ(fresh.Width(), 0);
    EXPECT_EQ(fresh.Height(), 0);
    EXPECT_EQ(fresh.Stride(), 0);
    EXPECT_EQ(fresh.NumChannels(), 0);
    EXPECT_FALSE(fresh.IsCreated());
    EXPECT_EQ(fresh.Ptr(), nullptr);
    // RowPtr on an image without pixels answers nullptr, even for a row index past its zero
    // height.
    EXPECT_EQ(fresh.RowPtr(1), nullptr);

    ImageCpu<unsigned char> rgb;
    ASSERT_TRUE(rgb.Create(ImageFormatRGB, 4, 2, 0, nullptr));
    EXPECT_EQ(rgb.Stride(), 12);
    EXPECT_EQ(rgb.NumChannels(), 3);
    EXPECT_EQ(rgb.ProdShape(), 24);
    EXPECT_FALSE(rgb.Create(ImageFormatGray, 1, 1, 0, nullptr)); // already has pixels
    // The refused second Create leaves the descriptor from the first call as it was: format and
    // width are still RGB and 4.
    EXPECT_EQ(rgb.Format(), ImageFormatRGB);
    EXPECT_EQ(rgb.Width(), 4);

    // Caller memory holds 30 floats per row for 3 rows. An 8-pixel RGB row needs only 24, so a
    // stride of 30 leaves 6 padding floats per row.
    std::vector<float> pixels(30 * 3);
    ImageCpu<float> strided;
    // With caller pixels the image wraps the buffer instead of allocating, so Ptr is the buffer
    // itself. RowPtr(2) lies at 2 x 30 = 60 elements, so the stride counts elements of T, not
    // bytes.
    ASSERT_TRUE(strided.Create(ImageFormatRGB, 8, 3, 30, pixels.data()));
    EXPECT_EQ(strided.Ptr(), pixels.data());
    EXPECT_EQ(strided.RowPtr(2), pixels.data() + 60);

    // Each row names one argument set that Create must refuse; what is streamed into the failure
    // so a failing row identifies itself.
    struct Refused {
        const char* what;
        EImageFormat format;
        int width, height, stride;
    };
    // Stride 11 is one short of 4 x 3 = 12. RGBA at 65536 x 65536 needs 4 x 2^32 = 2^34 elements,
    // far past the int range.
    const Refused refused[] = {
        {"stride below width x channels", ImageFormatRGB, 4, 2, 11},
        {"format beyond the table", static_cast<EImageFormat>(7), 4, 2, 0},
        {"negative height", ImageFormatGray, 4, -2, 0},
        {"more than 2^31 - 1 elements", ImageFormatRGBA, 65536, 65536, 0},
    };
    // A refused Create must leave the image as fresh as a default one: not created and still
    // carrying the format ImageFormatCount.
    for (const Refused& r : refused) {
        ImageCpu<unsigned char> image;
        EXPECT_FALSE(image.Create(r.format, r.width, r.height, r.stride, nullptr)) << r.what;
        EXPECT_FALSE(image.IsCreated()) << r.what;
        EXPECT_EQ(image.Format(), ImageFormatCount) << r.what;
    }
    // A stride larger than needed is accepted and counts in ProdShape: 16 x 2 rows = 32, not 4 x 3
    // x 2 = 24.
    ImageCpu<unsigned char> padded;
    ASSERT_TRUE(padded.Create(ImageFormatRGB, 4, 2, 16, nullptr));
    EXPECT_EQ(padded.ProdShape(), 32);
    // Zero width is a valid, created image whose derived stride is 0 x 1 = 0; Resize later refuses
    // such an image on either side.
    ImageCpu<unsigned char> empty;
    ASSERT_TRUE(empty.Create(ImageFormatGray, 0, 3, 0, nullptr));
    EXPECT_TRUE(empty.IsCreated());
    EXPECT_EQ(empty.Stride(), 0);
}

// ImageFormatToChannel gives the channel count of each format. RemoveAlphaChannel maps RGBA to RGB
// and BGRA to BGR, and returns Gray, RGB and BGR unchanged.
TEST(SdkImage, FormatTablesAndColourReads) {
    const EImageFormat formats[] = {ImageFormatGray, ImageFormatRGB, ImageFormatBGR, ImageFormatRGBA, ImageFormatBGRA};
    const int channels[] = {1, 3, 3, 4, 4};
    const EImageFormat withoutAlpha[] = {ImageFormatGray, ImageFormatRGB, ImageFormatBGR, ImageFormatRGB,
                                         ImageFormatBGR};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ImageFormatToChannel(formats[i]), channels[i]) << i;
        EXPECT_EQ(RemoveAlphaChannel(formats[i]), withoutAlpha[i]) << i;
    }
    // GetRGB reads one pixel in the order its format names. For BGR the bytes (10, 20, 30) read as
    // r 30, g 20, b 10, and the fourth byte is not read.
    const unsigned char pixel[4] = {10, 20, 30, 40};
    // The outputs start at 1, 2, 3 so that a call which wrote nothing would show.
    unsigned char r = 1, g = 2, b = 3;
    ASSERT_TRUE(GetRGB(r, g, b, pixel, ImageFormatBGR));
    EXPECT_EQ(r, 30);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(b, 10);
    ASSERT_TRUE(GetRGB(r, g, b, pixel, ImageFormatRGB));
    EXPECT_EQ(r, 10);
    // For RGBA and Gray, GetRGB answers false on these float pixels and writes none of its
    // outputs, so the sentinels -1 and -3 survive.
    for (EImageFormat f : {ImageFormatRGBA, ImageFormatGray}) {
        float fr = -1, fg = -2, fb = -3;
        const float fp[4] = {1, 2, 3, 4};
        EXPECT_FALSE(GetRGB(fr, fg, fb, fp, f));
        EXPECT_EQ(fr, -1);
        EXPECT_EQ(fb, -3);
    }
    EXPECT_FALSE(GetRGB(r, g, b, static_cast<const unsigned char*>(nullptr), ImageFormatRGB));
}

// Loads a .npy array laid out height x width x channels and converts it into storage of T. It then
// wraps storage without a copy, with stride 0 for packed rows, so storage must outlive the image.
// An ASSERT failing here returns only from this helper, not from the calling test.
template<typename T>
void LoadImage(const std::string& name, ImageCpu<T>& image, std::vector<T>& storage, EImageFormat format,
               kova::test::NpyArray& array) {
    ASSERT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, name), array));
    storage = array.As<T>();
    ASSERT_TRUE(
        image.Create(format, static_cast<int>(array.shape[1]), static_cast<int>(array.shape[0]), 0, storage.data()));
}

// A channel count of 1 gives Gray and 3 gives RGB; any other count gives RGBA, so BGR is never
// chosen here.
EImageFormat FormatOf(int64_t channels) {
    return channels == 1 ? ImageFormatGray : channels == 3 ? ImageFormatRGB : ImageFormatRGBA;
}

// Against NumPy's float64 bilinear interpolation: one 8-bit level for the
// fixed-point 8-bit resize, float rounding for the float one.
TEST(SdkImage, ResizeMatchesTheNumPyReference) {
    // Each name selects a pair of files, resize_<name>.src.npy as the input and
    // resize_<name>.want.npy as the reference.
    const char* u8Cases[] = {"u8_up_rgb", "u8_one_row", "u8_down_rgba", "u8_one_column", "u8_wide"};
    for (const char* name : u8Cases) {
        kova::test::NpyArray srcArray, want;
        std::vector<unsigned char> srcPixels;
        ImageCpu<unsigned char> src;
        const std::string base = std::string("resize_") + name;
        ASSERT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, base + ".want.npy"), want));
        // The source file is loaded once more as probe only to read its channel count, which
        // LoadImage needs as a format before it runs.
        kova::test::NpyArray probe;
        ASSERT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, base + ".src.npy"), probe));
        LoadImage(base + ".src.npy", src, srcPixels, FormatOf(probe.shape[2]), srcArray);
        ImageCpu<unsigned char> dst;
        // Row padding in the destination stays untouched.
        const int w = static_cast<int>(want.shape[1]), h = static_cast<int>(want.shape[0]);
        const int c = static_cast<int>(want.shape[2]);
        // Each destination row is w x c + 5 bytes, all prefilled with 0xAB. The five extra bytes
        // per row are padding that Resize must leave alone, checked after each row.
        std::vector<unsigned char> dstPixels(static_cast<size_t>(h) * (w * c + 5), 0xAB);
        ASSERT_TRUE(dst.Create(src.Format(), w, h, w * c + 5, dstPixels.data()));
        ASSERT_TRUE(Resize(dst, src, ResizeKindBilinear, 2)) << name;
        const std::vector<float> ref = want.As<float>();
        for (int i = 0; i < h; ++i) {
            for (int k = 0; k < w * c; ++k) {
                const float got = dst.RowPtr(i)[k];
                // The tolerance of 1.0 allows one 8-bit level between the fixed-point result and
                // the float64 reference. The reference is packed as h x w x c, while dst is read
                // through RowPtr because of its padding.
                ASSERT_LE(std::fabs(got - ref[static_cast<size_t>(i) * w * c + k]), 1.0f)
                    << name << " row " << i << " entry " << k;
            }
            for (int k = w * c; k < w * c + 5; ++k) ASSERT_EQ(dst.RowPtr(i)[k], 0xAB) << name;
        }
    }
    // The float cases use a packed destination allocated by Create, so dst.Ptr() is compared
    // element by element against the reference at 1e-5.
    for (const char* name : {"f32_gray", "f32_rgb"}) {
        kova::test::NpyArray srcArray, want, probe;
        std::vector<float> srcPixels;
        ImageCpu<float> src;
        const std::string base = std::string("resize_") + name;
        ASSERT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, base + ".src.npy"), probe));
        LoadImage(base + ".src.npy", src, srcPixels, FormatOf(probe.shape[2]), srcArray);
        ASSERT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, base + ".want.npy"), want));
        ImageCpu<float> dst;
        ASSERT_TRUE(
            dst.Create(src.Format(), static_cast<int>(want.shape[1]), static_cast<int>(want.shape[0]), 0, nullptr));
        ASSERT_TRUE(Resize(dst, src, ResizeKindBilinear, 1)) << name;
        const std::vector<float> ref = want.As<float>();
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(dst.Ptr()[i], ref[i], 1e-5f) << name << " " << i;
    }
}

TEST(SdkImage, ResizeRefusals) {
    ImageCpu<unsigned char> rgb, gray, rgb2, missing;
    ASSERT_TRUE(rgb.Create(ImageFormatRGB, 4, 4, 0, nullptr));
    ASSERT_TRUE(rgb2.Create(ImageFormatRGB, 2, 2, 0, nullptr));
    ASSERT_TRUE(gray.Create(ImageFormatGray, 2, 2, 0, nullptr));
    // The kind cast from 2 and ResizeKindNearest are both refused; only the bilinear kind succeeds
    // in these tests.
    EXPECT_FALSE(Resize(rgb2, rgb, static_cast<EResizeKind>(2), 1));
    EXPECT_FALSE(Resize(rgb2, rgb, ResizeKindNearest, 1));
    EXPECT_FALSE(Resize(gray, rgb, ResizeKindBilinear, 1)); // three channels into one
    // missing was never created, so it has no format or pixels to resize into.
    EXPECT_FALSE(Resize(missing, rgb, ResizeKindBilinear, 1));
    ImageCpu<unsigned char> noWidth;
    ASSERT_TRUE(noWidth.Create(ImageFormatRGB, 0, 2, 0, nullptr));
    // The zero-width image was created successfully, yet Resize refuses it both as destination and
    // as source.
    EXPECT_FALSE(Resize(noWidth, rgb, ResizeKindBilinear, 1));
    EXPECT_FALSE(Resize(rgb2, noWidth, ResizeKindBilinear, 1));
}

// Submean converts pixels to float and reorders channels into the destination format. It computes
// value x factor - offset, with offsets indexed in destination order. Here r 30 - 1 = 29, g 20 - 2
// = 18, b 10 - 3 = 7.
TEST(SdkImage, SubmeanReordersAndNormalises) {
    // BGR byte pixel (b 10, g 20, r 30) into RGB float, factors 1, offsets (1, 2, 3) in RGB order.
    unsigned char bgr[3] = {10, 20, 30};
    ImageCpu<unsigned char> src;
    ASSERT_TRUE(src.Create(ImageFormatBGR, 1, 1, 0, bgr));
    ImageCpu<float> rgb;
    ASSERT_TRUE(rgb.Create(ImageFormatRGB, 1, 1, 0, nullptr));
    const float ones[3] = {1, 1, 1}, offsets[3] = {1, 2, 3};
    ASSERT_TRUE(Submean(rgb, src, ones, offsets, 1));
    EXPECT_EQ(rgb.Ptr()[0], 29.0f);
    EXPECT_EQ(rgb.Ptr()[1], 18.0f);
    EXPECT_EQ(rgb.Ptr()[2], 7.0f);

    // RGBA into BGR with no lists: alpha dropped, colours reordered.
    unsigned char rgba[8] = {1, 2, 3, 255, 4, 5, 6, 128};
    ImageCpu<unsigned char> withAlpha;
    ASSERT_TRUE(withAlpha.Create(ImageFormatRGBA, 2, 1, 0, rgba));
    ImageCpu<float> outBgr;
    ASSERT_TRUE(outBgr.Create(ImageFormatBGR, 2, 1, 0, nullptr));
    // With null factor and offset lists the values pass through unchanged. Alpha is dropped and
    // the colours are reordered: RGBA (1, 2, 3, 255) gives BGR (3, 2, 1).
    ASSERT_TRUE(Submean(outBgr, withAlpha, nullptr, nullptr, 1));
    const float wantBgr[6] = {3, 2, 1, 6, 5, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(outBgr.Ptr()[i], wantBgr[i]) << i;

    // Gray with factor 0.5 and offset 1: 4 becomes 1.
    unsigned char four = 4;
    ImageCpu<unsigned char> gray;
    ASSERT_TRUE(gray.Create(ImageFormatGray, 1, 1, 0, &four));
    ImageCpu<float> grayOut;
    ASSERT_TRUE(grayOut.Create(ImageFormatGray, 1, 1, 0, nullptr));
    const float half = 0.5f, one = 1.0f;
    // 4 x 0.5 - 1 = 1. Subtracting before scaling would give (4 - 1) x 0.5 = 1.5, so this pins the
    // order of the two steps.
    ASSERT_TRUE(Submean(grayOut, gray, &half, &one, 1));
    EXPECT_EQ(grayOut.Ptr()[0], 1.0f);

    // Refusals: a wider destination, a gray destination for colour, a missing image.
    ImageCpu<float> wider, grayDst, missing;
    ASSERT_TRUE(wider.Create(ImageFormatRGB, 2, 1, 0, nullptr));
    ASSERT_TRUE(grayDst.Create(ImageFormatGray, 1, 1, 0, nullptr));
    // Submean does not resize, so a 2 x 1 destination for a 1 x 1 source is refused.
    EXPECT_FALSE(Submean(wider, src, nullptr, nullptr, 1));
    EXPECT_FALSE(Submean(grayDst, src, nullptr, nullptr, 1));
    EXPECT_FALSE(Submean(missing, src, nullptr, nullptr, 1));
}

// Two interleaved pixels (a, A, 1) and (b, B, 2) become the planes ab, AB, 12. The sizes are 1, 1,
// 2, 3 for the first call and 1, 3, 1, 2 for the inverse, matching the letter order of each name,
// and the inverse restores the original bytes.
TEST(SdkImage, PlanarConversions) {
    const unsigned char interleaved[6] = {'a', 'A', '1', 'b', 'B', '2'};
    unsigned char planar[6] = {};
    ASSERT_TRUE(NHWCToNCHW(planar, interleaved, 1, 1, 2, 3, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(planar), 6), "abAB12");
    unsigned char back[6] = {};
    ASSERT_TRUE(kova::udip::NCHWToNHWC(back, planar, 1, 3, 1, 2, 1));
    EXPECT_EQ(std::memcmp(back, interleaved, 6), 0);

    // The refusals cover a zero second size, a null source, and a destination overlapping the
    // source by all but one byte. In every case no byte is written, so all six stay 7.
    unsigned char untouched[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(NHWCToNCHW(untouched, interleaved, 1, 0, 2, 3, 1));
    EXPECT_FALSE(NHWCToNCHW(untouched, static_cast<const unsigned char*>(nullptr), 1, 1, 2, 3, 1));
    EXPECT_FALSE(NHWCToNCHW(untouched, untouched + 1, 1, 1, 1, 3, 1)); // overlapping buffers
    for (unsigned char v : untouched) EXPECT_EQ(v, 7);

    // Planes of 2 values, offsets (1, 2, 3): the third plane loses 3.
    const unsigned char values[6] = {10, 11, 20, 21, 30, 31};
    float out[6] = {};
    const float offsets[3] = {1, 2, 3};
    // With null factors each plane subtracts only its own offset: plane 0 (10, 11) - 1 = (9, 10)
    // and plane 2 (30, 31) - 3 = (27, 28).
    ASSERT_TRUE(SubmeanNCHW(out, values, 1, 3, 1, 2, static_cast<const float*>(nullptr), offsets, 1));
    const float want[6] = {9, 10, 18, 19, 27, 28};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
    // A batch of 0 leaves nothing to convert, yet the call answers true and the destination keeps
    // its 5s.
    float none[2] = {5, 5};
    EXPECT_TRUE(SubmeanNCHW(none, values, 0, 3, 1, 2, offsets, offsets, 1));
    EXPECT_EQ(none[0], 5);
}

// The chained call resizes the BGR bytes to 6 x 4, splits them into planes and applies factor and
// offset per plane, all into one float image.
TEST(SdkImage, InputChainMatchesTheNumPyReference) {
    kova::test::NpyArray srcArray, want;
    std::vector<unsigned char> srcPixels;
    ImageCpu<unsigned char> src;
    LoadImage("chain.src.npy", src, srcPixels, ImageFormatBGR, srcArray);
    ASSERT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "chain.want.npy"), want));
    ImageCpu<float> dst;
    ASSERT_TRUE(dst.Create(ImageFormatBGR, 6, 4, 0, nullptr));
    const float factors[3] = {0.5f, 0.25f, 2.0f}, offsets[3] = {1.0f, -3.0f, 10.0f};

    // The snapshot lets the test confirm that the call refused for its unknown resize kind wrote
    // nothing into dst.
    std::vector<float> before(dst.Ptr(), dst.Ptr() + dst.ProdShape());
    EXPECT_FALSE(Resize_NHWCToNCHW_Submean(dst, src, 1, static_cast<EResizeKind>(2), factors, offsets, 1));
    EXPECT_EQ(std::memcmp(before.data(), dst.Ptr(), before.size() * sizeof(float)), 0);

    ASSERT_TRUE(Resize_NHWCToNCHW_Submean(dst, src, 1, ResizeKindBilinear, factors, offsets, 2));
    const std::vector<float> ref = want.As<float>();
    // The output is 3 planes of 4 x 6 = 24 values, 72 in total.
    ASSERT_EQ(ref.size(), 3u * 4 * 6);
    for (size_t i = 0; i < ref.size(); ++i) {
        // i / 24 is the plane index, so planes 0, 1 and 2 use the factors 0.5, 0.25 and 2.0. One
        // 8-bit level of resize error is scaled by that factor; for example i = 30 lies in plane
        // 1, with a tolerance of 0.25 + 1e-4.
        const float level = factors[i / 24]; // one 8-bit level of the resize, scaled
        ASSERT_NEAR(dst.Ptr()[i], ref[i], level + 1e-4f) << i;
    }
}

} // namespace sdk_image_test

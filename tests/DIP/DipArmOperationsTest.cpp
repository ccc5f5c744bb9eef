// The image operations on the ARM primitives, through their fronts (what the
// SDK calls) and their ARM forms: the documented cases as one table, the
// refusals that must leave the destination as it was, the thread count
// changing nothing, and the scratch taken from the thread's installed
// allocator.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "DIP/Arm/UDipArmConversion.h"
#include "DIP/Arm/UDipArmResize.h"
#include "DIP/Arm/UDipArmSubmean.h"
#include "DIP/UDipConversion.h"
#include "DIP/UDipMemory.h"
#include "DIP/UDipResize.h"
#include "DIP/UDipSubmean.h"
#include "Foundation/KvParallel.h"

namespace kova {
namespace dip_arm_operations_test {

using namespace udip;

// Sentinel for float destinations: an element that still holds it was never written.
constexpr float kUntouched = -77.0f;

// An image over a vector the test keeps (so untouched values can be checked).
template<typename T>
struct HeldImage {
    // Owns the pixel storage. The image below points into it, so the vector must not be resized
    // after construction.
    std::vector<T> pixels;
    ImageCpu<T> image;
    HeldImage(EImageFormat format, int w, int h, std::vector<T> values) : pixels(std::move(values)) {
        const size_t need = size_t(w) * h * ImageFormatToChannel(format);
        // A short or empty values vector is padded with T() to w x h x channels, so passing {}
        // gives a zero-filled image.
        if (pixels.size() < need) pixels.resize(need, T());
        image.Create(format, w, h, 0, pixels.data());
    }
};

HeldImage<float> FloatTarget(EImageFormat format, int w, int h) {
    // The float buffer has exactly w x h x channels elements, all set to kUntouched.
    return HeldImage<float>(format, w, h, std::vector<float>(size_t(w) * h * ImageFormatToChannel(format), kUntouched));
}

// Also true for an empty vector.
bool AllUntouched(const std::vector<float>& values) {
    for (float v : values)
        if (v != kUntouched) return false;
    return true;
}

// A named case whose closure returns an AssertionResult, so a failure carries both the reason and
// the case name.
struct OperationCase {
    const char* name;
    std::function<::testing::AssertionResult()> run;
};

::testing::AssertionResult Check(bool ok, const char* what) {
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << what;
}

TEST(DipArmOperations, DocumentedCases) {
    const OperationCase cases[] = {
        {"resize kind 2 is refused",
         [] {
             // The source is filled with 9 and the destination with 1, so any write would show up
             // as a change from 1.
             HeldImage<uint8_t> src(ImageFormatRGB, 4, 4, std::vector<uint8_t>(48, 9));
             HeldImage<uint8_t> dst(ImageFormatRGB, 2, 2, std::vector<uint8_t>(12, 1));
             // The value 2 is cast to EResizeKind. The call must return false and leave every
             // destination byte at 1.
             const bool ok = Resize(dst.image, src.image, static_cast<EResizeKind>(2), 1);
             return Check(!ok && dst.pixels == std::vector<uint8_t>(12, 1), "returned true or wrote");
         }},
        {"resize of three channels into one is refused",
         [] {
             HeldImage<uint8_t> src(ImageFormatRGB, 4, 4, std::vector<uint8_t>(48, 9));
             // Only the channel count differs: three channels in the source, one in the
             // destination.
             HeldImage<uint8_t> dst(ImageFormatGray, 2, 2, std::vector<uint8_t>(4, 1));
             const bool ok = Resize(dst.image, src.image, ResizeKindBilinear, 1);
             return Check(!ok && dst.pixels == std::vector<uint8_t>(4, 1), "returned true or wrote");
         }},
        {"submean into a destination one pixel wider is refused",
         [] {
             HeldImage<uint8_t> src(ImageFormatRGB, 2, 1, {1, 2, 3, 4, 5, 6});
             // The destination is 3 x 1 against a 2 x 1 source.
             HeldImage<float> dst = FloatTarget(ImageFormatRGB, 3, 1);
             const bool ok = Submean(dst.image, src.image, nullptr, nullptr, 1);
             return Check(!ok && AllUntouched(dst.pixels), "returned true or wrote");
         }},
        {"submean BGR (10, 20, 30) into RGB with means (1, 2, 3) gives (29, 18, 7)",
         [] {
             // Source bytes are B 10, G 20, R 30. Reordered to RGB they read 30, 20, 10. With
             // scale 1 and means 1, 2, 3 they become 29, 18, 7.
             HeldImage<uint8_t> src(ImageFormatBGR, 1, 1, {10, 20, 30});
             HeldImage<float> dst = FloatTarget(ImageFormatRGB, 1, 1);
             const float ones[3] = {1, 1, 1}, means[3] = {1, 2, 3};
             const bool ok = Submean(dst.image, src.image, ones, means, 1);
             return Check(ok && dst.pixels == std::vector<float>({29, 18, 7}), "wrong values");
         }},
        {"submean RGBA into BGR drops alpha and reorders",
         [] {
             HeldImage<uint8_t> src(ImageFormatRGBA, 2, 1, {1, 2, 3, 200, 4, 5, 6, 201});
             HeldImage<float> dst = FloatTarget(ImageFormatBGR, 2, 1);
             // Null scale and mean leave the values unchanged: (1,2,3,200), (4,5,6,201) become
             // 3,2,1 and 6,5,4, and alpha is dropped.
             const bool ok = Submean(dst.image, src.image, nullptr, nullptr, 1);
             return Check(ok && dst.pixels == std::vector<float>({3, 2, 1, 6, 5, 4}), "wrong values");
         }},
        {"submean gray 4 with scale 0.5 and mean 1 gives 1",
         [] {
             HeldImage<uint8_t> src(ImageFormatGray, 1, 1, {4});
             HeldImage<float> dst = FloatTarget(ImageFormatGray, 1, 1);
             const float half = 0.5f, one = 1.0f;
             // 4 x 0.5 - 1 = 1, which shows the scale is applied before the mean is taken off. The
             // other order would give (4 - 1) x 0.5 = 1.5.
             const bool ok = Submean(dst.image, src.image, &half, &one, 1);
             return Check(ok && dst.pixels[0] == 1.0f, "wrong value");
         }},
        {"submean of a colour source into gray, RGBA or BGRA is refused",
         [] {
             HeldImage<uint8_t> src(ImageFormatRGB, 1, 1, {1, 2, 3});
             bool anyOk = false, anyWritten = false;
             // Each of the three target formats must be refused and left untouched.
             for (EImageFormat f : {ImageFormatGray, ImageFormatRGBA, ImageFormatBGRA}) {
                 HeldImage<float> dst = FloatTarget(f, 1, 1);
                 anyOk |= Submean(dst.image, src.image, nullptr, nullptr, 1);
                 anyWritten |= !AllUntouched(dst.pixels);
             }
             return Check(!anyOk && !anyWritten, "returned true or wrote");
         }},
        {"planar submean with N 0 is true and writes nothing",
         [] {
             const uint8_t values[6] = {1, 2, 3, 4, 5, 6};
             std::vector<float> out(6, kUntouched);
             const float means[3] = {1, 2, 3};
             // With a batch count of 0 the call succeeds and nothing in out changes.
             const bool ok = SubmeanNCHW(out.data(), values, 0, 3, 1, 2, means, means, 1);
             return Check(ok && AllUntouched(out), "returned false or wrote");
         }},
        {"planar submean takes one mean per plane",
         [] {
             const uint8_t values[6] = {10, 11, 20, 21, 30, 31};
             std::vector<float> out(6, kUntouched);
             const float means[3] = {1, 2, 3};
             // A null scale leaves only the mean subtraction. Plane 0 (10, 11) minus 1 gives 9,
             // 10; plane 1 minus 2 gives 18, 19; plane 2 minus 3 gives 27, 28. The cast selects
             // the float-pointer overload.
             const bool ok = SubmeanNCHW(out.data(), values, 1, 3, 1, 2, static_cast<const float*>(nullptr), means, 1);
             return Check(ok && out == std::vector<float>({9, 10, 18, 19, 27, 28}), "wrong values");
         }},
        {"NHWC to NCHW and back on 1 x 1 x 2 x 3",
         [] {
             const uint8_t interleaved[6] = {1, 2, 3, 4, 5, 6};
             uint8_t planar[6] = {}, back[6] = {};
             // The forward call takes the dimensions in NHWC order (1, 1, 2, 3) and the reverse
             // call in NCHW order (1, 3, 1, 2). Pixels (1,2,3) and (4,5,6) become planes 1 4, 2 5
             // and 3 6.
             const bool ok = NHWCToNCHW(planar, interleaved, 1, 1, 2, 3, 1) && NCHWToNHWC(back, planar, 1, 3, 1, 2, 1);
             const std::vector<uint8_t> wantPlanar = {1, 4, 2, 5, 3, 6};
             return Check(ok && std::vector<uint8_t>(planar, planar + 6) == wantPlanar &&
                              std::vector<uint8_t>(back, back + 6) == std::vector<uint8_t>(interleaved, interleaved + 6),
                          "wrong order");
         }},
        {"NHWC to NCHW of floats",
         [] {
             const float interleaved[6] = {1, 2, 3, 4, 5, 6};
             std::vector<float> planar(6, kUntouched);
             // With H 2 and W 1 there are still two pixels of three channels, so the planar result
             // matches the byte case.
             const bool ok = NHWCToNCHW(planar.data(), interleaved, 1, 2, 1, 3, 1);
             return Check(ok && planar == std::vector<float>({1, 4, 2, 5, 3, 6}), "wrong order");
         }},
        {"NHWC to NCHW with H 0, a null source or overlapping buffers is refused",
         [] {
             const uint8_t interleaved[6] = {1, 2, 3, 4, 5, 6};
             // out holds eight bytes, so a write beyond the six the call would fill is also
             // caught.
             uint8_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
             // The || stops at the first call that returns true, and any true fails the case. The
             // calls are H 0, a null source, and a source starting one byte into the destination.
             const bool ok = NHWCToNCHW(out, interleaved, 1, 0, 2, 3, 1) ||
                             NHWCToNCHW(out, static_cast<const uint8_t*>(nullptr), 1, 1, 2, 3, 1) ||
                             NHWCToNCHW(out, out + 1, 1, 1, 2, 3, 1);
             return Check(!ok && std::vector<uint8_t>(out, out + 8) == std::vector<uint8_t>(8, 7),
                          "returned true or wrote");
         }},
        {"a failing chain leaves the destination untouched",
         [] {
             HeldImage<uint8_t> src(ImageFormatRGB, 4, 4, std::vector<uint8_t>(48, 9));
             HeldImage<float> dst = FloatTarget(ImageFormatRGB, 2, 2);
             const float ones[3] = {1, 1, 1};
             // The first call uses kind 2 and the second uses thread count 0. Neither may succeed
             // or touch the destination.
             const bool ok = Resize_NHWCToNCHW_Submean(dst.image, src.image, 1, static_cast<EResizeKind>(2), ones, ones, 1) ||
                             Resize_NHWCToNCHW_Submean(dst.image, src.image, 1, ResizeKindBilinear, ones, ones, 0);
             return Check(!ok && AllUntouched(dst.pixels), "returned true or wrote");
         }},
    };
    // The case name is added to the message of any case that fails.
    for (const OperationCase& c : cases) EXPECT_TRUE(c.run()) << c.name;
}

// Decisions where the operations' contract leaves the answer open: a thread
// count below 1, or an image of no width or height, is refused with nothing
// written, by the fronts and the ARM forms alike.
TEST(DipArmOperations, ThreadCountsBelowOneAndEmptyImagesAreRefused) {
    HeldImage<uint8_t> src(ImageFormatRGB, 4, 4, std::vector<uint8_t>(48, 9));
    HeldImage<uint8_t> dst(ImageFormatRGB, 2, 2, std::vector<uint8_t>(12, 1));
    HeldImage<float> fsrc(ImageFormatGray, 4, 4, std::vector<float>(16, 2.0f));
    HeldImage<float> fdst = FloatTarget(ImageFormatGray, 2, 2);
    HeldImage<float> normalised = FloatTarget(ImageFormatRGB, 4, 4);
    // Each call is made with threads 0 and -1, and every one must be refused.
    for (int threads : {0, -1}) {
        EXPECT_FALSE(Resize(dst.image, src.image, ResizeKindBilinear, threads));
        EXPECT_FALSE(arm::Resize(dst.image, src.image, ResizeKindBilinear, threads));
        EXPECT_FALSE(Resize(fdst.image, fsrc.image, ResizeKindBilinear, threads));
        EXPECT_FALSE(Submean(normalised.image, src.image, nullptr, nullptr, threads));
        // The buffer starts at zeros, and a refused call must leave all 48 bytes at zero.
        uint8_t planar[48] = {};
        EXPECT_FALSE(NHWCToNCHW(planar, src.pixels.data(), 1, 4, 4, 3, threads));
        EXPECT_EQ(std::vector<uint8_t>(planar, planar + 48), std::vector<uint8_t>(48, 0));
    }
    // Checked after the loop: none of the refused calls wrote into any destination.
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(12, 1));
    EXPECT_TRUE(AllUntouched(fdst.pixels));
    EXPECT_TRUE(AllUntouched(normalised.pixels));

    // Zero-sized images: Create accepts them, the operations refuse them.
    ImageCpu<uint8_t> emptySrc, emptyDst;
    // A width of 0 with height 3 and no buffer; the destination below has height 0 instead.
    ASSERT_TRUE(emptySrc.Create(ImageFormatRGB, 0, 3, 0, nullptr));
    ASSERT_TRUE(emptyDst.Create(ImageFormatRGB, 3, 0, 0, nullptr));
    EXPECT_FALSE(Resize(dst.image, emptySrc, ResizeKindBilinear, 1));
    EXPECT_FALSE(arm::Resize(emptyDst, src.image, ResizeKindBilinear, 1));
    ImageCpu<float> emptyOut;
    ASSERT_TRUE(emptyOut.Create(ImageFormatRGB, 0, 3, 0, nullptr));
    EXPECT_FALSE(Submean(emptyOut, emptySrc, nullptr, nullptr, 1));
    // The resize from the empty source also left dst unchanged.
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(12, 1));
}

// The NEON resize serves float images of one channel; colour float images
// stay on the portable loop (true), and the ARM form refuses them.
TEST(DipArmOperations, FloatColourResizeStaysOnThePortableLoop) {
    // Two RGB pixels: (0, 10, 20) and (2, 12, 22).
    HeldImage<float> src(ImageFormatRGB, 2, 1, {0, 10, 20, 2, 12, 22});
    HeldImage<float> dst = FloatTarget(ImageFormatRGB, 4, 1);
    // The ARM form refuses a three-channel float image and writes nothing.
    EXPECT_FALSE(arm::Resize(dst.image, src.image, ResizeKindBilinear, 1));
    EXPECT_TRUE(AllUntouched(dst.pixels));
    // The front still succeeds. Channel 0 at column 1 is 0 + 0.25 x (2 - 0) = 0.5, and at column 2
    // it is 0 + 0.75 x 2 = 1.5.
    ASSERT_TRUE(Resize(dst.image, src.image, ResizeKindBilinear, 1));
    // Columns at 0 (clamped), 0.25, 0.75, 1.0 of the way from pixel 0 to 1.
    EXPECT_EQ(dst.pixels, std::vector<float>({0, 10, 20, 0.5f, 10.5f, 20.5f, 1.5f, 11.5f, 21.5f, 2, 12, 22}));
}

// Raises the global thread cap to 4 so that requests for up to 4 threads can take effect, and
// restores the saved cap afterwards.
class DipArmOperationsThreads : public ::testing::Test {
protected:
    void SetUp() override {
        mSaved = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSaved); }

private:
    int mSaved = 2;
};

TEST_F(DipArmOperationsThreads, TheThreadCountChangesNothing) {
    // None of these sizes is a multiple of 2, 3 or 4.
    const int sw = 37, sh = 23, dw = 19, dh = 29;
    std::vector<uint8_t> pixels(size_t(sw) * sh * 4);
    // Builds a varied, repeatable pattern; the sum is truncated to uint8_t.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 29 + i / 7);
    HeldImage<uint8_t> src(ImageFormatRGBA, sw, sh, pixels);
    const float scale[4] = {0.5f, 0.25f, 2.0f, 1.0f}, mean[4] = {1, 2, 3, 4};
    std::vector<uint8_t> resized1;
    std::vector<float> chain1;
    for (int threads = 1; threads <= 4; ++threads) {
        // Empty values give a zero-filled RGBA destination of dw x dh.
        HeldImage<uint8_t> resized(ImageFormatRGBA, dw, dh, {});
        ASSERT_TRUE(Resize(resized.image, src.image, ResizeKindBilinear, threads));
        HeldImage<float> chain = FloatTarget(ImageFormatRGBA, dw, dh);
        ASSERT_TRUE(Resize_NHWCToNCHW_Submean(chain.image, src.image, 1, ResizeKindBilinear, scale, mean, threads));
        // The one-thread run is the reference. Element p x 4 + c of the resize must equal plane c
        // at p in the chain after x scale[c] - mean[c], compared exactly; alpha, for example, is x
        // 1 - 4.
        if (threads == 1) {
            resized1 = resized.pixels;
            chain1 = chain.pixels;
            // The chain is the resize, made planar, each plane normalised.
            for (int c = 0; c < 4; ++c)
                for (int p = 0; p < dw * dh; ++p)
                    ASSERT_EQ(chain1[size_t(c) * dw * dh + p], resized1[size_t(p) * 4 + c] * scale[c] - mean[c])
                        << "plane " << c << ", pixel " << p;
        } else {
            // Every larger thread count must reproduce the one-thread output exactly.
            EXPECT_EQ(resized.pixels, resized1) << threads << " threads";
            EXPECT_EQ(chain.pixels, chain1) << threads << " threads";
        }
    }
}

// An operation takes its scratch from the thread's installed allocator when
// there is one: a resize too wide for the inline tables leaves its peak there.
TEST(DipArmOperations, ScratchComesFromTheInstalledAllocator) {
    KvMemory::MtWorkspaceAllocator installed(1);
    // The allocator stays installed for this thread until install goes out of scope at the end of
    // the test.
    ScopedTLSWsAllocatorInstaller install(&installed);
    HeldImage<uint8_t> src(ImageFormatGray, 8, 2, std::vector<uint8_t>(16, 5));
    // The destination is 3000 pixels wide, which the test's comment says is too wide for the
    // inline tables.
    HeldImage<uint8_t> dst(ImageFormatGray, 3000, 2, {});
    ASSERT_TRUE(Resize(dst.image, src.image, ResizeKindBilinear, 1));
    // A constant source of 5 resizes to a constant 5 across all 6000 pixels.
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(6000, 5));
    // A nonzero peak shows the scratch was taken from the installed arena. A total of zero after
    // the call shows it was all given back.
    EXPECT_GT(installed[0].GeneralArena().GetPeakUsedSize(), 0u);
    EXPECT_EQ(installed[0].GeneralArena().GetTotalUsedSize(), 0u);
}

} // namespace dip_arm_operations_test
} // namespace kova

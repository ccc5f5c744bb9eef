// The thread-local scratch allocator slot, its installers, and the mappings
// of image formats and resize kinds onto the ARM image primitives.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "DIP/Arm/UDipArmResize.h"
#include "DIP/Arm/UDipImportArmPP.h"
#include "DIP/UDipMemory.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace dip_memory_test {

using KvMemory::MtWorkspaceAllocator;
using udip::ScopedTLSWsAllocatorInstaller;
using udip::TLSWsAllocatorHandle;

// The table pairs each of the four colour formats with its ARM kind, and the streamed format names
// the entry whenever ToArmDIPImageFormat maps it to another kind.
TEST(DipArmMapping, FormatsAndResizeKinds) {
    const struct {
        udip::EImageFormat format;
        uarm::EArmDIPImageFormatKind kind;
    } formats[] = {{udip::ImageFormatRGB, uarm::ArmDIPImageFormatKindRGB},
                   {udip::ImageFormatBGR, uarm::ArmDIPImageFormatKindBGR},
                   {udip::ImageFormatRGBA, uarm::ArmDIPImageFormatKindRGBA},
                   {udip::ImageFormatBGRA, uarm::ArmDIPImageFormatKindBGRA}};
    for (const auto& f : formats) EXPECT_EQ(udip::arm::ToArmDIPImageFormat(f.format), f.kind) << f.format;
    // The raw ARM values are pinned as well as the mapping, so a renumbered ARM enumeration fails
    // here even if ToArmDIPImageFormat changes with it.
    EXPECT_EQ(uarm::ArmDIPImageFormatKindRGBA, 1);
    EXPECT_EQ(uarm::ArmDIPImageFormatKindBGR, 2);
    // The two enumerations number the kinds the other way round.
    EXPECT_EQ(udip::arm::ToArmDIPResizeKind(udip::ResizeKindBilinear), uarm::ArmDIPSampleKindBilinear);
    EXPECT_EQ(udip::arm::ToArmDIPResizeKind(udip::ResizeKindNearest), uarm::ArmDIPSampleKindNearest);
    // Bilinear's ARM value is pinned at 1, next to the mapping checks above it.
    EXPECT_EQ(uarm::ArmDIPSampleKindBilinear, 1);
}

// Gray, the format count and resize kind 2 are all outside the mapping tables, so each conversion
// must fail a check whose reported condition text is "false".
TEST(DipArmMappingDeathTest, OutOfTableValues) {
    KV_EXPECT_CHECK_FAILURE(udip::arm::ToArmDIPImageFormat(udip::ImageFormatGray), "false");
    KV_EXPECT_CHECK_FAILURE(udip::arm::ToArmDIPImageFormat(udip::ImageFormatCount), "false");
    KV_EXPECT_CHECK_FAILURE(udip::arm::ToArmDIPResizeKind(static_cast<udip::EResizeKind>(2)), "false");
}

// A 4 x 2 RGB image needs 4 * 2 * 3 = 24 bytes, which is the buffer's size. SetParams must replace
// format, size, stride and channel count while the pixel pointer given to Create stays.
TEST(DipImage, SetParamsOverwritesTheDescriptorOnly) {
    unsigned char pixels[24] = {};
    udip::ImageCpu<unsigned char> image;
    ASSERT_TRUE(image.Create(udip::ImageFormatRGB, 4, 2, 0, pixels));
    // As the checks below show, the arguments after the format and the flag are width 3, height 1,
    // stride 20 and channel count 1.
    image.SetParams(udip::ImageFormatGray, false, 3, 1, 20, 1);
    EXPECT_EQ(image.Format(), udip::ImageFormatGray);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.Stride(), 20);
    EXPECT_EQ(image.NumChannels(), 1);
    EXPECT_EQ(image.Ptr(), pixels);
}

// Get gives the calling thread's installed allocator, or the handle itself when none is installed.
// GetMaxThreadCount returns the count the handle was built with, including 0.
TEST(DipScratch, NestedInstallersAndTheHandle) {
    TLSWsAllocatorHandle handle(3);
    EXPECT_EQ(handle.GetMaxThreadCount(), 3);
    EXPECT_EQ(TLSWsAllocatorHandle(0).GetMaxThreadCount(), 0);
    EXPECT_EQ(handle.Get(), &handle);
    MtWorkspaceAllocator outer(1), inner(2);
    {
        // Each installer puts its allocator in the slot for its scope, and its end puts back the
        // previous one, so the inner scope sees `inner` and the outer one `outer` again.
        ScopedTLSWsAllocatorInstaller installOuter(&outer);
        EXPECT_EQ(handle.Get(), &outer);
        {
            ScopedTLSWsAllocatorInstaller installInner(&inner);
            EXPECT_EQ(handle.Get(), &inner);
            // The slot is per thread: another thread sees nothing installed.
            const MtWorkspaceAllocator* seen = &outer;
            // Joining before the read makes sure the thread's write to `seen` has finished.
            std::thread([&] { seen = handle.Get(); }).join();
            EXPECT_EQ(seen, &handle);
        }
        EXPECT_EQ(handle.Get(), &outer);
    }
    EXPECT_EQ(handle.Get(), &handle);
    // Once both installers have ended, the global slot is null again, which is the state in which
    // Get falls back to the handle.
    EXPECT_EQ(udip::impl::gTlsWsAllocator, nullptr);
    // SetTLSWsAllocator hands back what it replaced.
    EXPECT_EQ(udip::impl::SetTLSWsAllocator(&outer), nullptr);
    EXPECT_EQ(udip::impl::SetTLSWsAllocator(nullptr), &outer);
}

// Reports, when the process aborts, whether the slot had been put back.
void ReportSlotOnAbort(int) {
    // This runs inside the SIGABRT handler, so it writes to stderr with strlen and write instead
    // of using streams.
    const char* text = udip::impl::gTlsWsAllocator == nullptr ? "slot restored\n" : "slot not restored\n";
    (void)!::write(STDERR_FILENO, text, strlen(text));
    // The handler restores the default action and raises the signal again, so the process still
    // ends by abort after the line is written.
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

TEST(DipScratchDeathTest, InstallersThatDoNotNest) {
    // The death output must contain both the failed nesting check and the handler's line saying
    // that the slot was null by the time the process aborted.
    const auto report = ::testing::AllOf(test::CheckFailureOf("wsAllocator == mWsAllocator"),
                                         ::testing::HasSubstr("slot restored\n"));
    // The matcher reads stderr, and stdout is sent there first. Deleting `first` while `second` is
    // still installed ends the installers out of order.
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            std::signal(SIGABRT, ReportSlotOnAbort);
            MtWorkspaceAllocator a(1);
            MtWorkspaceAllocator b(1);
            auto* first = new ScopedTLSWsAllocatorInstaller(&a);
            ScopedTLSWsAllocatorInstaller second(&b);
            delete first; // ends while `second` is still installed
        },
        report);
}

} // namespace dip_memory_test
} // namespace kova

/*
 * Tests the Apple call-stack tracer, the symbol lookup and KvDebug's stack printing and debug
 * folders. Capture records up to a depth of frames after a skip, limited by MaxFrames.
 * OutputSymbolInfo resolves one recorded frame and passes its address, symbol info and formatted
 * line to a callback with a user pointer. Collect gathers these into a vector of Frame. The folder
 * tests set an override and then clear it with an empty string.
 */
#include "Foundation/KvDebug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Foundation/Platform/Apple/UAppleDebug.h"

namespace kova {
namespace kv_debug_test {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using uapple::AppleCallStacktracer;
using uapple::AppleProcessSymbolHandler;
using uapple::AppleSymbolInfo;

// One callback call, copied: the frame address, the resolved function name and the formatted line.
struct Frame {
    void* address;
    std::string function;
    std::string line;
};

// Callback for OutputSymbolInfo and PrintCallStackTrace; user must point to a std::vector<Frame>,
// and each call appends one entry.
void Collect(void* address, const AppleSymbolInfo& info, const char* line, void* user) {
    static_cast<std::vector<Frame>*>(user)->push_back({address, info.functionName, line});
}

TEST(UAppleDebug, CaptureClampsSkipAndDepth) {
    AppleCallStacktracer tracer;
    // A skip larger than the stack keeps no frames, and index 0 then reads as null.
    EXPECT_EQ(tracer.Capture(100000, 8), 0u);
    EXPECT_EQ(tracer.GetSymbolAddress(0), nullptr);

    const size_t kept = tracer.Capture(0, 100);
    EXPECT_GT(kept, 0u);
    // A depth of 100 is cut to the frames that exist, and never goes past MaxFrames.
    EXPECT_LE(kept, AppleCallStacktracer::MaxFrames);
    EXPECT_NE(tracer.GetSymbolAddress(0), nullptr);
    // The index just past the kept frames is out of range and gives null.
    EXPECT_EQ(tracer.GetSymbolAddress(static_cast<unsigned>(kept)), nullptr);

    EXPECT_EQ(tracer.Capture(0, 2), 2u);
    EXPECT_EQ(tracer.FrameCount(), 2u);
}

TEST(UAppleDebug, OutputFormatsOneLinePerFrame) {
    AppleCallStacktracer tracer;
    const size_t kept = tracer.Capture(0, 4);
    ASSERT_GT(kept, 0u);
    std::vector<Frame> frames;
    for (unsigned i = 0; i < kept; ++i) {
        tracer.OutputSymbolInfo(i, &Collect, &frames);
    }
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        // A line looks like "[  0#] name in module": the index has one digit, which holds for the
        // at most four frames captured here.
        EXPECT_THAT(frames[i].line, MatchesRegex("\\[  [0-9]#\\] .+ in .+"));
        // The address handed to the callback for index i is the one recorded for that index.
        EXPECT_EQ(frames[i].address, tracer.GetSymbolAddress(static_cast<unsigned>(i)));
    }
    // The first frames lie in this program (the tracer is linked into it; the
    // program exports no symbols, hence no function names). Under the address
    // sanitizer the capture itself runs in the sanitizer's library first.
    EXPECT_THAT(frames, ::testing::Contains(
                            ::testing::Field(&Frame::line, EndsWith("#] [unknown function] in kova_test_Foundation"))));
}

TEST(UAppleDebug, OutputWithoutCallbackOrFrameDoesNothing) {
    AppleCallStacktracer tracer;
    const size_t kept = tracer.Capture(0, 2);
    std::vector<Frame> frames;
    // A null callback, an index equal to the kept count and a far index all produce no call.
    tracer.OutputSymbolInfo(0, nullptr, &frames);
    tracer.OutputSymbolInfo(static_cast<unsigned>(kept), &Collect, &frames);
    tracer.OutputSymbolInfo(1000, &Collect, &frames);
    EXPECT_TRUE(frames.empty());
}

TEST(UAppleDebug, SymbolNames) {
    AppleProcessSymbolHandler handler;
    AppleSymbolInfo info;
    // A null address has no symbol and fails.
    EXPECT_FALSE(handler.SymbolAddressToSymbolInfo(nullptr, info));

    // A C++ function is demangled and followed by one blank.
    ASSERT_TRUE(handler.SymbolAddressToSymbolInfo(reinterpret_cast<void*>(&std::terminate), info));
    EXPECT_STREQ(info.functionName, "std::terminate() ");
    EXPECT_STREQ(info.sourceFile, "[unknown file]");
    EXPECT_EQ(info.lineNumber, 0u);
    EXPECT_THAT(std::string(info.moduleName), ContainsRegex("^libstdc\\+\\+"));

    // A C function keeps its name and gets "() ".
    ASSERT_TRUE(handler.SymbolAddressToSymbolInfo(reinterpret_cast<void*>(&::mkdtemp), info));
    // Any identifier characters may come before mkdtemp, so a prefixed C name still matches.
    EXPECT_THAT(std::string(info.functionName), MatchesRegex("[A-Za-z_0-9]*mkdtemp\\(\\) "));
    EXPECT_THAT(std::string(info.moduleName), ContainsRegex("^libc"));
}

TEST(UAppleDebug, AddressOutsideEveryImageLeavesInfoUntouched) {
    AppleProcessSymbolHandler handler;
    AppleSymbolInfo info;
    // Prefilled, so a failed lookup can be seen to leave the struct as it was.
    std::snprintf(info.functionName, sizeof(info.functionName), "untouched");
    std::vector<char> heap(64);
    // A heap address lies in no loaded image.
    EXPECT_FALSE(handler.SymbolAddressToSymbolInfo(heap.data(), info));
    EXPECT_STREQ(info.functionName, "untouched");
}

TEST(UAppleDebug, FrameInProgramNamesProgramFile) {
    AppleProcessSymbolHandler handler;
    AppleSymbolInfo info;
    // A function of this test program that the program does not export.
    static auto localFunction = [] {};
    // Unary + turns the captureless lambda into a plain function pointer whose code lies in this
    // program.
    void (*pLocal)() = +[] { localFunction(); };
    ASSERT_TRUE(handler.SymbolAddressToSymbolInfo(reinterpret_cast<void*>(pLocal), info));
    // The module is the bare program file name, not a path.
    EXPECT_STREQ(info.moduleName, "kova_test_Foundation");
    EXPECT_STREQ(info.functionName, "[unknown function]");
}

TEST(KvDebug, PrintCallStackTraceHandsFramesInOrder) {
    std::vector<Frame> frames;
    KvDebug::PrintCallStackTrace(0, 3, &Collect, &frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The first seven characters carry the index, e.g. "[  2#] ", so lines arrive in capture
        // order starting at 0.
        EXPECT_EQ(frames[i].line.substr(0, 7), "[  " + std::to_string(i) + "#] ");
    }
}

TEST(KvDebug, DefaultCallbackPrintsLines) {
    ::testing::internal::CaptureStdout();
    // Without a callback, each frame line goes to standard output and ends in a newline.
    KvDebug::PrintCallStackTrace(0, 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, MatchesRegex("(\\[  [0-9]#\\] [^\n]+ in [^\n]+\n){1,2}"));
}

// Canonical form of a path with a trailing slash, or an empty string when realpath fails.
std::string RealFolder(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) + "/" : "";
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(KvDebug, DocumentsFolder) {
    const std::string folder = KvDebug::GetDebugDocumentsDirectory();
    EXPECT_THAT(folder, EndsWith("/"));
    EXPECT_TRUE(IsDirectory(folder)) << folder;
    EXPECT_EQ(folder, uapple::GetUserDocumentsDirectory());

    // An override is returned exactly as given, without the trailing slash the default carries.
    KvDebug::SetDebugDocumentsDirectory("/tmp/kova-dumps");
    EXPECT_EQ(KvDebug::GetDebugDocumentsDirectory(), "/tmp/kova-dumps");
    // An empty string drops the override, and the default folder comes back.
    KvDebug::SetDebugDocumentsDirectory("");
    EXPECT_EQ(KvDebug::GetDebugDocumentsDirectory(), folder);
}

TEST(KvDebug, ResourcesFolderIsTheProgramFolder) {
    // The library is linked statically into this program.
    const std::string folder = KvDebug::GetDebugResourcesDirectory();
    // The expected folder is resolved, because the reported folder is compared in canonical form
    // with a trailing slash.
    EXPECT_EQ(folder, RealFolder(KOVA_TEST_BINARY_DIR));

    KvDebug::SetDebugResourcesDirectory("res");
    EXPECT_EQ(KvDebug::GetDebugResourcesDirectory(), "res");
    KvDebug::SetDebugResourcesDirectory("");
    EXPECT_EQ(KvDebug::GetDebugResourcesDirectory(), folder);
}

} // namespace kv_debug_test
} // namespace kova

#include "Foundation/KvUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Support/KvTestCheck.h"

namespace kova {
namespace kv_utilities_test {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The report ends with one to five frame lines "[  n#] <function> in
// <module>" and two newlines. (An emulator may add its own words after it.)
std::string ReportEnd() {
    return "Stack trace:\n(\\[  [0-4]#\\] [^\n]* in [^\n]*\n){1,5}\n\n";
}

TEST(KvCheckFailedDeathTest, ReportWithMessage) {
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            CheckFailed("a == b", "boom", "Foundation/Some.cpp", 12);
        },
        AllOf(StartsWith("\n\nKova check failed!\n"
                         "\nMessage: boom"
                         "\nFile: Foundation/Some.cpp"
                         "\nLine: 12"
                         "\n\nExpression: a == b"
                         "\n\nProgram terminating!\n\n"
                         "Stack trace:\n"),
              ContainsRegex(ReportEnd())));
}

TEST(KvCheckFailedDeathTest, NullMessagePrintsNoMessageLine) {
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            CheckFailed_fe93928b("x > 0", nullptr, "f.cpp", 7);
        },
        AllOf(StartsWith("\n\nKova check failed!\n\nFile: f.cpp\nLine: 7\n\nExpression: x > 0\n"),
              Not(HasSubstr("Message:")), ContainsRegex(ReportEnd())));
}

TEST(KvCheckFailedDeathTest, MacrosReportSourceTextAndLocation) {
    const int value = 3;
    KV_EXPECT_CHECK_FAILURE(KV_CHECK(value == 4), "value == 4");
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            KV_CHECK_MSG(value < 0, "negative expected");
        },
        AllOf(HasSubstr("\nMessage: negative expected\nFile: "), HasSubstr("KvUtilitiesTest.cpp\nLine: "),
              HasSubstr("\n\nExpression: value < 0\n")));
}

TEST(KvCheckFailedDeathTest, ReportIsNotLostWhenStdoutIsAFile) {
    // Standard output is fully buffered when it is not a terminal, and abort()
    // does not flush it: the report must reach the file anyway.
    // A fixed name: with the re-executing death-test style the child runs this
    // test body again from the start.
    const std::string path = std::string(KOVA_TEST_BINARY_DIR) + "/check_report_stdout.txt";
    ::unlink(path.c_str());
    EXPECT_DEATH(
        {
            std::fflush(stdout);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            CheckFailed("flushed", nullptr, "f.cpp", 1);
        },
        "");
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ::unlink(path.c_str());
    EXPECT_THAT(text, AllOf(HasSubstr("\n\nExpression: flushed\n"), EndsWith("\n\n")));
}

TEST(KvCheckFailedDeathTest, PassingChecksDoNothing) {
    int evaluated = 0;
    KV_CHECK(++evaluated == 1);
    KV_CHECK_MSG(++evaluated == 2, "unused");
    EXPECT_EQ(evaluated, 2);
}

TEST(KvUtilities, PrintStringFormatsToStdout) {
    ::testing::internal::CaptureStdout();
    PrintString("%s=%d;%5.2f", "n", 42, 1.5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "n=42; 1.50");
}

} // namespace kv_utilities_test
} // namespace kova

#pragma once

// Death-test helpers for the engine's fatal checks (kova::CheckFailed).
//
//   KV_EXPECT_CHECK_FAILURE(ptr.Get()->Run(), "mPtr != nullptr");
//
// The check-failure report is printed on standard output, while death tests
// read standard error: the dying child sends its standard output there first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kova {
namespace test {

inline void SendStdoutToStderr() {
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Matches a check-failure report whose expression line is `expression`.
inline ::testing::Matcher<const std::string&> CheckFailureOf(const std::string& expression) {
    return ::testing::AllOf(::testing::HasSubstr("\n\nKova check failed!\n"),
                            ::testing::HasSubstr("\n\nExpression: " + expression + "\n"));
}

} // namespace test
} // namespace kova

// Expects `statement` to end the process through kova::CheckFailed with the
// given expression text.
#define KV_EXPECT_CHECK_FAILURE(statement, expression)                                                                 \
    EXPECT_DEATH(                                                                                                      \
        {                                                                                                              \
            ::kova::test::SendStdoutToStderr();                                                                        \
            statement;                                                                                                 \
        },                                                                                                             \
        ::kova::test::CheckFailureOf(expression))

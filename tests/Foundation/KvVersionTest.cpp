/*
 * Checks that the runtime version is an empty non-null string and that the abbreviated commit
 * hash, printed as eight zero-padded lowercase hex digits, equals the entry-point suffix.
 */
#include "Foundation/KvVersion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace kova {
namespace kv_version_test {

TEST(KvVersion, RuntimeVersionIsEmptyButNotNull) {
    const char* version = GetKovaRuntimeVersion_fe93928b();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "");
}

TEST(KvVersion, CommitHashMatchesEntryPointSuffix) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", GetKovaRealAbbrevCommitHash());
    EXPECT_STREQ(suffix, "fe93928b");
}

} // namespace kv_version_test
} // namespace kova

#include "Support/KvTestEmulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// One main for every test area, so areas can add process-wide setup in one place.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Parallel loops leave worker threads behind; a death test that only forks
    // would inherit them stopped (and gtest warns), so re-execute instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (kova::test::RunningUnderEmulator()) {
        // qemu-user cannot re-execute the binary: death tests (suites *DeathTest) stay out.
        std::string filter = GTEST_FLAG_GET(filter);
        filter += filter.find('-') == std::string::npos ? "-*DeathTest.*" : ":*DeathTest.*";
        GTEST_FLAG_SET(filter, filter);
    }
    const int result = RUN_ALL_TESTS();
    // A filter that selects nothing (a renamed suite, a stale QEMU_FILTER)
    // must not pass as if the tests had run.
    if (result == 0 && !GTEST_FLAG_GET(list_tests) && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter \"%s\"\n", GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return result;
}

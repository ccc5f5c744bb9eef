#include "Support/KvTestEmulator.h"

#include "Foundation/KvParallel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// KOVA_TEST_MAX_THREADS=<n> raises the process maximum of the parallel loops
// (2 unless raised) to n for the whole run, so the cases that ask for 3 or 4
// threads run on that many: the thread-sanitizer leg runs the threaded areas
// so. False when the value is not a count from 1 to 64.
bool ApplyMaxThreadsFromEnvironment() {
    const char* text = std::getenv("KOVA_TEST_MAX_THREADS");
    if (text == nullptr || *text == '\0') return true;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    if (*end != '\0' || count < 1 || count > 64) {
        std::fprintf(stderr, "KOVA_TEST_MAX_THREADS=\"%s\" is not a thread count from 1 to 64\n", text);
        return false;
    }
    kova::KvParallel::SetMaxParallelThreadCount(static_cast<int>(count));
    return true;
}

} // namespace

// One main for every test area, so areas can add process-wide setup in one place.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!ApplyMaxThreadsFromEnvironment()) return 2;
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

#include "Foundation/KvParallel.h"
#include "Support/KvTestThreads.h"

#include <gtest/gtest.h>

// One main for every test area, so areas can add process-wide setup in one place.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (kova::test::ThreadCreationHangs()) {
    // Parallel loops with one thread run on the caller and start no thread.
    kova::KvParallel::SetMaxParallelThreadCount(1);
  } else {
    // Parallel loops leave worker threads behind; a death test that only
    // forks would inherit them stopped (and gtest warns), so re-execute instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  return RUN_ALL_TESTS();
}

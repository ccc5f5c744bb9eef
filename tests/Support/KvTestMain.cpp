#include "Foundation/KvParallel.h"
#include "Support/KvTestThreads.h"

#include <gtest/gtest.h>

#include <string>

// One main for every test area, so areas can add process-wide setup in one place.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (kova::test::ThreadCreationHangs()) {
    // The emulator hangs in clone(): parallel loops keep to the calling
    // thread, and death tests (which fork) are left out.
    kova::KvParallel::SetMaxParallelThreadCount(1);
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-*DeathTest.*" : ":*DeathTest.*";
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

// One main for every test area, so areas can add process-wide setup in one place.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

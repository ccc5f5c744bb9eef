// The kernel tests run their threaded cases on small shapes: for the whole
// program, work of any size splits over the threads a case asks for, so
// those cases take the kernels' threaded paths rather than the one-thread
// path the library keeps for work this small.

#include <gtest/gtest.h>

#include "Foundation/Platform/ARM/UArmCommon.h"

namespace arm_kernel_threads_environment {

class SplitAnyWork : public ::testing::Environment {
public:
    void SetUp() override { kova::uarm::SetSplitAnyWork(true); }
    void TearDown() override { kova::uarm::SetSplitAnyWork(false); }
};

::testing::Environment* const kSplitAnyWork = ::testing::AddGlobalTestEnvironment(new SplitAnyWork);

} // namespace arm_kernel_threads_environment

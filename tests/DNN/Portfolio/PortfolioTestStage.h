#pragma once

// What the portfolio tests share: the CoreML stand-in with a cache folder,
// a CPU device and a compilation for the portfolio to work on, and a count
// of the CoreML operators an offload left in a model.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/KvDnnCompilation.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace kova {
namespace dnn {
namespace portfolio_test {

// The operators of `model` that run a CoreML sub-graph.
inline int CoremlOperators(const DnnModel& model) {
    int count = 0;
    for (const DnnOperator& op : model.operators) {
        count += op.kind == OperatorKindCustom && op.params.CustomParams.customOpTypeID == CustomOpTypeIDCoreml;
    }
    return count;
}

// The CoreML stand-in (system 13.0) installed, the cache folder made, and a
// CPU device with a compilation on it, set up further by each fixture.
class CoremlStandInStage : public ::testing::Test {
protected:
    CoremlStandInStage() : mStandIn(mFolder / "work"), mInstalled(&mStandIn) {
        mStandIn.SetSystemVersion("13.0");
        std::error_code ignored;
        std::filesystem::create_directories(mFolder / "cache", ignored);
    }

    ucml::test::CoremlTestFolder mFolder;
    ucml::test::CoremlStandIn mStandIn;
    ucml::test::ScopedCoremlPlatform mInstalled;
    DnnDevice<DnnDeviceKindCPU> mDevice;
    DnnCompilation mCompilation{mDevice};
};

} // namespace portfolio_test
} // namespace dnn
} // namespace kova

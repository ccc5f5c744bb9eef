#pragma once

// A scratch folder of the running test below the area's build folder,
// emptied when it is made and removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kova {
namespace ucml {
namespace test {

class CoremlTestFolder {
public:
    CoremlTestFolder() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("coreml-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        mPath = (std::filesystem::path(KOVA_TEST_BINARY_DIR) / name).string();
        std::error_code code;
        std::filesystem::remove_all(mPath, code);
        std::filesystem::create_directories(mPath, code);
    }
    ~CoremlTestFolder() {
        std::error_code code;
        std::filesystem::remove_all(mPath, code);
    }
    CoremlTestFolder(const CoremlTestFolder&) = delete;
    CoremlTestFolder& operator=(const CoremlTestFolder&) = delete;

    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

} // namespace test
} // namespace ucml
} // namespace kova

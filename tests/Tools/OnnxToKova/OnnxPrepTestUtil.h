#pragma once

// What the model preparation and converter tests share: a capture of every
// log severity, and the fixed-input table the converter registry supplies.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/KvLogging.h"

namespace kova {
namespace onnxtokova {
namespace test {

// The calling thread's VERBOSE to ERROR lines, by severity, while alive.
class AllLogLines {
public:
    AllLogLines() {
        for (int s = 0; s < kCount; ++s) {
            mSinks[s].reset(new Sink(this, s));
            KvLogging::SetLogger(s, mSinks[s].get());
        }
    }
    ~AllLogLines() {
        for (int s = 0; s < kCount; ++s) KvLogging::ResetLogger(s);
    }
    AllLogLines(const AllLogLines&) = delete;
    AllLogLines& operator=(const AllLogLines&) = delete;

    const std::vector<std::string>& At(int severity) const { return mLines[severity]; }
    const std::vector<std::string>& Warnings() const { return mLines[KvLogging::LogSeverityWarning]; }
    const std::vector<std::string>& Errors() const { return mLines[KvLogging::LogSeverityError]; }
    bool Has(int severity, const std::string& line) const {
        const auto& lines = mLines[severity];
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    static constexpr int kCount = 4; // VERBOSE, INFO, WARNING, ERROR
    class Sink : public KvLogging::Logger {
    public:
        Sink(AllLogLines* owner, int severity) : Logger(severity), mOwner(owner) {}
        void Write(const char* text, bool) override {
            std::string line = text ? text : "";
            if (!line.empty() && line.back() == '\n') line.pop_back();
            mOwner->mLines[mSeverity].push_back(line);
        }
        void Flush() override {}

    private:
        AllLogLines* mOwner;
    };

    std::vector<std::string> mLines[kCount];
    std::unique_ptr<Sink> mSinks[kCount];
};

// The number of leading node inputs each converter always takes as
// read-write tensors, as the converter registry gives it, for the op types
// these tests use.
inline std::map<std::string, int> FixedInputTable() {
    const int all = 2147483647;
    return {{"Add", 1},
            {"ATen.fake_quantize_per_channel_affine", 0},
            {"ATen.fake_quantize_per_tensor_affine", 1},
            {"Concat", all},
            {"Conv", 1},
            {"ConvTranspose", 1},
            {"Dropout", all},
            {"Gemm", 1},
            {"MatMul", 0},
            {"PRelu", 0},
            {"Relu", 0},
            {"Reshape", 1}};
}

} // namespace test
} // namespace onnxtokova
} // namespace kova

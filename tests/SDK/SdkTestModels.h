#pragma once

// Small models that the interface's kernel selection can compile (Cast,
// Softmax, DepthToSpace), written as .kova files into a scratch folder.

#include <string>
#include <utility>
#include <vector>

#include "Foundation/KvLogging.h"

namespace kova {
namespace sdktest {

// Per input name, in the given order: u8 [1, 1, h, w] -> Cast fp32 ->
// Softmax over the last axis -> "<name>_prob".
bool WriteCastSoftmax(const std::string& path, const std::vector<std::string>& inputs, int h, int w);

// fp32 "x" [1, 4 * c, h, w] -> DepthToSpace (block 2, depth-column-row
// order) -> "y" [1, c, 2h, 2w].
bool WriteDepthToSpace(const std::string& path, int c, int h, int w);

// The interface's convolutions: u8 "x" [1, 1, h, w] -> Cast fp32 -> Conv2D
// 1 -> 2 channels 3x3 (pad 1) + ReLU -> Conv2DTranspose 2 -> 1 channel 2x2
// stride 2 -> "y" [1, 1, 2h, 2w]. Weights [outC, inC, k, k] in both
// directions: conv 18 values, its bias 2, the transposed one 8, its bias 1.
struct ConvNetWeights {
    std::vector<float> conv, convBias, up, upBias;
};
bool WriteCastConv(const std::string& path, int h, int w, const ConvNetWeights& weights);

// u8 "x" [1, 1, 2, 3] -> Cast fp32 -> ReLU -> "y": the interface selects no
// Activation kernel, so this model does not compile through it.
bool WriteUnsupported(const std::string& path);

// A fresh folder below the temporary folder, removed with the object.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string Path(const std::string& name) const { return mFolder + "/" + name; }

private:
    std::string mFolder;
};

// The calling thread's INFO, WARNING and ERROR messages, in order, for the
// object's lifetime: (severity letter, text without the trailing newline).
class LogLines {
public:
    LogLines()
        : mInfo(this, KvLogging::LogSeverityInfo), mWarning(this, KvLogging::LogSeverityWarning),
          mError(this, KvLogging::LogSeverityError) {
        KvLogging::SetLogger(KvLogging::LogSeverityInfo, &mInfo);
        KvLogging::SetLogger(KvLogging::LogSeverityWarning, &mWarning);
        KvLogging::SetLogger(KvLogging::LogSeverityError, &mError);
    }
    ~LogLines() {
        KvLogging::ResetLogger(KvLogging::LogSeverityInfo);
        KvLogging::ResetLogger(KvLogging::LogSeverityWarning);
        KvLogging::ResetLogger(KvLogging::LogSeverityError);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    const std::vector<std::pair<char, std::string>>& Lines() const { return mLines; }
    bool Has(char severity, const std::string& text) const {
        for (const auto& line : mLines)
            if (line.first == severity && line.second == text) return true;
        return false;
    }
    void Clear() { mLines.clear(); }

private:
    class Sink : public KvLogging::Logger {
    public:
        Sink(LogLines* owner, int severity) : Logger(severity), mOwner(owner) {}
        void Write(const char* text, bool) override {
            std::string s = text ? text : "";
            if (!s.empty() && s.back() == '\n') s.pop_back();
            const char letter = mSeverity == KvLogging::LogSeverityError     ? 'E'
                                : mSeverity == KvLogging::LogSeverityWarning ? 'W'
                                                                             : 'I';
            mOwner->mLines.emplace_back(letter, s);
        }
        void Flush() override {}

    private:
        LogLines* mOwner;
    };

    std::vector<std::pair<char, std::string>> mLines;
    Sink mInfo;
    Sink mWarning;
    Sink mError;
};

} // namespace sdktest
} // namespace kova

#pragma once

// Captures the calling thread's WARNING and ERROR log messages for the
// lifetime of the object, so tests can check exact message texts.

#include <string>
#include <vector>

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {
namespace test {

class LogCapture {
public:
    LogCapture() : mError(this, KvLogging::LogSeverityError), mWarning(this, KvLogging::LogSeverityWarning) {
        KvLogging::SetLogger(KvLogging::LogSeverityError, &mError);
        KvLogging::SetLogger(KvLogging::LogSeverityWarning, &mWarning);
    }
    ~LogCapture() {
        KvLogging::ResetLogger(KvLogging::LogSeverityError);
        KvLogging::ResetLogger(KvLogging::LogSeverityWarning);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Messages without their trailing newline.
    const std::vector<std::string>& Errors() const { return mErrors; }
    const std::vector<std::string>& Warnings() const { return mWarnings; }
    // The only error message, or a note that there was not exactly one.
    std::string SingleError() const {
        if (mErrors.size() == 1) return mErrors[0];
        return "<" + std::to_string(mErrors.size()) + " error messages>";
    }
    void Clear() {
        mErrors.clear();
        mWarnings.clear();
    }

private:
    class Sink : public KvLogging::Logger {
    public:
        Sink(LogCapture* owner, int severity) : Logger(severity), mOwner(owner) {}
        void Write(const char* text, bool) override {
            std::string s = text ? text : "";
            if (!s.empty() && s.back() == '\n') s.pop_back();
            (mSeverity == KvLogging::LogSeverityError ? mOwner->mErrors : mOwner->mWarnings).push_back(s);
        }
        void Flush() override {}

    private:
        LogCapture* mOwner;
    };

    std::vector<std::string> mErrors;
    std::vector<std::string> mWarnings;
    Sink mError;
    Sink mWarning;
};

// Captures the calling thread's INFO log messages (without their trailing
// newline) for the lifetime of the object.
class InfoCapture {
public:
    InfoCapture() : mSink(this) { KvLogging::SetLogger(KvLogging::LogSeverityInfo, &mSink); }
    ~InfoCapture() { KvLogging::ResetLogger(KvLogging::LogSeverityInfo); }
    InfoCapture(const InfoCapture&) = delete;
    InfoCapture& operator=(const InfoCapture&) = delete;

    const std::vector<std::string>& Lines() const { return mLines; }
    void Clear() { mLines.clear(); }

private:
    class Sink : public KvLogging::Logger {
    public:
        explicit Sink(InfoCapture* owner) : Logger(KvLogging::LogSeverityInfo), mOwner(owner) {}
        void Write(const char* text, bool) override {
            std::string s = text ? text : "";
            if (!s.empty() && s.back() == '\n') s.pop_back();
            mOwner->mLines.push_back(s);
        }
        void Flush() override {}

    private:
        InfoCapture* mOwner;
    };

    std::vector<std::string> mLines;
    Sink mSink;
};

} // namespace test
} // namespace dnn
} // namespace kova

#pragma once

#include <cstdio>
#include <sstream>
#include <string>

// Log messages with five severities, written line by line to a replaceable
// per-thread logger. The default loggers write "<tag> <line>" per line to
// standard output (VERBOSE, INFO, WARNING) or standard error (ERROR, FATAL).
//
//   KV_LOGE << "Illegal parameter: axis " << axis;
//   KV_LOG_AT(LogSeverityWarning) << "...";   // adds " at <file> (<line>)"

namespace kova {
namespace KvLogging {

// Severities are plain integers 0 to 4.
enum ELogSeverity : int {
    LogSeverityVerbose = 0,
    LogSeverityInfo = 1,
    LogSeverityWarning = 2,
    LogSeverityError = 3,
    LogSeverityFatal = 4,
    LogSeverityCount
};

// The nine-character tag of a severity ("[VERBOSE]", "[INFO   ]",
// "[WARNING]", "[ERROR  ]", "[FATAL  ]"); "" outside 0 to 4.
const char* GetLogSeverityStr(int severity);

// Abstract log sink of one severity.
class Logger {
public:
    explicit Logger(int severity) : mSeverity(severity) {}
    virtual ~Logger() = default;

    // Writes one message (possibly several lines); flushes when asked.
    virtual void Write(const char* text, bool flush) = 0;
    virtual void Flush() = 0;

    int GetSeverity() const { return mSeverity; }
    const char* GetLogSeverityStr() const { return KvLogging::GetLogSeverityStr(mSeverity); }

protected:
    int mSeverity;
};

// Writes every line of a message as the severity tag, a blank and the line,
// cutting lines longer than MaxLineLength characters into pieces.
class StdStreamLogger : public Logger {
public:
    static constexpr size_t MaxLineLength = 999;

    StdStreamLogger(int severity, std::FILE* pStream) : Logger(severity), mpStream(pStream) {}
    ~StdStreamLogger() override {}

    void Write(const char* text, bool flush) override;
    void Flush() override;

private:
    std::FILE* mpStream;
};

// The calling thread's logger of a severity (0 to 4; other values are a
// caller error and are refused by a fatal check).
Logger* GetLogger(int severity);

// Installs `logger` for the calling thread only. The caller keeps ownership
// and keeps the logger alive while it is installed.
void SetLogger(int severity, Logger* logger);

// Puts the calling thread's default logger of the severity back.
void ResetLogger(int severity);

// The calling thread's default-table entry of a severity (internal).
Logger** TheDefaultLogger(int severity);

// Collects the text of one message and writes it to its logger, in one
// Write, when destroyed (or flushed). A null logger writes nothing; a source
// location adds " at <file> (<line>)" before the final newline.
class LogMessage {
public:
    explicit LogMessage(Logger* pLogger, const char* file = nullptr, int line = 0)
        : mpLogger(pLogger), mpFile(file), mLine(line) {}
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;
    virtual ~LogMessage() { Flush(); }

    std::ostream& Stream() { return mStream; }

    // Writes the message; later calls (and the destructor) write nothing more.
    // Never throws: short of memory for the text, a fixed line stands in.
    void Flush() noexcept;

private:
    std::ostringstream mStream;
    Logger* mpLogger;
    const char* mpFile;
    int mLine;
};

} // namespace KvLogging
} // namespace kova

// KV_LOG(severity) << ...: one message to the calling thread's logger.
#define KV_LOG(severity) ::kova::KvLogging::LogMessage(::kova::KvLogging::GetLogger(severity)).Stream()

// KV_LOG_AT(severity) << ...: the same, ending with " at <file> (<line>)".
#define KV_LOG_AT(severity)                                                                                            \
    ::kova::KvLogging::LogMessage(::kova::KvLogging::GetLogger(severity), __FILE__, __LINE__).Stream()

#define KV_LOGV KV_LOG(::kova::KvLogging::LogSeverityVerbose)
#define KV_LOGI KV_LOG(::kova::KvLogging::LogSeverityInfo)
#define KV_LOGW KV_LOG(::kova::KvLogging::LogSeverityWarning)
#define KV_LOGE KV_LOG(::kova::KvLogging::LogSeverityError)
#define KV_LOGF KV_LOG(::kova::KvLogging::LogSeverityFatal)

#include "Foundation/KvLogging.h"

#include "Foundation/KvUtilities.h"

#include <new>

namespace kova {
namespace KvLogging {

namespace {

const char* const logSeverityStrs[LogSeverityCount] = {"[VERBOSE]", "[INFO   ]", "[WARNING]", "[ERROR  ]", "[FATAL  ]"};

// One copy per thread, made on the thread's first log and destroyed with it.
struct ThreadLoggers {
    ThreadLoggers()
        : defaultLogger0(LogSeverityVerbose, stdout), defaultLogger1(LogSeverityInfo, stdout),
          defaultLogger2(LogSeverityWarning, stdout), defaultLogger3(LogSeverityError, stderr),
          defaultLogger4(LogSeverityFatal, stderr), defaultLoggerTable{&defaultLogger0, &defaultLogger1,
                                                                       &defaultLogger2, &defaultLogger3,
                                                                       &defaultLogger4} {
        for (int i = 0; i < LogSeverityCount; ++i) {
            loggerTable[i] = defaultLoggerTable[i];
        }
    }

    StdStreamLogger defaultLogger0;
    StdStreamLogger defaultLogger1;
    StdStreamLogger defaultLogger2;
    StdStreamLogger defaultLogger3;
    StdStreamLogger defaultLogger4;
    Logger* defaultLoggerTable[LogSeverityCount];
    Logger* loggerTable[LogSeverityCount];
};

ThreadLoggers& TheThreadLoggers() {
    thread_local ThreadLoggers sLoggers;
    return sLoggers;
}

void CheckSeverity(int severity) {
    KV_CHECK(severity >= 0 && severity < LogSeverityCount);
}

} // namespace

const char* GetLogSeverityStr(int severity) {
    return severity >= 0 && severity < LogSeverityCount ? logSeverityStrs[severity] : "";
}

void StdStreamLogger::Write(const char* text, bool flush) {
    if (text == nullptr) {
        return;
    }
    const char* tag = GetLogSeverityStr();
    // Each piece goes out as tag, blank, text, newline, straight from the
    // message text: logging never allocates per line.
    const char* p = text;
    while (*p != '\0') {
        size_t n = 0;
        while (n < MaxLineLength && p[n] != '\0' && p[n] != '\n') {
            ++n;
        }
        std::fputs(tag, mpStream);
        std::fputc(' ', mpStream);
        std::fwrite(p, 1, n, mpStream);
        std::fputc('\n', mpStream);
        p += n;
        // The newline that ends a line (also one that directly follows a
        // full-length piece) is part of that line.
        if (*p == '\n') {
            ++p;
        }
    }
    if (flush) {
        std::fflush(mpStream);
    }
}

void StdStreamLogger::Flush() {
    std::fflush(mpStream);
}

Logger* GetLogger(int severity) {
    CheckSeverity(severity);
    return TheThreadLoggers().loggerTable[severity];
}

void SetLogger(int severity, Logger* logger) {
    CheckSeverity(severity);
    TheThreadLoggers().loggerTable[severity] = logger;
}

void ResetLogger(int severity) {
    CheckSeverity(severity);
    ThreadLoggers& loggers = TheThreadLoggers();
    loggers.loggerTable[severity] = loggers.defaultLoggerTable[severity];
}

Logger** TheDefaultLogger(int severity) {
    CheckSeverity(severity);
    return &TheThreadLoggers().defaultLoggerTable[severity];
}

void LogMessage::Flush() noexcept {
    Logger* pLogger = mpLogger;
    if (pLogger == nullptr) {
        return;
    }
    mpLogger = nullptr;
    // Called from the destructor, often while memory is short: nothing may
    // escape. A message whose text cannot be had is replaced by a fixed line.
    try {
        if (mpFile != nullptr) {
            mStream << " at " << mpFile << " (" << mLine << ")";
        }
        mStream << '\n';
        // A stream that failed to grow while the message was composed holds
        // a cut text: the fixed line says what happened instead.
        if (mStream.bad()) throw std::bad_alloc();
        const std::string text = mStream.str();
        pLogger->Write(text.c_str(), true);
        return;
    } catch (...) {}
    try {
        pLogger->Write("(log message lost: out of memory)\n", true);
    } catch (...) {}
}

} // namespace KvLogging
} // namespace kova

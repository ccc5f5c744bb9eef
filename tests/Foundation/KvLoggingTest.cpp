/*
 * Tests the logging layer. StdStreamLogger tags each line of a write with its severity and breaks
 * long lines into 999-character pieces. LogMessage gathers a stream into one write with a final
 * newline and an optional location suffix, handed over once on Flush or destruction. The logger
 * table keeps one logger per severity per thread, replaced with SetLogger and restored with
 * ResetLogger. RecordingLogger keeps writes in memory, and StreamCapture reads a real stream
 * logger's output back from a temporary file.
 */
#include "Foundation/KvLogging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Support/KvTestCheck.h"

namespace kova {
namespace KvLogging {
namespace kv_logging_test {

// Records what a message hands to its logger.
class RecordingLogger : public Logger {
public:
    // The severity passed to Logger decides the tag that GetLogSeverityStr returns.
    explicit RecordingLogger(int severity) : Logger(severity) {}
    // Keeps each write as its own string, so a test can tell one write from several, and counts
    // the writes that asked for a flush.
    void Write(const char* text, bool flush) override {
        mWrites.emplace_back(text);
        mFlushes += flush ? 1 : 0;
    }
    // Nothing is buffered here, so flushing has nothing to do.
    void Flush() override {}

    std::vector<std::string> mWrites;
    int mFlushes = 0;
};

// A StdStreamLogger over a temporary file, read back as text.
class StreamCapture {
public:
    // tmpfile opens a file that is removed automatically when the destructor's fclose closes it.
    StreamCapture() : mpFile(std::tmpfile()) {}
    ~StreamCapture() { std::fclose(mpFile); }
    std::FILE* File() const { return mpFile; }
    // The logger has written through the same FILE and left the position at the end, so the
    // capture flushes and rewinds first; reading without rewinding would find nothing.
    std::string Text() const {
        std::fflush(mpFile);
        std::rewind(mpFile);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), mpFile)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    std::FILE* mpFile;
};

// Runs one flushed write through a stream logger over a fresh file and returns exactly what
// reached the file.
std::string Written(int severity, const std::string& text) {
    StreamCapture capture;
    StdStreamLogger logger(severity, capture.File());
    logger.Write(text.c_str(), true);
    return capture.Text();
}

TEST(KvLogging, SeverityTags) {
    EXPECT_STREQ(GetLogSeverityStr(0), "[VERBOSE]");
    EXPECT_STREQ(GetLogSeverityStr(1), "[INFO   ]");
    EXPECT_STREQ(GetLogSeverityStr(2), "[WARNING]");
    EXPECT_STREQ(GetLogSeverityStr(3), "[ERROR  ]");
    EXPECT_STREQ(GetLogSeverityStr(4), "[FATAL  ]");
    // A logger's own tag matches the table entry for its severity.
    EXPECT_STREQ(RecordingLogger(LogSeverityError).GetLogSeverityStr(), "[ERROR  ]");
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines; // without tag and blank
};

// Lines split at newlines and at 999 characters, so 2500 characters become 999, 999 and 502. A
// final newline adds no empty line but a second one does, and empty text writes nothing.
TEST(KvLogging, StdStreamLoggerSplitsLines) {
    const std::string a999(999, 'a');
    const std::vector<SplitCase> cases = {
        {"two lines", "a\nb\n", {"a", "b"}},
        {"text ending in a newline before the final one", "x\n\n", {"x", ""}},
        {"empty line in between", "a\n\nb\n", {"a", "", "b"}},
        {"no final newline", "a", {"a"}},
        {"exactly 999", a999 + "\n", {a999}},
        {"1000", a999 + "b\n", {a999, "b"}},
        {"2500", std::string(2500, 'c') + "\n", {std::string(999, 'c'), std::string(999, 'c'), std::string(502, 'c')}},
        {"999 then an empty line", a999 + "\n\n", {a999, ""}},
        {"empty text", "", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        for (const std::string& line : c.lines) {
            // Every piece, empty ones included, is written as the tag, a space, the piece and a
            // newline.
            expected += "[WARNING] " + line + "\n";
        }
        EXPECT_EQ(Written(LogSeverityWarning, c.text), expected);
    }
}

TEST(KvLogging, NullTextWritesNothing) {
    StreamCapture capture;
    StdStreamLogger logger(LogSeverityInfo, capture.File());
    // A null text is ignored rather than read.
    logger.Write(nullptr, true);
    EXPECT_EQ(capture.Text(), "");
}

TEST(KvLogging, MessageIsOneWriteWithFinalNewline) {
    RecordingLogger logger(LogSeverityInfo);
    {
        LogMessage message(&logger);
        // The embedded newline stays inside the same message.
        message.Stream() << "value " << 42 << "\nnext";
    }
    ASSERT_EQ(logger.mWrites.size(), 1u);
    // The message appends one final newline and hands the whole text to the logger in a single
    // write at destruction.
    EXPECT_EQ(logger.mWrites[0], "value 42\nnext\n");
    // That single write asks for a flush.
    EXPECT_EQ(logger.mFlushes, 1);
}

// The file and line go at the end as " at file (line)", after the text and before the newline.
TEST(KvLogging, MessageWithLocationEndsWithSuffix) {
    RecordingLogger logger(LogSeverityError);
    { LogMessage(&logger, "DNN/KvDnnModel.cpp", 123).Stream() << "Failed"; }
    ASSERT_EQ(logger.mWrites.size(), 1u);
    EXPECT_EQ(logger.mWrites[0], "Failed at DNN/KvDnnModel.cpp (123)\n");
}

TEST(KvLogging, ExplicitFlushWritesOnce) {
    RecordingLogger logger(LogSeverityInfo);
    {
        LogMessage message(&logger);
        message.Stream() << "once";
        // After an explicit Flush the destructor writes nothing more, so the text appears once.
        message.Flush();
    }
    EXPECT_EQ(logger.mWrites, std::vector<std::string>{"once\n"});
}

// A null logger drops the message; the captures check that it does not fall back to stdout or
// stderr.
TEST(KvLogging, NullLoggerWritesNothing) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    { LogMessage(nullptr, "f.cpp", 1).Stream() << "nothing"; }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(KvLogging, DefaultLoggersUseStdoutAndStderr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    KV_LOGV << "v";
    KV_LOGI << "i";
    KV_LOGW << "a\nb";
    KV_LOGE << "x\n";
    KV_LOGF << "f";
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Verbose, info and warning go to stdout; the warning's embedded newline gives two tagged
    // lines.
    EXPECT_EQ(out, "[VERBOSE] v\n[INFO   ] i\n[WARNING] a\n[WARNING] b\n");
    // Error and fatal go to stderr; "x\n" plus the appended newline gives an extra empty tagged
    // line.
    EXPECT_EQ(err, "[ERROR  ] x\n[ERROR  ] \n[FATAL  ] f\n");
}

TEST(KvLogging, LogAtMacroAddsLocation) {
    RecordingLogger logger(LogSeverityWarning);
    SetLogger(LogSeverityWarning, &logger);
    // Taken on the line before the macro so that it names the macro's own line.
    const int line = __LINE__ + 1;
    KV_LOG_AT(LogSeverityWarning) << "here";
    // Resetting before the asserts means a failing ASSERT cannot leave a stack-allocated logger
    // installed for later tests.
    ResetLogger(LogSeverityWarning);
    ASSERT_EQ(logger.mWrites.size(), 1u);
    EXPECT_EQ(logger.mWrites[0], std::string("here at ") + __FILE__ + " (" + std::to_string(line) + ")\n");
}

TEST(KvLogging, LoggersArePerThread) {
    RecordingLogger logger(LogSeverityInfo);
    Logger* const defaultInfo = GetLogger(LogSeverityInfo);
    // TheDefaultLogger gives a pointer to the calling thread's default slot for a severity.
    EXPECT_EQ(defaultInfo, *TheDefaultLogger(LogSeverityInfo));
    SetLogger(LogSeverityInfo, &logger);
    EXPECT_EQ(GetLogger(LogSeverityInfo), &logger);

    Logger* seenByOther = nullptr;
    Logger* otherDefault = nullptr;
    std::thread other([&] {
        seenByOther = GetLogger(LogSeverityInfo);
        otherDefault = *TheDefaultLogger(LogSeverityInfo);
    });
    other.join();
    EXPECT_NE(seenByOther, &logger);
    EXPECT_EQ(seenByOther, otherDefault);
    // The other thread's default differs from this one, so defaults are per thread.
    EXPECT_NE(otherDefault, defaultInfo); // each thread has its own defaults

    // The macro routes through whichever logger is set for info on this thread.
    KV_LOGI << "captured";
    ResetLogger(LogSeverityInfo);
    // ResetLogger puts back this thread's own default.
    EXPECT_EQ(GetLogger(LogSeverityInfo), defaultInfo);
    EXPECT_EQ(logger.mWrites, std::vector<std::string>{"captured\n"});

    // Only the one severity was replaced.
    EXPECT_EQ(GetLogger(LogSeverityWarning), *TheDefaultLogger(LogSeverityWarning));
}

TEST(KvLoggingDeathTest, SeverityOutsideTheTableIsFatal) {
    // Both lookup and replacement check the range, on the high side with 5 and on the low side
    // with -1.
    KV_EXPECT_CHECK_FAILURE(GetLogger(5), "severity >= 0 && severity < LogSeverityCount");
    KV_EXPECT_CHECK_FAILURE(SetLogger(-1, nullptr), "severity >= 0 && severity < LogSeverityCount");
}

} // namespace kv_logging_test
} // namespace KvLogging
} // namespace kova

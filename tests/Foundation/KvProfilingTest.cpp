/*
 * Tests a frame and block profiler against a clock the test moves by hand, reading its results
 * from the lines it logs. The fixture starts the fake clock, installs FakeTicks as the profiler's
 * tick source and enables the profiler. Two CaptureLoggers take over the info and error severities
 * for the fixture's lifetime. Each test opens a frame, nests BeginBlock/EndBlock pairs while
 * advancing the clock, closes the frame and calls LogResultForFrame. Because time moves only when
 * the test changes gFakeTicks, every duration and printed line is exact.
 */
#include "Foundation/KvLogging.h"
#include "Foundation/KvProfiling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace KvProfiling {
namespace kv_profiling_test {

// A clock the test moves by hand, in nanoseconds.
uint64_t gFakeTicks = 0;
uint64_t FakeTicks() {
    return gFakeTicks;
}
void AdvanceMs(double ms) {
    // Converts milliseconds to nanoseconds and truncates any fraction, so AdvanceMs(3) adds
    // exactly 3,000,000 ticks.
    gFakeTicks += static_cast<uint64_t>(ms * 1e6);
}

// Collects the messages of one severity on this thread.
class CaptureLogger : public KvLogging::Logger {
public:
    // Registers itself for its severity when built and resets that severity when destroyed, so
    // capture lasts exactly as long as the object.
    explicit CaptureLogger(int severity) : Logger(severity) { KvLogging::SetLogger(severity, this); }
    ~CaptureLogger() override { KvLogging::ResetLogger(mSeverity); }
    void Write(const char* text, bool) override {
        std::string line(text);
        // Drops one trailing newline so captured lines compare equal to expected strings written
        // without it.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    void Flush() override {}

    std::vector<std::string> lines;
};

class KvProfilingTest : public ::testing::Test {
protected:
    KvProfilingTest() {
        // Starting at one second in nanoseconds keeps the unsigned counter from wrapping when
        // NegativeTimesPrintAsZero steps it back by 2 ms.
        gFakeTicks = 1000000000;
        profiler.SetTickSource(&FakeTicks);
        profiler.SetEnabled(true);
    }

    Profiler profiler;
    CaptureLogger info{KvLogging::LogSeverityInfo};
    CaptureLogger errors{KvLogging::LogSeverityError};
};

TEST_F(KvProfilingTest, PrintsTheTreeWithRemainders) {
    profiler.BeginFrame(3);
    profiler.BeginBlock("A", 0, 0);
    AdvanceMs(3);
    profiler.BeginBlock("B", 0, 0);
    AdvanceMs(4);
    // EndBlock returns the closed block's time in seconds: B spans 4 ms, so 0.004.
    EXPECT_NEAR(profiler.EndBlock(), 0.004, 1e-12);
    AdvanceMs(3);
    EXPECT_NEAR(profiler.EndBlock(), 0.010, 1e-12);
    profiler.BeginBlock("C", 0, 0);
    AdvanceMs(2);
    profiler.EndBlock();
    AdvanceMs(1);
    profiler.EndFrame();
    profiler.LogResultForFrame(0);
    // A's 10 ms less B's 4 ms gives the "-" remainder of 6 ms. The 1 ms spent after C closes has
    // no line of its own but is counted in the 13 ms total (3+4+3+2+1).
    const std::vector<std::string> expected = {
        "Frame #0, Total: 13ms", "{", "    [A: 10.00000ms]", "        [B: 4.00000ms]", "        [ - : 6.00000ms]",
        "    [C: 2.00000ms]",    "}",
    };
    EXPECT_EQ(info.lines, expected);
    EXPECT_TRUE(errors.lines.empty());
}

TEST_F(KvProfilingTest, RemaindersCloseEveryOpenLevelAtTheEnd) {
    profiler.BeginFrame(0);
    profiler.BeginBlock("outer", 0, 0);
    profiler.BeginBlock("middle", 0, 0);
    profiler.BeginBlock("inner", 0, 0);
    AdvanceMs(1);
    profiler.EndBlock();
    AdvanceMs(2);
    profiler.EndBlock();
    AdvanceMs(4);
    profiler.EndBlock();
    profiler.EndFrame();
    profiler.LogResultForFrame(0);
    // inner takes 1 ms and middle 1+2 = 3 ms, so middle's remainder is 2 ms; outer takes 3+4 = 7
    // ms, leaving a 4 ms remainder.
    const std::vector<std::string> expected = {
        "Frame #0, Total: 7ms",           "{",
        "    [outer: 7.00000ms]",         "        [middle: 3.00000ms]",
        "            [inner: 1.00000ms]", "            [ - : 2.00000ms]",
        "        [ - : 4.00000ms]",       "}",
    };
    EXPECT_EQ(info.lines, expected);
}

TEST_F(KvProfilingTest, Rates) {
    profiler.BeginFrame(3);
    profiler.BeginBlock("flops", 2000000000LL, 0);
    AdvanceMs(1000);
    profiler.EndBlock();
    profiler.BeginBlock("bytes", 0, 1LL << 30);
    AdvanceMs(500);
    profiler.EndBlock();
    profiler.BeginBlock("too fast", 0, 1LL << 40);
    AdvanceMs(1);
    profiler.EndBlock();
    profiler.EndFrame();
    profiler.LogResultForFrame(0);
    // The six lines are the header, "{", one line per block and "}". A rate follows the time after
    // a tab: 2e9 flops in 1 s gives 2 GFLOP/s, and 2^30 bytes in 0.5 s gives 2 GB/s. For "too
    // fast" (2^40 bytes in 1 ms) no rate is printed.
    ASSERT_EQ(info.lines.size(), 6u);
    EXPECT_EQ(info.lines[2], "    [flops: 1000.00000ms\t(2.00000 GFLOP/s)]");
    EXPECT_EQ(info.lines[3], "    [bytes: 500.00000ms\t(2.00000 GB/s)]");
    EXPECT_EQ(info.lines[4], "    [too fast: 1.00000ms]");
}

TEST_F(KvProfilingTest, NegativeTimesPrintAsZero) {
    profiler.BeginFrame(1);
    profiler.BeginBlock("backwards", 0, 0);
    gFakeTicks -= 2000000; // a clock that stepped back
    profiler.EndBlock();
    // Moves the clock forward so the frame still ends after it began. Only the block itself has a
    // negative span.
    gFakeTicks += 4000000;
    profiler.EndFrame();
    profiler.LogResultForFrame(0);
    ASSERT_EQ(info.lines.size(), 4u);
    EXPECT_EQ(info.lines[2], "    [backwards: 0.00000ms]");
}

TEST_F(KvProfilingTest, MisuseIsLoggedAndRepaired) {
    // With no frame open, EndBlock logs the misuse and returns 0.
    EXPECT_EQ(profiler.EndBlock(), 0.0);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0], "[Profiler] Misuse of Profiler, seems you are calling EndBlock() more times than "
                               "BeginBlock()?");

    profiler.BeginBlock("early", 0, 0); // starts frame 0 first
    ASSERT_EQ(errors.lines.size(), 2u);
    EXPECT_EQ(errors.lines[1], "[Profiler] Misuse of Profiler, did you forget to call BeginFrame() before calling "
                               "BeginBlock()?");
    // BeginBlock without a frame logs an error and opens frame 0 itself.
    EXPECT_EQ(profiler.GetCurrentFrameIndex(), 0);

    profiler.BeginFrame(0); // block still open: frame 0 is closed first
    ASSERT_EQ(errors.lines.size(), 4u);
    EXPECT_EQ(errors.lines[2], "[Profiler] Misuse of Profiler, did you forget to call EndFrame() before calling "
                               "BeginFrame() again?");
    EXPECT_EQ(errors.lines[3], "[Profiler] Misuse of Profiler, seems you did not call EndBlock() the same number "
                               "of times as BeginBlock()?");
    // A second BeginFrame while a block is open logs two errors, closes frame 0 and opens frame 1,
    // so two frames now exist.
    EXPECT_EQ(profiler.GetCurrentFrameIndex(), 1);
    EXPECT_EQ(profiler.GetFrameCount(), 2u);

    profiler.BeginBlock("open", 0, 0);
    profiler.LogResultForFrame(1);
    // Logging a frame that is still open logs an error. Only the first such line is checked.
    ASSERT_GE(errors.lines.size(), 5u);
    EXPECT_EQ(errors.lines[4], "[Profiler] Misuse of Profiler(), seems you forget to call EndFrame() before "
                               "calling LogResultForFrame()?");
}

TEST_F(KvProfilingTest, DisabledProfilerDoesNothing) {
    profiler.SetEnabled(false);
    profiler.BeginFrame(0);
    profiler.BeginBlock("x", 0, 0);
    EXPECT_EQ(profiler.EndBlock(), 0.0);
    profiler.EndFrame();
    profiler.LogResultForFrame(0);
    // While disabled, no call records a frame or writes a line, and EndBlock returns 0.
    EXPECT_EQ(profiler.GetFrameCount(), 0u);
    EXPECT_TRUE(info.lines.empty());
    EXPECT_TRUE(errors.lines.empty());
}

TEST_F(KvProfilingTest, ResetStartsAgainAtFrameZero) {
    profiler.BeginFrame(0);
    profiler.EndFrame();
    profiler.BeginFrame(0);
    profiler.EndFrame();
    EXPECT_EQ(profiler.GetCurrentFrameIndex(), 1);
    profiler.Reset();
    // Reset empties the frame list and sets the current index back to -1, so the next BeginFrame
    // yields index 0.
    EXPECT_EQ(profiler.GetCurrentFrameIndex(), -1);
    EXPECT_EQ(profiler.GetFrameCount(), 0u);
    profiler.BeginFrame(0);
    EXPECT_EQ(profiler.GetCurrentFrameIndex(), 0);
}

TEST(KvProfiling, GlobalProfilerIsEnabledAndMeasuresRealTime) {
    Profiler& global = GlobalProfiler::GetProfiler();
    // GetProfiler returns the same instance on every call. It starts enabled and reads the real
    // clock.
    EXPECT_EQ(&global, &GlobalProfiler::GetProfiler());
    EXPECT_TRUE(global.IsEnabled());
    global.Reset();
    global.BeginFrame(1);
    global.BeginBlock("sleep-free", 0, 0);
    const double seconds = global.EndBlock();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 1.0);
    global.EndFrame();
    // Resetting again leaves the shared global profiler empty for any later test.
    global.Reset();
}

} // namespace kv_profiling_test
} // namespace KvProfiling
} // namespace kova

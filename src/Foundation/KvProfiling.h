#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Timing of nested named blocks inside numbered frames (one frame per model
// run), printed as an indented tree with each block's time and, when the
// block declared its work, its arithmetic or memory throughput.
//
//   profiler.BeginFrame(kernelCount);
//   profiler.BeginBlock("Conv2D3x3s1p1", flops, bytes);  ...  profiler.EndBlock();
//   profiler.EndFrame();
//   profiler.LogResultForFrame(0);
//
// Misuse (unbalanced calls, a block outside a frame) is logged at ERROR with
// the prefix "[Profiler] " and repaired. A profiler is used by one thread.

namespace kova {
namespace KvProfiling {

class Profiler {
public:
    // A monotonic tick counter; seconds = ticks × numer / denom × 1e-9.
    using TickSource = uint64_t (*)();

    // Disabled until SetEnabled(true); times count from the clock's origin.
    Profiler();

    void SetEnabled(bool enabled) { mEnabled = enabled; }
    bool IsEnabled() const { return mEnabled; }

    // Forgets all frames and open blocks; the next frame is frame 0 again.
    void Reset();

    // Closes nothing and forgets the open blocks (releasing the stack's
    // memory); the next frame is frame 0 again. Recorded frames stay until
    // they are begun again.
    void ResetRunState();
    // Starts the next frame; `expectedBlocks` only reserves room.
    void BeginFrame(size_t expectedBlocks);
    // Closes the current frame; the root's time becomes the frame's duration.
    void EndFrame();
    // Opens a block inside the innermost open one. flops and bytes of 0 or
    // below mean "not declared".
    void BeginBlock(const std::string& name, long long flops, long long bytes);
    // Closes the innermost open block; its duration in seconds (0 when none was open).
    double EndBlock();

    // Logs the frame as a tree, one INFO message per line.
    void LogResultForFrame(size_t frameIdx) const;

    size_t GetFrameCount() const { return mVecFrames.size(); }
    int GetCurrentFrameIndex() const { return mCurrFrameIdx; }

    // Replaces the clock (tests drive time by hand); the rate is kept.
    void SetTickSource(TickSource ticks) { mpTicks = ticks; }

private:
    struct Node {
        std::string name;
        long long flops;
        long long bytes;
        double time; // open: 0 (the root: its start); closed: the duration
        long long parent;
    };
    struct StackItem {
        double startTime;
        long long node;
    };

    double Now() const;
    // The repairs of LogResultForFrame change state although printing does not.
    void CloseOpenFrameForLog();

    uint64_t mReferenceTime = 0;
    uint32_t mTimebaseNumer = 1;
    uint32_t mTimebaseDenom = 1;
    std::vector<std::vector<Node>> mVecFrames;
    std::deque<StackItem> mStack;
    int mCurrFrameIdx = -1;
    long long mCurrNode = 0;
    bool mEnabled = false;
    TickSource mpTicks;
};

class GlobalProfiler {
public:
    // The process-wide profiler, created enabled on first use.
    static Profiler& GetProfiler();
};

} // namespace KvProfiling
} // namespace kova

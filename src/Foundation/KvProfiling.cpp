/*
 * Records nested timed blocks per frame and logs each frame as an indented tree. A frame is a flat
 * vector of nodes whose slot 0 is the root; BeginBlock appends a child of the current node and
 * pushes its start time on a stack, and EndBlock stores the elapsed time and steps back to the
 * parent. Frames and blocks must be opened and closed in pairs; a mismatch is logged and, where
 * possible, repaired by closing what is open. Frame slots are reused, not freed, when the index
 * starts again after ResetRunState.
 */
#include "Foundation/KvProfiling.h"

#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/Posix/UPosixTime.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace kova {
namespace KvProfiling {

namespace {

// Reserving room is only a hint; a wild count must not allocate wildly.
constexpr size_t kMaxReservedBlocks = 1 << 16;

void LogLine(std::ostringstream& line) {
    KV_LOGI << line.str();
    line.str(std::string());
}

std::string Indent(int depth) {
    return std::string(static_cast<size_t>(depth > 0 ? depth : 0) * 4, ' ');
}

} // namespace

// The timebase numerator and denominator are read once; together they turn tick counts into
// nanoseconds.
Profiler::Profiler() : mpTicks(&uposix::GetMonotonicTicks) {
    const uposix::TimebaseInfo timebase = uposix::GetTimebaseInfo();
    mTimebaseNumer = timebase.numer;
    mTimebaseDenom = timebase.denom;
}

// With numer 1 and denom 1, 2,000,000 ticks since mReferenceTime give 0.002 seconds.
double Profiler::Now() const {
    const uint64_t ticks = mpTicks() - mReferenceTime;
    return static_cast<double>(mTimebaseNumer) * 1e-9 * static_cast<double>(ticks) /
           static_cast<double>(mTimebaseDenom);
}

void Profiler::Reset() {
    mVecFrames.clear();
    mStack.clear();
    mCurrFrameIdx = -1;
    mCurrNode = 0;
}

void Profiler::ResetRunState() {
    // Swapping with an empty deque releases the stack's memory, which clear() in Reset would keep.
    // The frames stay, so the next BeginFrame clears and reuses slot 0.
    std::deque<StackItem>().swap(mStack);
    mCurrFrameIdx = -1;
    mCurrNode = 0;
}

void Profiler::BeginFrame(size_t expectedBlocks) {
    if (!mEnabled) return;
    if (!mStack.empty()) {
        KV_LOGE << "[Profiler] Misuse of Profiler, did you forget to call EndFrame() "
                << "before calling BeginFrame() again?";
        EndFrame();
        KV_CHECK(mStack.empty());
    }
    // Each BeginFrame takes the next slot and clears it; a reused slot keeps its capacity.
    ++mCurrFrameIdx;
    KV_CHECK(mCurrFrameIdx >= 0);
    while (mVecFrames.size() <= static_cast<size_t>(mCurrFrameIdx)) mVecFrames.emplace_back();
    std::vector<Node>& nodes = mVecFrames[static_cast<size_t>(mCurrFrameIdx)];
    nodes.clear();
    // One extra slot is reserved for the root.
    nodes.reserve(std::min(expectedBlocks, kMaxReservedBlocks) + 1);
    // Until EndFrame runs, the root's time holds the frame's start time.
    nodes.push_back(Node{"FrameRoot", 0, 0, Now(), -1});
    mCurrNode = 0;
}

void Profiler::EndFrame() {
    if (!mEnabled) return;
    if (!mStack.empty()) {
        KV_LOGE << "[Profiler] Misuse of Profiler, seems you did not call EndBlock() the "
                << "same number of times as BeginBlock()?";
        while (!mStack.empty()) EndBlock();
    }
    KV_CHECK_MSG(mCurrFrameIdx >= 0 && mCurrFrameIdx < static_cast<int>(mVecFrames.size()),
                 "Did you forget to call BeginFrame() before calling EndFrame()?");
    Node& root = mVecFrames[static_cast<size_t>(mCurrFrameIdx)][0];
    // This turns the root's start time into the frame's duration.
    root.time = Now() - root.time;
}

void Profiler::BeginBlock(const std::string& name, long long flops, long long bytes) {
    if (!mEnabled) return;
    if (mCurrFrameIdx < 0 || mCurrFrameIdx >= static_cast<int>(mVecFrames.size())) {
        KV_LOGE << "[Profiler] Misuse of Profiler, did you forget to call BeginFrame() "
                << "before calling BeginBlock()?";
        // A block with no open frame opens one, so the block still lands in a frame.
        BeginFrame(0);
        KV_CHECK(mCurrFrameIdx >= 0 && mCurrFrameIdx < static_cast<int>(mVecFrames.size()));
    }
    std::vector<Node>& nodes = mVecFrames[static_cast<size_t>(mCurrFrameIdx)];
    nodes.push_back(Node{name, flops, bytes, 0.0, mCurrNode});
    // The new node becomes current, so blocks begun before its EndBlock become its children.
    mCurrNode = static_cast<long long>(nodes.size()) - 1;
    mStack.push_back(StackItem{Now(), mCurrNode});
}

double Profiler::EndBlock() {
    if (!mEnabled) return 0.0;
    if (mStack.empty()) {
        KV_LOGE << "[Profiler] Misuse of Profiler, seems you are calling EndBlock() more "
                << "times than BeginBlock()?";
        return 0.0;
    }
    KV_CHECK(mCurrFrameIdx >= 0);
    std::vector<Node>& vecNodes = mVecFrames[static_cast<size_t>(mCurrFrameIdx)];
    KV_CHECK(vecNodes.size() > 1);
    const StackItem item = mStack.back();
    // The root is never pushed, so a valid stack entry is always an index above 0.
    KV_CHECK(item.node > 0 && item.node < static_cast<long long>(vecNodes.size()));
    Node& node = vecNodes[static_cast<size_t>(item.node)];
    node.time = Now() - item.startTime;
    mCurrNode = node.parent;
    mStack.pop_back();
    return node.time;
}

// A non-const member, so the const LogResultForFrame can close an open frame through a const_cast.
void Profiler::CloseOpenFrameForLog() {
    KV_LOGE << "[Profiler] Misuse of Profiler(), seems you forget to call EndFrame() "
            << "before calling LogResultForFrame()?";
    EndFrame();
}

void Profiler::LogResultForFrame(size_t frameIdx) const {
    if (!mEnabled) return;
    if (!mStack.empty()) const_cast<Profiler*>(this)->CloseOpenFrameForLog();
    KV_CHECK(frameIdx < mVecFrames.size());
    // Works on a copy because each parent's time is reduced by its children's times to print the
    // time they leave uncovered.
    std::vector<Node> nodes = mVecFrames[frameIdx];
    const size_t numNodes = nodes.size();
    KV_CHECK(numNodes > 0);

    std::ostringstream line;
    line << std::setprecision(5);
    line << "Frame #" << frameIdx << ", Total: " << nodes[0].time * 1000 << "ms";
    LogLine(line);
    line << "{";
    LogLine(line);

    auto printBlock = [&line](const Node& node, int depth) {
        const double timeMs = std::max(0.0, node.time * 1000);
        line << std::fixed << Indent(depth) << "[" << node.name << ": " << timeMs << "ms";
        if (node.flops > 0) {
            // flops × 1e-6 / ms gives GFLOP/s: 2e9 flops in 10 ms print 200.
            line << "\t(" << static_cast<double>(node.flops) * 1e-6 / timeMs << " GFLOP/s)";
        } else if (node.bytes > 0) {
            // 125 / 134217728 equals 1000 / 2^30, so this prints GiB per second: 1 GiB in 10 ms
            // gives 100. Rates of 1000 or more are left out.
            const double rate = static_cast<double>(node.bytes) * 125 / 134217728.0 / timeMs;
            if (rate < 1000) line << "\t(" << rate << " GB/s)";
        }
        line << "]";
        LogLine(line);
    };
    auto printRemainder = [&line](const Node& parent, int depth) {
        line << Indent(depth) << "[ - : " << std::max(0.0, parent.time * 1000) << "ms]";
        LogLine(line);
    };

    // Nodes are stored in BeginBlock order, so children follow their parent. The walk descends
    // when the next node's parent is the current one and climbs otherwise. A parent that printed
    // any child (currParent != lastPrinted) then gets a "-" line with its leftover time.
    long long currParent = 0;
    long long lastPrinted = -1;
    int depth = 1;
    size_t i = 1;
    while (i < numNodes) {
        Node& node = nodes[i];
        if (node.parent == currParent) {
            nodes[static_cast<size_t>(currParent)].time -= node.time;
            printBlock(node, depth);
            currParent = static_cast<long long>(i);
            lastPrinted = currParent;
            ++depth;
            ++i;
            continue;
        }
        // The current parent is finished. Reaching the root here means a node
        // whose parent is not on the open chain: the frame is inconsistent.
        KV_CHECK(currParent > 0);
        if (currParent != lastPrinted) printRemainder(nodes[static_cast<size_t>(currParent)], depth);
        currParent = nodes[static_cast<size_t>(currParent)].parent;
        KV_CHECK(currParent >= 0 && currParent < static_cast<long long>(numNodes));
        --depth;
    }
    // After the last node, this closes the chains still open, down to the root. The root's own
    // remainder is never printed.
    while (currParent > 0) {
        if (currParent != lastPrinted) printRemainder(nodes[static_cast<size_t>(currParent)], depth);
        currParent = nodes[static_cast<size_t>(currParent)].parent;
        KV_CHECK(currParent >= 0 && currParent < static_cast<long long>(numNodes));
        --depth;
    }
    line << "}";
    LogLine(line);
}

Profiler& GlobalProfiler::GetProfiler() {
    // Built once on first use with profiling switched on; function-local static initialisation is
    // thread-safe, but the profiler's later use is not synchronised here.
    static Profiler profiler = [] {
        Profiler p;
        p.SetEnabled(true);
        return p;
    }();
    return profiler;
}

} // namespace KvProfiling
} // namespace kova

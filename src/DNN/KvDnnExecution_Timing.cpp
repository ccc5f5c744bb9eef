// Operator timing summaries of an execution: the kernel loop stores each
// operator's CPU time while the profiling switch is on; these group the
// times by operator description and print them as a table in the INFO log.

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Clears the profiler's previous run only while profiling is enabled, but calls BeginFrame(0) in
// both cases, so EndCpuProfiling's EndFrame always follows a BeginFrame.
void DnnExecution::BeginCpuProfiling() {
    KvProfiling::Profiler& profiler = mWorkspace.Profiler();
    if (profiler.IsEnabled()) profiler.ResetRunState();
    // Every profiled run is frame 0 again.
    profiler.BeginFrame(0);
}

// Closes the frame first. With log set, it prints the profiler's own frame-0 result when enabled,
// then the grouped CPU table under the prefix "[CPU] ".
void DnnExecution::EndCpuProfiling(bool log, const char*) {
    KvProfiling::Profiler& profiler = mWorkspace.Profiler();
    profiler.EndFrame();
    if (!log) return;
    if (profiler.IsEnabled()) profiler.LogResultForFrame(0);
    std::vector<OpTimeSummaryItem> items;
    // The table is attempted even when the profiler is off; LogOpTimeSummary prints nothing for an
    // empty list.
    if (GenerateCpuOpTimeSummary(items)) LogOpTimeSummary(items, "CPU summary", "[CPU] ");
}

bool DnnExecution::GenerateCpuOpTimeSummary(std::vector<OpTimeSummaryItem>& items) const {
    return GenerateOpTimeSummary(items, mWorkspace.CpuTimes());
}

// Lists one item per operator in execution order. It skips an index outside the CPU time vector,
// an invalid index, an operator with no kernel, and any constant operator. A formatter failure
// returns false and keeps the items already pushed.
bool DnnExecution::GenerateCpuOpTimeList(std::vector<OpTimeItem>& items) const {
    items.clear();
    if (mpCompilation == nullptr) return false;
    const std::vector<double>& times = mWorkspace.CpuTimes();
    for (const int index : mpCompilation->ExecutionOrder()) {
        if (index < 0 || static_cast<size_t>(index) >= times.size() || !mWorkspace.IsOperatorIndexValid(index)) {
            continue;
        }
        const DnnKernelBase* kernel = mpCompilation->GetDnnKernel(index);
        if (kernel == nullptr || kernel->Operator().kind == OperatorKindConst) continue;
        DnnOpInfoFormatter formatter;
        if (!kernel->Operator().AcceptVisitor(formatter)) return false;
        OpTimeItem item;
        item.opIndex = index;
        item.name = kernel->Operator().name;
        item.type = formatter.TypeString();
        item.kernelClass = KernelClassName(*kernel);
        // Each multiply-accumulate counts as two operations: 1,000,000 MACs give a numFlop of
        // 2,000,000.
        item.numFlop = 2 * mWorkspace.GetOpStats(index).numMacc;
        item.time = times[static_cast<size_t>(index)];
        items.push_back(std::move(item));
    }
    return true;
}

bool DnnExecution::GenerateMtlOpTimeSummary(std::vector<OpTimeSummaryItem>& items) const {
    return GenerateOpTimeSummary(items, mWorkspace.MtlTimes());
}

// Yields an empty list with success, so LogOpTimeSummary prints nothing for it.
bool DnnExecution::GenerateOclOpTimeSummary(std::vector<OpTimeSummaryItem>& items) const {
    items.clear();
    return true;
}

// Walks the time vector by position, using each position as an operator index rather than
// following the execution order; constant operators are kept. Operators with the same formatted
// type fold into one item. A formatter failure returns false with items still empty, because
// groups are copied out only at the end.
bool DnnExecution::GenerateOpTimeSummary(std::vector<OpTimeSummaryItem>& items,
                                         const std::vector<double>& times) const {
    items.clear();
    if (mpCompilation == nullptr) return false;
    std::map<std::string, OpTimeSummaryItem> groups;
    for (size_t i = 0; i < times.size(); ++i) {
        const int index = static_cast<int>(i);
        if (!mWorkspace.IsOperatorIndexValid(index)) continue;
        DnnKernelBase* kernel = mpCompilation->GetDnnKernel(index);
        if (kernel == nullptr) continue;
        DnnOpInfoFormatter formatter;
        if (!kernel->Operator().AcceptVisitor(formatter)) return false;
        std::ostringstream key;
        // setw(30) pads the type on the left to 30 characters so names line up in the log; longer
        // type strings stay whole. The padded text is both the map key and the printed name.
        key << std::setw(30) << formatter.TypeString();
        // The first operator of a type creates its group; later ones add their FLOP, bytes and
        // time, and one to the count.
        OpTimeSummaryItem& item = groups[key.str()];
        item.name = key.str();
        const OpStats& stats = mWorkspace.GetOpStats(index);
        item.numFlop += 2 * stats.numMacc;
        item.numBytes += stats.numBytes;
        item.time += times[i];
        item.count += 1;
    }
    for (auto& entry : groups) items.push_back(std::move(entry.second));
    // The map yields groups in key order; the sort then reorders them by OpTimeSummaryItem's own
    // comparison.
    std::sort(items.begin(), items.end());
    return true;
}

void DnnExecution::LogCpuOpTimeSummary(const char* indent) const {
    std::vector<OpTimeSummaryItem> items;
    if (GenerateCpuOpTimeSummary(items)) LogOpTimeSummary(items, "CPU summary", indent != nullptr ? indent : "");
}

void DnnExecution::LogMtlOpTimeSummary(const char* indent) const {
    std::vector<OpTimeSummaryItem> items;
    if (GenerateMtlOpTimeSummary(items)) LogOpTimeSummary(items, "Metal summary", indent != nullptr ? indent : "");
}

// Times arrive in seconds and print in milliseconds. The rate column prefers GFLOP/s and falls
// back to bandwidth only for items under 1000 FLOP.
void DnnExecution::LogOpTimeSummary(const std::vector<OpTimeSummaryItem>& items, const char* title,
                                    const char* indent) const {
    if (items.empty()) return;
    const char* prefix = indent != nullptr ? indent : "";
    KV_LOGI << prefix << (title != nullptr ? title : "Summary") << ":";
    KV_LOGI << prefix << "{";
    double totalMs = 0.0;
    int64_t totalFlop = 0;
    // One stream for all rows: its settings carry over from row to row.
    std::ostringstream row;
    for (const OpTimeSummaryItem& item : items) {
        const double ms = item.time * 1000.0;
        totalMs += ms;
        totalFlop += item.numFlop;
        // Clearing the text keeps the stream's flags, so fixed and left set in one row still hold
        // in the next; precision is set to 5 again each row.
        row.str("");
        row.precision(5);
        row << prefix << "    " << std::right << std::setw(4) << item.count << " x " << item.name << ": " << std::left
            << std::fixed << ms << "ms";
        if (item.numFlop >= 1000) {
            // numFlop * 1e-6 / ms equals FLOP per second divided by 1e9: 2e9 FLOP in 100 ms prints
            // 20 GFLOP/s.
            row << "\t(" << static_cast<double>(item.numFlop) * 1e-6 / ms << " GFLOP/s)";
        } else if (item.numBytes >= 1000) {
            // Bytes per second divided by 2^30: 1073741824 bytes in 1000 ms gives 1. Values of
            // 1000 or more are left out of the row.
            const double bandwidth = static_cast<double>(item.numBytes) * (1000.0 / 1073741824.0) / ms;
            if (bandwidth < 1000.0) row << "\t(" << bandwidth << " GB/s)";
        }
        KV_LOGI << row.str();
    }
    KV_LOGI << prefix;
    std::ostringstream total;
    // The GFLOP count is written before std::fixed, so it uses default formatting. Example:
    // totalFlop 3e9 in 150 ms prints "3 GFLOP in 150.00000ms (20.00000 GFLOP/s)".
    total << prefix << "    Total: " << static_cast<double>(totalFlop) * 1e-9 << " GFLOP in " << std::fixed
          << std::setprecision(5) << totalMs << "ms (" << static_cast<double>(totalFlop) * 1e-6 / totalMs
          << " GFLOP/s)";
    KV_LOGI << total.str();
    KV_LOGI << prefix << "}";
}

} // namespace dnn
} // namespace kova

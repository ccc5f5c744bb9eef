// The run-time half of the compilation: the kernel loop of every run, the
// shape pass of one operator, kernel lookup and tuning. Everything a run
// changes lives in the workspace the caller passes in.

#include <chrono>
#include <iomanip>
#include <sstream>
#include <thread>

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Driver/Metal/Utils/UMtlAlarmClock.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace {

// Operators cheaper than this are reported to the profiler without work:
// their rate would only measure the loop's overhead.
constexpr int64_t kMinProfiledMacc = 500;

std::string ProfilingBlockName(int index, const DnnOperator& op) {
    std::ostringstream name;
    name << "Op[" << std::setw(4) << index << "] ";
    DnnOpInfoFormatter formatter;
    if (op.AcceptVisitor(formatter)) name << std::setw(30) << formatter.TypeString();
    return name.str();
}

Status MissingKernel(int index) {
    return KV_STATUS(StatusCodeDnnNoCompilation, "No DnnKernel for Op[" << index << "]");
}

} // namespace

DnnKernelBase* DnnCompilation::GetDnnKernel(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= mKernels.size()) return nullptr;
    return mKernels[static_cast<size_t>(index)].Get();
}

bool DnnCompilation::CheckAndProcessReshape(int index, DnnWorkspace& workspace, OpStats& stats, bool withStats,
                                            bool force) const {
    DnnKernelBase* kernel = GetDnnKernel(index);
    if (kernel == nullptr) return false;
    const DnnOperator& op = kernel->Operator();
    if (!force && op.kind != OperatorKindConst && op.shapeCalcMode == 0 &&
        !workspace.ShapeManager().IsAnyShapeChanged(op.inputs)) {
        return true;
    }
    stats.Reset();
    if (!op.CalculateShape(workspace, stats, withStats)) return false;
    // Mode 2 tolerates outputs that cannot be re-created (ExecuteKernel then
    // refuses to run the kernel over them, see OutputsHoldTheirShapes).
    const bool tolerant = op.shapeCalcMode == 2;
    for (const int output : op.outputs) {
        if (!workspace.RecreateTensor(static_cast<uint64_t>(output), false) && !tolerant) return false;
    }
    // A kernel that does not run prepares nothing.
    return !RunsKernel(index) || kernel->Reshape(workspace);
}

Status DnnCompilation::ExecuteKernel(int index, DnnWorkspace& workspace) const {
    DnnKernelBase* kernel = GetDnnKernel(index);
    if (kernel == nullptr) return MissingKernel(index);
    OpStats& stats = workspace.GetOpStats(index);
    if (!CheckAndProcessReshape(index, workspace, stats, true, false)) {
        return KV_STATUS(StatusCodeDnnReshape, "Failed in CheckAndProcessReshape() for Op[" << index << "]");
    }
    const DnnOperator& op = kernel->Operator();
    if (!RunsKernel(index)) return Status();
    // An output left without storage by a tolerated failed re-creation would
    // make the kernel write outside its tensor.
    if (op.shapeCalcMode == 2) {
        for (const int output : op.outputs) {
            if (!workspace.CpuTensorHoldsItsShape(static_cast<uint64_t>(output))) {
                KV_LOGE << "Op[" << index << "] output tensor[" << output << "] could not be re-created";
                return KV_STATUS(StatusCodeDnnKernelExecution, "Failed to execute kernel for Op[" << index << "]");
            }
        }
    }

    KvProfiling::Profiler& profiler = workspace.Profiler();
    const bool profiling = profiler.IsEnabled();
    long long work = 2 * stats.numMacc;
    if (profiling && (stats.numMacc < kMinProfiledMacc || op.physcLayout.deviceKind != DeviceKindCPU)) work = 0;
    profiler.BeginBlock(profiling ? ProfilingBlockName(index, op) : std::string(), work, stats.numBytes);
    // A kernel that fails for want of scratch memory says so through the
    // allocators' failure counts (it can only answer false).
    const size_t scratchFailures = workspace.CpuTempAllocator().GetFailureCount();
    bool executed = false;
    try {
        executed = kernel->Execute(workspace);
    } catch (...) {
        // Scratch the kernel took before the exception is never given back:
        // the run's allocations all end here, so the next run starts clean.
        workspace.CpuTempAllocator().ReleaseAll();
        throw;
    }
    const double seconds = profiler.EndBlock();
    if (profiling) {
        std::vector<double>& times = workspace.CpuTimes();
        if (static_cast<size_t>(index) < times.size()) times[static_cast<size_t>(index)] = seconds;
    }
    if (!executed) {
        const bool outOfMemory = workspace.CpuTempAllocator().GetFailureCount() != scratchFailures;
        return KV_STATUS(StatusCodeDnnKernelExecution,
                         "Failed to execute kernel for Op[" << index << "]" << (outOfMemory ? ": out of memory" : ""));
    }
    return Status();
}

Status DnnCompilation::ExecuteAllKernels(DnnWorkspace& workspace, DnnExecuteHook& hook, bool includeConst) const {
    // Matrix products through the platform BLAS keep to the model's threads.
    const blas::CpuGemmThreadScope gemmThreads(mOptions.threadCount);
    // The workers stay awake between the operators' loops for the whole run.
    const KvParallel::ParallelBusyScope busy(mOptions.threadCount);
    for (const int i : mExecutionOrder) {
        DnnKernelBase* kernel = GetDnnKernel(i);
        if (kernel == nullptr) return MissingKernel(i);
        if (kernel->Operator().kind == OperatorKindConst && !includeConst) continue;
        if (hook.mEnabled && !hook.BeforeExecute(*kernel, workspace)) {
            return KV_STATUS(StatusCodeDnnExecuteHook, "Hook failed before executing kernel for Op[" << i << "]");
        }
        Status status = ExecuteKernel(i, workspace);
        if (!status.IsOk()) {
            KV_LOGE << "Failed to execute kernel for Op[" << i << "]";
            return status;
        }
        // A Metal kernel would check here that the application is still in
        // the foreground; no Metal kernels exist.
        if (hook.mEnabled && !hook.AfterExecute(*kernel, workspace)) {
            return KV_STATUS(StatusCodeDnnExecuteHook, "Hook failed after executing kernel for Op[" << i << "]");
        }
    }
    return Status();
}

bool DnnCompilation::TuneKernel(int index, DnnWorkspace& workspace) {
    DnnKernelBase* kernel = GetDnnKernel(index);
    if (kernel == nullptr) return false;
    if (kernel->Operator().kind == OperatorKindConst) return true;
    if (!CheckAndProcessReshape(index, workspace, workspace.GetOpStats(index), true, false)) return false;
    return kernel->Tune(workspace);
}

Status DnnCompilation::TuneAllKernels(DnnWorkspace& workspace) {
    // The GPU is kept busy while each operator tunes, so Metal kernels are
    // timed at its working clock speed. The Metal device is the one of the
    // CPU device's Metal implementation; this system has none, so the device
    // holds no MTLDevice and the clock calls do nothing.
    umtl::MtlDevice metalDevice;
    umtl::MtlComputeAlarmClockManager& clocks = umtl::MtlComputeAlarmClockManager::Instance();
    clocks.RegisterImpl(metalDevice);
    // Unregistered on every return: a clock left registered after a failure
    // would keep its thread waking every millisecond until the process ends.
    struct Unregister {
        umtl::MtlComputeAlarmClockManager& clocks;
        umtl::MtlDevice& device;
        ~Unregister() { clocks.UnregisterImpl(device); }
    } unregister{clocks, metalDevice};
    for (const int i : mExecutionOrder) {
        clocks.StartImpl(metalDevice);
        if (mOptions.verboseTuning) KV_LOGV << "========== Tuning Op[" << i << "] ==========";
        const bool tuned = TuneKernel(i, workspace);
        clocks.StopImpl(metalDevice);
        if (!tuned) return KV_STATUS(StatusCodeDnnKernelTuning, "Failed to tune kernel for Op[" << i << "]");
        if (mOptions.sleepAfterTuning) std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    return Status();
}

bool DnnCompilation::LoadTuningTable(const DnnModel& model) {
    mTuningTable.table.clear();
    // Tuning tables are stored for a Metal device implementation only; the
    // CPU keeps an empty table.
    return true;
}

bool DnnCompilation::SaveTuningTable(DnnModel& model) const {
    return true;
}

} // namespace dnn
} // namespace kova

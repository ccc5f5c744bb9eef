#include "DNN/KvDnnExecution.h"

#include <cfenv>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace {

// The floating-point environment of one run, set up on construction and the
// caller's restored on destruction: the rounding mode is kept; with the
// exception flag of the options off the run starts with clear exception
// flags and without traps. Afterwards the flags are clear again, and the
// traps the caller had enabled are enabled again (a caller that traps on,
// say, division by zero keeps doing so after a run).
class RunFPEnvironment {
public:
    explicit RunFPEnvironment(const DnnExecutionOptions& options) : mSaved(KvFloat::FPEnvironment::Get()) {
        mHaveCallerEnv = std::fegetenv(&mCallerEnv) == 0;
        KvFloat::FPEnvironment run = mSaved;
        run.SetDenormalEnabled(options.denormalEnabled);
        run.SetFPExceptEnabled(options.fpExceptEnabled);
        KvFloat::FPEnvironment::Set(run);
    }
    ~RunFPEnvironment() {
        KvFloat::FPEnvironment::Set(mSaved);
        // fesetenv brings back the caller's control state (traps, rounding)
        // together with its old flags; the flags are then cleared as after
        // every run.
        if (mHaveCallerEnv && std::fesetenv(&mCallerEnv) == 0) std::feclearexcept(FE_ALL_EXCEPT);
    }
    RunFPEnvironment(const RunFPEnvironment&) = delete;
    RunFPEnvironment& operator=(const RunFPEnvironment&) = delete;

private:
    KvFloat::FPEnvironment mSaved;
    std::fenv_t mCallerEnv;
    bool mHaveCallerEnv = false;
};

// One profiler block around the whole run.
class RunProfilerBlock {
public:
    explicit RunProfilerBlock(KvProfiling::Profiler& profiler) : mProfiler(profiler) {
        mProfiler.BeginBlock(mProfiler.IsEnabled() ? "DnnExecution::Start()" : "", 0, 0);
    }
    ~RunProfilerBlock() { mProfiler.EndBlock(); }
    RunProfilerBlock(const RunProfilerBlock&) = delete;
    RunProfilerBlock& operator=(const RunProfilerBlock&) = delete;

private:
    KvProfiling::Profiler& mProfiler;
};

} // namespace

DnnExecution::~DnnExecution() {
    Destroy();
}

void DnnExecution::Destroy() {
    mpCpuImpl.Reset();
    mpMtlImpl.Reset();
    mpCompilation = nullptr;
    mWorkspace.Clear();
    mInputOperands.clear();
    mOutputOperands.clear();
}

bool DnnExecution::CreateImpls(const DnnCompilation& compilation) {
    DnnCompilation::CpuImpl* cpu = compilation.GetCpuImpl();
    CpuImpl* fresh = cpu != nullptr ? cpu->CreateExecutionImpl(*this) : nullptr;
    if (fresh != mpCpuImpl.Get()) mpCpuImpl.Reset(fresh);
    // No Metal compilation part exists, so no Metal execution part is made.
    return true;
}

void DnnExecution::SetCpuTempAllocator(const KvMemory::MtWorkspaceAllocator& allocators) {
    if (&allocators == &mWorkspace.CpuTempAllocator()) return;
    mWorkspace.SetCpuTempAllocator(allocators);
}

Status DnnExecution::Create(const DnnCompilation& compilation, const DnnExecutionOptions& options,
                            const KvMemory::MtWorkspaceAllocator& allocators) {
    Destroy();
    mOptions = options;
    if (!compilation.IsCreatedFromModel()) return KV_STATUS(StatusCodeDnnNoCompilation, "Illegal compilation");
    CreateImpls(compilation);
    if (mpCpuImpl && !mpCpuImpl->PreCreate(compilation, mOptions)) {
        return KV_STATUS(StatusCodeDnnExecPreCreate, "Failed in Cpu PreCreate()");
    }

    const DnnModel& model = compilation.Model();
    if (!mWorkspace.Initialize(compilation.Device(), model.operators.size(), model.readWriteOperands,
                               model.readOnlyOperands, compilation.GetWorkMemoryPlan())) {
        return Status(StatusCodeDnnWorkspaceInit);
    }
    DnnPoolStorageManager<DeviceKindCPU>& pools = mWorkspace.CpuWorkspace().mPoolStorageManager;
    pools.mShapeOnlyOperands = compilation.ShapeOnlyOperands();
    // A shape-only execution gives its tensors no storage: no pool is made.
    if (!compilation.Options().shapeInferenceOnly && !pools.MakePlannedPools()) {
        return KV_STATUS(StatusCodeDnnWorkspaceInit, "No memory for the workspace's pools");
    }
    // Kernels index the scratch allocators by parallel thread ID up to the
    // thread count, so a shorter list is completed with fresh allocators;
    // together they hold no more than the compilation leaves of its limit.
    mWorkspace.SetCpuTempAllocator(allocators.GrownTo(compilation.Options().threadCount));
    mWorkspace.CpuTempAllocator().SetLimit(compilation.ScratchByteLimit());

    mpCompilation = &compilation;
    mInputOperands.assign(model.inputs.begin(), model.inputs.end());
    mOutputOperands.assign(model.outputs.begin(), model.outputs.end());

    if (mpCpuImpl && !mpCpuImpl->PostCreate(compilation)) {
        return KV_STATUS(StatusCodeDnnExecPostCreate, "Failed in Cpu PostCreate()");
    }

    // Operators without inputs have known output shapes now; Const operators
    // run here once and are skipped by every run.
    for (const int i : compilation.ExecutionOrder()) {
        DnnKernelBase* kernel = compilation.GetDnnKernel(i);
        if (kernel == nullptr) return KV_STATUS(StatusCodeDnnNoCompilation, "No DnnKernel for Op[" << i << "]");
        const DnnOperator& op = kernel->Operator();
        if (op.inputs.empty() &&
            !compilation.CheckAndProcessReshape(i, mWorkspace, mWorkspace.GetOpStats(i), true, true)) {
            return KV_STATUS(StatusCodeDnnReshape, "Failed in CheckAndProcessReshape() for Op[" << i << "]");
        }
        if (op.kind == OperatorKindConst) {
            Status status = compilation.ExecuteKernel(i, mWorkspace);
            if (!status.IsOk()) return status;
        }
    }
    return Status();
}

Status DnnExecution::CheckCompilation() const {
    if (mpCompilation == nullptr) return KV_STATUS(StatusCodeDnnNoCompilation, "Empty compilation");
    if (!mpCompilation->IsCreatedFromModel()) return KV_STATUS(StatusCodeDnnNoCompilation, "Illegal compilation");
    return Status();
}

Status DnnExecution::CheckInputTensors() const {
    const std::vector<DnnReadWriteOperand>& operands = mWorkspace.ReadWriteOperands();
    for (const int32_t idx : mInputOperands) {
        const uint64_t index = static_cast<uint64_t>(static_cast<uint32_t>(idx));
        if (index >= operands.size()) {
            return KV_STATUS(StatusCodeDnnInputReshape, "Illegal readWriteOperand index: " << idx);
        }
        // Kernels read an input as dense elements of its shape: anything
        // else would make them read past the caller's memory.
        if (!mWorkspace.CpuTensorHoldsItsShape(index)) {
            return KV_STATUS(StatusCodeDnnInputReshape,
                             "Input tensor[" << idx << "] is not densely packed or its memory does not hold its shape");
        }
    }
    return Status();
}

Status DnnExecution::ProcessInputReshape(bool detectReshape) {
    if (detectReshape) {
        for (const int32_t idx : mInputOperands) {
            Status status = mWorkspace.DetectReshape(static_cast<uint64_t>(static_cast<uint32_t>(idx)));
            if (!status.IsOk()) return status;
        }
    }
    Status checked = CheckInputTensors();
    if (!checked.IsOk()) return checked;
    const std::vector<uint8_t>& changed = mWorkspace.ShapeManager().mIsShapeChanged;
    for (const int32_t idx : mInputOperands) {
        const size_t index = static_cast<size_t>(static_cast<uint32_t>(idx));
        KV_CHECK_MSG(index < changed.size(), "idx < mIsShapeChanged.size()");
        if (changed[index] && !mWorkspace.OnRecreated(index)) {
            return KV_STATUS(StatusCodeDnnInputReshape, "Failed to call OnRecreated for tensor[" << idx << "]");
        }
    }
    return Status();
}

Status DnnExecution::Start(bool detectReshape, DnnExecuteHook& hook) {
    RunFPEnvironment environment(mOptions);
    if (mpCpuImpl && !mpCpuImpl->PreStart()) {
        return KV_STATUS(StatusCodeDnnExecPreStart, "Failed in Cpu PreStart()");
    }
    RunProfilerBlock block(mWorkspace.Profiler());
    Status status = CheckCompilation();
    if (!status.IsOk()) return status;
    KV_RETURN_IF_ERROR(ProcessInputReshape(detectReshape), StatusCodeDnnInputReshape,
                       "Failed in ProcessInputReshape()");
    status = mpCompilation->ExecuteAllKernels(mWorkspace, hook, false);
    if (!status.IsOk()) return status;
    // Later runs may hand any worker the item with the most scratch.
    mWorkspace.CpuTempAllocator().ShareLargestPeaks();
    mWorkspace.ShapeManager().ClearChangedFlags();
    return Status();
}

Status DnnExecution::Tune(bool detectReshape) {
    Status status = CheckCompilation();
    if (!status.IsOk()) return status;
    // Tuning writes the compilation's tuning table; the model's tuning step
    // owns the compilation while it runs.
    DnnCompilation& compilation = const_cast<DnnCompilation&>(*mpCompilation);
    compilation.GetTuningTable().table.clear();
    KV_RETURN_IF_ERROR(ProcessInputReshape(detectReshape), StatusCodeDnnInputReshape,
                       "Failed in ProcessInputReshape()");
    status = compilation.TuneAllKernels(mWorkspace);
    if (!status.IsOk()) return status;
    mWorkspace.ShapeManager().ClearChangedFlags();
    return Status();
}

} // namespace dnn
} // namespace kova

// libFuzzer target: any byte string given to the .kova reader is refused
// cleanly or loads into a model that saves and reloads to the same bytes,
// and whose whole-model walks (execution orders, data kinds, shapes,
// partitioning, a compilation on the reference kernel sets and one on the
// ARM kernel sets, and one run of a model that compiles, on inputs filled
// from a fixed seed) finish without a crash: a loaded model is as untrusted
// as its file, and the kernels' run-time checks meet what it asks for. Runs
// are those of models the library's loader takes (stored shapes that its
// operators give), compiled within a memory limit that bounds the tensors
// and the kernels' scratch together: a run that would need more fails, and
// one that held more than the limit is a finding.
// Built with clang (-DKOVA_FUZZ=ON) together with AddressSanitizer and
// UndefinedBehaviorSanitizer; see fuzz/CMakeLists.txt.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnGraphPart.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnModelIO.h"
#include "DnnTestModels.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace {

using namespace kova;

// Refusals log an ERROR line per input: keep the fuzzer's output readable.
class SilentLogger : public KvLogging::Logger {
public:
    explicit SilentLogger(int severity) : Logger(severity) {}
    void Write(const char*, bool) override {}
    void Flush() override {}
};

bool SaveToMemory(const dnn::DnnModel& model, KvStream::SequentialOutputMem& out) {
    return model.SaveBin(out);
}

// Parts of the even-numbered operators; each part's inputs, outputs and order
// are derived as a partitioning client would.
class EvenOperators : public dnn::IDnnGraphPartitionStrategy {
public:
    bool CanSelectOp(const dnn::DnnGraphRef&, int op, bool) override { return op % 2 == 0; }
};

class DeriveEachPart : public dnn::IDnnGraphPartitionCallback {
public:
    bool OnConnected(const dnn::DnnGraphPart& part, dnn::DnnGraphRef& graph, const std::vector<int>& order,
                     bool&) override {
        std::vector<int> inputs, outputs, partOrder;
        dnn::DeduceSubGraphIO(inputs, outputs, part, graph);
        dnn::CalcSubGraphExecOrder(partOrder, part, graph, order);
        dnn::DnnGraphPart trimmed = part;
        dnn::DnnGraphIOStrategy anyOperand;
        bool changed = false;
        dnn::RemoveInvalidInputs(inputs, outputs, trimmed, graph, anyOperand, changed);
        dnn::RemoveInvalidOutputs(inputs, outputs, trimmed, graph, anyOperand, changed);
        dnn::RemoveUnconnectedNodes(trimmed, graph);
        return true;
    }
};

// A CPU device as the library makes them: the reference flavour installed,
// the reference fp32 sets of both image layouts registered.
void PrepareReferenceDevice(dnn::DnnCpuDevice& cpu) {
    cpu.SetCpuImpl(new dnn::DnnDeviceImplRef(cpu), dnn::DnnImplKindReference);
    cpu.GetCpuImpl()->Initialize();
    using namespace dnn;
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(cpu);
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(cpu);
}

// A CPU device as the inference model makes them: the ARM flavour installed,
// every ARM kernel set registered; the layouts the sets ask for come back.
void PrepareArmDevice(dnn::DnnCpuDevice& cpu, dnn::DnnLayoutRequirements& requirements) {
    cpu.SetCpuImpl(new dnn::DnnDeviceImplArm(cpu), dnn::DnnImplKindArm);
    cpu.GetCpuImpl()->Initialize();
    ETensorLayoutKind int8Layout = TensorLayoutKindNHWCc4, floatLayout = TensorLayoutKindNoLayout;
    bool fp16 = false;
    dnn::RegisterArmKernelSets(cpu, int8Layout, floatLayout, fp16);
    requirements =
        dnn::DnnLayoutRequirements(dnn::DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
                                   dnn::DnnPhyscLayout(floatLayout, DeviceKindCPU, StorageDataKindAny),
                                   dnn::DnnPhyscLayout(int8Layout, DeviceKindCPU, StorageDataKindInt8), {});
}

// The memory one run may hold, tensors and kernel scratch: what a few KiB of
// input can ask for without the run itself being the finding (each
// allocation stays under the fuzzer's 64 MiB).
constexpr uint64_t kRunByteLimit = uint64_t(32) << 20;

// Input values from a fixed seed, so a finding replays: floats in [-4, 4),
// integers in [-1, 3] (indices, counts and axes mostly in range, now and
// then not).
class SeededValues {
public:
    uint32_t Next() {
        mState = mState * 1664525u + 1013904223u;
        return mState >> 8;
    }
    float NextFloat() { return static_cast<float>(Next() % 8192) / 1024.0f - 4.0f; }
    int NextInt() { return static_cast<int>(Next() % 5) - 1; }

private:
    uint32_t mState = 20261215u;
};

void FillSeeded(CPUTensor& tensor, SeededValues& values) {
    if (tensor.Data() == nullptr) return;
    const size_t bytes = tensor.GetStorage().Size();
    uint8_t* data = static_cast<uint8_t*>(tensor.Data());
    switch (tensor.DataKind()) {
    case StorageDataKindFloat32:
        for (size_t i = 0; i + sizeof(float) <= bytes; i += sizeof(float)) {
            const float v = values.NextFloat();
            std::memcpy(data + i, &v, sizeof(v));
        }
        break;
    case StorageDataKindFloat16:
        for (size_t i = 0; i + sizeof(uint16_t) <= bytes; i += sizeof(uint16_t)) {
            const uint16_t v = KvFloat::FloatToHalfBits(values.NextFloat());
            std::memcpy(data + i, &v, sizeof(v));
        }
        break;
    case StorageDataKindInt32:
        for (size_t i = 0; i + sizeof(int32_t) <= bytes; i += sizeof(int32_t)) {
            const int32_t v = values.NextInt();
            std::memcpy(data + i, &v, sizeof(v));
        }
        break;
    case StorageDataKindInt64:
        for (size_t i = 0; i + sizeof(int64_t) <= bytes; i += sizeof(int64_t)) {
            const int64_t v = values.NextInt();
            std::memcpy(data + i, &v, sizeof(v));
        }
        break;
    default:
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(values.NextInt());
    }
}

// The tensor bytes the compiled model's operands ask for as stored; false
// when they exceed `limit` or cannot be counted.
bool StoredTensorsFit(const dnn::DnnModel& model, uint64_t limit) {
    uint64_t total = 0;
    for (const dnn::DnnReadWriteOperand& operand : model.readWriteOperands) {
        TensorShape shape;
        if (!operand.ToPhyscShape(shape)) return false;
        uint64_t bytes = operand.tensorParams.ElementSize();
        for (int d = 0; d < shape.Size(); ++d) {
            if (shape[d] < 0) return false;
            if (shape[d] != 0 && bytes > limit / static_cast<uint64_t>(shape[d])) return false;
            bytes *= static_cast<uint64_t>(shape[d]);
        }
        total += bytes;
        if (total > limit) return false;
    }
    return true;
}

// The chunk bytes the run's scratch allocators hold.
uint64_t ScratchHeld(const KvMemory::MtWorkspaceAllocator& allocators) {
    uint64_t held = 0;
    for (int t = 0; t < allocators.GetMaxThreadCount(); ++t) {
        held += allocators[t].GeneralArena().GetTotalReservedSize() + allocators[t].ZeroArena().GetTotalReservedSize();
    }
    return held;
}

// One run of a compiled model: a refusal is a status, never a kernel reading
// or writing outside its tensors, nor scratch memory beyond the limit.
void RunOnce(const dnn::DnnCompilation& compilation) {
    if (!StoredTensorsFit(compilation.Model(), kRunByteLimit)) return;
    dnn::DnnExecution execution;
    if (!execution.Create(compilation, dnn::DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator(1)).IsOk()) return;
    dnn::DnnWorkspace& workspace = execution.Workspace();
    workspace.CpuWorkspace().mPoolStorageManager.mByteLimit = kRunByteLimit;
    SeededValues values;
    for (const int32_t input : execution.InputOperands()) {
        const uint64_t index = static_cast<uint64_t>(static_cast<uint32_t>(input));
        if (!workspace.RecreateTensor(index, true)) return;
        FillSeeded(workspace.CpuTensorB(input), values);
    }
    if (execution.Start(true, dnn::DnnExecuteHook::NoHook()).IsOk()) {
        execution.Submit();
        execution.Wait();
    }
    const uint64_t scratch = ScratchHeld(workspace.CpuTempAllocator());
    if (scratch > compilation.ScratchByteLimit()) {
        std::fprintf(stderr, "a run held %llu bytes of scratch memory, above its limit of %llu\n",
                     static_cast<unsigned long long>(scratch),
                     static_cast<unsigned long long>(compilation.ScratchByteLimit()));
        std::abort();
    }
}

// The kernels' Compile steps see the hostile operators too: a refusal is a
// status, never a kernel's assertion. A model that compiles runs once when
// the library's loader would have taken it.
void CompileAndRun(const dnn::DnnModel& model, bool loadable, dnn::DnnCpuDevice& cpu,
                   const dnn::DnnLayoutRequirements& requirements) {
    dnn::DnnCompilationOptions options;
    options.threadCount = 1;
    options.maxReadWriteBytes = kRunByteLimit;
    dnn::DnnCompilation compilation(cpu);
    if (compilation.Create(model, requirements, options, KvMemory::MtWorkspaceAllocator(1)).IsOk() && loadable) {
        RunOnce(compilation);
    }
}

void WalkModel(dnn::DnnModel& model) {
    // The model as DnnModel::LoadBin gives it, when it takes the file: linked,
    // its stored shapes checked. The other walks see the model as read.
    dnn::DnnModel loaded = model;
    const bool loadable = loaded.Link(false) && loaded.CheckStoredShapes();
    const dnn::DnnModel& compiled = loadable ? loaded : model;
    std::vector<int> depthFirst;
    model.FillExecutionOrder(depthFirst, true);
    dnn::DnnCpuDevice cpu;
    PrepareReferenceDevice(cpu);
    CompileAndRun(compiled, loadable, cpu,
                  dnn::DnnLayoutRequirements(
                      dnn::DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
                      dnn::DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny),
                      dnn::DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8), {}));
    {
        dnn::DnnCpuDevice arm;
        dnn::DnnLayoutRequirements armLayouts;
        PrepareArmDevice(arm, armLayouts);
        CompileAndRun(compiled, loadable, arm, armLayouts);
    }
    std::vector<int> order;
    if (model.FillExecutionOrder(order, false)) {
        // Shapes on the reference device: a model whose shapes need operand
        // values runs once, shape-only, on the reference kernels.
        if (model.CalculateDataKind(order, StorageDataKindFloat32)) model.CalculateShape(order, cpu, true, {});
    }
    EvenOperators strategy;
    DeriveEachPart callback;
    dnn::PartitionGraph(model, strategy, callback);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The custom kind's payload reader is reached only through a registered type.
    dnn::DnnOperator::RegisterCustomOp<dnn::test::PayloadCustomOp>();
    // ... and the SDK's custom operators, whose records and shape rules read
    // the file too.
    dnn::RegisterCustomOps();
    static SilentLogger error(KvLogging::LogSeverityError), warning(KvLogging::LogSeverityWarning);
    KvLogging::SetLogger(KvLogging::LogSeverityError, &error);
    KvLogging::SetLogger(KvLogging::LogSeverityWarning, &warning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KvStream::SequentialInputMem in;
    if (size == 0 || !in.Open(data, size)) return 0;
    dnn::DnnModel model;
    if (!dnn::LoadModelBin(in, model)) return 0;

    // A loaded model that the writer accepts must come back unchanged.
    KvStream::SequentialOutputMem first;
    if (!SaveToMemory(model, first)) return 0;
    KvStream::SequentialInputMem again;
    dnn::DnnModel reloaded;
    if (!again.Open(first.GetData(), first.GetSize()) || !dnn::LoadModelBin(again, reloaded)) {
        std::fprintf(stderr, "a saved model does not load again\n");
        std::abort();
    }
    KvStream::SequentialOutputMem second;
    if (!SaveToMemory(reloaded, second) || second.GetSize() != first.GetSize() ||
        std::memcmp(second.GetData(), first.GetData(), first.GetSize()) != 0) {
        std::fprintf(stderr, "a saved model does not save to the same bytes after reloading\n");
        std::abort();
    }
    WalkModel(model);
    return 0;
}

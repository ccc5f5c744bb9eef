// ONNX models imported and run on the ARM fp32 kernel sets, channel-blocked
// (NCHWcB, with the channel-first and channel-last sets beside it for what
// it cannot take) and channel-last (NHWC, with the channel-first set beside
// it), at 1 and 4 threads (a session's loops run on its own thread count).
// Host only: timings under emulation say nothing about the hardware.
//
// The models are those the folder's model_flops.txt names, in its order:
// one line "<model> <input shape> <flops>" per model ('#' starts a comment
// line; the shape is only read as a word), with "<model>.onnx" and one input
// "<model>_in_<input name>.npy" beside it in the folder. The folder is the
// one KOVA_MODEL_DIR names, else the one the build writes the end-to-end
// models of the inference tests' model script to (make_e2e_models.py: its
// full-size models), so a user's own models run by pointing KOVA_MODEL_DIR
// at such a folder.
//
// Per case (steady-state runs after one warm-up run):
//   median_ms       median wall time of one session Run
//   first_ms        wall time of the session's first Run, the warm-up run
//                   itself (what a first run does that later ones do not:
//                   scratch and workspace pages touched for the first time,
//                   anything made lazily); first/steady is its ratio to
//                   median_ms
//   session_ms      wall time of the session's creation (the workspace's
//                   pools are made and their pages backed there)
//   first_new_mib   memory the process touched for the first time during
//                   that run (resident growth: data, code, small and huge pages)
//   GFLOP/s         the model's FLOPs (from the script's model_flops.txt:
//                   twice the multiply-adds of Conv, ConvTranspose, Gemm,
//                   MatMul and LSTM) over the median time
//   peak%           that rate over the 128-bit FMA peak measured in this
//                   process, times the thread count
//   speedup         4-thread cases: the 1-thread median over this one
//   allocs_per_run  heap allocations of one Run (the label names the
//                   operators whose kernels allocate, per run)
//   ort_median_ms   ONNX Runtime (npm onnxruntime-node, CPU provider) on the
//                   same file, input and thread count, when it is installed
// After the cases the program prints the host's own 1 -> 4 thread scaling
// (the FMA peak and memcpy traffic of 4 threads at once against 1, and
// what one thread pays to copy data that 4 threads wrote, a slice each,
// against data it wrote itself: an operator's input left in the other
// cores' caches by the threaded operator before it), its cost of a first
// touch of fresh memory (small pages and huge pages), a table of the figures
// (with the first run's ratio to the steady run once the first touch of its
// new memory is taken out at those costs: how much of a slow first run is
// the host's page faults, which a virtual machine makes many times dearer
// than a phone) and, per model and set, the ten operators that take
// longest in a single-thread profile, with their kernel class and share of
// the peak (Winograd convolutions in effective terms: the direct
// convolution's FLOPs over their time) and their time and kernel threads in
// a 4-thread profile, then every operator slower at 4 threads than at 1, and
// the serial part: the operators whose kernels keep one thread at 4, their
// share of the time, and the 1 -> 4 speedup left with them serial.
//
// With --attribute, every operator of every model and set follows, at 1, 2
// and 4 threads, with what bounds its 4-thread time: the bytes its kernel
// must at least read and write (inputs, outputs and weights), the 1 -> 4
// scaling of memcpy moving that many bytes in this process (one thread
// copying all of them against four threads a quarter each), the part of its
// time that does not shrink from 2 to 4 threads (2 x t4 - t2: one-thread
// stretches, threads left idle, the cost of each loop), the bound those
// give and the cause of a shortfall; then the model's speedup with each
// operator held to what its measured parts allow (Amdahl over operators)
// beside the measured one.
//
// Beside them, from one 4-thread run: the parallel loops each operator
// starts, the threads they run on and the tasks (claims of iterations) they
// hand out, with the share of four threads' time the tasks can fill (tasks
// of equal size: t tasks on n threads fill t / (4 x ceil(t / n)); n below
// four leaves the rest idle). This program is linked with the library's
// loop dispatch wrapped (see bench/CMakeLists.txt), so that it sees every
// loop's plan.
//
// With --first-run, before any case (so that the first model is the
// process's first run, paying the process's own first touches too), every
// model and set follows at one thread: a fresh execution's first run against
// its steady runs, and the operators with the largest excess, each with the
// page faults (minor and major, the whole process), involuntary context
// switches and heap allocations of its first run: what a first run does
// that later runs do not, operator by operator; with the time and page
// faults of the execution's creation, and the memory the run still made
// beyond the planned pools. The cases run after it are then no longer the
// process's first.
//
// Options after Google Benchmark's own: --runs N (timed runs per case,
// default 7), --attribute, --first-run.

// First: the counting allocator defines the malloc family before any
// header declares it.
#include "AllocationCounter.h"
#include "SessionBench.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../PP/ArmPP/ArmPPBench.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnPlanner.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Utils/Python/NumPy/UNumPyTensorHelpers.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

namespace {

using namespace kova;
using namespace kova::dnn;
using Clock = std::chrono::steady_clock;

const int kThreadCounts[] = {1, 4};
int gRuns = 7;
bool gAttribute = false;
bool gFirstRun = false;

// The channel-blocked set with the channel-first and channel-last ones
// (fp32 only): floats asked to take NCHWcB.
bool RegisterBlocked(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHWcB, float>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNCHWcB;
    return true;
}

// The channel-last fp32 set with the channel-first one: floats asked to
// take NHWC. An operator that cannot leave the channel-first layout of the
// import keeps it and needs a kernel there: a Binary whose constant operand
// has more than one element (a per-channel bias added after a convolution),
// whose constant is in the import's order.
bool RegisterChannelLast(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

struct KernelSet {
    const char* name;
    DnnKernelRegistrar registrar;
};
const KernelSet kSets[] = {{"NCHWcB", RegisterBlocked}, {"NHWC", RegisterChannelLast}};

std::string ModelDir() {
    const char* env = std::getenv("KOVA_MODEL_DIR");
    if (env != nullptr && env[0] != '\0') return env;
#ifdef KOVA_E2E_MODEL_DIR
    return KOVA_E2E_MODEL_DIR;
#else
    return ".";
#endif
}

// The models to run and their FLOPs.
using ModelList = std::vector<std::pair<std::string, double>>;

// model_flops.txt: "<model> <input shape> <flops>" per line, '#' comments;
// a line without the three fields is left out.
ModelList ReadModels(const std::string& dir) {
    ModelList models;
    std::ifstream file(dir + "/model_flops.txt");
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, shape;
        double count = 0;
        if (fields >> name >> shape >> count) models.emplace_back(name, count);
    }
    return models;
}

// The model's input as the script stored it: "<model>_in_<input>.npy".
bool LoadInput(const std::string& dir, const std::string& model, std::string& name, CPUTensor& tensor) {
    const std::string prefix = model + "_in_";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) != 0 || file.size() <= prefix.size() + 4 ||
            file.compare(file.size() - 4, 4, ".npy") != 0) {
            continue;
        }
        name = file.substr(prefix.size(), file.size() - prefix.size() - 4);
        unpy::NumPyTensor record;
        return unpy::LoadTensor(record, entry.path().string().c_str(), KvDevice::CPUDevice::DefaultDevice()) &&
               LoadHelper<CPUTensor>::Load(tensor, record, KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
    }
    return false;
}

// One model compiled for one set and thread count, with its session.
struct LoadedModel {
    DnnInferenceModel model;
    DnnInferenceSession session;
    std::map<std::string, CPUTensor> inputs;
    double sessionMs = 0.0; // wall time of the session's creation
    double firstRunMs = 0.0;
    double firstRunSmallMiB = 0.0; // memory the first run touched first, on small pages
    double firstRunHugeMiB = 0.0;  // and on huge pages
    bool ok = false;
    std::string error; // why it did not load or run
};

// The process's resident memory, in MiB: on small pages (the program's own
// code and data pages among them: a first run is the first to reach much of
// the kernels' code) and on huge pages (zeros when the system does not tell).
struct ResidentMiB {
    double small = 0.0, huge = 0.0;
};
ResidentMiB ReadResident() {
    ResidentMiB r;
    std::ifstream rollup("/proc/self/smaps_rollup");
    double residentKiB = 0.0, hugeKiB = 0.0;
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);
        std::string key;
        double kib = 0.0;
        fields >> key >> kib;
        if (key == "Rss:") residentKiB = kib;
        if (key == "AnonHugePages:") hugeKiB = kib;
    }
    r.small = std::max(0.0, residentKiB - hugeKiB) / 1024.0;
    r.huge = hugeKiB / 1024.0;
    return r;
}

// The host's cost of a first touch of fresh anonymous memory, in ms per MiB,
// on small pages and on huge pages: the best of three writes of 32 MiB of
// fresh memory kept off (or advised onto) huge pages.
struct FirstTouchCost {
    double smallMsPerMiB = 0.0, hugeMsPerMiB = 0.0;
};
FirstTouchCost MeasureFirstTouchCost() {
    const size_t bytes = size_t(32) << 20, hugePage = size_t(2) << 20;
    const auto bestOf = [&](int advice) {
        double best = 0.0;
        for (int repeat = 0; repeat < 3; ++repeat) {
            void* raw = mmap(nullptr, bytes + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (raw == MAP_FAILED) return 0.0;
            char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + hugePage - 1) & ~(hugePage - 1));
            madvise(p, bytes, advice);
            const Clock::time_point t0 = Clock::now();
            std::memset(p, 1, bytes);
            const double ms = std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
            munmap(raw, bytes + hugePage);
            if (repeat == 0 || ms < best) best = ms;
        }
        return best / double(bytes >> 20);
    };
    FirstTouchCost cost;
    cost.smallMsPerMiB = bestOf(MADV_NOHUGEPAGE);
    cost.hugeMsPerMiB = bestOf(MADV_HUGEPAGE);
    return cost;
}

// `firstRun`: the session's first Run is made and timed (otherwise the
// kernels are as compilation left them: nothing run yet).
std::unique_ptr<LoadedModel> Load(const std::string& model, const KernelSet& set, int threads, bool firstRun = true) {
    kova_bench::SilentLogs silent;
    std::unique_ptr<LoadedModel> loaded(new LoadedModel);
    const std::string dir = ModelDir();
    std::string inputName;
    CPUTensor input;
    if (!LoadInput(dir, model, inputName, input)) {
        loaded->error = "no readable " + model + "_in_<input>.npy in " + dir;
        return loaded;
    }
    loaded->inputs[inputName] = input;
    DnnInferenceOptions options;
    options.threadCount = threads;
    options.precisionLevel = 3; // fp32, every convolution algorithm
    // The input also fixes the sizes the ONNX model leaves open.
    Status status = loaded->model.CreateFromFile(dir + "/" + model + ".onnx", options, loaded->inputs, nullptr,
                                                 set.registrar, nullptr, nullptr);
    const Clock::time_point created = Clock::now();
    if (status.IsOk()) status = loaded->session.Create(loaded->model);
    loaded->sessionMs = std::chrono::duration<double>(Clock::now() - created).count() * 1e3;
    if (!firstRun) {
        loaded->ok = status.IsOk();
        if (!loaded->ok) loaded->error = status.FullDesc();
        return loaded;
    }
    std::map<std::string, CPUTensor> outputs;
    const ResidentMiB resident = ReadResident();
    const Clock::time_point t0 = Clock::now();
    if (status.IsOk()) status = loaded->session.Run(loaded->inputs, outputs, false);
    loaded->firstRunMs = std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
    const ResidentMiB after = ReadResident();
    loaded->firstRunSmallMiB = std::max(0.0, after.small - resident.small);
    loaded->firstRunHugeMiB = std::max(0.0, after.huge - resident.huge);
    loaded->ok = status.IsOk();
    if (!loaded->ok) loaded->error = status.FullDesc();
    return loaded;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// ONNX Runtime's median on the same file, input and thread count, or a
// negative value when node or onnxruntime-node is not installed. The input
// goes to it as raw float32.
double OnnxRuntimeMedianMs(const std::string& model, const std::string& inputName, const CPUTensor& input,
                           int threads) {
    static const bool available = std::system("node -e \"require('onnxruntime-node')\" > /dev/null 2>&1") == 0;
    if (!available || input.DataKind() != StorageDataKindFloat32) return -1.0;
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string raw = dir + "/kova_ort_input.bin", script = dir + "/kova_ort_run.js";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(static_cast<const char*>(input.Data()), std::streamsize(input.ElementCount() * 4));
    }
    std::string dims;
    for (int d = 0; d < input.Rank(); ++d) dims += (d ? "," : "") + std::to_string(input.Shape()[d]);
    {
        std::ofstream js(script);
        js << "const ort = require('onnxruntime-node'); const fs = require('fs');\n"
           << "(async () => {\n"
           << "  const s = await ort.InferenceSession.create('" << ModelDir() << "/" << model << ".onnx', "
           << "{executionProviders: ['cpu'], intraOpNumThreads: " << threads << ", interOpNumThreads: 1});\n"
           << "  const b = fs.readFileSync('" << raw << "');\n"
           << "  const x = new ort.Tensor('float32', new Float32Array(b.buffer, b.byteOffset, b.length / 4), ["
           << dims << "]);\n"
           << "  const feeds = {'" << inputName << "': x}; await s.run(feeds); const t = [];\n"
           << "  for (let i = 0; i < " << gRuns << "; ++i) { const t0 = process.hrtime.bigint(); await s.run(feeds);"
           << " t.push(Number(process.hrtime.bigint() - t0) / 1e6); }\n"
           << "  t.sort((a, b) => a - b); console.log(t[Math.floor(t.length / 2)]);\n"
           << "})().catch(() => process.exit(1));\n";
    }
    FILE* pipe = popen(("node " + script + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1.0;
    double ms = -1.0;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1.0;
    return pclose(pipe) == 0 ? ms : -1.0;
}

// A separate execution of the loaded model with its inputs shared in; false
// when it cannot be made.
bool MakeExecution(const LoadedModel& loaded, DnnExecution& execution) {
    const DnnInferenceModelBase::Impl& impl = *loaded.model.GetImpl();
    if (!execution.Create(impl.mCompilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk()) {
        return false;
    }
    for (const auto& input : loaded.inputs) {
        const auto found = impl.mInputIndices.find(input.first);
        if (found == impl.mInputIndices.end()) return false;
        const int32_t operand = execution.InputOperands()[static_cast<size_t>(found->second)];
        if (!execution.Workspace().ShareInputTensor(static_cast<uint64_t>(operand), input.second)) return false;
    }
    return true;
}

// "no kernel allocates", or the operators whose kernels allocate during a
// steady-state run, with allocations per run.
std::string AllocatingKernels(const LoadedModel& loaded) {
    DnnExecution execution;
    if (!MakeExecution(loaded, execution) || !execution.Start(true, DnnExecuteHook::NoHook()).IsOk()) return "?";
    kova_bench::AllocationsPerKernel hook;
    const int runs = 3;
    for (int r = 0; r < runs; ++r) execution.Start(true, hook);
    std::ostringstream s;
    for (const auto& entry : hook.mByOperator)
        s << (s.tellp() > 0 ? " " : "") << entry.first << ":" << double(entry.second) / runs;
    return s.str().empty() ? "no kernel allocates" : "allocating kernels " + s.str();
}

struct CaseFigures {
    double medianMs = 0.0;
    double firstMs = 0.0;
    double firstSmallMiB = 0.0, firstHugeMiB = 0.0;
    double gflops = 0.0;
    double peakShare = 0.0;
    double allocsPerRun = 0.0;
    double ortMs = -1.0;
};
std::map<std::string, CaseFigures> gFigures; // "<model>/<set>/<threads>"

std::string CaseKey(const std::string& model, const std::string& set, int threads) {
    return model + "/" + set + "/" + std::to_string(threads);
}

void RunCase(benchmark::State& state, std::string model, KernelSet set, int threads, double flops) {
    const std::unique_ptr<LoadedModel> loaded = Load(model, set, threads);
    if (!loaded->ok) {
        state.SkipWithError(loaded->error.c_str());
        return;
    }
    std::map<std::string, CPUTensor> outputs;
    std::vector<double> times;
    times.reserve(static_cast<size_t>(state.max_iterations)); // the timing's own record allocates before the count
    const long long before = kova_bench::AllocationCount();
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        loaded->session.Run(loaded->inputs, outputs, false);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(outputs);
    }
    const long long allocations = kova_bench::AllocationCount() - before;

    CaseFigures f;
    f.medianMs = Median(times) * 1e3;
    f.firstMs = loaded->firstRunMs;
    f.firstSmallMiB = loaded->firstRunSmallMiB;
    f.firstHugeMiB = loaded->firstRunHugeMiB;
    f.gflops = flops * 1e-9 / (f.medianMs * 1e-3);
    f.peakShare = f.gflops / (bench::Fma128PeakGflops() * threads) * 100.0;
    f.allocsPerRun = double(allocations) / double(std::max<int64_t>(1, state.iterations()));
    const auto& input = *loaded->inputs.begin();
    f.ortMs = OnnxRuntimeMedianMs(model, input.first, input.second, threads);
    gFigures[CaseKey(model, set.name, threads)] = f;

    state.counters["median_ms"] = f.medianMs;
    state.counters["session_ms"] = loaded->sessionMs;
    state.counters["first_ms"] = f.firstMs;
    state.counters["first/steady"] = f.firstMs / f.medianMs;
    state.counters["first_new_mib"] = f.firstSmallMiB + f.firstHugeMiB;
    state.counters["GFLOP/s"] = f.gflops;
    state.counters["peak%"] = f.peakShare;
    state.counters["allocs_per_run"] = f.allocsPerRun;
    if (threads > 1) {
        const auto single = gFigures.find(CaseKey(model, set.name, 1));
        if (single != gFigures.end()) state.counters["speedup"] = single->second.medianMs / f.medianMs;
    }
    if (f.ortMs > 0) state.counters["ort_median_ms"] = f.ortMs;
    state.SetLabel(AllocatingKernels(*loaded));
}

// Each operator's median time over profiled runs of a separate execution of
// the model compiled for `threads`, in execution order, and the threads its
// kernel keeps (by operator index); empty on failure.
std::vector<DnnExecution::OpTimeItem> ProfileOperators(const std::string& model, const KernelSet& set, int threads,
                                                       std::map<int32_t, int>& kernelThreads) {
    std::vector<DnnExecution::OpTimeItem> rows;
    const std::unique_ptr<LoadedModel> loaded = Load(model, set, threads);
    DnnExecution execution;
    if (!loaded->ok || !MakeExecution(*loaded, execution)) return rows;
    const DnnCompilation& compilation = loaded->model.GetImpl()->mCompilation;
    execution.SetCpuProfilingEnabled(true);
    std::vector<std::vector<double>> times;
    for (int run = 0; run <= gRuns; ++run) {
        execution.BeginCpuProfiling();
        const bool ran = execution.Start(true, DnnExecuteHook::NoHook()).IsOk();
        execution.EndCpuProfiling(false, nullptr);
        if (!ran || !execution.GenerateCpuOpTimeList(rows)) return {};
        if (run == 0) {
            times.assign(rows.size(), {});
            continue;
        }
        for (size_t k = 0; k < rows.size() && k < times.size(); ++k) times[k].push_back(rows[k].time);
    }
    for (size_t k = 0; k < rows.size(); ++k) {
        rows[k].time = Median(times[k]);
        const DnnKernelBase* kernel = compilation.GetDnnKernel(rows[k].opIndex);
        kernelThreads[rows[k].opIndex] = kernel != nullptr ? std::max(1, kernel->ThreadCount()) : 1;
    }
    return rows;
}

// Per operator of one run: wall time, page faults (minor and major, the
// whole process), involuntary context switches (time the host gave to other
// work) and heap allocations made while its kernel ran.
class FirstRunHook : public DnnExecuteHook {
public:
    struct Cost {
        double seconds = 0.0;
        long minorFaults = 0, majorFaults = 0;
        long preemptions = 0; // involuntary context switches: the host's other work
        long long allocations = 0;
    };
    FirstRunHook() { mEnabled = true; }
    bool BeforeExecute(DnnKernelBase&, DnnWorkspace&) override {
        getrusage(RUSAGE_SELF, &mUsage);
        mAllocations = kova_bench::AllocationCount();
        mStart = Clock::now();
        return true;
    }
    bool AfterExecute(DnnKernelBase& kernel, DnnWorkspace&) override {
        const Clock::time_point end = Clock::now();
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        Cost& cost = mCosts[kernel.OpIndex()];
        cost.seconds = std::chrono::duration<double>(end - mStart).count();
        cost.minorFaults = usage.ru_minflt - mUsage.ru_minflt;
        cost.majorFaults = usage.ru_majflt - mUsage.ru_majflt;
        cost.preemptions = usage.ru_nivcsw - mUsage.ru_nivcsw;
        cost.allocations = kova_bench::AllocationCount() - mAllocations;
        return true;
    }
    std::map<int32_t, Cost> mCosts; // by operator index, of the last run

private:
    rusage mUsage{};
    long long mAllocations = 0;
    Clock::time_point mStart;
};

// The first run of a fresh execution of the model at one thread against
// its steady runs, per operator: where the first run's excess goes, with
// the page faults and heap allocations that come with it. The model is
// compiled and nothing of it has run yet, so a kernel that makes anything
// on its first call shows here; the first model attributed in a process
// also pays the process's own first touches (the library's code pages,
// static tables).
void PrintFirstRunAttribution(const std::string& model, const KernelSet& set) {
    const std::unique_ptr<LoadedModel> loaded = Load(model, set, 1, false);
    DnnExecution execution;
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const Clock::time_point created = Clock::now();
    if (!loaded->ok || !MakeExecution(*loaded, execution)) return;
    const double createSeconds = std::chrono::duration<double>(Clock::now() - created).count();
    getrusage(RUSAGE_SELF, &after);
    const long createFaults = after.ru_minflt - before.ru_minflt;
    const DnnCompilation& compilation = loaded->model.GetImpl()->mCompilation;
    FirstRunHook hook;
    getrusage(RUSAGE_SELF, &before);
    const long long allocationsBefore = kova_bench::AllocationCount();
    const Clock::time_point t0 = Clock::now();
    if (!execution.Start(true, hook).IsOk()) return;
    const double firstSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    const long long firstAllocations = kova_bench::AllocationCount() - allocationsBefore;
    // What the run made of the workspace beyond the planned pools that the
    // execution made at creation: pools it found smaller than a tensor it
    // laid over them, and tensors with storage of their own.
    const auto& pools = execution.Workspace().CpuWorkspace().mPoolStorageManager;
    const WorkMemoryPlan& plan = compilation.GetWorkMemoryPlan();
    double grownMiB = 0.0;
    for (size_t pool = 0; pool < pools.mPoolStorageBs.size() && pool < plan.poolDescs.size(); ++pool) {
        const double planned = double(plan.poolDescs[pool].size), made = double(pools.mPoolStorageBs[pool].Size());
        if (made > planned) grownMiB += made / double(1 << 20);
    }
    const double ownMiB = double(pools.mOwnStorageBytes) / double(1 << 20);
    const std::map<int32_t, FirstRunHook::Cost> first = hook.mCosts;
    std::map<int32_t, std::vector<double>> steady;
    std::vector<double> steadyTotals;
    long steadyFaults = 0;
    for (int run = 0; run < gRuns; ++run) {
        rusage runStart, runEnd;
        getrusage(RUSAGE_SELF, &runStart);
        const Clock::time_point start = Clock::now();
        if (!execution.Start(true, hook).IsOk()) return;
        steadyTotals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        getrusage(RUSAGE_SELF, &runEnd);
        steadyFaults += runEnd.ru_minflt - runStart.ru_minflt;
        for (const auto& [index, cost] : hook.mCosts) steady[index].push_back(cost.seconds);
    }
    struct Row {
        int32_t index;
        double excess, first, steady;
        FirstRunHook::Cost cost;
    };
    std::vector<Row> rows;
    double operatorExcess = 0.0;
    for (const auto& [index, cost] : first) {
        const double median = Median(steady[index]);
        rows.push_back({index, cost.seconds - median, cost.seconds, median, cost});
        operatorExcess += cost.seconds - median;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.excess > b.excess; });
    const double steadySeconds = Median(steadyTotals);
    std::printf(
        "\n%s on %s, a fresh execution at 1 thread: made in %.3f ms (%ld minor page faults); first run "
        "%.3f ms against a steady %.3f ms (%.2fx; "
        "%.3f ms of the excess inside the operators), %ld minor and %ld major page faults, %lld heap "
        "allocations (steady runs: %.1f minor faults each); the run made %.2f MiB of pools beyond the plan and %.2f "
        "MiB of tensors' own storage; the operators with the largest excess:\n",
        model.c_str(), set.name, createSeconds * 1e3, createFaults, firstSeconds * 1e3, steadySeconds * 1e3,
        firstSeconds / steadySeconds, operatorExcess * 1e3, after.ru_minflt - before.ru_minflt,
        after.ru_majflt - before.ru_majflt, firstAllocations, double(steadyFaults) / gRuns, grownMiB, ownMiB);
    std::printf("  %4s %9s %9s %9s %7s %6s %7s %7s  %-30s %s\n", "op", "1st ms", "steady", "excess", "minflt", "majflt",
                "preempt", "allocs", "operator", "kernel class");
    for (size_t k = 0; k < rows.size() && k < 10; ++k) {
        const Row& row = rows[k];
        const DnnKernelBase* kernel = compilation.GetDnnKernel(row.index);
        const std::string type = kernel != nullptr ? GetOperatorName(kernel->Operator().kind) : "?";
        std::printf("  %4d %9.3f %9.3f %9.3f %7ld %6ld %7ld %7lld  %-30.30s %s\n", row.index, row.first * 1e3,
                    row.steady * 1e3, row.excess * 1e3, row.cost.minorFaults, row.cost.majorFaults,
                    row.cost.preemptions, row.cost.allocations, type.c_str(),
                    kernel != nullptr ? KernelClassName(*kernel).c_str() : "");
    }
}

// Every operator whose median at four threads exceeds its median at one by
// more than 10 % and 20 us (below that, timer noise): none should.
void PrintSlowerAtFour(const std::vector<DnnExecution::OpTimeItem>& rows, const std::map<int32_t, double>& fourTimes) {
    int count = 0;
    for (const DnnExecution::OpTimeItem& row : rows) {
        const auto at4 = fourTimes.find(row.opIndex);
        if (at4 == fourTimes.end() || at4->second <= 1.1 * row.time || at4->second - row.time < 20e-6) continue;
        if (count++ == 0) std::printf("  slower at 4 threads than at 1:\n");
        std::printf("  %4d %9.3f %9s %7s %9.3f %5.2fx  %-34s %s\n", row.opIndex, row.time * 1e3, "", "",
                    at4->second * 1e3, row.time / at4->second, row.type.c_str(), row.kernelClass.c_str());
    }
    if (count == 0) std::printf("  no operator is slower at 4 threads than at 1\n");
}

// The ten operators that take longest at one thread, with their share of
// the peak, and their time and kernel threads at four threads beside (how
// each one scales); then what bounds the model's scaling: the operators
// whose kernels keep one thread at four (their share of the one-thread
// time, the serial part) and the speedup left with them serial and the rest
// scaled as the host's own FMA peak scales (`hostScaling`).
void PrintTopOperators(const std::string& model, const KernelSet& set, double peak, double hostScaling) {
    std::map<int32_t, int> oneThreads, fourThreads;
    std::vector<DnnExecution::OpTimeItem> rows = ProfileOperators(model, set, 1, oneThreads);
    const std::vector<DnnExecution::OpTimeItem> four = ProfileOperators(model, set, 4, fourThreads);
    if (rows.empty()) return;
    std::map<int32_t, double> fourTimes;
    double total = 0.0, fourTotal = 0.0;
    for (const DnnExecution::OpTimeItem& row : four) {
        fourTimes[row.opIndex] = row.time;
        fourTotal += row.time;
    }
    for (const DnnExecution::OpTimeItem& row : rows) total += row.time;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DnnExecution::OpTimeItem& a, const DnnExecution::OpTimeItem& b) { return a.time > b.time; });
    std::printf("\n%s on %s: %zu operators, %.3f ms in all at 1 thread, %.3f ms at 4; the ten longest at 1:\n",
                model.c_str(), set.name, rows.size(), total * 1e3, fourTotal * 1e3);
    std::printf("  %4s %9s %6s %7s %9s %3s %6s  %-34s %s\n", "op", "ms", "share", "peak%", "4t ms", "thr", "1->4",
                "operator", "kernel class");
    auto printRow = [&](const DnnExecution::OpTimeItem& row) {
        char share[16] = "-";
        if (row.numFlop >= 1000 && row.time > 0.0)
            std::snprintf(share, sizeof(share), "%.1f", double(row.numFlop) * 1e-9 / row.time / peak * 100.0);
        const auto at4 = fourTimes.find(row.opIndex);
        const double t4 = at4 == fourTimes.end() ? 0.0 : at4->second;
        std::printf("  %4d %9.3f %5.1f%% %7s %9.3f %3d %5.2fx  %-34s %s\n", row.opIndex, row.time * 1e3,
                    row.time / total * 100.0, share, t4 * 1e3, fourThreads[row.opIndex],
                    t4 > 0.0 ? row.time / t4 : 0.0, row.type.c_str(), row.kernelClass.c_str());
    };
    for (size_t k = 0; k < rows.size() && k < 10; ++k) printRow(rows[k]);
    // The shorter convolutions below the 40 % goal, which the ten may hide.
    bool belowHeader = false;
    for (size_t k = 10; k < rows.size(); ++k) {
        const DnnExecution::OpTimeItem& row = rows[k];
        if (row.type.compare(0, 4, "Conv") != 0 || row.numFlop < 1000 || row.time <= 0.0 ||
            double(row.numFlop) * 1e-9 / row.time / peak >= 0.4)
            continue;
        if (!belowHeader) std::printf("  other convolutions below 40 %% of the peak at 1:\n");
        belowHeader = true;
        printRow(row);
    }
    PrintSlowerAtFour(rows, fourTimes);
    double serialOne = 0.0, serialFour = 0.0;
    int threaded = 0;
    for (const DnnExecution::OpTimeItem& row : rows) {
        if (fourThreads[row.opIndex] > 1) {
            ++threaded;
            continue;
        }
        serialOne += row.time;
        const auto at4 = fourTimes.find(row.opIndex);
        if (at4 != fourTimes.end()) serialFour += at4->second;
    }
    const double bound = total / (serialOne + (total - serialOne) / std::max(1.0, hostScaling));
    std::printf("  at 4 threads %d operators split (a parallel loop or more each per run); the other %zu keep one "
                "thread: %.3f ms at 1 thread (%.1f%% of the model), %.3f ms at 4 (%.1f%%); with them serial and the "
                "rest scaled as the host's peak (%.2fx), 1->4 is at most %.2fx\n",
                threaded, rows.size() - size_t(threaded), serialOne * 1e3, serialOne / total * 100.0, serialFour * 1e3,
                fourTotal > 0.0 ? serialFour / fourTotal * 100.0 : 0.0, hostScaling, bound);
}

// The parallel loops of one operator in one run.
struct LoopPlans {
    long long loops = 0;
    long long threads = 0; // summed over the loops
    long long tasks = 0;   // summed over the loops
    double filled = 0.0;   // summed: the share of four threads' time the loop's tasks can fill
};
std::mutex gLoopPlansMutex;
LoopPlans* gpLoopPlans = nullptr; // the running operator's record while counting

} // namespace

// Every loop the library starts comes through here (the link wraps the
// library's dispatch; the wrapper has external linkage for the linker to
// find it). Its context is the loop's LoopContext, whose layout does not
// depend on the body's type.
void RealDispatchApply(int n, void* ctx,
                       void (*fn)(void*, size_t)) asm("__real__ZN4kova10KvParallel4impl13DispatchApplyEiPvPFvS2_mE");
void CountedDispatchApply(int n, void* ctx,
                          void (*fn)(void*, size_t)) asm("__wrap__ZN4kova10KvParallel4impl13DispatchApplyEiPvPFvS2_mE");
void CountedDispatchApply(int n, void* ctx, void (*fn)(void*, size_t)) {
    {
        std::lock_guard<std::mutex> lock(gLoopPlansMutex);
        if (gpLoopPlans != nullptr && n > 0) {
            using Context = kova::KvParallel::impl::LoopContext<int>;
            const Context& loop = *static_cast<const Context*>(ctx);
            const int64_t left = loop.end - loop.counter.load(std::memory_order_relaxed);
            const int64_t tasks = loop.span > 0 ? std::max<int64_t>(1, (left + loop.span - 1) / loop.span) : 1;
            const int64_t rounds = (tasks + n - 1) / n;
            ++gpLoopPlans->loops;
            gpLoopPlans->threads += n;
            gpLoopPlans->tasks += tasks;
            gpLoopPlans->filled += double(tasks) / double(rounds * 4);
        }
    }
    RealDispatchApply(n, ctx, fn);
}

namespace {

class LoopPlanHook : public DnnExecuteHook {
public:
    LoopPlanHook() { mEnabled = true; }
    bool BeforeExecute(DnnKernelBase& kernel, DnnWorkspace&) override {
        std::lock_guard<std::mutex> lock(gLoopPlansMutex);
        gpLoopPlans = &mByOperator[kernel.OpIndex()];
        return true;
    }
    bool AfterExecute(DnnKernelBase&, DnnWorkspace&) override {
        std::lock_guard<std::mutex> lock(gLoopPlansMutex);
        gpLoopPlans = nullptr;
        return true;
    }
    std::map<int32_t, LoopPlans> mByOperator;
};

// The loops of each operator in one steady 4-thread run (by operator index).
std::map<int32_t, LoopPlans> OperatorLoopPlans(const std::string& model, const KernelSet& set) {
    const std::unique_ptr<LoadedModel> loaded = Load(model, set, 4);
    DnnExecution execution;
    if (!loaded->ok || !MakeExecution(*loaded, execution) || !execution.Start(true, DnnExecuteHook::NoHook()).IsOk())
        return {};
    LoopPlanHook hook;
    if (!execution.Start(true, hook).IsOk()) return {};
    return hook.mByOperator;
}

// Bytes each operator's kernel must at least read and write: its input,
// output and weight tensors, as laid out in a steady run (by operator index).
std::map<int32_t, double> OperatorBytes(const std::string& model, const KernelSet& set) {
    std::map<int32_t, double> bytes;
    const std::unique_ptr<LoadedModel> loaded = Load(model, set, 1);
    DnnExecution execution;
    if (!loaded->ok || !MakeExecution(*loaded, execution) || !execution.Start(true, DnnExecuteHook::NoHook()).IsOk())
        return bytes;
    const DnnCompilation& compilation = loaded->model.GetImpl()->mCompilation;
    const auto tensorBytes = [](const CPUTensor& tensor) {
        return double(tensor.ElementCount()) * StorageDataKindInfo::GetElementSize(tensor.DataKind());
    };
    const int operators = int(compilation.Model().operators.size());
    for (int index = 0; index < operators; ++index) {
        const DnnKernelBase* kernel = compilation.GetDnnKernel(index);
        if (kernel == nullptr) continue;
        const DnnOperator& op = kernel->Operator();
        double sum = 0.0;
        for (const int operand : op.inputs)
            sum += operand >= 0 ? tensorBytes(execution.Workspace().CpuTensorB(operand)) : 0.0;
        for (const int operand : op.outputs)
            sum += operand >= 0 ? tensorBytes(execution.Workspace().CpuTensorB(operand)) : 0.0;
        for (size_t position = 0; position < op.weights.size(); ++position) {
            CPUTensor weight;
            if (kernel->ShareWeightTo(weight, position)) sum += tensorBytes(weight);
        }
        bytes[index] = sum;
    }
    return bytes;
}

// memcpy's 1 -> 4 thread scaling on `bytes` of traffic (read plus write):
// one thread copying half of them against four threads an eighth each, at
// the nearest power of two from 4 KiB (remembered).
struct CopyScaling {
    double oneRate = 0.0;  // bytes of traffic per second, one thread
    double fourRate = 0.0; // four threads together
};
CopyScaling MemcpyScalingAt(double bytes) {
    static std::map<int, CopyScaling> measured;
    int log2 = 12;
    while (log2 < 34 && double(uint64_t(1) << log2) * 1.41 < bytes) ++log2;
    const auto found = measured.find(log2);
    if (found != measured.end()) return found->second;
    const size_t traffic = size_t(1) << log2;
    CopyScaling scaling;
    scaling.oneRate = bench::MemcpyTrafficBytesPerSecondOnThreads(traffic / 2, 1);
    scaling.fourRate = bench::MemcpyTrafficBytesPerSecondOnThreads(traffic / 8, 4);
    measured[log2] = scaling;
    return scaling;
}

// Per operator at 1, 2 and 4 threads: the bound of its 4-thread time and
// the cause of a shortfall below 2.8x (see the file's comment), then the
// model's speedup with each operator held to its explained time.
void PrintAttribution(const std::string& model, const KernelSet& set, double hostScaling) {
    std::map<int32_t, int> threadsAt[3];
    const int counts[3] = {1, 2, 4};
    std::map<int32_t, double> times[3];
    std::vector<DnnExecution::OpTimeItem> rows;
    for (int k = 0; k < 3; ++k) {
        const std::vector<DnnExecution::OpTimeItem> profile = ProfileOperators(model, set, counts[k], threadsAt[k]);
        if (profile.empty()) return;
        for (const DnnExecution::OpTimeItem& row : profile) times[k][row.opIndex] = row.time;
        if (k == 0) rows = profile;
    }
    const std::map<int32_t, double> bytes = OperatorBytes(model, set);
    const std::map<int32_t, LoopPlans> plans = OperatorLoopPlans(model, set);
    double total1 = 0.0, total4 = 0.0, explained4 = 0.0, bound4 = 0.0;
    std::printf("\n%s on %s, every operator (ms; MB read and written; mem%%: its bytes at one thread's memcpy rate "
                "over its 1-thread time; copy: memcpy's 1->4 on its bytes; fixed: 2 x t4 - t2, the part that does "
                "not shrink from 2 to 4 threads; bound: min(host FMA 1->4 %.2fx, its 1-thread time over its bytes at "
                "four threads' memcpy rate); at 4 threads, loops: parallel loops per run, thr and tasks: their "
                "mean threads and tasks, fill: the mean share of four threads' time their tasks fill):\n",
                model.c_str(), set.name, hostScaling);
    std::printf("  %4s %-30s %3s %8s %8s %8s %6s %7s %5s %5s %7s %6s %5s %4s %6s %5s  %s\n", "op", "operator", "thr",
                "1t", "2t", "4t", "1->4", "MB", "mem%", "copy", "fixed", "bound", "loops", "thr", "tasks", "fill",
                "cause");
    for (const DnnExecution::OpTimeItem& row : rows) {
        const double t1 = row.time, t2 = times[1][row.opIndex], t4 = times[2][row.opIndex];
        const int threads = threadsAt[2][row.opIndex];
        const auto b = bytes.find(row.opIndex);
        const double traffic = b == bytes.end() ? 0.0 : b->second;
        const CopyScaling copy = MemcpyScalingAt(std::max(traffic, 4096.0));
        const double memShare = t1 > 0.0 ? traffic / copy.oneRate / t1 : 0.0;
        const double memFour = traffic / copy.fourRate;
        // A kernel that keeps fewer than four threads scales at most as
        // that share of the host's four.
        double bound = threads > 1 ? hostScaling * std::min(threads, 4) / 4.0 : 1.0;
        if (threads > 1 && memFour > 0.0) bound = std::min(bound, std::max(1.0, t1 / memFour));
        const double fixed = std::min(std::max(2.0 * t4 - t2, 0.0), t1);
        // What the measured parts allow at four threads: the bound, or the
        // fixed part with the rest scaled as the host, whichever is longer.
        const double explained =
            threads > 1 ? std::max(t1 / bound, fixed + (t1 - fixed) / hostScaling) : std::max(t1, t4);
        total1 += t1;
        total4 += t4;
        explained4 += explained;
        bound4 += t1 / bound;
        const double speedup = t4 > 0.0 ? t1 / t4 : 0.0;
        const char* cause = "";
        if (threads <= 1)
            cause = "one thread";
        else if (speedup >= 2.8 || t1 < 10e-6) // below 10 us, timer noise
            cause = "";
        else if (bound < 2.8 && speedup >= 0.8 * bound)
            cause = "memory";
        else if (fixed >= 0.3 * t4)
            cause = "fixed part (serial, idle threads, loop cost)";
        else
            cause = "unexplained";
        const auto plan = plans.find(row.opIndex);
        const LoopPlans loops = plan == plans.end() ? LoopPlans() : plan->second;
        const double perLoop = 1.0 / double(std::max<long long>(loops.loops, 1));
        std::printf("  %4d %-30.30s %3d %8.3f %8.3f %8.3f %5.2fx %7.2f %4.0f%% %4.2fx %7.3f %5.2fx %5lld %4.1f %6.1f "
                    "%4.0f%%  %s\n",
                    row.opIndex, row.type.c_str(), threads, t1 * 1e3, t2 * 1e3, t4 * 1e3, speedup, traffic * 1e-6,
                    memShare * 100.0, copy.fourRate / copy.oneRate, fixed * 1e3, bound, loops.loops,
                    double(loops.threads) * perLoop, double(loops.tasks) * perLoop, loops.filled * perLoop * 100.0,
                    cause);
    }
    std::printf("  model: %.3f ms at 1 thread, %.3f at 4 (%.2fx); bound by FMA, memory and one-thread kernels %.2fx; "
                "with the measured fixed parts too %.2fx\n",
                total1 * 1e3, total4 * 1e3, total1 / std::max(total4, 1e-12), total1 / std::max(bound4, 1e-12),
                total1 / std::max(explained4, 1e-12));
}

// Seconds one thread takes to copy `bytes` that were just written by
// `writers` threads (a slice each; one: the copying thread itself), the
// best of 20: what an operator left on one thread pays, in a threaded run,
// for reading the output of a threaded one from the other cores' caches.
double CopyAfterWritesSeconds(size_t bytes, int writers) {
    std::vector<unsigned char> from(bytes), to(bytes);
    double best = 1e30;
    for (int repeat = 0; repeat < 20; ++repeat) {
        const auto write = [&](int slice) {
            const size_t begin = bytes * size_t(slice) / size_t(writers);
            const size_t end = bytes * size_t(slice + 1) / size_t(writers);
            std::memset(from.data() + begin, repeat + 1, end - begin);
            std::memset(to.data() + begin, 0, end - begin);
        };
        if (writers <= 1) {
            write(0);
        } else {
            bench::detail::ConcurrentWallSeconds(writers, write);
        }
        const Clock::time_point t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

void PrintSummary(const ModelList& models) {
    const double peak = bench::Fma128PeakGflops();
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::string cpu = "unknown processor";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::printf("\n%s; 128-bit FMA peak of one core %.2f GFLOP/s; load average %.2f %.2f %.2f\n", cpu.c_str(), peak,
                load[0], load[1], load[2]);
    // The host's own 1 -> 4 scaling, measured now: the ceiling of the models'.
    const double peakOne = bench::Fma128PeakGflopsOnThreads(1), peakFour = bench::Fma128PeakGflopsOnThreads(4);
    const size_t copyBytes = size_t(16) << 20;
    const double copyOne = bench::MemcpyTrafficBytesPerSecondOnThreads(copyBytes, 1);
    const double copyFour = bench::MemcpyTrafficBytesPerSecondOnThreads(copyBytes, 4);
    const double hostScaling = peakFour / peakOne;
    std::printf("host 1 -> 4 threads: FMA peak %.1f -> %.1f GFLOP/s (%.2fx); memcpy of 16 MiB per thread %.1f -> %.1f "
                "GB/s of traffic (%.2fx)\n",
                peakOne, peakFour, hostScaling, copyOne * 1e-9, copyFour * 1e-9, copyFour / copyOne);
    std::printf("one thread copying what it wrote itself against what 4 threads wrote (a slice each):");
    for (const size_t kib : {64, 256, 1024, 4096}) {
        const double own = CopyAfterWritesSeconds(kib << 10, 1), shared = CopyAfterWritesSeconds(kib << 10, 4);
        std::printf(" %zu KiB %.1f -> %.1f us (%.2fx);", kib, own * 1e6, shared * 1e6, shared / own);
    }
    std::printf("\n");
    const FirstTouchCost touch = MeasureFirstTouchCost();
    std::printf("first touch of fresh memory: %.2f ms/MiB on small pages, %.2f on huge pages (1st new: MiB the first "
                "run touched first, small+huge; 1st/st-new: the first run less their first touch, over the steady "
                "run)\n",
                touch.smallMsPerMiB, touch.hugeMsPerMiB);
    std::printf("%-10s %-7s %8s %10s %10s %8s %9s %7s %7s %10s %8s %11s %10s %8s\n", "model", "set", "GFLOP", "1t ms",
                "4t ms", "1->4", "1t GF/s", "1t pk%", "4t pk%", "1t 1st ms", "1st/st", "1st new", "1st/st-new",
                "ORT 1t");
    for (const auto& [model, flops] : models) {
        for (const KernelSet& set : kSets) {
            const auto one = gFigures.find(CaseKey(model, set.name, 1));
            const auto four = gFigures.find(CaseKey(model, set.name, 4));
            if (one == gFigures.end() || four == gFigures.end()) continue;
            char ort[16] = "-";
            if (one->second.ortMs > 0) std::snprintf(ort, sizeof(ort), "%.2f", one->second.ortMs);
            const CaseFigures& f = one->second;
            const double touchMs = f.firstSmallMiB * touch.smallMsPerMiB + f.firstHugeMiB * touch.hugeMsPerMiB;
            char fresh[24];
            std::snprintf(fresh, sizeof(fresh), "%.1f+%.1f", f.firstSmallMiB, f.firstHugeMiB);
            std::printf("%-10s %-7s %8.3f %10.2f %10.2f %7.2fx %9.2f %7.1f %7.1f %10.2f %7.2fx %11s %9.2fx %8s\n",
                        model.c_str(), set.name, flops * 1e-9, f.medianMs, four->second.medianMs,
                        f.medianMs / four->second.medianMs, f.gflops, f.peakShare, four->second.peakShare, f.firstMs,
                        f.firstMs / f.medianMs, fresh, std::max(0.0, f.firstMs - touchMs) / f.medianMs, ort);
        }
    }
    // Profiles of the cases that ran (a filter may have left some out).
    for (const auto& entry : models) {
        const std::string& model = entry.first;
        for (const KernelSet& set : kSets) {
            if (gFigures.count(CaseKey(model, set.name, 1)) != 0) PrintTopOperators(model, set, peak, hostScaling);
        }
    }
    if (!gAttribute) return;
    for (const auto& entry : models) {
        for (const KernelSet& set : kSets) {
            if (gFigures.count(CaseKey(entry.first, set.name, 1)) != 0) PrintAttribution(entry.first, set, hostScaling);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Our own option first, out of Google Benchmark's sight.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            gRuns = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--attribute") == 0) {
            gAttribute = true;
        } else if (std::strcmp(argv[i], "--first-run") == 0) {
            gFirstRun = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    onnxtokova::InstallOnnxImporter();
    const ModelList models = ReadModels(ModelDir());
    if (models.empty()) {
        std::fprintf(stderr, "no model_flops.txt in %s: build the inference tests' data or set KOVA_MODEL_DIR\n",
                     ModelDir().c_str());
        return 1;
    }
    // The peak first, on a quiet process.
    bench::Fma128PeakGflops();
    // Before any case: the first model attributed is the process's first run.
    if (gFirstRun) {
        for (const auto& entry : models) {
            for (const KernelSet& set : kSets) PrintFirstRunAttribution(entry.first, set);
        }
    }
    for (const auto& [model, flops] : models) {
        for (const KernelSet& set : kSets) {
            for (const int threads : kThreadCounts) {
                const std::string name = "ArmModel/" + model + "/" + set.name + "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), RunCase, model, set, threads, flops)
                    ->Iterations(gRuns)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary(models);
    benchmark::Shutdown();
    return 0;
}

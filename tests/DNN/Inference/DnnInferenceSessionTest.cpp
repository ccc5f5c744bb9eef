// Sessions end to end: a .kova file written here goes through
// CreateFromFile and DnnInferenceSession on fixture kernels whose formula a
// plain loop recomputes. Inputs are lent to the workspace, outputs share its
// memory, unknown names warn, new input shapes are picked up, dumps write
// their files, two sessions of one model run at once, a session's loops run
// on its own thread count, and callers' broken tensors are refused with a
// status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvDebug.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvParallel.h"
#include "InferenceTestModels.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_inference_session_test {

using kova::test::LoadNpy;
using kova::test::MakeTensorOf;
using kova::test::NpyArray;
using kova::test::ValuesOf;

// Status code value that a Run on a session never created returns, and that a Create from a model
// with no compiled implementation returns; the NotInitialized test compares LastCode().Value()
// against it.
constexpr uint32_t kNotInitialized = 0x80020001;

// What `depth` affine operators make of `x`, computed in double.
std::vector<float> Affine(const std::vector<float>& x, int depth) {
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        // Each fixture AffineKernel maps v to 2v + 1, so depth steps give 2^depth·x + 2^depth − 1;
        // for example x = −3 with depth 3 goes −5, −9, −17.
        for (int d = 0; d < depth; ++d) v = 2.0 * v + 1.0;
        // The kernel works in float and this reference works in double, so the tests' exact
        // equality holds only while every intermediate is representable in fp32, as it is for the
        // small quarter-step ramps used here.
        y[i] = static_cast<float>(v);
    }
    return y;
}

// Evenly spaced values start, start + step, ...; Ramp(24, −3, 0.25) runs from −3 to 2.75.
std::vector<float> Ramp(size_t count, float start, float step) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = start + step * static_cast<float>(i);
    return v;
}

// Copies the shape into a vector<int> so gtest can compare it with a braced list and print it on
// failure.
std::vector<int> ShapeOf(const CPUTensor& t) {
    return std::vector<int>(t.Shape().begin(), t.Shape().end());
}

class DnnInferenceSessionTest : public ::testing::Test {
protected:
    // An empty folder means mkdtemp failed; every test writes its model or dumps there, so none
    // may run without it.
    void SetUp() override { ASSERT_FALSE(scratch.Folder().empty()); }

    // Writes `graph` as a .kova file and loads it the way the SDK does.
    void LoadFromFile(const DnnModel& graph, int threads = 1) {
        // The graph goes through a real .kova file and CreateFromFile, so serialization and
        // loading are part of what each test covers.
        const std::string path = scratch.Path("model.kova");
        ASSERT_TRUE(WriteFile(path, ModelBytes(graph)));
        DnnInferenceOptions options;
        options.threadCount = threads;
        // RegisterTestKernels fills the CPU registrar slot and the custom-kernel slot is null, the
        // same order FileModelRun::Load uses.
        ASSERT_TRUE(model.CreateFromFile(path, options, {}, nullptr, RegisterTestKernels, nullptr, nullptr).IsOk());
    }

    int InputOperand(const DnnInferenceSession& session, size_t position) const {
        // Maps an input position of the session to its operand index in the workspace; at() throws
        // if the position does not exist.
        return session.GetImpl()->mExecution.InputOperands().at(position);
    }
    int OutputOperand(const DnnInferenceSession& session, size_t position) const {
        return session.GetImpl()->mExecution.OutputOperands().at(position);
    }
    CPUTensor& WorkspaceTensor(const DnnInferenceSession& session, int operand) const {
        // GetImpl on a const session yields a const Impl while CpuTensorB is non-const, hence the
        // cast; the tests only read data pointers through it.
        return const_cast<DnnInferenceSession::Impl*>(session.GetImpl())->mExecution.Workspace().CpuTensorB(operand);
    }

    ScratchFolder scratch;
    DnnInferenceModel model;
};

TEST_F(DnnInferenceSessionTest, KovaFileRunsEndToEnd) {
    LoadFromFile(AffineChain(3));
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());

    const std::vector<float> x = Ramp(24, -3.0f, 0.25f);
    const CPUTensor input = MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, x);
    std::map<std::string, CPUTensor> outputs;
    // The last argument false asks for no dump files; the dump test passes true.
    ASSERT_TRUE(session.Run({{"in", input}}, outputs, false).IsOk());
    ASSERT_EQ(outputs.size(), 1u);
    const CPUTensor& out = outputs.at("out");
    EXPECT_EQ(ShapeOf(out), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ValuesOf<float>(out), Affine(x, 3)); // exact: every step is exact in fp32

    // No copy on the way in or out.
    EXPECT_EQ(WorkspaceTensor(session, InputOperand(session, 0)).Data(), input.Data());
    EXPECT_EQ(WorkspaceTensor(session, OutputOperand(session, 0)).Data(), out.Data());
}

TEST_F(DnnInferenceSessionTest, OutputsShowTheNextRunsValues) {
    LoadFromFile(AffineChain(2));
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    std::map<std::string, CPUTensor> first;
    // An entry under a name the model does not produce, used to check Run leaves it alone.
    first["unrelated"] = MakeTensorOf<float>({1}, StorageDataKindFloat32, {42.0f});
    const std::vector<float> a = Ramp(24, 0.0f, 1.0f);
    ASSERT_TRUE(
        session.Run({{"in", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, a)}}, first, false).IsOk());
    EXPECT_EQ(first.size(), 2u) << "entries of other names stay";
    EXPECT_EQ(ValuesOf<float>(first.at("unrelated")), (std::vector<float>{42.0f}));
    // A copy of the output tensor handle; its data pointer still points into the session's
    // workspace.
    const CPUTensor kept = first.at("out");

    const std::vector<float> b = Ramp(24, 10.0f, -0.5f);
    std::map<std::string, CPUTensor> second;
    ASSERT_TRUE(
        session.Run({{"in", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, b)}}, second, false).IsOk());
    // The handle kept from the first run now shows b's result, because outputs share workspace
    // memory instead of receiving copies.
    EXPECT_EQ(ValuesOf<float>(kept), Affine(b, 2));
    EXPECT_EQ(kept.Data(), second.at("out").Data());
}

TEST_F(DnnInferenceSessionTest, UnknownAndMissingInputs) {
    LoadFromFile(AffineChain(1));
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    const std::vector<float> x = Ramp(24, 1.0f, 1.0f);
    const CPUTensor input = MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, x);
    std::map<std::string, CPUTensor> outputs;
    {
        LogCapture log;
        // An unknown input name does not fail the run: it logs one warning, and the "in" entry is
        // still bound.
        ASSERT_TRUE(session.Run({{"bogus", input}, {"in", input}}, outputs, false).IsOk());
        EXPECT_EQ(log.Warnings(), (std::vector<std::string>{"Could not found input tensor: bogus"}));
    }
    EXPECT_EQ(ValuesOf<float>(outputs.at("out")), Affine(x, 1));

    // Without the input the run reads what the workspace still lends: the
    // previous caller's block.
    std::map<std::string, CPUTensor> again;
    ASSERT_TRUE(session.Run({}, again, false).IsOk());
    EXPECT_EQ(ValuesOf<float>(again.at("out")), Affine(x, 1));
}

TEST_F(DnnInferenceSessionTest, NewInputShapesAreRecomputed) {
    LoadFromFile(AffineChain(2));
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    // Batch 2 and a smaller shape force new shapes; the last entry repeats the first to check that
    // going back to an earlier shape also works.
    const std::vector<std::vector<int>> shapes = {{1, 2, 3, 4}, {2, 2, 3, 4}, {1, 1, 1, 3}, {1, 2, 3, 4}};
    for (const std::vector<int>& shape : shapes) {
        size_t count = 1;
        // Element count is the product of the dimensions, e.g. {2, 2, 3, 4} gives 48.
        for (const int s : shape) count *= static_cast<size_t>(s);
        SCOPED_TRACE(std::to_string(count) + " elements");
        const std::vector<float> x = Ramp(count, -1.0f, 0.5f);
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(
            session.Run({{"in", MakeTensorOf<float>(shape, StorageDataKindFloat32, x)}}, outputs, false).IsOk());
        EXPECT_EQ(ShapeOf(outputs.at("out")), shape);
        EXPECT_EQ(ValuesOf<float>(outputs.at("out")), Affine(x, 2));
    }
}

TEST_F(DnnInferenceSessionTest, BrokenCallerTensorsAreRefused) {
    LoadFromFile(AffineChain(1));
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());

    struct Case {
        const char* what;
        CPUTensor tensor;
    };
    CPUTensor shortMemory = MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, Ramp(24, 0.0f, 1.0f));
    shortMemory.Shape() = TensorShape{4, 2, 3, 4}; // claims 96 elements over a block of 24
    shortMemory.UpdateStrides();
    // Shape and data kind are set but no block is attached, so Data() has nothing to lend.
    CPUTensor noMemory;
    noMemory.Shape() = TensorShape{1, 2, 3, 4};
    noMemory.SetDataKind(StorageDataKindFloat32);
    noMemory.UpdateStrides();
    // Int32 data offered to a float32 model input.
    CPUTensor wrongKind = MakeTensorOf<int32_t>({1, 2, 3, 4}, StorageDataKindInt32, std::vector<int32_t>(24, 1));
    const Case cases[] = {
        {"memory smaller than the shape", shortMemory},
        {"no memory", noMemory},
        {"another data kind", wrongKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refusals may log errors; the capture keeps them out of the test output.
        LogCapture log;
        std::map<std::string, CPUTensor> outputs;
        EXPECT_FALSE(session.Run({{"in", c.tensor}}, outputs, false).IsOk());
        // A refused run must leave the caller's map untouched, here still empty.
        EXPECT_TRUE(outputs.empty());
    }
    // A good tensor afterwards runs normally.
    const std::vector<float> x = Ramp(24, 2.0f, 1.0f);
    std::map<std::string, CPUTensor> outputs;
    ASSERT_TRUE(
        session.Run({{"in", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, x)}}, outputs, false).IsOk());
    EXPECT_EQ(ValuesOf<float>(outputs.at("out")), Affine(x, 1));
}

TEST_F(DnnInferenceSessionTest, DumpWritesTheGraphAndOneNpyPerOutput) {
    LoadFromFile(TwoOutputs());
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    // Files go to the debug documents folder, the index script to the
    // current folder: both are the scratch folder here.
    const std::string previous = KvDebug::GetDebugDocumentsDirectory();
    KvDebug::SetDebugDocumentsDirectory(scratch.Folder() + "/");
    // The current folder is saved so it can be restored after the run.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(scratch.Folder().c_str()), 0);
    const std::vector<float> x = Ramp(8, -2.0f, 0.5f);
    std::map<std::string, CPUTensor> outputs;
    LogCapture log;
    const Status status =
        session.Run({{"x", MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, x)}}, outputs, true);
    // Globals are restored before any ASSERT, since a failing ASSERT returns at once and would
    // leave later tests in the scratch folder.
    KvDebug::SetDebugDocumentsDirectory(previous);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(status.IsOk());

    const std::vector<std::string> files = scratch.Files();
    // The graph file, one .npy per model output, a per-operator output dump and the index script
    // must all exist.
    for (const char* name : {"KovaDump.gv", "KovaDump_Output_0.npy", "KovaDump_Output_1.npy",
                             "KovaDump_Op_2_Output_0.npy", "KovaDump_TensorInfos.py"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    }
    const std::vector<uint8_t> graph = ReadFile(scratch.Path("KovaDump.gv"));
    // The .gv file is expected to be a Graphviz directed graph.
    EXPECT_NE(std::string(graph.begin(), graph.end()).find("digraph"), std::string::npos);
    // Output positions follow the model's output list: 0 "first", 1 "second".
    const std::vector<std::vector<float>> expected = {Affine(x, 1), Affine(x, 2)};
    for (int p = 0; p < 2; ++p) {
        NpyArray array;
        ASSERT_TRUE(LoadNpy(scratch.Path("KovaDump_Output_" + std::to_string(p) + ".npy"), array));
        // NumPy's dtype string for little-endian 32-bit float.
        EXPECT_EQ(array.dtype, "<f4");
        EXPECT_EQ(array.shape, (std::vector<int64_t>{1, 2, 2, 2}));
        EXPECT_EQ(array.As<float>(), expected[static_cast<size_t>(p)]);
    }
    // Dumping does not change what the caller receives.
    EXPECT_EQ(ValuesOf<float>(outputs.at("second")), Affine(x, 2));
}

TEST_F(DnnInferenceSessionTest, TwoSessionsOfOneModelRunAtOnce) {
    // Thread count 2 on a larger 1×4×8×8 shape, so each session's run has more than one thread to
    // use.
    LoadFromFile(AffineChain(4, {1, 4, 8, 8}), 2);
    DnnInferenceSession sessions[2];
    for (DnnInferenceSession& s : sessions) ASSERT_TRUE(s.Create(model).IsOk());
    bool ok[2] = {false, false};
    // Each thread uses only its own session and writes only its own ok slot, which is read after
    // join, so no locking is needed.
    const auto work = [&](int k) {
        bool good = true;
        for (int run = 0; run < 50 && good; ++run) {
            // Offsets of k·1000 make the two threads' inputs differ, so one session's results
            // cannot pass for the other's; the largest value, 1081.875, still goes exact through
            // four affine steps.
            const std::vector<float> x = Ramp(256, static_cast<float>(k * 1000 + run), 0.125f);
            std::map<std::string, CPUTensor> outputs;
            good = sessions[k]
                       .Run({{"in", MakeTensorOf<float>({1, 4, 8, 8}, StorageDataKindFloat32, x)}}, outputs, false)
                       .IsOk() &&
                   ValuesOf<float>(outputs.at("out")) == Affine(x, 4);
        }
        ok[k] = good;
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

// The affine step as one parallel loop of ThreadCount() iterations, each
// holding its thread until all have started (or a few seconds have passed):
// every iteration then runs on an invocation of its own, and the parallel
// thread IDs they saw tell on how many threads the loop ran.
class ParallelIdsKernel : public AffineKernel {
public:
    bool Execute(DnnWorkspace& workspace) const override {
        // The loop has one iteration per thread the kernel was given.
        const int n = ThreadCount();
        std::atomic<int> started{0};
        KvParallel::ParallelFor(n, KvParallel::SchedulingKindGrain, 1, 0, n, 1, [&](int) {
            {
                std::lock_guard<std::mutex> lock(sMutex);
                // Iterations run concurrently, so the shared set is only touched under the mutex.
                sIds.insert(*KvParallel::impl::ParallelThreadID());
            }
            started.fetch_add(1);
            // The deadline stops a loop that runs on fewer threads than n from spinning forever;
            // it then finishes with fewer distinct IDs recorded.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (started.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        });
        // After recording, the normal affine step runs so the output can still be checked.
        return AffineKernel::Execute(workspace);
    }

    // Returns the IDs gathered so far and empties the set, so each run's IDs can be read on their
    // own.
    static std::set<int> TakeIds() {
        std::lock_guard<std::mutex> lock(sMutex);
        return std::exchange(sIds, {});
    }

private:
    static std::mutex sMutex;
    static std::set<int> sIds;
};
std::mutex ParallelIdsKernel::sMutex;
std::set<int> ParallelIdsKernel::sIds;

bool RegisterParallelIdsKernel(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind&, bool&) {
    // The only kernel registered, for NCHW and any data kind, so every affine operator of the
    // model runs this one.
    device.RegisterKernel<ParallelIdsKernel>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny));
    return true;
}

// Restores the process-wide maximum of parallel threads.
class MaxThreadsScope {
public:
    // The maximum is saved at construction and restored in the destructor, so it comes back even
    // when an ASSERT ends the test early.
    MaxThreadsScope() : mSaved(KvParallel::GetMaxParallelThreadCount()) {}
    ~MaxThreadsScope() { KvParallel::SetMaxParallelThreadCount(mSaved); }

private:
    int mSaved;
};

// A session asked for four threads runs its loops on four, above the
// process's starting maximum of two; a later session of fewer threads
// leaves the raised maximum alone.
TEST_F(DnnInferenceSessionTest, SessionRunsItsLoopsOnItsThreadCount) {
    MaxThreadsScope restore;
    // A starting maximum below the session's four threads.
    KvParallel::SetMaxParallelThreadCount(2);
    DnnInferenceOptions options;
    options.threadCount = 4;
    ASSERT_TRUE(model.Create(AffineChain(1), options, nullptr, RegisterParallelIdsKernel, nullptr, nullptr).IsOk());
    EXPECT_EQ(KvParallel::GetMaxParallelThreadCount(), 2) << "loading alone runs nothing";
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    // Creating the session raised the process-wide maximum to its thread count of 4.
    EXPECT_EQ(KvParallel::GetMaxParallelThreadCount(), 4);

    // Drops IDs left from earlier runs.
    ParallelIdsKernel::TakeIds();
    const std::vector<float> x = Ramp(24, -1.0f, 0.5f);
    std::map<std::string, CPUTensor> outputs;
    ASSERT_TRUE(
        session.Run({{"in", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, x)}}, outputs, false).IsOk());
    EXPECT_EQ(ValuesOf<float>(outputs.at("out")), Affine(x, 1));
    // Four distinct parallel thread IDs, 0 to 3, mean the loop ran on four threads.
    EXPECT_EQ(ParallelIdsKernel::TakeIds(), (std::set<int>{0, 1, 2, 3}));

    DnnInferenceModel small;
    options.threadCount = 1;
    ASSERT_TRUE(small.Create(AffineChain(1), options, nullptr, RegisterParallelIdsKernel, nullptr, nullptr).IsOk());
    DnnInferenceSession single;
    ASSERT_TRUE(single.Create(small).IsOk());
    // A one-thread session leaves the raised maximum of 4 as it was.
    EXPECT_EQ(KvParallel::GetMaxParallelThreadCount(), 4);
    ASSERT_TRUE(
        single.Run({{"in", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, x)}}, outputs, false).IsOk());
    // With one thread every iteration saw ID 0.
    EXPECT_EQ(ParallelIdsKernel::TakeIds(), (std::set<int>{0}));
}

TEST_F(DnnInferenceSessionTest, SessionKeepsTheCompiledModelAlive) {
    auto owner = std::make_unique<DnnInferenceModel>();
    ASSERT_TRUE(
        owner->Create(AffineChain(2), DnnInferenceOptions(), nullptr, RegisterTestKernels, nullptr, nullptr).IsOk());
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(*owner).IsOk());
    // The model object is destroyed before the run; the run below still succeeding shows the
    // session holds what it needs of the compiled model.
    owner.reset();
    const std::vector<float> x = Ramp(24, 0.5f, 1.0f);
    std::map<std::string, CPUTensor> outputs;
    ASSERT_TRUE(
        session.Run({{"in", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, x)}}, outputs, false).IsOk());
    EXPECT_EQ(ValuesOf<float>(outputs.at("out")), Affine(x, 2));
}

TEST_F(DnnInferenceSessionTest, NotInitialized) {
    DnnInferenceSession never;
    std::map<std::string, CPUTensor> outputs;
    // Run on a session whose Create was never called.
    Status status = never.Run({}, outputs, false);
    EXPECT_EQ(status.LastCode().Value(), kNotInitialized);
    EXPECT_EQ(status.LastDesc(), "Session not initialized");

    DnnInferenceModel unloaded;
    DnnInferenceSession session;
    // Create from a model that was never loaded or compiled.
    status = session.Create(unloaded);
    EXPECT_EQ(status.LastCode().Value(), kNotInitialized);
    EXPECT_EQ(status.LastDesc(), "Model not initialized");

    // A model whose compilation failed keeps nothing of it: no session is
    // made from half a model.
    LogCapture log;
    // Compiling with every registrar null fails; the log capture keeps its errors quiet.
    ASSERT_FALSE(unloaded.Create(AffineChain(1), DnnInferenceOptions(), nullptr, nullptr, nullptr, nullptr).IsOk());
    // The failed model keeps no implementation at all.
    EXPECT_FALSE(unloaded.GetImpl());
    status = session.Create(unloaded);
    EXPECT_EQ(status.LastCode().Value(), kNotInitialized);
    EXPECT_EQ(status.LastDesc(), "Model not initialized");
    // The session, never created, still refuses to run.
    EXPECT_FALSE(session.Run({}, outputs, false).IsOk());
}

TEST_F(DnnInferenceSessionTest, TuningWritesTheTunedModel) {
    LoadFromFile(AffineChain(2));
    DnnInferenceModelBase::Impl& impl = *model.GetImpl();
    const DnnModel graph = AffineChain(2);
    DnnExecutionOptions options = impl.mExecutionOptions;
    // The loaded model's options start with deviceInt 0.
    ASSERT_EQ(options.deviceInt, 0);
    // Execution count before tuning, so only the executions tuning adds are measured.
    const int before = AffineKernel::sExecutions.load();
    ASSERT_TRUE(impl.TuneAndSaveModel(graph, options, "tuned", "model.kova").IsOk());
    EXPECT_EQ(AffineKernel::sExecutions.load(), before) << "switch 0: nothing happens";

    const std::string previous = KvDebug::GetDebugDocumentsDirectory();
    KvDebug::SetDebugDocumentsDirectory(scratch.Folder() + "/");
    // The tuned model is written under the debug documents folder in the named subfolder, which
    // must already exist.
    ASSERT_EQ(mkdir(scratch.Path("tuned").c_str(), 0700), 0);
    options.deviceInt = 1;
    const Status status = impl.TuneAndSaveModel(graph, options, "tuned", "model.kova");
    KvDebug::SetDebugDocumentsDirectory(previous);
    ASSERT_TRUE(status.IsOk());
    // Two more executions for the two affine kernels of the chain.
    EXPECT_EQ(AffineKernel::sExecutions.load(), before + 2) << "each kernel tuned once";
    DnnModel tuned;
    EXPECT_TRUE(tuned.LoadBin(scratch.Path("tuned/model.kova").c_str(), true));
    // The saved file loads back as a model with both operators.
    EXPECT_EQ(tuned.operators.size(), 2u);
}

} // namespace dnn_inference_session_test
} // namespace test
} // namespace dnn
} // namespace kova

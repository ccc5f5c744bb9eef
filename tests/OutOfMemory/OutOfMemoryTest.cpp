// Out of memory never aborts and never escapes: each test fails one chosen
// allocation (FailingAllocator.h) and checks that the library reports it,
// frees what it holds and keeps the process alive. Leaks show under the
// sanitizer build's leak checker.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnModelIO.h"
#include "DnnTestGraph.h"
#include "FailingAllocator.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvStream.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"
#include "SdkTestModels.h"
#include "kovaapi/KvApiEngine.h"

namespace kova {
namespace test {
namespace out_of_memory_test {

// Keeps the last ERROR line in fixed memory: recording must not allocate.
class FixedLogger : public KvLogging::Logger {
public:
    FixedLogger() : Logger(KvLogging::LogSeverityError) { KvLogging::SetLogger(mSeverity, this); }
    ~FixedLogger() override { KvLogging::ResetLogger(mSeverity); }
    void Write(const char* text, bool) override {
        ++lines;
        std::strncpy(last, text, sizeof(last) - 1);
        if (std::strstr(text, "[StackedAllocator]") != nullptr) ++scratchRefusals;
    }
    void Flush() override {}

    int lines = 0;
    int scratchRefusals = 0; // lines of the kernels' scratch allocators
    char last[512] = {};
};

struct Counted {
    static int live;
    Counted() { ++live; }
    ~Counted() { --live; }
};
int Counted::live = 0;

TEST(OutOfMemory, SharedPtrFreesTheObjectWhenItsControlBlockFails) {
    Counted* p = new Counted;
    ASSERT_EQ(Counted::live, 1);
    {
        FailingAllocationScope scope(1);
        EXPECT_THROW(KvSmartPointer::SharedPtr<Counted>{p}, std::bad_alloc);
        EXPECT_TRUE(AllocationFailed());
    }
    EXPECT_EQ(Counted::live, 0);
}

// Every allocation a message makes, failed in turn: the message or a fixed
// line stands in, and the process goes on.
TEST(OutOfMemory, LoggingSurvivesEveryFailedAllocation) {
    FixedLogger log;
    const char* file = "KvDnnModelIO.cpp";
    for (long n = 1;; ++n) {
        log.lines = 0;
        bool failed = false;
        {
            FailingAllocationScope scope(n);
            KvLogging::LogMessage(KvLogging::GetLogger(KvLogging::LogSeverityError), file, 42).Stream()
                << "a message long enough to leave the small-string buffer: " << 1234567;
            failed = AllocationFailed();
        }
        EXPECT_EQ(log.lines, 1) << "allocation " << n;
        if (!failed) {
            EXPECT_STREQ(log.last, "a message long enough to leave the small-string buffer: 1234567 at "
                                   "KvDnnModelIO.cpp (42)\n");
            break;
        }
        // Never a silently cut text: the whole message or the fixed line.
        EXPECT_TRUE(std::strstr(log.last, "(log message lost: out of memory)") != nullptr ||
                    std::strstr(log.last, "1234567 at KvDnnModelIO.cpp (42)") != nullptr)
            << log.last;
    }
}

// x -> Conv2D 3x3 (weights, bias) -> ReLU -> y, channel-first: small, but
// with weights to read, shapes to check (the outputs' to be inferred) and
// consumers to link.
std::vector<uint8_t> SmallModelFile(int outChannels = 3) {
    using namespace dnn;
    using dnn::test::FilterAxis;
    using dnn::test::MakeOp;
    DnnModel m;
    m.name = "small";
    auto rw = [&](const char* name, DnnSizeLimitedArray<int, 8> shape) {
        DnnReadWriteOperand operand;
        operand.name = name;
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape = shape;
        m.AddOperand(operand);
    };
    auto ro = [&](const char* name, DnnSizeLimitedArray<int, 8> shape, size_t count) {
        DnnReadOnlyOperand operand;
        operand.name = name;
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape = shape;
        EXPECT_TRUE(operand.data.Create(count * sizeof(float), 64));
        std::memset(operand.data.Data(), 0, count * sizeof(float));
        m.AddOperand(operand);
    };
    rw("x", {1, 2, 5, 5});
    rw("conv", {});
    rw("y", {});
    ro("w", {outChannels, 2, 3, 3}, static_cast<size_t>(outChannels) * 2 * 3 * 3);
    ro("bias", {outChannels}, static_cast<size_t>(outChannels));
    DnnOperator conv = MakeOp(OperatorKindConv2D, {0}, {1}, {0, 1});
    DnnOpConv2DParams& p = conv.params.Conv2DParams;
    p.filter2DParams.height = FilterAxis(3, 1, 1, 1, 1);
    p.filter2DParams.width = FilterAxis(3, 1, 1, 1, 1);
    p.inputC = 2;
    p.outputC = outChannels;
    p.groups = 1;
    p.hasBias = 1;
    DnnOperator relu = MakeOp(OperatorKindActivation, {1}, {2});
    relu.params.ActivationParams.activationKind = ActivationKindReLU;
    for (DnnOperator* op : {&conv, &relu}) {
        op->physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
        op->inLayouts = {op->physcLayout};
        op->outLayouts = {op->physcLayout};
    }
    m.AddOperator(conv);
    m.AddOperator(relu);
    m.SetInputsAndOutputs({0}, {2});
    KvStream::SequentialOutputMem out;
    EXPECT_TRUE(m.SaveBin(out));
    const uint8_t* bytes = static_cast<const uint8_t*>(out.GetData());
    return std::vector<uint8_t>(bytes, bytes + out.GetSize());
}

bool LoadAndLink(const std::vector<uint8_t>& file) {
    KvStream::SequentialInputMem in;
    if (!in.Open(file.data(), file.size())) return false;
    dnn::DnnModel model;
    return model.LoadBin(in, true);
}

// The n-th allocation of a load and link failed, for every n the load
// makes: false with an ERROR line, never an exception, never a leak.
TEST(OutOfMemory, ModelLoadAndLinkRefuseEveryFailedAllocation) {
    const std::vector<uint8_t> file = SmallModelFile();
    ASSERT_FALSE(file.empty());
    FixedLogger log;
    // The first load makes the process's one-time allocations (the CPU
    // device the shape check works on); the count is the second's.
    ASSERT_TRUE(LoadAndLink(file)) << log.last;
    FailAllocation(0);
    ASSERT_TRUE(LoadAndLink(file)) << log.last;
    const long allocations = AllocationCount();
    ASSERT_GT(allocations, 10);
    EXPECT_EQ(log.lines, 0) << log.last;
    for (long n = 1; n <= allocations; ++n) {
        log.lines = 0;
        bool loaded = true;
        bool failed = false;
        {
            FailingAllocationScope scope(n);
            EXPECT_NO_THROW(loaded = LoadAndLink(file)) << "allocation " << n;
            failed = AllocationFailed();
        }
        ASSERT_TRUE(failed) << "allocation " << n;
        // A nothrow allocation's caller may do without the memory.
        if (loaded && FailedAllocationWasNothrow()) continue;
        EXPECT_FALSE(loaded) << "allocation " << n;
        EXPECT_EQ(log.lines, 1) << "allocation " << n << ": " << log.last;
    }
}

// The weight buffer is the one large allocation of a load: its failure is a
// refusal naming the field, not a crash and not a silent false.
TEST(OutOfMemory, WeightBufferFailureIsRefusedWithItsCause) {
    const int outChannels = 4096;
    const size_t weightBytes = static_cast<size_t>(outChannels) * 2 * 3 * 3 * sizeof(float);
    const std::vector<uint8_t> file = SmallModelFile(outChannels);
    ASSERT_GT(file.size(), weightBytes);
    FixedLogger log;
    bool loaded = true;
    bool failed = false;
    FailAllocationOfAtLeast(weightBytes);
    EXPECT_NO_THROW(loaded = LoadAndLink(file));
    failed = AllocationFailed();
    FailAllocation(0);
    ASSERT_TRUE(failed) << "the weight buffer must come from the replaceable allocator";
    EXPECT_FALSE(loaded);
    EXPECT_EQ(log.lines, 1);
    EXPECT_NE(std::strstr(log.last, "field \"data\""), nullptr) << log.last;
    EXPECT_NE(std::strstr(log.last, "out of memory"), nullptr) << log.last;
    // With the memory there, the same file loads.
    EXPECT_TRUE(LoadAndLink(file));
}

// The .npy reader, with each of its allocations failed in turn: false with
// its "[unpy::LoadTensor] " line, never an exception.
TEST(OutOfMemory, NpyLoadRefusesEveryFailedAllocation) {
    const float values[6] = {1, 2, 3, 4, 5, 6};
    const int sizes[2] = {2, 3};
    const std::string path = ::testing::TempDir() + "kova_oom_2x3.npy";
    ASSERT_TRUE(unpy::SaveTensor(values, path.c_str(), 2, sizes, nullptr, StorageDataKindFloat32));
    FixedLogger log;
    auto load = [&] {
        unpy::NumPyTensor tensor;
        return unpy::LoadTensor(tensor, path.c_str(), KvDevice::Device<DeviceKindCPU>::DefaultDevice());
    };
    FailAllocation(0);
    ASSERT_TRUE(load());
    const long allocations = AllocationCount();
    for (long n = 1; n <= allocations; ++n) {
        log.lines = 0;
        bool loaded = true;
        bool failed = false;
        {
            FailingAllocationScope scope(n);
            EXPECT_NO_THROW(loaded = load()) << "allocation " << n;
            failed = AllocationFailed();
        }
        // The first load made one-time allocations (the file name's buffer
        // in the C library's stream, say): later loads may need fewer.
        if (!failed) {
            EXPECT_TRUE(loaded);
            break;
        }
        if (loaded && FailedAllocationWasNothrow()) continue;
        EXPECT_FALSE(loaded) << "allocation " << n;
        EXPECT_EQ(log.lines, 1) << "allocation " << n;
    }
    std::remove(path.c_str());
}

// The C engine interface, with each allocation of creating an engine and
// processing two images failed in turn: a null engine or a 0 from
// dnn_process with an ERROR line, never an exception or an abort; an engine
// whose run failed still runs the next image.
TEST(OutOfMemory, CEngineRefusesEveryFailedAllocation) {
    using namespace kovaapi::pavik;
    sdktest::Scratch scratch;
    const std::string model = scratch.Path("image.kova"); // u8 [1, 1, 4, 6] -> Cast -> Softmax
    ASSERT_TRUE(sdktest::WriteCastSoftmax(model, {"image"}, 4, 6));
    struct alignas(64) Pixels {
        uint8_t v[64];
    } pixels{};
    for (int i = 0; i < 24; ++i) pixels.v[i] = static_cast<uint8_t>(i * 7);
    dnn_options options = {};
    options.num_threads = 1;
    options.precision_level = 3;
    options.cache_path_prefix = "";

    // Creates an engine and processes the image twice; the result of each step.
    struct Outcome {
        bool created = false;
        int processed[2] = {0, 0};
        float first = 0;
    };
    const auto createAndProcess = [&](DnnEngine*& engine) {
        Outcome outcome;
        engine = dnn_create_engine(&options, model.c_str());
        outcome.created = engine != nullptr;
        for (int run = 0; run < 2 && engine != nullptr; ++run) {
            dnn_engine_io in = {nullptr, pixels.v, 6, 4};
            dnn_engine_io out = {};
            outcome.processed[run] = dnn_process(engine, &in, &out);
            if (outcome.processed[run] == 1) outcome.first = static_cast<const float*>(out.data)[0];
        }
        return outcome;
    };

    FixedLogger log;
    DnnEngine* engine = nullptr;
    FailAllocation(0);
    const Outcome clean = createAndProcess(engine);
    const long allocations = AllocationCount();
    dnn_destory_engine(engine);
    ASSERT_TRUE(clean.created) << log.last;
    ASSERT_EQ(clean.processed[0], 1);
    ASSERT_EQ(clean.processed[1], 1);
    ASSERT_GT(allocations, 100);

    int refusals = 0;
    for (long n = 1; n <= allocations; ++n) {
        log.lines = 0;
        log.last[0] = '\0';
        Outcome outcome;
        bool failed = false;
        {
            FailingAllocationScope scope(n);
            EXPECT_NO_THROW(outcome = createAndProcess(engine)) << "allocation " << n;
            failed = AllocationFailed();
        }
        if (engine != nullptr && outcome.processed[1] == 0) {
            // The engine that failed a run takes the next image.
            dnn_engine_io in = {nullptr, pixels.v, 6, 4};
            dnn_engine_io out = {};
            EXPECT_EQ(dnn_process(engine, &in, &out), 1) << "allocation " << n;
        }
        dnn_destory_engine(engine);
        engine = nullptr;
        // The first pass made one-time allocations: later passes may need fewer.
        if (!failed) break;
        // Some callers do without the memory they asked for (a nothrow
        // buffer, a pool that cannot grow, a log line below ERROR replaced by
        // a fixed one): then the runs succeed, with the right result.
        if (outcome.created && outcome.processed[0] == 1 && outcome.processed[1] == 1) {
            EXPECT_EQ(outcome.first, clean.first) << "allocation " << n;
            continue;
        }
        EXPECT_GE(log.lines, 1) << "allocation " << n;
        if (outcome.created && outcome.processed[0] + outcome.processed[1] < 2) {
            EXPECT_NE(std::strstr(log.last, "DnnEngine failed."), nullptr) << "allocation " << n << ": " << log.last;
        }
        ++refusals;
    }
    EXPECT_GT(refusals, 100);
    RecordProperty("allocations", static_cast<int>(allocations));
    RecordProperty("refusals", refusals);

    // With the memory there, the same engine works and gives the same result.
    log.lines = 0;
    const Outcome after = createAndProcess(engine);
    dnn_destory_engine(engine);
    EXPECT_TRUE(after.created);
    EXPECT_EQ(after.processed[1], 1);
    EXPECT_EQ(after.first, clean.first);
    EXPECT_EQ(log.lines, 0) << log.last;
}

// The channel-blocked set (with the channel-first and channel-last sets for
// what it does not take) and the channel-last set alone, fp32.
bool RegisterBlocked(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    using namespace dnn;
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHWcB, float>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNCHWcB;
    return true;
}

bool RegisterChannelLast(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    using namespace dnn;
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

// x [1, 8, 10, 10] -> Conv2D 8->8 3x3 (pad 1) + ReLU -> MaxPool 2x2 stride 2
// -> Conv2DTranspose 8->8 4x4 stride 2 (pad 1) -> y [1, 8, 10, 10]: the
// kernels of both ARM float layouts that take scratch memory as they run.
dnn::DnnModel ConvPoolUpNet() {
    using namespace dnn;
    using dnn::test::FilterAxis;
    using dnn::test::MakeOp;
    DnnModel m;
    m.name = "conv-pool-up";
    auto rw = [&](const char* name, DnnSizeLimitedArray<int, 8> shape) {
        DnnReadWriteOperand operand;
        operand.name = name;
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape = shape;
        return m.AddOperand(operand);
    };
    auto ro = [&](const char* name, DnnSizeLimitedArray<int, 8> shape) {
        DnnReadOnlyOperand operand;
        operand.name = name;
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape = shape;
        const int64_t count = operand.tensorParams.ElementCount();
        EXPECT_TRUE(operand.data.Create(size_t(count) * sizeof(float), 64));
        float* values = static_cast<float*>(operand.data.Data());
        for (int64_t i = 0; i < count; ++i) values[i] = float(i % 13) * 0.02f - 0.1f;
        return m.AddOperand(operand);
    };
    const int x = rw("x", {1, 8, 10, 10}), conv = rw("conv", {1, 8, 10, 10}), pool = rw("pool", {1, 8, 5, 5});
    const int y = rw("y", {1, 8, 10, 10});
    const int convW = ro("conv.w", {8, 8, 3, 3}), convB = ro("conv.b", {8});
    const int upW = ro("up.w", {8, 8, 4, 4}), upB = ro("up.b", {8});
    const auto place = [](DnnOperator& op) {
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
    };
    DnnOperator c = MakeOp(OperatorKindConv2D, {x}, {conv}, {convW, convB});
    c.name = "conv";
    DnnOpConv2DParams& cp = c.params.Conv2DParams;
    cp.filter2DParams.height = FilterAxis(3, 1, 1, 1, 1);
    cp.filter2DParams.width = FilterAxis(3, 1, 1, 1, 1);
    cp.inputC = 8, cp.outputC = 8, cp.groups = 1, cp.hasBias = 1;
    cp.activation.activationKind = ActivationKindReLU;
    place(c);
    DnnOperator p = MakeOp(OperatorKindPooling2D, {conv}, {pool});
    p.name = "pool";
    DnnOpPooling2DParams& pp = p.params.Pooling2DParams;
    pp.filter2DParams.height = FilterAxis(2, 0, 0, 2, 1);
    pp.filter2DParams.width = FilterAxis(2, 0, 0, 2, 1);
    pp.poolingKind = PoolingKindMax;
    place(p);
    DnnOperator u = MakeOp(OperatorKindConv2DTranspose, {pool}, {y}, {upW, upB});
    u.name = "up";
    DnnOpConv2DParams& up = u.params.Conv2DTransposeParams;
    up.filter2DParams.height = FilterAxis(4, 1, 1, 2, 1);
    up.filter2DParams.width = FilterAxis(4, 1, 1, 2, 1);
    up.inputC = 8, up.outputC = 8, up.groups = 1, up.hasBias = 1;
    place(u);
    m.AddOperator(c);
    m.AddOperator(p);
    m.AddOperator(u);
    m.SetInputsAndOutputs({x}, {y});
    EXPECT_TRUE(m.Link(false));
    m.DeducePhyscLayoutsForModelInputOutputs();
    return m;
}

// The input of ConvPoolUpNet: [1, 8, 10, 10], element i (i % period) * step
// + offset.
std::map<std::string, CPUTensor> ConvPoolUpInput(int period, float step, float offset) {
    CPUTensor x;
    EXPECT_TRUE(x.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{1, 8, 10, 10}, StorageDataKindFloat32));
    for (int64_t i = 0; i < x.ElementCount(); ++i) x.DataAs<float>()[i] = float(i % period) * step + offset;
    return {{"x", x}};
}

// The ARM float sets the scratch tests run on.
const struct {
    const char* name;
    dnn::DnnKernelRegistrar kernels;
} kArmFloatSets[] = {{"NCHWcB", RegisterBlocked}, {"NHWC", RegisterChannelLast}};

// The ARM kernels' scratch memory, with each allocation of creating a
// session and running it twice failed in turn, on both float layouts: a
// kernel whose scratch cannot be had fails its run with "out of memory"
// (never a fatal check), the session holds nothing back and runs again with
// the clean result; a run that succeeds has that result too.
TEST(OutOfMemory, ArmKernelsFailTheirRunWhenScratchCannotBeHad) {
    using namespace dnn;
    const DnnModel net = ConvPoolUpNet();
    const std::map<std::string, CPUTensor> inputs = ConvPoolUpInput(7, 0.3f, -0.9f);
    for (const auto& set : kArmFloatSets) {
        SCOPED_TRACE(set.name);
        DnnInferenceOptions options;
        options.threadCount = 1;
        options.precisionLevel = 4;
        DnnInferenceModel model;
        const Status created = model.Create(net, options, nullptr, set.kernels, nullptr, nullptr);
        ASSERT_TRUE(created.IsOk()) << created.FullDesc();

        // The clean run, on the ARM primitives of conv, pool and up.
        std::vector<float> clean;
        {
            ArmKernelProbe probe;
            DnnInferenceSession session;
            ASSERT_TRUE(session.Create(model).IsOk());
            std::map<std::string, CPUTensor> outputs;
            const Status ran = session.Run(inputs, outputs, false);
            ASSERT_TRUE(ran.IsOk()) << ran.FullDesc();
            const CPUTensor& y = outputs.at("y");
            clean.assign(y.DataAs<float>(), y.DataAs<float>() + y.ElementCount());
            const std::vector<DnnOperator>& ops = model.GetImpl()->mCompilation.Model().operators;
            int primitives = 0;
            for (size_t i = 0; i < ops.size(); ++i) {
                if (ops[i].kind == OperatorKindReLayout) continue;
                EXPECT_EQ(probe.LastPathOf(int32_t(i)), ArmKernelPathPrimitive) << ops[i].name;
                ++primitives;
            }
            EXPECT_EQ(primitives, 3);
        }
        const auto sameAsClean = [&](const std::map<std::string, CPUTensor>& outputs) {
            const auto y = outputs.find("y");
            if (y == outputs.end() || y->second.ElementCount() != int64_t(clean.size())) return false;
            return std::memcmp(y->second.Data(), clean.data(), clean.size() * sizeof(float)) == 0;
        };

        FixedLogger log;
        const auto createAndRun = [&](DnnInferenceSession& session, Status statuses[3]) {
            statuses[0] = session.Create(model);
            for (int run = 1; run < 3 && statuses[0].IsOk(); ++run) {
                std::map<std::string, CPUTensor> outputs;
                statuses[run] = session.Run(inputs, outputs, false);
                if (statuses[run].IsOk()) {
                    EXPECT_TRUE(sameAsClean(outputs)) << "run " << run;
                }
            }
        };
        FailAllocation(0);
        {
            DnnInferenceSession session;
            Status statuses[3];
            createAndRun(session, statuses);
            ASSERT_TRUE(statuses[2].IsOk()) << statuses[2].FullDesc();
        }
        const long allocations = AllocationCount();
        ASSERT_GT(allocations, 10);
        int scratchFailures = 0;
        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n);
            log.scratchRefusals = 0;
            DnnInferenceSession session;
            Status statuses[3];
            bool failed = false;
            {
                FailingAllocationScope scope(n);
                EXPECT_NO_THROW(createAndRun(session, statuses));
                failed = AllocationFailed();
            }
            if (!failed) break;
            for (const Status& status : statuses) {
                if (status.IsOk()) continue;
                const std::string text = status.FullDesc();
                if (text.find("Failed to execute kernel for Op[") != std::string::npos &&
                    text.find(": out of memory") != std::string::npos)
                    ++scratchFailures;
            }
            if (log.scratchRefusals > 0) {
                EXPECT_FALSE(statuses[1].IsOk() && statuses[2].IsOk());
            }
            // With the memory back, the same session runs with the clean result.
            if (statuses[0].IsOk()) {
                std::map<std::string, CPUTensor> outputs;
                const Status again = session.Run(inputs, outputs, false);
                EXPECT_TRUE(again.IsOk()) << again.FullDesc();
                EXPECT_TRUE(sameAsClean(outputs));
            }
        }
        EXPECT_GT(scratchFailures, 0) << "no run failed for want of kernel scratch memory";
    }
}

// The kernels' scratch counts against the model's memory limit with its
// tensors: a limit that leaves the kernels less scratch than a chunk fails
// the run with "out of memory" (again on a second run, the session intact);
// one that leaves them enough gives the result of an unbounded run.
TEST(OutOfMemory, KernelScratchSharesTheMemoryLimit) {
    using namespace dnn;
    const DnnModel net = ConvPoolUpNet();
    const std::map<std::string, CPUTensor> inputs = ConvPoolUpInput(5, 0.4f, -0.8f);
    for (const auto& set : kArmFloatSets) {
        SCOPED_TRACE(set.name);
        // Compiles within `limit` and runs twice: the first failure, else
        // success with the output in `values`; `planned` gets the planned
        // tensors' bytes (the limit less what it leaves the scratch).
        const auto run = [&](uint64_t limit, std::vector<float>& values, uint64_t& planned) {
            DnnInferenceOptions options;
            options.threadCount = 1;
            options.precisionLevel = 4;
            options.maxReadWriteBytes = limit;
            DnnInferenceModel model;
            Status status = model.Create(net, options, nullptr, set.kernels, nullptr, nullptr);
            if (!status.IsOk()) return status;
            planned = limit - model.GetImpl()->mCompilation.ScratchByteLimit();
            DnnInferenceSession session;
            status = session.Create(model);
            std::string firstFailure;
            for (int attempt = 0; attempt < 2 && status.IsOk(); ++attempt) {
                std::map<std::string, CPUTensor> outputs;
                const Status ran = session.Run(inputs, outputs, false);
                if (ran.IsOk()) {
                    EXPECT_TRUE(firstFailure.empty()) << "a run after a refused one succeeded";
                    const CPUTensor& y = outputs.at("y");
                    values.assign(y.DataAs<float>(), y.DataAs<float>() + y.ElementCount());
                    continue;
                }
                // A refused run leaves nothing behind: the next one fails the same way.
                if (!firstFailure.empty()) {
                    EXPECT_EQ(ran.FullDesc(), firstFailure);
                }
                firstFailure = ran.FullDesc();
                if (attempt == 1) status = ran;
            }
            return status;
        };
        std::vector<float> unbounded, bounded;
        uint64_t planned = 0, plannedAgain = 0;
        const Status generous = run(uint64_t(1) << 30, unbounded, planned);
        ASSERT_TRUE(generous.IsOk()) << generous.FullDesc();
        ASSERT_GT(planned, 0u);

        {
            FixedLogger log;
            std::vector<float> none;
            const Status tight = run(planned + 16384, none, plannedAgain);
            ASSERT_FALSE(tight.IsOk());
            EXPECT_EQ(plannedAgain, planned);
            const std::string text = tight.FullDesc();
            EXPECT_NE(text.find("Failed to execute kernel for Op["), std::string::npos) << text;
            EXPECT_NE(text.find(": out of memory"), std::string::npos) << text;
            EXPECT_GT(log.scratchRefusals, 0);
        }

        const Status enough = run(planned + (uint64_t(1) << 20), bounded, plannedAgain);
        ASSERT_TRUE(enough.IsOk()) << enough.FullDesc();
        EXPECT_EQ(bounded, unbounded);
    }
}

// The C interface on the interface's convolutions (the channel-blocked
// Conv2D and, for its one output channel, the channel-last Conv2DTranspose;
// the channel-blocked one is the tests' above), with each allocation of
// creating an engine and processing two images failed in turn: among them
// the kernels' scratch, which fails the image (0, an ERROR line) and never
// the process; the engine takes the next image with the clean result.
TEST(OutOfMemory, CEngineConvolutionsFailAnImageWhenScratchCannotBeHad) {
    using namespace kovaapi::pavik;
    sdktest::Scratch scratch;
    const std::string model = scratch.Path("conv.kova"); // u8 [1, 1, 8, 8] -> Cast -> Conv2D -> Conv2DTranspose
    sdktest::ConvNetWeights weights;
    for (int i = 0; i < 18; ++i) weights.conv.push_back(float(i % 5) * 0.01f - 0.02f);
    weights.convBias = {0.1f, -0.05f};
    for (int i = 0; i < 8; ++i) weights.up.push_back(float(i % 3) * 0.2f - 0.2f);
    weights.upBias = {0.25f};
    ASSERT_TRUE(sdktest::WriteCastConv(model, 8, 8, weights));
    struct alignas(64) Pixels {
        uint8_t v[64];
    } pixels{};
    for (int i = 0; i < 64; ++i) pixels.v[i] = static_cast<uint8_t>(i * 11);
    dnn_options options = {};
    options.num_threads = 1;
    options.precision_level = 3;
    options.cache_path_prefix = "";

    std::vector<float> clean;
    const auto process = [&](DnnEngine* engine) {
        dnn_engine_io in = {nullptr, pixels.v, 8, 8};
        dnn_engine_io out = {};
        const int32_t done = dnn_process(engine, &in, &out);
        if (done == 1 && !clean.empty()) {
            EXPECT_EQ(out.width, 16);
            EXPECT_EQ(std::memcmp(out.data, clean.data(), clean.size() * sizeof(float)), 0);
        }
        if (done == 1 && clean.empty()) {
            const float* values = static_cast<const float*>(out.data);
            clean.assign(values, values + 16 * 16);
        }
        return done;
    };

    FixedLogger log;
    FailAllocation(0);
    DnnEngine* engine = dnn_create_engine(&options, model.c_str());
    ASSERT_NE(engine, nullptr) << log.last;
    ASSERT_EQ(process(engine), 1);
    ASSERT_EQ(process(engine), 1);
    const long allocations = AllocationCount();
    dnn_destory_engine(engine);

    int scratchRefusals = 0;
    for (long n = 1; n <= allocations; ++n) {
        log.scratchRefusals = 0;
        int processed[2] = {0, 0};
        bool failed = false;
        engine = nullptr;
        {
            FailingAllocationScope scope(n);
            EXPECT_NO_THROW({
                engine = dnn_create_engine(&options, model.c_str());
                for (int run = 0; run < 2 && engine != nullptr; ++run) processed[run] = process(engine);
            }) << "allocation " << n;
            failed = AllocationFailed();
        }
        if (engine != nullptr) {
            if (processed[0] + processed[1] < 2) {
                EXPECT_EQ(process(engine), 1) << "allocation " << n;
            }
            dnn_destory_engine(engine);
        }
        if (!failed) break;
        if (log.scratchRefusals > 0) {
            ++scratchRefusals;
            EXPECT_LT(processed[0] + processed[1], 2) << "allocation " << n;
        }
    }
    EXPECT_GT(scratchRefusals, 0) << "no image failed for want of kernel scratch memory";
}

} // namespace out_of_memory_test
} // namespace test
} // namespace kova

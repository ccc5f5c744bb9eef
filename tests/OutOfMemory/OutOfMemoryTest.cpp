// Out of memory never aborts and never escapes: each test fails one chosen
// allocation (FailingAllocator.h) and checks that the library reports it,
// frees what it holds and keeps the process alive. Leaks show under the
// sanitizer build's leak checker.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <vector>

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
    }
    void Flush() override {}

    int lines = 0;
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

// x -> Conv2D 3x3 (weights, bias) -> ReLU -> y: small, but with weights to
// read, shapes to check and consumers to link.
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
    m.AddOperator(conv);
    DnnOperator relu = MakeOp(OperatorKindActivation, {1}, {2});
    relu.params.ActivationParams.activationKind = ActivationKindReLU;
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
    FailAllocation(0);
    ASSERT_TRUE(LoadAndLink(file));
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

} // namespace out_of_memory_test
} // namespace test
} // namespace kova

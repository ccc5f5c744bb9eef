// What a model may ask of the machine: the thread count of the options must
// lie in 1 .. DnnMaxThreadCount(), and the compiled model's read-write
// memory must stay within a limit (half the physical memory unless the
// options say otherwise), refused at compilation before any of it is
// allocated.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvCPUInfo.h"
#include "InferenceTestModels.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_inference_limits_test {

TEST(DnnInferenceLimits, ThreadCountsOutsideTheBoundAreRefused) {
    const int32_t bound = DnnMaxThreadCount();
    const int64_t cores = CPUInfoSingleton::Instance().processorCount;
    EXPECT_EQ(bound, std::max<int64_t>(16, 4 * cores));
    const DnnModel chain = AffineChain(1);
    const struct {
        int32_t threads;
        int32_t runMode;
        bool accepted;
    } cases[] = {
        {1, 0, true},          {bound, 0, true},     {0, 0, false},       {-1, 0, false},
        {bound + 1, 0, false}, {10000000, 0, false}, {INT_MAX, 0, false}, {INT_MIN, 0, false},
        {0, 4, false},         {INT_MAX, 4, false}, // one thread in run mode 4, but no wild count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threads " << c.threads << ", run mode " << c.runMode);
        DnnInferenceOptions options;
        options.threadCount = c.threads;
        options.runMode = c.runMode;
        DnnInferenceModel model;
        LogCapture log;
        const Status status = model.Create(chain, options, nullptr, RegisterTestKernels, nullptr, nullptr);
        EXPECT_EQ(status.IsOk(), c.accepted) << status.FullDesc();
        if (c.accepted) continue;
        const std::string text =
            "Thread count " + std::to_string(c.threads) + " is outside 1 .. " + std::to_string(bound);
        EXPECT_EQ(log.SingleError(), text);
        EXPECT_NE(status.FullDesc().find(text), std::string::npos) << status.FullDesc();
    }
}

// x [2, 64] -> 13 Tile operators, each repeating x to `tiled` -> 13 model
// outputs, all alive at the end of the run: a model of a few hundred bytes
// whose plan needs 13 times the tiled tensor.
DnnModel TileFan(int repeatRows, int repeatColumns) {
    DnnModel m;
    DnnReadWriteOperand x;
    x.name = "x";
    x.tensorParams.dataKind = StorageDataKindFloat32;
    x.tensorParams.logicShape = {2, 64};
    m.AddOperand(x);
    DnnReadOnlyOperand repeats;
    repeats.name = "repeats";
    repeats.tensorParams.dataKind = StorageDataKindInt32;
    repeats.tensorParams.logicShape = {2};
    EXPECT_TRUE(repeats.data.Create(2 * sizeof(int32_t), 64));
    static_cast<int32_t*>(repeats.data.Data())[0] = repeatRows;
    static_cast<int32_t*>(repeats.data.Data())[1] = repeatColumns;
    m.AddOperand(repeats);
    std::vector<int> outputs;
    for (int i = 0; i < 13; ++i) {
        DnnReadWriteOperand t;
        t.name = "tiled" + std::to_string(i);
        t.tensorParams.dataKind = StorageDataKindFloat32;
        t.tensorParams.logicShape = {2 * repeatRows, 64 * repeatColumns};
        outputs.push_back(m.AddOperand(t));
        DnnOperator op;
        op.kind = OperatorKindTile;
        op.name = "tile" + std::to_string(i);
        op.inputs = {0};
        op.outputs = {outputs.back()};
        op.weights = {0};
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        m.AddOperator(op);
    }
    m.SetInputsAndOutputs({0}, outputs);
    m.Link(false);
    m.DeducePhyscLayoutsForModelInputOutputs();
    return m;
}

// The asked bytes and the limit of the refusal text; false when the text
// does not have the form.
bool ParseRefusal(const std::string& text, uint64_t& asked, uint64_t& limit) {
    static const std::regex form("Activation memory of ([0-9]+) bytes exceeds the limit of ([0-9]+) bytes");
    std::smatch match;
    if (!std::regex_match(text, match, form)) return false;
    asked = std::stoull(match[1]);
    limit = std::stoull(match[2]);
    return true;
}

TEST(DnnInferenceLimits, HugePlanIsRefusedBeforeItIsAllocated) {
    // 13 outputs of [32768, 65472] fp32, 8.6 GB each: 111 GB in all, far
    // beyond half the memory of any machine these tests run on. Allocated,
    // it would end the process; refused, it costs nothing.
    const uint64_t tiledBytes = uint64_t(32768) * 65472 * sizeof(float);
    const DnnModel fan = TileFan(16384, 1023);
    DnnInferenceOptions options;
    DnnInferenceModel model;
    LogCapture log;
    const Status status = model.Create(fan, options, nullptr, RegisterReferenceNchw, nullptr, nullptr);
    ASSERT_FALSE(status.IsOk());
    ASSERT_FALSE(log.Errors().empty());
    uint64_t asked = 0, limit = 0;
    ASSERT_TRUE(ParseRefusal(log.Errors().front(), asked, limit)) << log.Errors().front();
    EXPECT_GE(asked, 13 * tiledBytes);
    EXPECT_EQ(limit, DnnDefaultMaxReadWriteBytes());
    EXPECT_NE(status.FullDesc().find(log.Errors().front()), std::string::npos) << status.FullDesc();
}

TEST(DnnInferenceLimits, TheOptionMovesTheLimitBothWays) {
    // 13 outputs of [8, 256] fp32, 8 KiB each.
    const DnnModel fan = TileFan(4, 4);
    const uint64_t tiledBytes = 8 * 256 * sizeof(float);
    DnnInferenceOptions options;
    options.maxReadWriteBytes = 13 * tiledBytes; // less than the input and outputs together
    DnnInferenceModel model;
    {
        LogCapture log;
        ASSERT_FALSE(model.Create(fan, options, nullptr, RegisterReferenceNchw, nullptr, nullptr).IsOk());
        ASSERT_FALSE(log.Errors().empty());
        uint64_t asked = 0, limit = 0;
        ASSERT_TRUE(ParseRefusal(log.Errors().front(), asked, limit)) << log.Errors().front();
        EXPECT_GT(asked, 13 * tiledBytes);
        EXPECT_EQ(limit, 13 * tiledBytes);
    }
    // Raised, the same model compiles and runs: every output is x repeated.
    options.maxReadWriteBytes = 1 << 20;
    const Status created = model.Create(fan, options, nullptr, RegisterReferenceNchw, nullptr, nullptr);
    ASSERT_TRUE(created.IsOk()) << created.FullDesc();
    DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    CPUTensor x;
    ASSERT_TRUE(x.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{2, 64}, StorageDataKindFloat32));
    for (int i = 0; i < 128; ++i) x.DataAs<float>()[i] = static_cast<float>(i);
    std::map<std::string, CPUTensor> outputs;
    const Status ran = session.Run({{"x", x}}, outputs, false);
    ASSERT_TRUE(ran.IsOk()) << ran.FullDesc();
    ASSERT_EQ(outputs.size(), 13u);
    for (const auto& output : outputs) {
        const CPUTensor& t = output.second;
        ASSERT_EQ(t.ElementCount(), 8 * 256) << output.first;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 256; ++c)
                ASSERT_EQ(t.DataAs<float>()[r * 256 + c], static_cast<float>((r % 2) * 64 + c % 64))
                    << output.first << " " << r << "," << c;
    }
}

} // namespace dnn_inference_limits_test
} // namespace test
} // namespace dnn
} // namespace kova

/*
 * Tests the workspace's run-time services on the CPU. Operand tensors are written to .npy files
 * and read back by NumPy through a Python subprocess. Other tests cover shape changes detected in
 * tensors the caller shares in, syncing between device kinds, CPU views of blocked layouts,
 * reshaping, and clearing. Each test adds operands through the harness and then calls Init, which
 * initialises the harness's workspace with an empty memory plan. The NumPy checks need the
 * interpreter named by KOVA_PYTHON, with numpy importable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DNN/KvDnnPlanner.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace workspace_run_time_test {

std::string TempFile(const std::string& name) {
    return std::string(KOVA_TEST_BINARY_DIR) + "/" + name;
}

// What NumPy says about a file: the first line printed by `script`, which
// sees the loaded array as `a`.
std::string AskNumPy(const std::string& path, const std::string& script) {
    // path and script are spliced inside single and double quotes, so neither may contain the
    // matching quote character.
    const std::string command =
        std::string(KOVA_PYTHON) + " -c \"import numpy as np; a = np.load('" + path + "'); " + script + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    // Both fallback texts differ from every expected answer, so a missing interpreter fails the
    // comparison instead of the test aborting.
    if (pipe == nullptr) return "<no python>";
    // At most 255 characters of the first line are read, including its newline, which is why the
    // expected answers end in "\n".
    char line[256] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? std::string(line) : "<no answer>";
}

class WorkspaceFixture : public ::testing::Test {
protected:
    void Init() { ASSERT_TRUE(ws.Initialize(device, 2, h.rw, h.ro, WorkMemoryPlan())); }

    OpHarness h;
    DnnCpuDevice device;
    DnnWorkspace& ws = h.ws;
};

// An NCHWcB fp32 operand with 3 channels in blocks of 4 is written as a plain
// [N, 3, H, W] array: NumPy reads back exactly the values, without the
// padding lane.
TEST_F(WorkspaceFixture, SavesChannelBlockedTensorAsPlainNchw) {
    const int x = h.AddRW({2, 3, 2, 3});
    h.rw[x].physcLayout.layoutKind = TensorLayoutKindNCHWcB;
    h.rw[x].B = 4;
    Init();
    ASSERT_TRUE(ws.RecreateTensor(x, true));
    CPUTensor& t = ws.CpuTensorB(x);
    // With B = 4, the 3 channels round up to one block of 4, giving shape (2,1,2,3,4). The packing
    // still records the 3 real channels.
    ASSERT_TRUE(t.Shape() == TensorShape({2, 1, 2, 3, 4}));
    EXPECT_EQ(t.Packing().channels, 3);
    float* data = t.DataAs<float>();
    for (int n = 0; n < 2; ++n)
        for (int h = 0; h < 2; ++h)
            for (int w = 0; w < 3; ++w)
                for (int lane = 0; lane < 4; ++lane) {
                    // Each real value encodes its position as n*1000 + c*100 + h*10 + w + 0.25,
                    // with the lane standing for c. The padding lane holds -1, which would break
                    // the NumPy check if it were saved.
                    const float value = lane < 3 ? n * 1000.f + lane * 100.f + h * 10.f + w + 0.25f : -1.f;
                    // The channel-block axis has size 1, so it drops out of the index. For
                    // example, n=1, h=0, w=2, lane=1 gives ((2+0)*3+2)*4+1 = 33.
                    data[((n * 2 + h) * 3 + w) * 4 + lane] = value;
                }

    const std::string path = TempFile("workspace_nchwcb.npy");
    // The old file is removed first, so one left by an earlier run cannot answer for this save.
    std::remove(path.c_str());
    ASSERT_TRUE(ws.SaveTensor(x, path.c_str()));
    EXPECT_EQ(AskNumPy(path, "n, c, h, w = np.indices(a.shape); "
                             "print(a.dtype, a.shape, bool((a == n * 1000 + c * 100 + h * 10 + w + 0.25).all()))"),
              "float32 (2, 3, 2, 3) True\n");
}

TEST_F(WorkspaceFixture, SaveTensorRefusals) {
    struct Case {
        const char* name;
        int layoutKind;
        int B;
    } cases[] = {
        {"NSCcB", TensorLayoutKindNSCcB, 4},
        {"NHxWCc4 texture", TensorLayoutKindNHxWCc4, 0},
        {"NTHW4 texture", TensorLayoutKindNTHW4, 0},
    };
    // These three operands are added first and so get indices 0 to 2, which the refusal loop below
    // uses directly.
    for (const Case& c : cases) {
        const int x = h.AddRW({1, 4, 2, 2});
        h.rw[x].physcLayout.layoutKind = c.layoutKind;
        h.rw[x].B = c.B;
    }
    const int plain = h.AddRW({2, 2});
    Init();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(ws.SaveTensor(i, TempFile("workspace_refused.npy").c_str()));
    }
    // plain is index 3, so plain + 1 names an operand that does not exist.
    EXPECT_FALSE(ws.SaveTensor(plain + 1, TempFile("workspace_refused.npy").c_str()));

    // A plain operand whose tensor was never created is an empty array.
    ws.RWOperand(plain).tensorParams.logicShape = {0, 2};
    // Shape (0,2) has no elements, so the recreated tensor has no storage. Saving it still writes
    // a float32 array of that shape.
    ASSERT_TRUE(ws.RecreateTensor(plain, false));
    const std::string path = TempFile("workspace_empty.npy");
    ASSERT_TRUE(ws.SaveTensor(plain, path.c_str()));
    EXPECT_EQ(AskNumPy(path, "print(a.dtype, a.shape)"), "float32 (0, 2)\n");
}

TEST_F(WorkspaceFixture, DetectReshapeOfCallerTensors) {
    const int same = h.AddRW({2, 3}), grown = h.AddRW({2, 3}), half = h.AddRW({2, 3}), elsewhere = h.AddRW({2});
    h.rw[elsewhere].physcLayout.deviceKind = DeviceKindOpenCL;
    Init();
    // The change flags are cleared, so only changes caused by the shared tensors below are
    // counted.
    ws.ShapeManager().ClearChangedFlags();
    CPUTensor input;
    ASSERT_TRUE(input.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{2, 3}, StorageDataKindFloat32));
    ASSERT_TRUE(ws.ShareInputTensor(same, input));
    CPUTensor bigger;
    ASSERT_TRUE(bigger.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{4, 3}, StorageDataKindFloat32));
    ASSERT_TRUE(ws.ShareInputTensor(grown, bigger));
    CPUTensor fp16;
    ASSERT_TRUE(fp16.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{2, 3}, StorageDataKindFloat16));
    ASSERT_TRUE(ws.ShareInputTensor(half, fp16));

    // A shared tensor of the operand's own shape raises no change flag. A larger one both raises
    // the flag and overwrites the operand's logical shape with (4,3).
    EXPECT_TRUE(ws.DetectReshape(same).IsOk());
    EXPECT_FALSE(ws.ShapeManager().IsAnyShapeChanged({same}));
    EXPECT_TRUE(ws.DetectReshape(grown).IsOk());
    EXPECT_TRUE(ws.ShapeManager().IsAnyShapeChanged({grown}));
    EXPECT_TRUE(ws.RWOperand(grown).tensorParams.logicShape == Shape({4, 3}));

    struct Case {
        uint64_t idx;
        const char* text;
    } cases[] = {
        {static_cast<uint64_t>(half), "Illegal data kind for readWriteOperand[2], expected fp32 but got fp16"},
        {static_cast<uint64_t>(elsewhere), "Empty tensor[3]"},
        {4, "Illegal readWriteOperand index: 4"},
    };
    for (const Case& c : cases) {
        const Status status = ws.DetectReshape(c.idx);
        ASSERT_FALSE(status.IsOk()) << c.text;
        // All three refusals carry the same status code and differ only in their description.
        EXPECT_EQ(status.LastCode().Value(), 0x80020019u);
        EXPECT_EQ(status.LastDesc(), c.text);
    }
}

TEST_F(WorkspaceFixture, SyncBetweenDevices) {
    struct Case {
        int a, b;
        bool result;
        const char* error;
    } cases[] = {
        {DeviceKindCPU, DeviceKindCPU, true, nullptr},
        {DeviceKindMetal, DeviceKindOpenCL, false, "Sync between non-CPU devices not supported currently!"},
        {DeviceKindCPU, DeviceKindOpenCL, false, nullptr},
        {DeviceKindOpenCL, DeviceKindCPU, false, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // CPU to CPU succeeds. A pair of non-CPU devices fails with a logged message, while a
        // CPU/OpenCL pair in either order fails without logging anything.
        EXPECT_EQ(ws.Sync(c.a, c.b), c.result) << c.a << "," << c.b;
        if (c.error) {
            EXPECT_EQ(log.SingleError(), c.error);
        } else {
            EXPECT_TRUE(log.Errors().empty()) << c.a << "," << c.b;
        }
    }
}

TEST_F(WorkspaceFixture, CpuViewOnlyForLogicalLayouts) {
    const int plain = h.AddRW({1, 4, 2, 2}), blocked = h.AddRW({1, 4, 2, 2});
    h.rw[plain].physcLayout.layoutKind = TensorLayoutKindNCHW;
    h.rw[blocked].physcLayout.layoutKind = TensorLayoutKindNCHWcB;
    h.rw[blocked].B = 4;
    Init();
    ASSERT_TRUE(ws.RecreateTensor(plain, false));
    ASSERT_TRUE(ws.RecreateTensor(blocked, false));
    // For NCHW, the CPU view is the operand's own tensor. For NCHWcB it is a separate tensor
    // without data, and the same object is returned on every call.
    EXPECT_EQ(&ws.SyncGetCpuTensorBImpl(plain), &ws.CpuTensorB(plain));
    CPUTensor& view = ws.SyncGetCpuTensorBImpl(blocked);
    EXPECT_NE(&view, &ws.CpuTensorB(blocked));
    EXPECT_EQ(view.Data(), nullptr);
    EXPECT_EQ(&view, &ws.SyncGetCpuTensorBImpl(blocked)) << "one shared empty tensor";
}

TEST_F(WorkspaceFixture, ReshapeImplRecreatesOnlyOnChange) {
    const int x = h.AddRW({2, 3});
    Init();
    ASSERT_TRUE(ws.RecreateTensor(x, false));
    ws.ShapeManager().ClearChangedFlags();
    const void* before = ws.CpuTensorB(x).Data();
    // Destroying the storage makes any recreation visible: only a recreated tensor would have data
    // again.
    ws.CpuTensorB(x).Destroy(); // a recreation would bring storage back

    EXPECT_TRUE(ws.ReshapeImpl(x, Shape({2, 3})));
    EXPECT_EQ(ws.CpuTensorB(x).Data(), nullptr) << "same shape: nothing recreated";
    EXPECT_FALSE(ws.ShapeManager().IsAnyShapeChanged({x}));

    EXPECT_TRUE(ws.ReshapeImpl(x, Shape({3, 3})));
    EXPECT_TRUE(ws.CpuTensorB(x).Shape() == TensorShape({3, 3}));
    EXPECT_NE(ws.CpuTensorB(x).Data(), nullptr);
    // Index 7 is past the single operand and is refused.
    EXPECT_FALSE(ws.ReshapeImpl(7, Shape({1})));
    (void)before;
}

// Clear forgets operands, tensors and kernel data (each value deleted once)
// and the scratch allocators, but keeps the statistics and times.
TEST_F(WorkspaceFixture, ClearReleasesRunTimeState) {
    // Counts its destructions, so the test can check that Clear deletes each kernel-data value
    // exactly once.
    struct Plan {
        explicit Plan(int* pDeleted) : mpDeleted(pDeleted) {}
        ~Plan() { ++*mpDeleted; }
        int* mpDeleted;
    };
    const int x = h.AddRW({4});
    Init();
    ASSERT_TRUE(ws.RecreateTensor(x, false));
    int deleted = 0;
    ws.KernelData()[0].Emplace<Plan>(&deleted);
    ws.KernelData()[1].Emplace<Plan>(&deleted);
    // After Clear, the allocator's thread count drops from 2 to 0.
    ws.SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(2));
    ws.GetOpStats(1).numAdd = 5;
    ws.CpuTimes()[0] = 1.5;
    EXPECT_FALSE(ws.Profiler().IsEnabled());

    ws.Clear();
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(ws.KernelData().empty());
    EXPECT_EQ(ws.CpuTempAllocator().GetMaxThreadCount(), 0);
    EXPECT_TRUE(ws.ReadWriteOperands().empty());
    // The operands are gone, so even index 0 can no longer be saved.
    EXPECT_FALSE(ws.SaveTensor(0, TempFile("workspace_cleared.npy").c_str()));
    EXPECT_EQ(ws.GetOpStats(1).numAdd, 5);
    EXPECT_EQ(ws.CpuTimes()[0], 1.5);
    EXPECT_EQ(ws.CpuTempStorageManager().GetDevice(), nullptr);
}

} // namespace workspace_run_time_test
} // namespace test
} // namespace dnn
} // namespace kova

// The Metal part of the workspace with a command buffer installed (as the
// Metal device implementation that runs Metal kernels would install it):
// which (device, device) pairs synchronise, what the background check does
// to the pending work, flushing without waiting, and the failures and their
// log lines. The command buffers are stand-ins whose journals show what was
// committed, waited on and made anew.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/KvDnnPlanner.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/Platform/Apple/UAppleAppMonitor.h"
#include "MtlStandIn.h"
#include "../../DNN/DnnTestLog.h"

namespace kova {
namespace mtl_workspace_sync_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;
using Strings = std::vector<std::string>;
using MetalPart = dnn::DnnWorkspaceImpl<DeviceKindMetal>;

// The application in the background for the object's lifetime.
class ScopedBackground {
public:
    ScopedBackground() {
        uapple::AppleAppMonitor::Instance();
        uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::DidEnterBackground);
    }
    ~ScopedBackground() { uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::WillEnterForeground); }
};

// A stand-in queue of a stand-in device, and the command buffer made from it.
struct Gpu {
    Gpu() {
        ResetTimeline();
        RestartLabels();
        device.mHandle = MakeObjectRef<StandInDevice>();
        EXPECT_TRUE(queue.Create(device));
    }
    // Installs a fresh command buffer from the queue into `part`.
    void Install(MetalPart& part) {
        EXPECT_TRUE(part.mCmdBuffer.Create(queue, false));
        Queue().ClearCalls();
    }
    StandInCommandQueue& Queue() const { return *AsStandIn<StandInCommandQueue>(queue); }

    MtlDevice device;
    MtlCommandQueue queue;
};

StandInCommandBuffer& StandInOf(const MtlRef<IMtlCommandBuffer>& handle) {
    return *static_cast<StandInCommandBuffer*>(handle.Get());
}

StandInCommandBuffer& StandInOf(const MtlCommandBuffer& buffer) {
    return StandInOf(buffer.mHandle);
}

// Only (CPU, Metal) synchronises, in that order; the workspace turns a
// (Metal, CPU) request around.
TEST(MtlWorkspaceSync, OnlyCpuThenMetalReachesTheCommandBuffer) {
    struct Pair {
        int a, b;
    };
    const Pair refused[] = {{DeviceKindMetal, DeviceKindCPU},
                            {DeviceKindCPU, DeviceKindCPU},
                            {DeviceKindMetal, DeviceKindMetal},
                            {DeviceKindCPU, 2}};
    Gpu gpu;
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    gpu.Install(part);
    const MtlRef<IMtlCommandBuffer> installed = part.mCmdBuffer.mHandle;
    LogCapture log;
    for (const Pair& p : refused) {
        SCOPED_TRACE(std::to_string(p.a) + ", " + std::to_string(p.b));
        EXPECT_FALSE(part.Sync(p.a, p.b));
        EXPECT_EQ(part.mCmdBuffer.mHandle, installed);
        EXPECT_TRUE(StandInOf(part.mCmdBuffer).Calls().empty());
    }
    EXPECT_TRUE(part.Sync(DeviceKindCPU, DeviceKindMetal));
    EXPECT_EQ(StandInOf(installed).Selectors(),
              (Strings{"commit", "error", "waitUntilCompleted", "error", "commandQueue"}));
    EXPECT_NE(part.mCmdBuffer.mHandle, installed);
    EXPECT_EQ(gpu.Queue().Selectors(), (Strings{"commandBuffer"}));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(MtlWorkspaceSync, WorkspaceTurnsMetalCpuAround) {
    std::vector<dnn::DnnReadWriteOperand> rw(1);
    rw[0].tensorParams.dataKind = StorageDataKindFloat32;
    rw[0].tensorParams.logicShape = {2};
    std::vector<dnn::DnnReadOnlyOperand> ro;
    dnn::DnnCpuDevice device;
    dnn::DnnWorkspace ws;
    ASSERT_TRUE(ws.Initialize(device, 1, rw, ro, dnn::WorkMemoryPlan()));
    Gpu gpu;
    gpu.Install(ws.MtlWorkspace());
    const MtlRef<IMtlCommandBuffer> installed = ws.MtlWorkspace().mCmdBuffer.mHandle;
    EXPECT_TRUE(ws.Sync(DeviceKindMetal, DeviceKindCPU));
    EXPECT_EQ(StandInOf(installed).CountOf("waitUntilCompleted"), 1u);
    // A CPU pair leaves the fresh buffer alone.
    EXPECT_TRUE(ws.Sync(DeviceKindCPU, DeviceKindCPU));
    EXPECT_TRUE(StandInOf(ws.MtlWorkspace().mCmdBuffer).Calls().empty());
}

// No command buffer: false and silent, in the foreground and in the
// background alike (the background check is not reached).
TEST(MtlWorkspaceSync, WithoutCommandBufferFalseAndSilent) {
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    LogCapture log;
    EXPECT_FALSE(part.Sync(DeviceKindCPU, DeviceKindMetal));
    {
        ScopedBackground background;
        EXPECT_FALSE(part.Sync(DeviceKindCPU, DeviceKindMetal));
    }
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_FALSE(part.mCmdBuffer.IsCreated());
}

// In the background the pending work is dropped (a fresh buffer from the
// same queue, the old one never committed) and the answer is false; only a
// failed re-creation is logged. With the check off, Sync submits anyway.
TEST(MtlWorkspaceSync, BackgroundDropsPendingWorkUnlessTheCheckIsOff) {
    Gpu gpu;
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    ScopedBackground background;
    LogCapture log;

    gpu.Install(part);
    MtlRef<IMtlCommandBuffer> pending = part.mCmdBuffer.mHandle;
    EXPECT_FALSE(part.EnsureCommandBufferInForeground());
    EXPECT_EQ(StandInOf(pending).Selectors(), (Strings{"commandQueue"}));
    ASSERT_TRUE(part.mCmdBuffer.IsCreated());
    EXPECT_NE(part.mCmdBuffer.mHandle, pending);
    EXPECT_EQ(part.mCmdBuffer.mHandle->CommandQueue(), gpu.queue.mHandle);
    EXPECT_TRUE(log.Errors().empty());

    pending = part.mCmdBuffer.mHandle;
    EXPECT_FALSE(part.Sync(DeviceKindCPU, DeviceKindMetal));
    EXPECT_FALSE(part.FlushCommandBuffer());
    EXPECT_EQ(StandInOf(pending).CountOf("commit"), 0u);
    EXPECT_TRUE(log.Errors().empty());

    gpu.Queue().ReturnNilFor("commandBuffer");
    EXPECT_FALSE(part.EnsureCommandBufferInForeground());
    EXPECT_FALSE(part.mCmdBuffer.IsCreated());
    EXPECT_EQ(log.Errors(), (Strings{"[Metal] Failed to recreate command buffer",
                                     "Failed to re-create Metal command buffer in background"}));
    gpu.Queue().StopReturningNil();

    log.Clear();
    gpu.Install(part);
    part.mCheckBackground = false;
    pending = part.mCmdBuffer.mHandle;
    EXPECT_TRUE(part.Sync(DeviceKindCPU, DeviceKindMetal));
    EXPECT_EQ(StandInOf(pending).CountOf("commit"), 1u);
    EXPECT_EQ(StandInOf(pending).CountOf("waitUntilCompleted"), 1u);
    EXPECT_TRUE(log.Errors().empty());
}

TEST(MtlWorkspaceSync, ForegroundCheckIsTrueWithoutTouchingTheBuffer) {
    Gpu gpu;
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    gpu.Install(part);
    const MtlRef<IMtlCommandBuffer> installed = part.mCmdBuffer.mHandle;
    EXPECT_TRUE(part.EnsureCommandBufferInForeground());
    EXPECT_EQ(part.mCmdBuffer.mHandle, installed);
    EXPECT_TRUE(StandInOf(part.mCmdBuffer).Calls().empty());
}

// A good flush commits, does not wait, and leaves a fresh, empty buffer
// from the same queue.
TEST(MtlWorkspaceFlush, CommitsWithoutWaitingAndStartsAFreshBuffer) {
    Gpu gpu;
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    gpu.Install(part);
    const MtlRef<IMtlCommandBuffer> submitted = part.mCmdBuffer.mHandle;
    LogCapture log;
    EXPECT_TRUE(part.FlushCommandBuffer());
    EXPECT_EQ(StandInOf(submitted).Selectors(), (Strings{"commit", "error", "commandQueue"}));
    ASSERT_TRUE(part.mCmdBuffer.IsCreated());
    EXPECT_NE(part.mCmdBuffer.mHandle, submitted);
    EXPECT_TRUE(StandInOf(part.mCmdBuffer).Calls().empty());
    EXPECT_EQ(part.mCmdBuffer.mHandle->CommandQueue(), gpu.queue.mHandle);
    EXPECT_TRUE(log.Errors().empty());
}

// Failures of the commit, the wait and the re-creation: each refuses with
// the wrapper's line, and the flush adds its own.
TEST(MtlWorkspaceFlush, FailuresAndTheirLines) {
    Gpu gpu;
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    LogCapture log;

    gpu.Install(part);
    StandInOf(part.mCmdBuffer).SetError("GPU fault");
    EXPECT_FALSE(part.FlushCommandBuffer());
    EXPECT_EQ(log.Errors(),
              (Strings{"[Metal] Failed in MtlCommandBuffer::Submit()", "Failed to submit Metal commands"}));

    log.Clear();
    EXPECT_FALSE(part.Sync(DeviceKindCPU, DeviceKindMetal));
    EXPECT_EQ(log.Errors(), (Strings{"[Metal] Failed in MtlCommandBuffer::Submit()"}));

    log.Clear();
    gpu.Install(part);
    gpu.Queue().ReturnNilFor("commandBuffer");
    EXPECT_FALSE(part.FlushCommandBuffer());
    EXPECT_EQ(log.Errors(),
              (Strings{"[Metal] Failed to recreate command buffer", "Failed to re-create Metal command buffer"}));
    gpu.Queue().StopReturningNil();
}

// The temporary storages' Sync reaches the owner's (CPU, Metal) sync; a
// manager without owner syncs nothing.
TEST(MtlWorkspaceSync, TemporaryStoragesSyncThroughTheirOwner) {
    Gpu gpu;
    dnn::DnnShapeManager shapes;
    MetalPart part(&shapes);
    gpu.Install(part);
    const MtlRef<IMtlCommandBuffer> installed = part.mCmdBuffer.mHandle;
    dnn::DnnTempStorageManager<DeviceKindMetal> orphan(nullptr);
    EXPECT_FALSE(orphan.Sync());
    EXPECT_TRUE(StandInOf(part.mCmdBuffer).Calls().empty());
    EXPECT_TRUE(part.mTempStorageManager.Sync());
    EXPECT_EQ(StandInOf(installed).CountOf("waitUntilCompleted"), 1u);
}

} // namespace mtl_workspace_sync_test
} // namespace kova

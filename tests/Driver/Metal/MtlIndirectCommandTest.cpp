// Indirect command buffers and their commands through the platform stand-in:
// the descriptor's settings by system version, the buffer's creation, and the
// commands' calls with their arguments passed through in selector order;
// broken preconditions as death tests on the check's expression text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlCmdBuffer.h"
#include "MtlStandIn.h"
#include "../../DNN/DnnTestLog.h"
#include "../../Support/KvTestCheck.h"

namespace kova {
namespace mtl_indirect_command_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;
using Strings = std::vector<std::string>;
using Args = std::vector<unsigned long>;

TEST(MtlIndirectCommandBufferDescriptor, PipelineInheritanceAndKernelBindsOnlyFromIos13) {
    struct Case {
        const char* version;
        Strings selectors;
        bool inheritPipelineState;
        unsigned long maxKernelBufferBindCount;
    } cases[] = {
        {"12.4",
         {"setCommandTypes:", "setInheritBuffers:", "setMaxVertexBufferBindCount:", "setMaxFragmentBufferBindCount:"},
         true,
         0},
        {"13.0",
         {"setCommandTypes:", "setInheritBuffers:", "setMaxVertexBufferBindCount:", "setMaxFragmentBufferBindCount:",
          "setInheritPipelineState:", "setMaxKernelBufferBindCount:"},
         false,
         7},
        {"16.1.2",
         {"setCommandTypes:", "setInheritBuffers:", "setMaxVertexBufferBindCount:", "setMaxFragmentBufferBindCount:",
          "setInheritPipelineState:", "setMaxKernelBufferBindCount:"},
         false,
         7},
    };
    // Each version gets its own ScopedStandInPlatform, so the version set and the recorded
    // descriptor never carry over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ScopedStandInPlatform platform;
        platform.Platform().mSystemVersion = c.version;
        // The arguments 32, false, 5, 6 and 7 are checked below against commandTypes,
        // inheritBuffers and the vertex, fragment and kernel bind counts; the second false is
        // never seen on 12.4.
        MtlRef<IMtlIndirectCommandBufferDescriptor> made =
            MtlIndirectCommandBufferHelper::MakeDescriptor(32, false, false, 5, 6, 7);
        ASSERT_TRUE(made);
        // This references the descriptor the platform recorded, so it is only valid while this
        // case's platform is alive.
        const StandInIndirectCommandBufferDescriptor& d = *platform.Platform().mLastIndirectDescriptor;
        // The returned reference and the platform's record must be one object, so MakeDescriptor
        // hands back the object the platform made.
        EXPECT_EQ(made.Get(),
                  static_cast<IMtlIndirectCommandBufferDescriptor*>(platform.Platform().mLastIndirectDescriptor.Get()));
        // Selectors() lists the setters in call order, so this checks their order and their
        // number, not just which ones were sent.
        EXPECT_EQ(d.Selectors(), c.selectors);
        EXPECT_EQ(d.mCommandTypes, 32u);
        EXPECT_FALSE(d.mInheritBuffers);
        EXPECT_EQ(d.mMaxVertexBufferBindCount, 5u);
        EXPECT_EQ(d.mMaxFragmentBufferBindCount, 6u);
        // On 12.4 the expected true and 0 differ from the passed false and 7, so the two newer
        // setters were not sent; "16.1.2" shows that a three-part version still counts as 13 or
        // later.
        EXPECT_EQ(d.mInheritPipelineState, c.inheritPipelineState);
        EXPECT_EQ(d.mMaxKernelBufferBindCount, c.maxKernelBufferBindCount);
    }
    // Every platform scope has ended by now, and without one the helper returns an empty
    // reference.
    EXPECT_FALSE(MtlIndirectCommandBufferHelper::MakeDescriptor(32, false, false, 5, 6, 7)); // no platform
}

TEST(MtlIndirectCommandBuffer, CreateRefusalsFailureAndReset) {
    ScopedStandInPlatform platform;
    MtlDevice device, noDevice;
    // Only device gets a handle; noDevice stays empty and is used for the refusal below.
    device.mHandle = MakeObjectRef<StandInDevice>();
    StandInDevice* standIn = AsStandIn<StandInDevice>(device);
    MtlRef<IMtlIndirectCommandBufferDescriptor> descriptor =
        MtlIndirectCommandBufferHelper::MakeDescriptor(1, true, true, 0, 0, 4);

    MtlIndirectCommandBuffer buffer;
    // The expected args follow the selector's order, maxCommandCount then options, so 64 and 0x20
    // pass through unchanged.
    ASSERT_TRUE(buffer.Create(device, descriptor.Get(), 64, 0x20));
    EXPECT_EQ(standIn->Calls().back().args, (Args{64, 0x20}));
    // The descriptor is an object argument, so the journal holds its label rather than a number.
    EXPECT_EQ(standIn->Calls().back().text, LabelOf(descriptor.Get()));
    buffer.ResetWithRange(8, 16);
    EXPECT_EQ(AsStandIn<StandInIndirectCommandBuffer>(buffer)->Calls().back().args, (Args{8, 16}));

    // The held handle is kept so the test can show that refusals leave it in place.
    const MtlRef<IMtlIndirectCommandBuffer> held = buffer.mHandle;
    // The journal is cleared so that the emptiness check below counts only what the refusals sent.
    standIn->ClearCalls();
    LogCapture log;
    // A null descriptor or a device without a handle is refused before any call to the device, and
    // nothing is logged.
    EXPECT_FALSE(buffer.Create(device, nullptr, 64, 0));
    EXPECT_FALSE(buffer.Create(noDevice, descriptor.Get(), 64, 0));
    EXPECT_EQ(buffer.mHandle, held);
    EXPECT_TRUE(standIn->Calls().empty());
    EXPECT_TRUE(log.Errors().empty());

    // Only this selector returns nil, so Create reaches Metal and fails there rather than being
    // refused.
    standIn->ReturnNilFor("newIndirectCommandBufferWithDescriptor:maxCommandCount:options:");
    EXPECT_FALSE(buffer.Create(device, descriptor.Get(), 64, 0));
    // Unlike a refusal, a failure at Metal drops the handle the buffer held before.
    EXPECT_FALSE(buffer.IsCreated());
    EXPECT_EQ(log.SingleError(), "[Metal] Failed to create MTLIndirectCommandBuffer");
    // An uncreated buffer makes ResetWithRange do nothing; a check firing here would end the test
    // process.
    buffer.ResetWithRange(0, 4); // nothing to reset, and no check
}

// Objects the commands take: buffers, compute and render pipelines.
struct Resources {
    // Restarting the timeline and label counters gives buffer#1, #2 and #3 to a, b and c,
    // pipeline#1 to compute and pipeline#2 to render.
    Resources() {
        ResetTimeline();
        RestartLabels();
        a.mHandle = MakeObjectRef<StandInBuffer>(64, 0);
        b.mHandle = MakeObjectRef<StandInBuffer>(64, 0);
        c.mHandle = MakeObjectRef<StandInBuffer>(64, 0);
        compute.mHandle = MakeObjectRef<StandInComputePipeline>("pipeline", "test");
        render.mHandle = MakeObjectRef<StandInRenderPipeline>("pipeline", "test");
        computeCommand.mHandle = MakeObjectRef<StandInIndirectComputeCommand>();
        renderCommand.mHandle = MakeObjectRef<StandInIndirectRenderCommand>();
    }
    // none has no handle; the death test passes it wherever a created buffer is required.
    MtlBuffer a, b, c, none;
    MtlComputePipeline compute;
    MtlRenderPipeline render;
    // noComputeCommand and noRenderCommand keep no handle, so they fail the IsCreated() half of
    // each check.
    MtlIndirectComputeCommand computeCommand, noComputeCommand;
    MtlIndirectRenderCommand renderCommand, noRenderCommand;
};

TEST(MtlIndirectCommands, ArgumentsPassThroughInSelectorOrder) {
    Resources r;
    r.computeCommand.SetPipeline(r.compute);
    r.computeCommand.SetBuffer(3, r.a, 256);
    r.computeCommand.SetThreadgroupMemory(1, 32);
    r.computeCommand.SetStageInRegion(MtlRegion{{1, 2, 3}, {4, 5, 6}});
    r.computeCommand.ConcurrentDispatch(MtlSize{64, 32, 1}, MtlSize{8, 4, 1});
    // The calls are copied out, so later calls on the command do not change the checked list.
    const std::vector<Call> compute = AsStandIn<StandInIndirectComputeCommand>(r.computeCommand)->Calls();
    ASSERT_EQ(compute.size(), 5u);
    EXPECT_EQ(compute[0].selector, "setComputePipelineState:");
    EXPECT_EQ(compute[0].text, "pipeline#1");
    EXPECT_EQ(compute[1].selector, "setKernelBuffer:offset:atIndex:");
    // The selector takes the offset before the index, so SetBuffer(3, a, 256) records {256, 3},
    // the reverse of the wrapper's parameter order.
    EXPECT_EQ(compute[1].args, (Args{256, 3}));
    EXPECT_EQ(compute[1].text, "buffer#1");
    // SetThreadgroupMemory(1, 32) records {32, 1}, with the length before the index in the same
    // way.
    EXPECT_EQ(compute[2].args, (Args{32, 1}));
    // The region is flattened as origin {1, 2, 3} followed by size {4, 5, 6}.
    EXPECT_EQ(compute[3].args, (Args{1, 2, 3, 4, 5, 6}));
    // The grid size {64, 32, 1} comes first, then the threadgroup size {8, 4, 1}.
    EXPECT_EQ(compute[4].args, (Args{64, 32, 1, 8, 4, 1}));

    r.renderCommand.SetRenderPipeline(r.render);
    r.renderCommand.SetVertexBuffer(0, r.a, 16);
    r.renderCommand.SetFragmentBuffer(1, r.b, 32);
    r.renderCommand.DrawInstancedBaseInstance(3, 10, 20, 2, 1);
    r.renderCommand.DrawIndexedInstancedBaseVertexBaseInstance(4, 36, 1, r.c, 8, 3, 5, 2);
    r.renderCommand.DrawPatches(32, 1, 2, r.a, 4, 3, 4, r.b, 8, 12);
    r.renderCommand.DrawIndexedPatches(16, 1, 2, r.a, 4, r.c, 6, 3, 4, r.b, 8, 12);
    const std::vector<Call> render = AsStandIn<StandInIndirectRenderCommand>(r.renderCommand)->Calls();
    ASSERT_EQ(render.size(), 7u);
    // The render pipeline is pipeline#2 because the compute pipeline, made first in Resources,
    // took #1.
    EXPECT_EQ(render[0].text, "pipeline#2");
    EXPECT_EQ(render[1].args, (Args{16, 0}));
    EXPECT_EQ(render[1].text, "buffer#1");
    EXPECT_EQ(render[2].selector, "setFragmentBuffer:offset:atIndex:");
    EXPECT_EQ(render[2].args, (Args{32, 1}));
    EXPECT_EQ(render[3].args, (Args{3, 10, 20, 2, 1}));
    // The index buffer c leaves the numbers and goes to text as buffer#3; the other seven numbers
    // keep their order 4, 36, 1, 8, 3, 5, 2.
    EXPECT_EQ(render[4].args, (Args{4, 36, 1, 8, 3, 5, 2}));
    EXPECT_EQ(render[4].text, "buffer#3");
    EXPECT_EQ(render[5].args, (Args{32, 1, 2, 4, 3, 4, 8, 12}));
    // Several buffer arguments are joined by commas in argument order, here the patch index buffer
    // a and then the tessellation factor buffer b.
    EXPECT_EQ(render[5].text, "buffer#1,buffer#2");
    EXPECT_EQ(render[6].args, (Args{16, 1, 2, 4, 6, 3, 4, 8, 12}));
    // The order a, c, b follows the parameters: the patch index buffer, then the point index
    // buffer, then the tessellation factor buffer.
    EXPECT_EQ(render[6].text, "buffer#1,buffer#3,buffer#2");
}

TEST(MtlIndirectCommandsDeathTest, BrokenPreconditions) {
    Resources r;
    MtlComputePipeline noCompute;
    MtlRenderPipeline noRender;
    // KV_EXPECT_CHECK_FAILURE matches the failed check's expression text, so a command without a
    // handle and a pipeline without one both hit this combined check.
    KV_EXPECT_CHECK_FAILURE(r.noComputeCommand.SetPipeline(r.compute), "IsCreated() && pipeline.IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.computeCommand.SetPipeline(noCompute), "IsCreated() && pipeline.IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.computeCommand.SetBuffer(0, r.none, 0), "IsCreated() && buffer.IsCreated()");
    // A size of 0 fails the first check, while 24 passes it and fails the next one, because 24 %
    // 16 is 8.
    KV_EXPECT_CHECK_FAILURE(r.computeCommand.SetThreadgroupMemory(0, 0), "IsCreated() && sizeInBytes > 0");
    KV_EXPECT_CHECK_FAILURE(r.computeCommand.SetThreadgroupMemory(0, 24), "sizeInBytes % 16 == 0");
    // The same failure is checked for its message line; test::SendStdoutToStderr moves stdout
    // output onto stderr, which EXPECT_DEATH matches.
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            r.computeCommand.SetThreadgroupMemory(0, 24);
        },
        ::testing::HasSubstr("\nMessage: Thread-group memory size MUST BE a multiple of 16 bytes\n"));
    // Only the handle is checked here, so default-made regions and sizes pass.
    KV_EXPECT_CHECK_FAILURE(r.noComputeCommand.SetStageInRegion(MtlRegion()), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.noComputeCommand.ConcurrentDispatch(MtlSize(), MtlSize()), "IsCreated()");

    KV_EXPECT_CHECK_FAILURE(r.renderCommand.SetRenderPipeline(noRender), "IsCreated() && pipeline.IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.SetVertexBuffer(0, r.none, 0), "IsCreated() && buffer.IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.noRenderCommand.SetFragmentBuffer(0, r.a, 0), "IsCreated() && buffer.IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.noRenderCommand.DrawInstancedBaseInstance(3, 0, 3, 1, 0), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawIndexedInstancedBaseVertexBaseInstance(3, 3, 0, r.none, 0, 1, 0, 0),
                            "IsCreated() && indexBuffer.IsCreated()");
    // The control-point count is checked before any buffer is looked at.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawPatches(33, 0, 1, r.none, 0, 1, 0, r.none, 0, 0),
                            "IsCreated() && numPatchControlPoints <= 32");
    // With 32 control points the first check passes; a serves as the patch index buffer and none
    // as the tessellation factor buffer, which fails the second check.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawPatches(32, 0, 1, r.a, 0, 1, 0, r.none, 0, 0),
                            "patchIndexBuffer.IsCreated() && tessFactorBuffer.IsCreated()");
    // An offset of 2 fails the alignment check because 2 % 4 is 2.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawPatches(32, 0, 1, r.a, 0, 1, 0, r.b, 2, 0),
                            "tessFactorBufferOffsetInBytes % 4 == 0 && tessFactorBufferInstanceStrideInBytes % 4 == 0");
    // A count of 40 exceeds 32, and the check fires even though every buffer argument is none.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawIndexedPatches(40, 0, 1, r.none, 0, r.none, 0, 1, 0, r.none, 0, 0),
                            "IsCreated() && numPatchControlPoints <= 32");
    // The patch index buffer a passes, but the point index buffer none fails this check.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawIndexedPatches(4, 0, 1, r.a, 0, r.none, 0, 1, 0, r.b, 0, 0),
                            "patchIndexBuffer.IsCreated() && pointIndexBuffer.IsCreated()");
    // The tessellation factor buffer is checked on its own, after both index buffers.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawIndexedPatches(4, 0, 1, r.a, 0, r.c, 0, 1, 0, r.none, 0, 0),
                            "tessFactorBuffer.IsCreated()");
    // The offset 4 passes, and the stride 6 fails because 6 % 4 is 2.
    KV_EXPECT_CHECK_FAILURE(r.renderCommand.DrawIndexedPatches(4, 0, 1, r.a, 0, r.c, 0, 1, 0, r.b, 4, 6),
                            "tessFactorBufferOffsetInBytes % 4 == 0 && tessFactorBufferInstanceStrideInBytes % 4 == 0");
}

} // namespace mtl_indirect_command_test
} // namespace kova

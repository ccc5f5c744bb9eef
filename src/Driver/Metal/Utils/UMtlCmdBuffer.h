#pragma once

// The command-buffer wrapper: create from a queue, encode, submit (or
// enqueue first), wait, and re-create a fresh buffer from the same queue for
// the next batch. Errors of the GPU work are read after the fact: every
// submit, enqueue, present and wait validates the buffer's `error`.
//
// Beside it, indirect command buffers: GPU commands stored to be replayed by
// the encoders, with the wrappers of their compute and render commands. A
// command wrapper is given its handle (the library fetches none by index);
// each operation is a fatal check of its preconditions, then the call with
// the arguments unchanged.

#include "Driver/Metal/Utils/UMtlCmdQueue.h"
#include "Driver/Metal/Utils/UMtlPipeline.h"

namespace kova {
namespace umtl {

// An MTLCommandBuffer.
class MtlCommandBuffer : public MtlWrapper<IMtlCommandBuffer> {
public:
    // commandBufferWithUnretainedReferences when `unretainedReferences`, else
    // commandBuffer; refused for a queue without handle.
    bool Create(MtlCommandQueue& queue, bool unretainedReferences);
    // A new retaining buffer from the held buffer's queue in place of the held
    // one; false without a held buffer (silently) or when none came back
    // (logged; the wrapper is then empty).
    bool Recreate();

    // True when the buffer has no error; with an error and a non-null
    // `operation`, logs "[Metal] Failed in MtlCommandBuffer::<operation>".
    bool Validate(const char* operation) const;

    bool Enqueue();
    bool Submit();
    bool PresentDrawable(MtlDrawable& drawable);
    bool WaitUntilScheduled() const;
    bool WaitUntilCompleted() const;
    // The wait and its validation, then Recreate whatever the validation
    // gave; true only when both succeeded; false without a held buffer.
    bool WaitUntilScheduledAndRecreate();
    bool WaitUntilCompletedAndRecreate();

    // Only when the buffer answers respondsToSelector: for them; a null name
    // or an empty wrapper does nothing.
    void PushDebugGroup(const char* name);
    void PopDebugGroup();
};

class MtlIndirectCommandBufferHelper {
public:
    // A new descriptor with the command types (Metal's indirect-command-type
    // bits), buffer inheritance and the vertex and fragment bind counts set;
    // pipeline-state inheritance and the kernel bind count only from iOS 13.0
    // (older systems ignore them). Null without the platform's descriptor.
    static MtlRef<IMtlIndirectCommandBufferDescriptor> MakeDescriptor(unsigned long commandTypes, bool inheritBuffers,
                                                                      bool inheritPipelineState,
                                                                      unsigned long maxVertexBufferBindCount,
                                                                      unsigned long maxFragmentBufferBindCount,
                                                                      unsigned long maxKernelBufferBindCount);
};

// An MTLIndirectCommandBuffer.
class MtlIndirectCommandBuffer : public MtlWrapper<IMtlIndirectCommandBuffer> {
public:
    // newIndirectCommandBufferWithDescriptor:maxCommandCount:options:;
    // refused for a null descriptor or a device without handle.
    bool Create(MtlDevice& device, IMtlIndirectCommandBufferDescriptor* descriptor, unsigned long maxCommandCount,
                unsigned long options);
    // resetWithRange: over (location, length); nothing without a buffer.
    void ResetWithRange(unsigned long location, unsigned long length);
};

// One compute command of an indirect command buffer.
class MtlIndirectComputeCommand : public MtlWrapper<IMtlIndirectComputeCommand> {
public:
    void SetPipeline(const MtlComputePipeline& pipeline);
    void SetBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    // `sizeInBytes` above 0 and a multiple of 16.
    void SetThreadgroupMemory(unsigned long index, unsigned long sizeInBytes);
    void SetStageInRegion(MtlRegion region);
    void ConcurrentDispatch(MtlSize threadsPerGrid, MtlSize threadsPerThreadgroup);
};

// One render command of an indirect command buffer. Patch draws take at most
// 32 control points and tessellation-factor offsets and strides in whole
// 4-byte steps.
class MtlIndirectRenderCommand : public MtlWrapper<IMtlIndirectRenderCommand> {
public:
    void SetRenderPipeline(const MtlRenderPipeline& pipeline);
    void SetVertexBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    void SetFragmentBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    void DrawInstancedBaseInstance(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                                   unsigned long instanceCount, unsigned long baseInstance);
    void DrawIndexedInstancedBaseVertexBaseInstance(unsigned long type, unsigned long indexCount,
                                                    unsigned long indexType, const MtlBuffer& indexBuffer,
                                                    unsigned long indexBufferOffset, unsigned long instanceCount,
                                                    unsigned long baseVertex, unsigned long baseInstance);
    void DrawPatches(unsigned long numPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
                     const MtlBuffer& patchIndexBuffer, unsigned long patchIndexBufferOffset,
                     unsigned long instanceCount, unsigned long baseInstance, const MtlBuffer& tessFactorBuffer,
                     unsigned long tessFactorBufferOffsetInBytes, unsigned long tessFactorBufferInstanceStrideInBytes);
    void DrawIndexedPatches(unsigned long numPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
                            const MtlBuffer& patchIndexBuffer, unsigned long patchIndexBufferOffset,
                            const MtlBuffer& pointIndexBuffer, unsigned long controlPointIndexBufferOffset,
                            unsigned long instanceCount, unsigned long baseInstance, const MtlBuffer& tessFactorBuffer,
                            unsigned long tessFactorBufferOffsetInBytes,
                            unsigned long tessFactorBufferInstanceStrideInBytes);
};

} // namespace umtl
} // namespace kova

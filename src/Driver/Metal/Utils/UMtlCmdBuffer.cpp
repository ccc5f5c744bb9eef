/*
 * Wraps the life of a command buffer. Create picks the retaining or unretained kind from a queue.
 * Every commit, enqueue, present or wait issues its Metal call and then reads the buffer's error
 * through Validate. The AndRecreate forms wait, then swap in a fresh buffer from the same queue.
 * The indirect part builds a descriptor through the platform object and creates the indirect
 * buffer on a device. Each indirect command setting is passed straight to Metal after fatal
 * checks.
 */
#include "Driver/Metal/Utils/UMtlCmdBuffer.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

bool MtlCommandBuffer::Create(MtlCommandQueue& queue, bool unretainedReferences) {
    if (!queue.IsCreated()) return false;
    // Releasing first means a failed request leaves the wrapper empty, so IsCreated reports the
    // failure.
    mHandle.Release();
    mHandle =
        unretainedReferences ? queue.mHandle->CommandBufferWithUnretainedReferences() : queue.mHandle->CommandBuffer();
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to create command buffer";
    return false;
}

bool MtlCommandBuffer::Recreate() {
    if (!IsCreated()) return false;
    // Always the retaining kind: the next batch's resources stay alive until
    // it completes, whatever the first buffer chose.
    const MtlRef<IMtlCommandQueue> queue = mHandle->CommandQueue();
    MtlRef<IMtlCommandBuffer> fresh;
    if (queue) fresh = queue->CommandBuffer();
    // When no queue or buffer came back, `fresh` is null and the move empties the wrapper, which
    // leads to the log and false.
    mHandle = std::move(fresh);
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to recreate command buffer";
    return false;
}

bool MtlCommandBuffer::Validate(const char* operation) const {
    KV_CHECK(IsCreated());
    // Any non-null error counts as failure. A null operation returns false without a log line.
    if (!mHandle->Error()) return true;
    if (operation != nullptr) KV_LOGE << "[Metal] Failed in MtlCommandBuffer::" << operation;
    return false;
}

bool MtlCommandBuffer::Enqueue() {
    KV_CHECK(IsCreated());
    // Enqueue reserves the buffer's place in the queue order; the same Validate runs afterward.
    mHandle->Enqueue();
    return Validate("Enqueue()");
}

bool MtlCommandBuffer::Submit() {
    KV_CHECK(IsCreated());
    // Right after commit the GPU has usually not run the work yet, so an error it raises is caught
    // by a later wait's validation.
    mHandle->Commit();
    return Validate("Submit()");
}

bool MtlCommandBuffer::PresentDrawable(MtlDrawable& drawable) {
    KV_CHECK(IsCreated());
    mHandle->PresentDrawable(drawable.mHandle.Get());
    return Validate("PresentDrawable()");
}

bool MtlCommandBuffer::WaitUntilScheduled() const {
    KV_CHECK(IsCreated());
    // Blocks the calling thread until the buffer is scheduled; a buffer never committed would not
    // get there.
    mHandle->WaitUntilScheduled();
    return Validate("WaitUntilScheduled()");
}

bool MtlCommandBuffer::WaitUntilCompleted() const {
    KV_CHECK(IsCreated());
    mHandle->WaitUntilCompleted();
    return Validate("WaitUntilCompleted()");
}

bool MtlCommandBuffer::WaitUntilScheduledAndRecreate() {
    if (!IsCreated()) return false;
    mHandle->WaitUntilScheduled();
    // Both steps always run. For example, a wait that ended with an error followed by a good
    // recreate returns false but still leaves a fresh buffer.
    const bool valid = Validate("WaitUntilScheduled()");
    const bool recreated = Recreate();
    return valid && recreated;
}

bool MtlCommandBuffer::WaitUntilCompletedAndRecreate() {
    if (!IsCreated()) return false;
    // Waits for completion, so the old buffer's work has finished before Recreate drops it.
    mHandle->WaitUntilCompleted();
    const bool valid = Validate("WaitUntilCompleted()");
    const bool recreated = Recreate();
    return valid && recreated;
}

void MtlCommandBuffer::PushDebugGroup(const char* name) {
    if (name == nullptr) return;
    // The respondsToSelector check runs on every call, so callers can push and pop without testing
    // for support.
    if (IsCreated() && mHandle->RespondsToSelector("pushDebugGroup:")) mHandle->PushDebugGroup(name);
}

void MtlCommandBuffer::PopDebugGroup() {
    if (IsCreated() && mHandle->RespondsToSelector("popDebugGroup")) mHandle->PopDebugGroup();
}

MtlRef<IMtlIndirectCommandBufferDescriptor> MtlIndirectCommandBufferHelper::MakeDescriptor(
    unsigned long commandTypes, bool inheritBuffers, bool inheritPipelineState, unsigned long maxVertexBufferBindCount,
    unsigned long maxFragmentBufferBindCount, unsigned long maxKernelBufferBindCount) {
    IMtlPlatform* pPlatform = GetMtlPlatform();
    // Without a platform object, or when it gives no descriptor, the result is null and no
    // property is set.
    if (pPlatform == nullptr) return nullptr;
    MtlRef<IMtlIndirectCommandBufferDescriptor> descriptor = pPlatform->NewIndirectCommandBufferDescriptor();
    if (!descriptor) return nullptr;
    descriptor->SetCommandTypes(commandTypes);
    descriptor->SetInheritBuffers(inheritBuffers);
    descriptor->SetMaxVertexBufferBindCount(maxVertexBufferBindCount);
    // These four setters run on every system version.
    descriptor->SetMaxFragmentBufferBindCount(maxFragmentBufferBindCount);
    // Both properties came with iOS 13; each is asked for on its own.
    if (MtlSystemVersionAtLeast(13, 0)) descriptor->SetInheritPipelineState(inheritPipelineState);
    if (MtlSystemVersionAtLeast(13, 0)) descriptor->SetMaxKernelBufferBindCount(maxKernelBufferBindCount);
    return descriptor;
}

bool MtlIndirectCommandBuffer::Create(MtlDevice& device, IMtlIndirectCommandBufferDescriptor* descriptor,
                                      unsigned long maxCommandCount, unsigned long options) {
    // Same pattern as the other creations: refuse, release, create, then log when nothing came
    // back.
    if (descriptor == nullptr || !device.IsCreated()) return false;
    mHandle.Release();
    mHandle = device.mHandle->NewIndirectCommandBufferWithDescriptor(descriptor, maxCommandCount, options);
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to create MTLIndirectCommandBuffer";
    return false;
}

void MtlIndirectCommandBuffer::ResetWithRange(unsigned long location, unsigned long length) {
    // Does nothing on an empty wrapper, unlike the command wrappers, whose checks are fatal.
    if (IsCreated()) mHandle->ResetWithRange(MtlRange{location, length});
}

void MtlIndirectComputeCommand::SetPipeline(const MtlComputePipeline& pipeline) {
    KV_CHECK(IsCreated() && pipeline.IsCreated());
    mHandle->SetComputePipelineState(pipeline.mHandle.Get());
}

void MtlIndirectComputeCommand::SetBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // Metal's argument order is buffer, offset, index, not the wrapper's index, buffer, offset.
    mHandle->SetKernelBuffer(buffer.mHandle.Get(), offset, index);
}

void MtlIndirectComputeCommand::SetThreadgroupMemory(unsigned long index, unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && sizeInBytes > 0);
    // For example, 48 bytes passes while 40 is fatal.
    KV_CHECK_MSG(sizeInBytes % 16 == 0, "Thread-group memory size MUST BE a multiple of 16 bytes");
    mHandle->SetThreadgroupMemoryLength(sizeInBytes, index);
}

void MtlIndirectComputeCommand::SetStageInRegion(MtlRegion region) {
    KV_CHECK(IsCreated());
    mHandle->SetStageInRegion(region);
}

void MtlIndirectComputeCommand::ConcurrentDispatch(MtlSize threadsPerGrid, MtlSize threadsPerThreadgroup) {
    KV_CHECK(IsCreated());
    // Passes the grid size in threads, not threadgroups, to Metal unchanged.
    mHandle->ConcurrentDispatchThreads(threadsPerGrid, threadsPerThreadgroup);
}

void MtlIndirectRenderCommand::SetRenderPipeline(const MtlRenderPipeline& pipeline) {
    KV_CHECK(IsCreated() && pipeline.IsCreated());
    mHandle->SetRenderPipelineState(pipeline.mHandle.Get());
}

void MtlIndirectRenderCommand::SetVertexBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // The argument order is reordered the same way as in the compute SetBuffer.
    mHandle->SetVertexBuffer(buffer.mHandle.Get(), offset, index);
}

void MtlIndirectRenderCommand::SetFragmentBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // Same reordering for the fragment stage.
    mHandle->SetFragmentBuffer(buffer.mHandle.Get(), offset, index);
}

void MtlIndirectRenderCommand::DrawInstancedBaseInstance(unsigned long type, unsigned long vertexStart,
                                                         unsigned long vertexCount, unsigned long instanceCount,
                                                         unsigned long baseInstance) {
    KV_CHECK(IsCreated());
    // All five values pass through unchecked except the wrapper's own handle.
    mHandle->DrawPrimitives(type, vertexStart, vertexCount, instanceCount, baseInstance);
}

void MtlIndirectRenderCommand::DrawIndexedInstancedBaseVertexBaseInstance(
    unsigned long type, unsigned long indexCount, unsigned long indexType, const MtlBuffer& indexBuffer,
    unsigned long indexBufferOffset, unsigned long instanceCount, unsigned long baseVertex,
    unsigned long baseInstance) {
    KV_CHECK(IsCreated() && indexBuffer.IsCreated());
    // Only the index buffer is checked; counts and offsets go to Metal as given.
    mHandle->DrawIndexedPrimitives(type, indexCount, indexType, indexBuffer.mHandle.Get(), indexBufferOffset,
                                   instanceCount, baseVertex, baseInstance);
}

void MtlIndirectRenderCommand::DrawPatches(unsigned long numPatchControlPoints, unsigned long patchStart,
                                           unsigned long patchCount, const MtlBuffer& patchIndexBuffer,
                                           unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                                           unsigned long baseInstance, const MtlBuffer& tessFactorBuffer,
                                           unsigned long tessFactorBufferOffsetInBytes,
                                           unsigned long tessFactorBufferInstanceStrideInBytes) {
    KV_CHECK(IsCreated() && numPatchControlPoints <= 32);
    KV_CHECK(patchIndexBuffer.IsCreated() && tessFactorBuffer.IsCreated());
    // For example, a tessellation-factor offset of 12 passes but 10 is fatal, and 33 control
    // points fail the check above.
    KV_CHECK(tessFactorBufferOffsetInBytes % 4 == 0 && tessFactorBufferInstanceStrideInBytes % 4 == 0);
    mHandle->DrawPatches(numPatchControlPoints, patchStart, patchCount, patchIndexBuffer.mHandle.Get(),
                         patchIndexBufferOffset, instanceCount, baseInstance, tessFactorBuffer.mHandle.Get(),
                         tessFactorBufferOffsetInBytes, tessFactorBufferInstanceStrideInBytes);
}

void MtlIndirectRenderCommand::DrawIndexedPatches(
    unsigned long numPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
    const MtlBuffer& patchIndexBuffer, unsigned long patchIndexBufferOffset, const MtlBuffer& pointIndexBuffer,
    unsigned long controlPointIndexBufferOffset, unsigned long instanceCount, unsigned long baseInstance,
    const MtlBuffer& tessFactorBuffer, unsigned long tessFactorBufferOffsetInBytes,
    unsigned long tessFactorBufferInstanceStrideInBytes) {
    KV_CHECK(IsCreated() && numPatchControlPoints <= 32);
    KV_CHECK(patchIndexBuffer.IsCreated() && pointIndexBuffer.IsCreated());
    KV_CHECK(tessFactorBuffer.IsCreated());
    // Same limits as DrawPatches, plus the control-point index buffer must exist.
    KV_CHECK(tessFactorBufferOffsetInBytes % 4 == 0 && tessFactorBufferInstanceStrideInBytes % 4 == 0);
    mHandle->DrawIndexedPatches(numPatchControlPoints, patchStart, patchCount, patchIndexBuffer.mHandle.Get(),
                                patchIndexBufferOffset, pointIndexBuffer.mHandle.Get(), controlPointIndexBufferOffset,
                                instanceCount, baseInstance, tessFactorBuffer.mHandle.Get(),
                                tessFactorBufferOffsetInBytes, tessFactorBufferInstanceStrideInBytes);
}

} // namespace umtl
} // namespace kova

#include "Driver/Metal/Utils/UMtlCmdBuffer.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

bool MtlCommandBuffer::Create(MtlCommandQueue& queue, bool unretainedReferences) {
    if (!queue.IsCreated()) return false;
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
    mHandle = std::move(fresh);
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to recreate command buffer";
    return false;
}

bool MtlCommandBuffer::Validate(const char* operation) const {
    KV_CHECK(IsCreated());
    if (!mHandle->Error()) return true;
    if (operation != nullptr) KV_LOGE << "[Metal] Failed in MtlCommandBuffer::" << operation;
    return false;
}

bool MtlCommandBuffer::Enqueue() {
    KV_CHECK(IsCreated());
    mHandle->Enqueue();
    return Validate("Enqueue()");
}

bool MtlCommandBuffer::Submit() {
    KV_CHECK(IsCreated());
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
    const bool valid = Validate("WaitUntilScheduled()");
    const bool recreated = Recreate();
    return valid && recreated;
}

bool MtlCommandBuffer::WaitUntilCompletedAndRecreate() {
    if (!IsCreated()) return false;
    mHandle->WaitUntilCompleted();
    const bool valid = Validate("WaitUntilCompleted()");
    const bool recreated = Recreate();
    return valid && recreated;
}

void MtlCommandBuffer::PushDebugGroup(const char* name) {
    if (name == nullptr) return;
    if (IsCreated() && mHandle->RespondsToSelector("pushDebugGroup:")) mHandle->PushDebugGroup(name);
}

void MtlCommandBuffer::PopDebugGroup() {
    if (IsCreated() && mHandle->RespondsToSelector("popDebugGroup")) mHandle->PopDebugGroup();
}

} // namespace umtl
} // namespace kova

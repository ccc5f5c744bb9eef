/*
 * Makes a command queue on a wrapped device, with or without a cap on its command buffers. A
 * device without handle is refused before anything changes, so the held queue survives. Otherwise
 * the held queue is released first, so a failed creation leaves the wrapper empty.
 */
#include "Driver/Metal/Utils/UMtlCmdQueue.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

namespace {

// Shared tail of both Create overloads: success is read back from the wrapper's own handle after
// assignment.
bool QueueMade(const MtlCommandQueue& queue) {
    if (queue.IsCreated()) return true;
    KV_LOGE << "[Metal] Failed in MtlCommandQueue::Create()";
    return false;
}

} // namespace

bool MtlCommandQueue::Create(MtlDevice& device) {
    if (!device.IsCreated()) return false;
    mHandle.Release();
    mHandle = device.mHandle->NewCommandQueue();
    return QueueMade(*this);
}

bool MtlCommandQueue::Create(MtlDevice& device, unsigned long maxCommandBufferCount) {
    if (!device.IsCreated()) return false;
    mHandle.Release();
    mHandle = device.mHandle->NewCommandQueueWithMaxCommandBufferCount(maxCommandBufferCount);
    return QueueMade(*this);
}

} // namespace umtl
} // namespace kova

/*
 * Creates MTLBuffer objects on a device or heap and forwards debug-marker calls. Each Create
 * refuses bad input before it touches the held buffer, then asks Metal and checks the result
 * through one of the two logging helpers.
 */
#include "Driver/Metal/Utils/UMtlBuffer.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

namespace {

// The requested size goes into the log line; a failed 16-byte request logs "(sizeInBytes:16)".
bool BufferMade(const MtlBuffer& buffer, unsigned long sizeInBytes) {
    if (buffer.IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to create MTLBuffer (sizeInBytes:" << sizeInBytes << ")";
    return false;
}

bool HeapBufferMade(const MtlBuffer& buffer) {
    if (buffer.IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to create MTLBuffer from MTLHeap";
    return false;
}

} // namespace

bool MtlBuffer::Create(MtlDevice& device, unsigned long sizeInBytes, unsigned long options) {
    if (sizeInBytes == 0 || !device.IsCreated()) return false;
    // Releasing first frees the old buffer before allocating the new one, and a failed call leaves
    // the wrapper empty instead of holding the old buffer.
    mHandle.Release();
    mHandle = device.mHandle->NewBufferWithLength(sizeInBytes, options);
    return BufferMade(*this, sizeInBytes);
}

bool MtlBuffer::Create(MtlDevice& device, const void* bytes, unsigned long sizeInBytes, unsigned long options) {
    if (bytes == nullptr || sizeInBytes == 0 || !device.IsCreated()) return false;
    // The assignment drops the old buffer after the new one exists.
    mHandle = device.mHandle->NewBufferWithBytes(bytes, sizeInBytes, options);
    return BufferMade(*this, sizeInBytes);
}

bool MtlBuffer::Create(MtlHeap& heap, unsigned long sizeInBytes, unsigned long options) {
    if (sizeInBytes == 0 || !heap.IsCreated()) return false;
    mHandle.Release();
    // Same order as on the device: a failed heap allocation leaves the wrapper empty.
    mHandle = heap.mHandle->NewBufferWithLength(sizeInBytes, options);
    return HeapBufferMade(*this);
}

bool MtlBuffer::Create(MtlHeap& heap, unsigned long sizeInBytes, unsigned long offset, unsigned long options) {
    if (sizeInBytes == 0 || !heap.IsCreated()) return false;
    mHandle.Release();
    mHandle = heap.mHandle->NewBufferWithLength(sizeInBytes, options, offset);
    return HeapBufferMade(*this);
}

void MtlBuffer::AddDebugMarker(const char* marker, unsigned long location, unsigned long length) {
    // Fatal on an empty wrapper; the range goes to Metal unchecked against the buffer's length.
    KV_CHECK(IsCreated());
    MtlRange range;
    range.location = location;
    range.length = length;
    mHandle->AddDebugMarker(marker, range);
}

void MtlBuffer::RemoveAllDebugMarkers() {
    KV_CHECK(IsCreated());
    mHandle->RemoveAllDebugMarkers();
}

} // namespace umtl
} // namespace kova

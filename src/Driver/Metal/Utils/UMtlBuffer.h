#pragma once

// The Metal wrappers' common form, the handle-only holders (device, heap,
// fence, sampler state, drawable) and the buffer wrapper.
//
// Every wrapper holds one strong reference to its Metal object, `mHandle`,
// reachable by its users; `IsCreated()` is true while it is not null. A
// `Create` first tests its inputs and returns false at once, silently and
// keeping the held object, when one is missing; otherwise it replaces the
// held object with what Metal returns, logging one "[Metal] " line at ERROR
// when that is nothing. Operations that need an object are fatal checks of
// "IsCreated()".

#include "Driver/Metal/Utils/UMtlPlatform.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace umtl {

// One strong handle; no virtual functions.
template<typename T>
class MtlWrapper {
public:
    using HandleType = T;

    bool IsCreated() const { return mHandle.Get() != nullptr; }

    MtlRef<T> mHandle;
};

// Holders whose handle the application or platform layer fills: nothing in
// the library makes these objects. A device without a handle makes every
// creation return false.
class MtlDevice : public MtlWrapper<IMtlDevice> {};
class MtlHeap : public MtlWrapper<IMtlHeap> {};
class MtlFence : public MtlWrapper<IMtlFence> {};
class MtlSampler : public MtlWrapper<IMtlSamplerState> {};
class MtlDrawable : public MtlWrapper<IMtlDrawable> {};

// An MTLBuffer; `options` carries Metal resource options.
class MtlBuffer : public MtlWrapper<IMtlBuffer> {
public:
    // newBufferWithLength:options: on the device; refused for size 0 or a
    // device without handle.
    bool Create(MtlDevice& device, unsigned long sizeInBytes, unsigned long options);
    // newBufferWithBytes:length:options: (Metal copies the bytes); refused for
    // null bytes, size 0 or a device without handle. The held buffer is
    // released only after the new one came back, so `bytes` may lie in it.
    bool Create(MtlDevice& device, const void* bytes, unsigned long sizeInBytes, unsigned long options);
    // newBufferWithLength:options: on the heap; refused for size 0 or a heap
    // without handle.
    bool Create(MtlHeap& heap, unsigned long sizeInBytes, unsigned long options);
    // newBufferWithLength:options:offset: on the heap (the offset is the last
    // argument of the selector).
    bool Create(MtlHeap& heap, unsigned long sizeInBytes, unsigned long offset, unsigned long options);

    // addDebugMarker:range: with the UTF-8 marker and (location, length).
    void AddDebugMarker(const char* marker, unsigned long location, unsigned long length);
    // removeAllDebugMarkers
    void RemoveAllDebugMarkers();

    // The CPU address of the buffer's storage.
    void* GetContents() const {
        KV_CHECK(IsCreated());
        return mHandle.Get()->Contents();
    }
    // After the CPU wrote into the contents. Buffers here share their memory
    // with the CPU, so there is nothing to flush.
    void DidModifyRange(unsigned long location, unsigned long length) const { KV_CHECK(IsCreated()); }
};

} // namespace umtl
} // namespace kova

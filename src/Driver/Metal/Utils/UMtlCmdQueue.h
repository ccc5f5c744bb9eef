#pragma once

// The command-queue wrapper.

#include "Driver/Metal/Utils/UMtlBuffer.h"

namespace kova {
namespace umtl {

// An MTLCommandQueue.
class MtlCommandQueue : public MtlWrapper<IMtlCommandQueue> {
public:
    // newCommandQueue; refused for a device without handle.
    bool Create(MtlDevice& device);
    // newCommandQueueWithMaxCommandBufferCount:; refused for a device without handle.
    bool Create(MtlDevice& device, unsigned long maxCommandBufferCount);
};

} // namespace umtl
} // namespace kova

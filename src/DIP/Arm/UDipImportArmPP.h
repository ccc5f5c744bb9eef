#pragma once

// The image library's formats in the terms of the ARM image primitives.

#include "DIP/UDipImage.h"
#include "DIP/UDipMemory.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace udip {
namespace arm {

// RGB, BGR, RGBA, BGRA to their ARM kinds (0, 2, 1, 3). Gray has no ARM kind
// (it goes to the gray primitives): it and any value outside 1..4 are broken
// invariants.
uarm::EArmDIPImageFormatKind ToArmDIPImageFormat(EImageFormat format);

// The scratch of one image operation: a handle with one fresh allocator per
// thread, and an execution context over the thread's installed allocator
// when there is one, else over the handle's (the allocators are shared, not
// copied). The context goes before the handle.
class ArmCallScratch {
public:
    explicit ArmCallScratch(int threads) : mHandle(threads) { mContext.mWsAllocator = *mHandle.Get(); }
    ArmCallScratch(const ArmCallScratch&) = delete;
    ArmCallScratch& operator=(const ArmCallScratch&) = delete;

    uarm::ExecutionContext& Context() { return mContext; }

private:
    TLSWsAllocatorHandle mHandle;
    uarm::ExecutionContext mContext;
};

} // namespace arm
} // namespace udip
} // namespace kova

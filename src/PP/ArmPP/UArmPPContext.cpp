#include "PP/ArmPP/UArmPPContext.h"

#include <algorithm>

namespace kova {
namespace uarm {

std::vector<CreationContext> CreationContext::AsSingleThreadedContexts() const {
    // Both counts are compared as signed numbers: a thread count that does not
    // fit gives no context rather than a huge one.
    const int n = std::min(static_cast<int>(mDeviceConfig.mThreadCount), mWsAllocator.GetMaxThreadCount());
    std::vector<CreationContext> contexts;
    if (n <= 0) return contexts;
    contexts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) contexts.push_back(SingleThreaded(i));
    return contexts;
}

CreationContext CreationContext::SingleThreaded(int i) const {
    CreationContext single;
    single.mDeviceConfig = mDeviceConfig;
    single.mDeviceConfig.mThreadCount = 1;
    single.mWsAllocator = mWsAllocator.Single(i);
    return single;
}

std::vector<ExecutionContext> ExecutionContext::AsSingleThreadedContexts() const {
    const int n = mWsAllocator.GetMaxThreadCount();
    std::vector<ExecutionContext> contexts;
    contexts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) contexts.push_back(SingleThreaded(i));
    return contexts;
}

ExecutionContext ExecutionContext::SingleThreaded(int i) const {
    ExecutionContext single;
    single.mWsAllocator = mWsAllocator.Single(i);
    return single;
}

} // namespace uarm
} // namespace kova

#pragma once

// The chunking every conversion shares: f(begin, end) over disjoint chunks of
// the element range, on the threads ArmCNNConvertPlanFor grants.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

namespace kova {
namespace uarm {
namespace any {

template<typename F>
void ForeachConvertChunk(int count, int bytesPerElement, int smallestChunk, int threads, const F& f) {
    if (count <= 0) return;
    const ArmCNNConvertPlan plan =
        ArmCNNConvertPlanFor(count, double(bytesPerElement) * double(count), smallestChunk, threads);
    KvParallel::ParallelFor(plan.threads, KvParallel::SchedulingKindGrain, 0, 0, count, plan.chunk,
                            [&](int begin) { f(begin, std::min(begin + plan.chunk, count)); });
}

} // namespace any
} // namespace uarm
} // namespace kova

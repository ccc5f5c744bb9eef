#pragma once

// The work split of the memory-bound products (rows of the matrix-vector
// products, columns of the vector-matrix ones), for every element type.
// Templates of the work only, calling no shared inline helper (not even
// std::min): instantiated with a lambda of an ISA-specific file they stay
// internal to it.

#include "Foundation/KvParallel.h"

namespace kova {
namespace uarm {

// Runs f(i0, i1) over [0, count) in blocks of `block`, on the calling thread
// (one call over everything) when one thread is planned. Heterogeneous cores
// claim blocks one at a time, so faster cores take more of them.
template<typename F>
void ForeachArmBLASBlock(int threads, bool heterogeneous, int count, int block, const F& f) {
    if (count <= 0) return;
    if (threads == 1) {
        f(0, count);
        return;
    }
    const auto body = [&](int i) { f(i, i + block < count ? i + block : count); };
    if (heterogeneous)
        KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, count, block, body);
    else
        KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrainOrAuto, 0, 0, count, block, body);
}

// The rows of a matrix-vector product: blocks of a quarter of a fair share
// on heterogeneous cores, of a fair share otherwise.
template<typename F>
void ForeachArmBLASRowBlock(int threads, bool heterogeneous, int m, const F& f) {
    if (m < 1) return;
    const int block = heterogeneous ? (m + 4 * threads - 1) / (4 * threads) : (m + threads - 1) / threads;
    ForeachArmBLASBlock(threads, heterogeneous, m, block, f);
}

} // namespace uarm
} // namespace kova

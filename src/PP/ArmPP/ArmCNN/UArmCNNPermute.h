#pragma once

// Axis permutation of a dense row-major tensor of any element type, as bytes:
// output axis k is input axis order[k]. Axes of extent 1 are dropped and runs
// of input axes that stay adjacent and in order are merged first, so most
// permutations become one copy, one matrix transpose, a batch of transposes
// (the first group kept in place) or a copy of contiguous runs through at
// most five axes. What does not fit those shapes answers false, with nothing
// written, and the caller runs its general permutation instead.

#include <vector>

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace any {
struct ImplArmCNNPermute;
} // namespace any

class ArmCNNPermute {
public:
    ArmCNNPermute();
    ~ArmCNNPermute();
    ArmCNNPermute(ArmCNNPermute&& other) noexcept;
    ArmCNNPermute& operator=(ArmCNNPermute&& other) noexcept;
    ArmCNNPermute(const ArmCNNPermute&) = delete;
    ArmCNNPermute& operator=(const ArmCNNPermute&) = delete;

    // Keeps the first `rank` entries of `order` (none for rank 0: the axes
    // are then reversed at Execute) and the context's thread count. A
    // negative rank leaves the front end empty and answers false.
    bool Create(CreationContext& ctx, int rank, const int* order);

    // True when `dst` holds the permuted tensor. False, with nothing written,
    // when the stored order has a length other than 0 or `rank`, is not a
    // permutation of 0 .. rank-1 (an entry out of range or repeated), or the
    // merged problem is a batch of transposes of an element size other than
    // 1, 2, 4, 8, has more than five groups, or moves the innermost axis.
    // Element size 1, 2, 4 or 8; source and destination do not overlap.
    bool Execute(ExecutionContext& ctx, int elemSize, int rank, const int* extents, void* dst, const void* src) const;

    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<any::ImplArmCNNPermute> mpImpl;
};

namespace any {

struct ImplArmCNNPermute {
    std::vector<int> mOrder;
    int mThreadCount = 1;

    bool Execute(ExecutionContext& ctx, int elemSize, int rank, const int* extents, void* dst, const void* src) const;

    // Runs of the last output extent, one per index of the first four output
    // axes (five entries each).
    void ExecuteImpl5DCopy(int elemSize, const int* outExtents, const int* outStrides, const int* inStrides,
                           const int* perm, void* dst, const void* src, int threads) const;
    void ExecuteImpl5DCopyBody(int first, int end, int elemSize, const int* outExtents, const int* outStrides,
                               const int* inStrides, const int* perm, unsigned char* dst,
                               const unsigned char* src) const;
};

} // namespace any

} // namespace uarm
} // namespace kova

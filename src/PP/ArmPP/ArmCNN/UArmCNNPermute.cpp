// Permute: unit axes dropped, adjacent axes merged into groups, then one
// copy, one transpose, a batch of transposes or a five-axis run copy.

#include "PP/ArmPP/ArmCNN/UArmCNNPermute.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"

namespace kova {
namespace uarm {

namespace any {

namespace {

// Largest merged problem the run copy handles, and the rank up to which the working arrays live
// inside the object.
constexpr int kAxes = 5;

// The working arrays of one call: nine arrays of `rank` ints, inside the call
// up to rank 5, from the scratch allocator above (not Ok() when it could not
// serve them).
class WorkingArrays {
public:
    // Execute uses them as keptExtents, newIndex, keptPerm, pos, groupOf, groupExtents, order,
    // seen and perm, in that index order.
    static constexpr int kArrays = 9;

    // Up to rank 5 the arrays are the 45 local ints; above it they are one scratch block of 9 x
    // rank ints, and mBytes records its size so only that block is handed back.
    WorkingArrays(KvMemory::StWorkspaceAllocator& scratch, int rank) : mScratch(scratch), mRank(rank) {
        if (rank > kAxes) {
            mBytes = sizeof(int) * size_t(kArrays) * size_t(rank);
            mData = static_cast<int*>(mScratch.Allocate(mBytes, mScratch.GetDefaultAlignment()));
        }
    }
    ~WorkingArrays() {
        if (mBytes > 0) mScratch.Deallocate(mData, mBytes, mScratch.GetDefaultAlignment());
    }
    WorkingArrays(const WorkingArrays&) = delete;
    WorkingArrays& operator=(const WorkingArrays&) = delete;

    // False only when the scratch allocator returned null for a rank above five.
    bool Ok() const { return mData != nullptr; }
    // Array `array` starts array x rank ints in; the max keeps the stride at least 1 for rank 0.
    int* operator[](int array) { return mData + ptrdiff_t(array) * std::max(mRank, 1); }

private:
    KvMemory::StWorkspaceAllocator& mScratch;
    int mRank;
    size_t mBytes = 0;
    int mLocal[kArrays * kAxes] = {};
    int* mData = mLocal;
};

bool IsTransposeElementSize(int elemSize) {
    return elemSize == 1 || elemSize == 2 || elemSize == 4 || elemSize == 8;
}

} // namespace

// Reduces the problem in steps: drop unit axes, check the order, merge axes that stay adjacent,
// then pick the cheapest copy. Example: extents {2, 1, 3, 4} with order {0, 3, 2, 1} keeps extents
// {2, 3, 4} with kept order {0, 2, 1}; no two axes stay adjacent, so three groups with perm {0, 2,
// 1} become two 3 x 4 transposes.
bool ImplArmCNNPermute::Execute(ExecutionContext& ctx, int elemSize, int rank, const int* extents, void* dst,
                                const void* src) const {
    // Every call needs the first scratch allocator, even at ranks that use only the local arrays.
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    if (rank < 0) return false;
    // A scalar: exactly one element is copied.
    if (rank == 0) {
        std::memcpy(dst, src, size_t(elemSize));
        return true;
    }
    WorkingArrays w(scratch, rank);
    if (!w.Ok()) return false;
    int* keptExtents = w[0];
    int* newIndex = w[1];
    int* keptPerm = w[2];
    int* pos = w[3];
    int* groupOf = w[4];
    int* groupExtents = w[5];
    int* order = w[6];
    int* seen = w[7];
    int* perm = w[8];

    // Unit axes get no new index; every other axis (extent 0 included) stays.
    int kept = 0;
    for (int i = 0; i < rank; ++i) {
        if (extents[i] == 1) {
            newIndex[i] = -1;
        } else {
            newIndex[i] = kept;
            keptExtents[kept++] = extents[i];
        }
    }

    // An empty stored order means the axes reversed, e.g. rank 3 gives {2, 1, 0}; any length other
    // than 0 or rank answers false.
    const int stored = static_cast<int>(mOrder.size());
    if (stored == 0) {
        for (int k = 0; k < rank; ++k) order[k] = rank - 1 - k;
    } else if (stored == rank) {
        std::copy(mOrder.begin(), mOrder.end(), order);
    } else {
        return false;
    }
    // The order comes from the model file: an entry out of range would index
    // the per-axis arrays outside their bounds, a repeated one has no inverse.
    for (int i = 0; i < rank; ++i) seen[i] = 0;
    for (int k = 0; k < rank; ++k) {
        if (order[k] < 0 || order[k] >= rank || seen[order[k]] != 0) return false;
        seen[order[k]] = 1;
    }

    // Kept axes listed in output order, each renamed to its index among the kept ones.
    int count = 0;
    for (int k = 0; k < rank; ++k) {
        const int index = newIndex[order[k]];
        if (index >= 0) keptPerm[count++] = index;
    }
    if (count != kept) return false;
    // Every axis has extent 1: the tensor is one element.
    if (kept == 0) {
        std::memcpy(dst, src, size_t(elemSize));
        return true;
    }

    // Input axis i joins the group of axis i - 1 when it follows it directly
    // in the output too.
    for (int k = 0; k < kept; ++k) pos[keptPerm[k]] = k;
    // Example: extents {2, 3, 4}, order {2, 0, 1}: pos = {1, 2, 0}, so axes 0 and 1 merge into a
    // group of 6 and axis 2 forms a group of 4, giving perm {1, 0} and one 6 x 4 transpose.
    groupOf[0] = 0;
    for (int i = 1; i < kept; ++i) groupOf[i] = pos[i] == pos[i - 1] + 1 ? groupOf[i - 1] : groupOf[i - 1] + 1;
    const int G = groupOf[kept - 1] + 1;
    for (int g = 0; g < G; ++g) groupExtents[g] = 1;
    // 64-bit product of the kept extents; an extent of 0 makes it 0, and the single-group copy
    // then writes nothing.
    int64_t total = 1;
    for (int i = 0; i < kept; ++i) {
        groupExtents[groupOf[i]] *= keptExtents[i];
        total *= keptExtents[i];
    }
    // perm lists the groups in output order; consecutive kept axes of one group collapse into one
    // entry, and the count check keeps perm within G entries.
    int groups = 0;
    for (int k = 0; k < kept; ++k) {
        const int g = groupOf[keptPerm[k]];
        if (groups == 0 || perm[groups - 1] != g) {
            if (groups == G) return false;
            perm[groups++] = g;
        }
    }
    if (groups != G) return false;

    // One group: the order keeps every non-unit axis in place, so a flat copy of total elements
    // suffices.
    if (G == 1) {
        if (total > 0) std::memcpy(dst, src, size_t(total) * size_t(elemSize));
        return true;
    }
    // Two unmerged groups must appear swapped, so this is one rows x cols transpose with byte
    // strides of cols and rows elements.
    if (G == 2) {
        const int rows = groupExtents[0], cols = groupExtents[1];
        ArmBLASTransposeMatrix(ctx, rows, cols, src, cols * elemSize, dst, rows * elemSize, elemSize, mThreadCount);
        return true;
    }
    // The first group stays leading: E0 independent E1 x E2 transposes, each matrix at the same
    // byte offset in source and destination; the element size is checked before anything is
    // written.
    if (G == 3 && perm[0] == 0) {
        if (!IsTransposeElementSize(elemSize)) return false;
        const int E0 = groupExtents[0], E1 = groupExtents[1], E2 = groupExtents[2];
        const ptrdiff_t matrix = ptrdiff_t(E1) * E2 * elemSize;
        for (int b = 0; b < E0; ++b) {
            ArmBLASTransposeMatrix(ctx, E1, E2, static_cast<const uint8_t*>(src) + b * matrix, E2 * elemSize,
                                   static_cast<uint8_t*>(dst) + b * matrix, E1 * elemSize, elemSize, mThreadCount);
        }
        return true;
    }
    // Past this point each group becomes one axis of a five-axis copy.
    if (G > kAxes) return false;

    // Leading axes of extent 1 that stay in place make five.
    const int shift = kAxes - G;
    // Groups sit at the back of the five axes, after leading unit axes that map to themselves;
    // perm entries shift by the same amount. inStrides are the row-major element strides of the
    // input.
    int ext[kAxes], p[kAxes], inStrides[kAxes], outExtents[kAxes], outStrides[kAxes];
    for (int i = 0; i < shift; ++i) {
        ext[i] = 1;
        p[i] = i;
    }
    for (int g = 0; g < G; ++g) {
        ext[shift + g] = groupExtents[g];
        p[shift + g] = perm[g] + shift;
    }
    inStrides[kAxes - 1] = 1;
    for (int a = kAxes - 2; a >= 0; --a) inStrides[a] = inStrides[a + 1] * ext[a + 1];
    // Threads only when moving 2 x total x elemSize bytes (read plus write) passes the
    // memory-bound test.
    const int threads =
        WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(2.0 * double(total) * elemSize) ? mThreadCount : 1;
    // Runs are copied as contiguous bytes, so the last output axis must be the input's stride-1
    // axis; otherwise false before any write.
    if (inStrides[p[kAxes - 1]] != 1) return false;
    // Output extents follow the permutation and get their own row-major strides.
    for (int k = 0; k < kAxes; ++k) outExtents[k] = ext[p[k]];
    outStrides[kAxes - 1] = 1;
    for (int a = kAxes - 2; a >= 0; --a) outStrides[a] = outStrides[a + 1] * outExtents[a + 1];
    ExecuteImpl5DCopy(elemSize, outExtents, outStrides, inStrides, p, dst, src, threads);
    return true;
}

void ImplArmCNNPermute::ExecuteImpl5DCopy(int elemSize, const int* outExtents, const int* outStrides,
                                          const int* inStrides, const int* perm, void* dst, const void* src,
                                          int threads) const {
    // One run per index of the first four output axes; the fifth axis is the run itself.
    const int count = outExtents[0] * outExtents[1] * outExtents[2] * outExtents[3];
    auto* to = static_cast<unsigned char*>(dst);
    const auto* from = static_cast<const unsigned char*>(src);
    // No runs, no loop (its step would be 0).
    if (count <= 0) return;
    if (threads < 2) {
        ExecuteImpl5DCopyBody(0, count, elemSize, outExtents, outStrides, inStrides, perm, to, from);
        return;
    }
    // About four chunks per thread: count 100 with 4 threads gives step (100 + 15) / 16 = 7, so 15
    // chunks, the last cut to 98 .. 99 by the min below.
    const int step = (count + 4 * threads - 1) / (4 * threads);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, count, step, [&](int first) {
        ExecuteImpl5DCopyBody(first, std::min(first + step, count), elemSize, outExtents, outStrides, inStrides, perm,
                              to, from);
    });
}

// Copies runs first .. end - 1 in the output's row-major run order; offsets are kept in elements
// and scaled by elemSize at each copy.
void ImplArmCNNPermute::ExecuteImpl5DCopyBody(int first, int end, int elemSize, const int* outExtents,
                                              const int* outStrides, const int* inStrides, const int* perm,
                                              unsigned char* dst, const unsigned char* src) const {
    // An empty range or a zero-length run copies nothing.
    const size_t run = size_t(outExtents[4]) * size_t(elemSize);
    if (first >= end || run == 0) return;
    // The first index is decomposed once; the rest advance like an odometer
    // (i3 fastest), so a run costs one copy and a few additions, not four
    // divisions.
    int i[4];
    // Example: output extents {1, 2, 3, 5} and first 7 give i = {0, 0, 1, 2}.
    int rest = first;
    for (int a = 3; a >= 0; --a) {
        i[a] = rest % outExtents[a];
        rest /= outExtents[a];
    }
    // Output axis a reads input axis perm[a], so the input offset steps by that axis's input
    // stride.
    ptrdiff_t in = 0, out = 0;
    for (int a = 0; a < 4; ++a) {
        in += ptrdiff_t(i[a]) * inStrides[perm[a]];
        out += ptrdiff_t(i[a]) * outStrides[a];
    }
    for (int index = first; index < end; ++index) {
        std::memcpy(dst + out * elemSize, src + in * elemSize, run);
        for (int a = 3; a >= 0; --a) {
            in += inStrides[perm[a]];
            out += outStrides[a];
            // Carry: when an index wraps, both offsets drop back by its full span and the next
            // slower axis advances.
            if (++i[a] < outExtents[a]) break;
            in -= ptrdiff_t(outExtents[a]) * inStrides[perm[a]];
            out -= ptrdiff_t(outExtents[a]) * outStrides[a];
            i[a] = 0;
        }
    }
}

} // namespace any

ArmCNNPermute::ArmCNNPermute() = default;
ArmCNNPermute::~ArmCNNPermute() = default;
ArmCNNPermute::ArmCNNPermute(ArmCNNPermute&& other) noexcept = default;

// A self-move keeps the implementation.
ArmCNNPermute& ArmCNNPermute::operator=(ArmCNNPermute&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

// Any held implementation is released first, so even a false Create leaves the front empty.
bool ArmCNNPermute::Create(CreationContext& ctx, int rank, const int* order) {
    mpImpl.Reset();
    if (rank < 0) return false;
    mpImpl.Reset(new any::ImplArmCNNPermute());
    mpImpl->mOrder.assign(order, order + rank);
    // At least one thread even when the context reports none.
    mpImpl->mThreadCount = std::max(int(ctx.mDeviceConfig.mThreadCount), 1);
    return true;
}

bool ArmCNNPermute::Execute(ExecutionContext& ctx, int elemSize, int rank, const int* extents, void* dst,
                            const void* src) const {
    // Forwards unchanged; needs a successful Create.
    return mpImpl->Execute(ctx, elemSize, rank, extents, dst, src);
}

void ArmCNNPermute::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNPermute::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

} // namespace uarm
} // namespace kova

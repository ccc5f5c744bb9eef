#pragma once

// What the four resize members share: the thread rule, the source-coordinate
// tables, the stack-or-allocator scratch arrays, the row split of the
// channel-last members and the front end's generic members (inline file of
// the UArmCNNResize2D_*.cpp files).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace any {

// What Create fixes for every member.
struct Resize2DSettings {
    int32_t mResizeKind = 0; // 0 nearest, 1 bilinear
    bool mAlignCorners = false;
    bool mHalfPixel = false;
    int32_t mThreadCount = 1;
};

// The settings a member's constructor fixes; the thread count comes later.
inline Resize2DSettings MakeResize2DSettings(int resizeKind, bool alignCorners, bool halfPixel) {
    Resize2DSettings settings;
    settings.mResizeKind = resizeKind;
    settings.mAlignCorners = alignCorners;
    settings.mHalfPixel = halfPixel;
    return settings;
}

// A member's routine for the resize kind: its ExecuteImpl<0> (nearest) or
// ExecuteImpl<1> (bilinear); null for another kind.
template<typename Impl>
typename Impl::Routine SelectResize2DRoutine(int resizeKind) {
    if (resizeKind == 0) return &Impl::template ExecuteImpl<0>;
    if (resizeKind == 1) return &Impl::template ExecuteImpl<1>;
    return nullptr;
}

// The context's threads, or one when elemBytes·N·C·(inH·inW + outH·outW)
// bytes are too few to pay for more.
inline int Resize2DThreadCount(const CreationContext& ctx, int elemBytes, int N, int C, int inH, int inW, int outH,
                               int outW) {
    const double bytes =
        double(elemBytes) * double(N) * double(C) * (double(inH) * double(inW) + double(outH) * double(outW));
    const int threads = std::max(int(ctx.mDeviceConfig.mThreadCount), 1);
    return WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes) ? threads : 1;
}

// Sizes Execute cannot sample from: nothing to write is done (true); an
// empty input with a non-empty output cannot be sampled (false); otherwise
// the run goes on (no answer). Every step and chunk below is then positive.
inline bool Resize2DNothingToDo(int N, int C, int inH, int inW, int outH, int outW, bool* answer) {
    if (N <= 0 || C <= 0 || outH <= 0 || outW <= 0) {
        *answer = true;
        return true;
    }
    if (inH <= 0 || inW <= 0) {
        *answer = false;
        return true;
    }
    return false;
}

// scale = (in - a) / (out - a) in double, a = 1 only for aligned corners of
// an output longer than one position.
inline double Resize2DScale(int in, int out, bool alignCorners) {
    const int a = alignCorners && out > 1 ? 1 : 0;
    return double(in - a) / double(out - a);
}

inline void Resize2DNearestTable(int* index, int in, int out, bool alignCorners, bool halfPixel) {
    const double scale = Resize2DScale(in, out, alignCorners);
    for (int i = 0; i < out; ++i) {
        const double x = halfPixel ? (double(i) + 0.5) * scale : double(i) * scale;
        int64_t k = int64_t(alignCorners ? std::round(x) : std::floor(x));
        k = std::min<int64_t>(k, in - 1);
        if (halfPixel) k = std::max<int64_t>(k, 0);
        index[i] = int(k);
    }
}

// Pairs (index, weight): sample = s[index] + (s[index + 1] - s[index])·weight;
// toWeight converts the double weight once to the table's type.
template<typename W, typename ToWeight>
void Resize2DBilinearTable(int* index, W* weight, int in, int out, bool alignCorners, bool halfPixel,
                           const ToWeight& toWeight) {
    const double scale = Resize2DScale(in, out, alignCorners);
    for (int i = 0; i < out; ++i) {
        if (in == 1) {
            index[i] = 0;
            weight[i] = toWeight(0.0);
            continue;
        }
        const double x = halfPixel ? std::fma(double(i) + 0.5, scale, -0.5) : double(i) * scale;
        const double lo = std::floor(x);
        if (lo < 0) {
            index[i] = 0;
            weight[i] = toWeight(0.0);
        } else if (lo + 1 < double(in)) {
            index[i] = int(lo);
            weight[i] = toWeight(x - lo);
        } else {
            index[i] = in - 2;
            weight[i] = toWeight(1.0);
        }
    }
}

// An array of `count` elements: on the stack up to Capacity, otherwise from
// the given scratch allocator, given back when the array goes (declare the
// arrays of one call in allocation order: they go in reverse); data() is null
// when the allocator could not serve it.
template<typename T, size_t Capacity>
class Resize2DScratch {
public:
    Resize2DScratch(KvMemory::StWorkspaceAllocator& allocator, size_t count)
        : mBytes(count * sizeof(T)), mpAllocator(count > Capacity ? &allocator : nullptr) {
        mp = mpAllocator ? static_cast<T*>(mpAllocator->Allocate(mBytes, mpAllocator->GetDefaultAlignment())) : mLocal;
    }
    ~Resize2DScratch() {
        if (mpAllocator) mpAllocator->Deallocate(mp, mBytes, mpAllocator->GetDefaultAlignment());
    }
    Resize2DScratch(const Resize2DScratch&) = delete;
    Resize2DScratch& operator=(const Resize2DScratch&) = delete;
    T* data() const { return mp; }

private:
    alignas(64) T mLocal[Capacity];
    size_t mBytes;
    KvMemory::StWorkspaceAllocator* mpAllocator;
    T* mp = nullptr;
};

// Index and weight tables hold up to 512 entries on the stack; a row buffer
// up to 8 KiB.
constexpr size_t kResize2DTableCapacity = 512;
template<typename T>
using Resize2DTable = Resize2DScratch<T, kResize2DTableCapacity>;
template<typename T>
using Resize2DRows = Resize2DScratch<T, 8192 / sizeof(T)>;

// The calling thread's parallel id inside a loop of `threads`.
inline int Resize2DThreadSlot(int threads) {
    const int tid = *KvParallel::impl::ParallelThreadID();
    KV_CHECK(tid >= 0 && tid < threads);
    return tid;
}

// Channel-last members: body(y0, y1) for runs of ceil(outH / T) output rows,
// spread over T threads (outH > 0).
template<typename Body>
void Resize2DRowSplit(int threads, int outH, const Body& body) {
    const int step = (outH + threads - 1) / threads;
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, outH, step,
                            [&](int y0) { body(y0, std::min(y0 + step, outH)); });
}

} // namespace any

// The generic front-end members; each member file defines its Create and
// Execute and instantiates the class.
template<typename T, int L>
ArmCNNResize2D<T, L>::ArmCNNResize2D() = default;
template<typename T, int L>
ArmCNNResize2D<T, L>::~ArmCNNResize2D() = default;
template<typename T, int L>
ArmCNNResize2D<T, L>::ArmCNNResize2D(ArmCNNResize2D&& other) noexcept = default;
template<typename T, int L>
ArmCNNResize2D<T, L>& ArmCNNResize2D<T, L>::operator=(ArmCNNResize2D&& other) noexcept {
    if (this != &other) mPtr = std::move(other.mPtr);
    return *this;
}
template<typename T, int L>
void ArmCNNResize2D<T, L>::Destroy() {
    mPtr.Reset();
}
template<typename T, int L>
bool ArmCNNResize2D<T, L>::IsCreated() const {
    return mPtr.Get() != nullptr;
}

} // namespace uarm
} // namespace kova

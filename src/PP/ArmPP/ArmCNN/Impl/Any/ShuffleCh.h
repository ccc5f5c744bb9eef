#pragma once

// What the channel-shuffle members share: the thread rule, and the whole
// channel-blocked shuffle over lane bits (uint32_t for fp32 in blocks of 4,
// uint16_t for fp16 in blocks of 8; inline file of UArmCNNShuffleCh_NCScBf.cpp
// and UArmCNNShuffleCh_NCScBh.cpp).
//
// Channel c of position s of image n is lane c % B of block c / B:
// element ((n·Cb + c / B)·S + s)·B + c % B. Positions are cut into tiles of a
// multiple of 8 that spread over the threads; two groups interleave whole
// blocks in registers, other counts gather each position's channels into a
// row, transpose the G x K matrix and scatter the row back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace any {

// The big cores among the context's threads (every parallel thread, as all
// report the same kind), or one when N·S·C elements of elemBytes are too few
// to pay for more.
inline int ShuffleChThreadCount(const CreationContext& ctx, int N, int S, int C, int elemBytes) {
    const int big = GetCurrentCPUCoreSet(int(ctx.mDeviceConfig.mThreadCount), true).GetBigCoreCount();
    const double bytes = double(N) * double(S) * double(C) * elemBytes;
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) return 1;
    return std::max(big, 1);
}

template<typename T>
struct ShuffleLanes;

template<>
struct ShuffleLanes<uint32_t> {
    using V = uint32x4_t;
    static V Load(const uint32_t* p) { return vld1q_u32(p); }
    static void Store(uint32_t* p, V v) { vst1q_u32(p, v); }
    static V Zip1(V a, V b) { return vzip1q_u32(a, b); }
    static V Zip2(V a, V b) { return vzip2q_u32(a, b); }
    template<int R>
    static V Ext(V a, V b) {
        return vextq_u32(a, b, R);
    }
};

template<>
struct ShuffleLanes<uint16_t> {
    using V = uint16x8_t;
    static V Load(const uint16_t* p) { return vld1q_u16(p); }
    static void Store(uint16_t* p, V v) { vst1q_u16(p, v); }
    static V Zip1(V a, V b) { return vzip1q_u16(a, b); }
    static V Zip2(V a, V b) { return vzip2q_u16(a, b); }
    template<int R>
    static V Ext(V a, V b) {
        return vextq_u16(a, b, R);
    }
};

template<typename T>
class ShuffleChNCScB {
public:
    static constexpr int kB = 16 / int(sizeof(T));
    using Routine = bool (ShuffleChNCScB::*)(ExecutionContext&, int, int, int, T*, const T*) const;

    void Initialize(const CreationContext& ctx, int N, int S, int C, int G) {
        mThreadCount = ShuffleChThreadCount(ctx, N, S, C, int(sizeof(T)));
        mGroups = G;
        mRoutine = G == 2 ? &ShuffleChNCScB::ExecuteImpl_g2 : &ShuffleChNCScB::ExecuteImpl;
    }

    bool Run(ExecutionContext& ctx, int N, int S, int C, T* dst, const T* src) const {
        // Nothing to move, and no loop to start.
        if (N <= 0 || S <= 0 || C <= 0) return true;
        return (this->*mRoutine)(ctx, N, S, C, dst, src);
    }

    bool ExecuteImpl_g2(ExecutionContext& ctx, int N, int S, int C, T* dst, const T* src) const {
        (void)ctx;
        const int K = C / 2;
        if (K % kB == 0) {
            ExecuteImplKernel_g2_mB(N, S, C, K, dst, src);
        } else {
            ExecuteImplKernel_g2_m(N, S, C, K, dst, src);
        }
        return true;
    }

    // K a multiple of B: block k of group 0 and block K/B + k of group 1
    // interleave into output blocks 2k and 2k + 1.
    void ExecuteImplKernel_g2_mB(int N, int S, int C, int groupSize, T* dst, const T* src) const {
        KV_CHECK(groupSize % kB == 0);
        using L = ShuffleLanes<T>;
        const int half = groupSize / kB, Cb = CeilDiv(C, kB);
        ForEachTile(N, S, [&](int n, int s0, int s1) {
            const T* in = src + ptrdiff_t(n) * Cb * S * kB;
            T* out = dst + ptrdiff_t(n) * Cb * S * kB;
            for (int k = 0; k < half; ++k) {
                const T* a = in + ptrdiff_t(k) * S * kB;
                const T* b = in + ptrdiff_t(half + k) * S * kB;
                T* lo = out + ptrdiff_t(2 * k) * S * kB;
                T* hi = lo + ptrdiff_t(S) * kB;
                for (int s = s0; s < s1; ++s) {
                    const auto va = L::Load(a + ptrdiff_t(s) * kB), vb = L::Load(b + ptrdiff_t(s) * kB);
                    L::Store(lo + ptrdiff_t(s) * kB, L::Zip1(va, vb));
                    L::Store(hi + ptrdiff_t(s) * kB, L::Zip2(va, vb));
                }
            }
        });
    }

    // K = B·F + R (R from 1 to B - 1): group 1 starts at lane R of block F,
    // so its vectors are lane rotations across neighbouring blocks; the last
    // R channels of each group move one at a time, and the padding lanes of
    // the last output block are set to zero.
    void ExecuteImplKernel_g2_m(int N, int S, int C, int groupSize, T* dst, const T* src) const {
        switch (groupSize % kB) {
        case 1: RotatedIfLane<1>(N, S, C, groupSize, dst, src); break;
        case 2: RotatedIfLane<2>(N, S, C, groupSize, dst, src); break;
        case 3: RotatedIfLane<3>(N, S, C, groupSize, dst, src); break;
        case 4: RotatedIfLane<4>(N, S, C, groupSize, dst, src); break;
        case 5: RotatedIfLane<5>(N, S, C, groupSize, dst, src); break;
        case 6: RotatedIfLane<6>(N, S, C, groupSize, dst, src); break;
        case 7: RotatedIfLane<7>(N, S, C, groupSize, dst, src); break;
        default: KV_CHECK(false);
        }
    }

    // Any G: per position, gather the channels into row A, transpose the
    // G x K matrix into row B, scatter B back (lanes past G·K carry zeros).
    // False when the rows cannot be had.
    bool ExecuteImpl(ExecutionContext& ctx, int N, int S, int C, T* dst, const T* src) const {
        const int G = mGroups, K = C / G, Cb = CeilDiv(C, kB), Cp = Cb * kB;
        if (N <= 0 || S <= 0 || C <= 0) return true;
        const int t = mThreadCount;
        const size_t elems = size_t(t) * 16 * size_t(Cp);
        const size_t bytes = elems * sizeof(T);
        alignas(64) T local[1024];
        const bool inCall = elems <= 1024;
        KvMemory::StWorkspaceAllocator* scratch = nullptr;
        T* rows = local;
        if (!inCall) {
            scratch = &ctx.mWsAllocator[0];
            rows = static_cast<T*>(scratch->Allocate(bytes, scratch->GetDefaultAlignment()));
            if (rows == nullptr) return false;
        }
        // The transposes write G·K lanes of a result row; the rest keeps these
        // zeros and becomes the output's padding.
        std::memset(rows, 0, bytes);
        const int e = int(sizeof(T));
        ForEachTile(N, S, [&](int n, int s0, int s1) {
            const int tid = *KvParallel::impl::ParallelThreadID();
            KV_CHECK(tid >= 0 && tid < t);
            ExecutionContext single = ctx.SingleThreaded(tid);
            T* gather = rows + ptrdiff_t(tid) * 16 * Cp;
            T* result = gather + ptrdiff_t(8) * Cp;
            const T* in = src + ptrdiff_t(n) * Cb * S * kB;
            T* out = dst + ptrdiff_t(n) * Cb * S * kB;
            for (int s = s0; s < s1; s += 8) {
                const int count = std::min(8, s1 - s);
                for (int k = 0; k < Cb; ++k)
                    for (int p = 0; p < count; ++p)
                        std::memcpy(gather + ptrdiff_t(p) * Cp + k * kB, in + (ptrdiff_t(k) * S + s + p) * kB, 16);
                for (int p = 0; p < count; ++p)
                    ArmBLASTransposeMatrix(single, G, K, gather + ptrdiff_t(p) * Cp, K * e, result + ptrdiff_t(p) * Cp,
                                           G * e, e, 1);
                for (int k = 0; k < Cb; ++k)
                    for (int p = 0; p < count; ++p)
                        std::memcpy(out + (ptrdiff_t(k) * S + s + p) * kB, result + ptrdiff_t(p) * Cp + k * kB, 16);
            }
        });
        if (!inCall) scratch->Deallocate(rows, bytes, scratch->GetDefaultAlignment());
        return true;
    }

    int mThreadCount = 1;
    int mGroups = 1;
    Routine mRoutine = nullptr;

private:
    static int CeilDiv(int a, int b) { return (a + b - 1) / b; }

    // body(n, s0, s1) for every tile of positions [s0, s1) of image n.
    template<typename Body>
    void ForEachTile(int N, int S, const Body& body) const {
        if (N <= 0 || S <= 0) return;
        const int t = mThreadCount;
        const int64_t positions = int64_t(N) * S;
        const int tile = int((positions + 2 * t - 1) / (2 * t) + 7) / 8 * 8;
        const int perImage = CeilDiv(S, tile);
        const int P = N * perImage;
        const int step = t == 1 ? P : CeilDiv(P, 4 * t);
        KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 1, 0, P, step, [&](int first) {
            const int end = std::min(first + step, P);
            for (int item = first; item < end; ++item) {
                const int n = item / perImage, s0 = (item % perImage) * tile;
                body(n, s0, std::min(s0 + tile, S));
            }
        });
    }

    // Rotations by a lane count the block has; the others never occur.
    template<int R>
    void RotatedIfLane(int N, int S, int C, int K, T* dst, const T* src) const {
        if constexpr (R < kB) {
            Rotated<R>(N, S, C, K, dst, src);
        } else {
            KV_CHECK(false);
        }
    }

    template<int R>
    void Rotated(int N, int S, int C, int K, T* dst, const T* src) const {
        using L = ShuffleLanes<T>;
        const int F = K / kB, Cb = CeilDiv(C, kB), Cp = Cb * kB;
        auto at = [S](ptrdiff_t c, ptrdiff_t s) { return ((c / kB) * S + s) * kB + c % kB; };
        ForEachTile(N, S, [&](int n, int s0, int s1) {
            const T* in = src + ptrdiff_t(n) * Cb * S * kB;
            T* out = dst + ptrdiff_t(n) * Cb * S * kB;
            for (int k = 0; k < F; ++k) {
                const T* a = in + ptrdiff_t(k) * S * kB;
                const T* b0 = in + ptrdiff_t(F + k) * S * kB;
                const T* b1 = b0 + ptrdiff_t(S) * kB;
                T* lo = out + ptrdiff_t(2 * k) * S * kB;
                T* hi = lo + ptrdiff_t(S) * kB;
                for (int s = s0; s < s1; ++s) {
                    const ptrdiff_t o = ptrdiff_t(s) * kB;
                    const auto va = L::Load(a + o);
                    const auto vb = L::template Ext<R>(L::Load(b0 + o), L::Load(b1 + o));
                    L::Store(lo + o, L::Zip1(va, vb));
                    L::Store(hi + o, L::Zip2(va, vb));
                }
            }
            for (int s = s0; s < s1; ++s) {
                for (int j = 0; j < R; ++j) {
                    out[at(2 * kB * F + 2 * j, s)] = in[at(kB * F + j, s)];
                    out[at(2 * kB * F + 2 * j + 1, s)] = in[at(K + kB * F + j, s)];
                }
                for (int c = C; c < Cp; ++c) out[at(c, s)] = T(0);
            }
        });
    }
};

} // namespace any
} // namespace uarm
} // namespace kova

#pragma once

// The channel-blocked resize of both float types: one (image, block) pair is
// a plane of H x W pixels of 16 bytes (4 fp32 or 8 fp16 lanes). Nearest
// copies whole pixels; bilinear goes through a two-slot row cache per
// thread: each needed source row is blended horizontally once per plane into
// the slot of its parity, and an output row blends the two slots vertically.
//
// Traits give the element and weight types, the block, the bilinear plane
// routine and how a double weight becomes a table weight. The fp16 plane
// routine needs half-precision arithmetic and lives in its own file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Resize2D.h"

namespace kova {
namespace uarm {
namespace any {

// The bilinear resize of one plane through the calling thread's two rows
// (`rows`: slot 0, then slot 1, outW·B elements each). Lanes gives E (element
// bits), W (weight), kB and Blend(a, c, w) = a + (c - a)·w, one subtraction
// and one fused multiply-add on a whole pixel.
template<typename Lanes>
void Resize2DBilinearPlaneNCScB(const int* xIndex, const int* yIndex, const typename Lanes::W* xWeight,
                                const typename Lanes::W* yWeight, int inH, int inW, int outH, int outW,
                                const typename Lanes::E* src, typename Lanes::E* dst, typename Lanes::E* rows) {
    using E = typename Lanes::E;
    constexpr int B = Lanes::kB;
    const ptrdiff_t rowElems = ptrdiff_t(outW) * B;
    E* slot[2] = {rows, rows + rowElems};
    int cached[2] = {-1, -1};
    auto fill = [&](int r) {
        const int s = r & 1;
        if (cached[s] == r) return;
        cached[s] = r;
        const E* in = src + ptrdiff_t(r) * inW * B;
        E* out = slot[s];
        for (int x = 0; x < outW; ++x) {
            const int i = xIndex[x], i1 = std::min(i + 1, inW - 1);
            Lanes::Store(out + ptrdiff_t(x) * B,
                         Lanes::Blend(Lanes::Load(in + ptrdiff_t(i) * B), Lanes::Load(in + ptrdiff_t(i1) * B),
                                      Lanes::Dup(xWeight[x])));
        }
    };
    for (int y = 0; y < outH; ++y) {
        const int r = yIndex[y], r1 = std::min(r + 1, inH - 1);
        fill(r);
        fill(r1);
        const E* top = slot[r & 1];
        const E* bottom = slot[r1 & 1];
        const auto wy = Lanes::Dup(yWeight[y]);
        E* out = dst + ptrdiff_t(y) * rowElems;
        ptrdiff_t e = 0;
        for (; e + 4 * B <= rowElems; e += 4 * B) {
            const auto v0 = Lanes::Blend(Lanes::Load(top + e), Lanes::Load(bottom + e), wy);
            const auto v1 = Lanes::Blend(Lanes::Load(top + e + B), Lanes::Load(bottom + e + B), wy);
            const auto v2 = Lanes::Blend(Lanes::Load(top + e + 2 * B), Lanes::Load(bottom + e + 2 * B), wy);
            const auto v3 = Lanes::Blend(Lanes::Load(top + e + 3 * B), Lanes::Load(bottom + e + 3 * B), wy);
            Lanes::Store(out + e, v0);
            Lanes::Store(out + e + B, v1);
            Lanes::Store(out + e + 2 * B, v2);
            Lanes::Store(out + e + 3 * B, v3);
        }
        for (; e < rowElems; e += B)
            Lanes::Store(out + e, Lanes::Blend(Lanes::Load(top + e), Lanes::Load(bottom + e), wy));
    }
}

// Traits: E, W, kB, WeightOf(double) and BilinearPlane (the routine above
// for the traits' lanes).
template<typename Traits>
class Resize2DNCScB {
public:
    using E = typename Traits::E;
    using W = typename Traits::W;
    static constexpr int kB = Traits::kB;
    using Routine = bool (Resize2DNCScB::*)(ExecutionContext&, int, int, int, int, int, const E*, E*) const;

    Resize2DNCScB(int resizeKind, bool alignCorners, bool halfPixel, int C, int b)
        : mSettings(MakeResize2DSettings(resizeKind, alignCorners, halfPixel)), mChannels(C), mBlockSize(b) {}

    // The thread count, the block count and the routine; false for a kind
    // other than 0 and 1. b must be kB.
    bool Initialize(CreationContext& ctx, int N, int inputH, int inputW, int outputH, int outputW) {
        mSettings.mThreadCount =
            Resize2DThreadCount(ctx, int(sizeof(E)), N, mChannels, inputH, inputW, outputH, outputW);
        const int b = mBlockSize;
        constexpr int neonDlp = kB;
        KV_CHECK(b == neonDlp);
        mBlockCount = (mChannels + b - 1) / b;
        mRoutine = SelectResize2DRoutine<Resize2DNCScB>(mSettings.mResizeKind);
        return mRoutine != nullptr;
    }

    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const E* src, E* dst) const {
        return (this->*mRoutine)(ctx, N, inH, inW, outH, outW, src, dst);
    }

    template<int Kind>
    bool ExecuteImpl(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const E* src, E* dst) const {
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        bool answer = true;
        if (Resize2DNothingToDo(N, mChannels, inH, inW, outH, outW, &answer)) return answer;
        const bool ac = mSettings.mAlignCorners, hp = mSettings.mHalfPixel;
        const int T = mSettings.mThreadCount;
        const ptrdiff_t inPlane = ptrdiff_t(inH) * inW * kB, outPlane = ptrdiff_t(outH) * outW * kB;
        Resize2DTable<int> xIndex(allocator, size_t(outW));
        if constexpr (Kind == 0) {
            Resize2DTable<int> yIndex(allocator, size_t(outH));
            if (xIndex.data() == nullptr || yIndex.data() == nullptr) return false;
            Resize2DNearestTable(xIndex.data(), inW, outW, ac, hp);
            Resize2DNearestTable(yIndex.data(), inH, outH, ac, hp);
            ForEachPlane(N, [&](ptrdiff_t plane) {
                NearestPlane(xIndex.data(), yIndex.data(), inW, outH, outW, src + plane * inPlane,
                             dst + plane * outPlane);
            });
        } else {
            Resize2DTable<W> xWeight(allocator, size_t(outW));
            Resize2DTable<int> yIndex(allocator, size_t(outH));
            Resize2DTable<W> yWeight(allocator, size_t(outH));
            if (!xIndex.data() || !xWeight.data() || !yIndex.data() || !yWeight.data()) return false;
            Resize2DBilinearTable(xIndex.data(), xWeight.data(), inW, outW, ac, hp, &Traits::WeightOf);
            Resize2DBilinearTable(yIndex.data(), yWeight.data(), inH, outH, ac, hp, &Traits::WeightOf);
            const ptrdiff_t perThread = 2 * ptrdiff_t(outW) * kB;
            Resize2DRows<E> rows(allocator, size_t(T) * size_t(perThread));
            if (rows.data() == nullptr) return false;
            ForEachPlane(N, [&](ptrdiff_t plane) {
                E* mine = rows.data() + Resize2DThreadSlot(T) * perThread;
                ExecuteImplWithBufferBilinear(xIndex.data(), yIndex.data(), xWeight.data(), yWeight.data(), inH, inW,
                                              outH, outW, src + plane * inPlane, dst + plane * outPlane, mine);
            });
        }
        return true;
    }

    void ExecuteImplWithBufferBilinear(const int* xIndex, const int* yIndex, const W* xWeight, const W* yWeight,
                                       int inH, int inW, int outH, int outW, const E* src, E* dst, E* rows) const {
        Traits::BilinearPlane(xIndex, yIndex, xWeight, yWeight, inH, inW, outH, outW, src, dst, rows);
    }

    int ResizeKind() const { return mSettings.mResizeKind; }

private:
    // One pixel is 16 bytes whatever the element type.
    static void NearestPlane(const int* xIndex, const int* yIndex, int inW, int outH, int outW, const E* src, E* dst) {
        const auto* in = reinterpret_cast<const uint8_t*>(src);
        auto* out = reinterpret_cast<uint8_t*>(dst);
        const size_t rowBytes = size_t(outW) * 16;
        for (int y = 0; y < outH; ++y) {
            uint8_t* o = out + ptrdiff_t(y) * outW * 16;
            // Upscaled rows repeat: the row before is already this one.
            if (y > 0 && yIndex[y] == yIndex[y - 1]) {
                std::memcpy(o, o - rowBytes, rowBytes);
                continue;
            }
            const uint8_t* row = in + ptrdiff_t(yIndex[y]) * inW * 16;
            int x = 0;
            for (; x + 4 <= outW; x += 4) {
                const uint8x16_t p0 = vld1q_u8(row + ptrdiff_t(xIndex[x]) * 16);
                const uint8x16_t p1 = vld1q_u8(row + ptrdiff_t(xIndex[x + 1]) * 16);
                const uint8x16_t p2 = vld1q_u8(row + ptrdiff_t(xIndex[x + 2]) * 16);
                const uint8x16_t p3 = vld1q_u8(row + ptrdiff_t(xIndex[x + 3]) * 16);
                vst1q_u8(o + ptrdiff_t(x) * 16, p0);
                vst1q_u8(o + ptrdiff_t(x) * 16 + 16, p1);
                vst1q_u8(o + ptrdiff_t(x) * 16 + 32, p2);
                vst1q_u8(o + ptrdiff_t(x) * 16 + 48, p3);
            }
            for (; x < outW; ++x) vst1q_u8(o + ptrdiff_t(x) * 16, vld1q_u8(row + ptrdiff_t(xIndex[x]) * 16));
        }
    }

    // body(plane) for every plane n·cb + block, in items (n, s) of chunk
    // blocks each.
    template<typename Body>
    void ForEachPlane(int N, const Body& body) const {
        const int T = mSettings.mThreadCount, cb = mBlockCount;
        const int chunk = int((int64_t(N) * cb + T - 1) / T);
        KvParallel::ParallelFor(T, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, cb, chunk, [&](int n, int s) {
            const int end = std::min(s + chunk, cb);
            for (int block = s; block < end; ++block) body(ptrdiff_t(n) * cb + block);
        });
    }

    Resize2DSettings mSettings;
    int32_t mChannels = 0;
    int32_t mBlockCount = 0;
    int32_t mBlockSize = 0;
    Routine mRoutine = nullptr;
};

} // namespace any
} // namespace uarm
} // namespace kova

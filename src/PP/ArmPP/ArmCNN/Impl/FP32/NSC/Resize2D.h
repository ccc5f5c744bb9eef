/*
 * Resize applies to N channel-last images, each of inH x inW pixels into outH x outW. The
 * constructor fixes the settings and channel count, and Initialize fixes the thread count and
 * picks a member-function routine once. Execute calls that routine. ExecuteImpl then builds
 * per-column and per-row source-index tables (and weight tables for bilinear) from the workspace,
 * and runs one image at a time through a variant that splits output rows across threads.
 */
#pragma once

// The fp32 channel-last resize (inline file of UArmCNNResize2D_NSCf.cpp). A
// pixel is C consecutive floats. Nearest copies whole pixels. Bilinear runs
// one of two variants, chosen by the vertical scale: up to 1.5 the two-slot
// row cache (each source row blended horizontally once per run of output
// rows), above it every output pixel blends its four samples on the spot,
// since consecutive rows then seldom share a source row. Channels go in
// groups of four; the unbuffered variant blends the C mod 4 remaining
// channels in a form of their own (see BlendTail).

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Resize2D.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Initialize must succeed before any Execute, because Execute calls through mRoutine without
// checking it; a failed Initialize (false) leaves the object unusable.
class ImplArmCNNResize2D_NSC {
public:
    using Routine = bool (ImplArmCNNResize2D_NSC::*)(ExecutionContext&, int, int, int, int, int, const float*,
                                                     float*) const;

    ImplArmCNNResize2D_NSC(int resizeKind, bool alignCorners, bool halfPixel, int C)
        : mSettings(any::MakeResize2DSettings(resizeKind, alignCorners, halfPixel)), mChannels(C) {}

    bool Initialize(CreationContext& ctx, int N, int inputH, int inputW, int outputH, int outputW) {
        // Every later Execute uses this thread count, and the bilinear row cache sizes its
        // per-thread slots by it.
        mSettings.mThreadCount = any::Resize2DThreadCount(ctx, 4, N, mChannels, inputH, inputW, outputH, outputW);
        // A kind the selector does not map gives nullptr, and Initialize then reports false.
        mRoutine = any::SelectResize2DRoutine<ImplArmCNNResize2D_NSC>(mSettings.mResizeKind);
        return mRoutine != nullptr;
    }

    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const float* src,
                 float* dst) const {
        return (this->*mRoutine)(ctx, N, inH, inW, outH, outW, src, dst);
    }

    template<int Kind>
    bool ExecuteImpl(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const float* src,
                     float* dst) const {
        // Every table below comes from the first workspace allocator. A null data() means the
        // allocation failed, and the method returns false before writing dst.
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        bool answer = true;
        // When the shape leaves nothing to do, the answer the helper stores is returned unchanged.
        if (any::Resize2DNothingToDo(N, mChannels, inH, inW, outH, outW, &answer)) return answer;
        const bool ac = mSettings.mAlignCorners, hp = mSettings.mHalfPixel;
        // Per-image strides are 64-bit, so n * inImage cannot overflow int. For example, 1000 x
        // 1000 pixels x 64 channels is 64e6 elements per image, and image 40 already starts past
        // 2^31.
        const ptrdiff_t inImage = ptrdiff_t(inH) * inW * mChannels, outImage = ptrdiff_t(outH) * outW * mChannels;
        any::Resize2DTable<int> xIndex(allocator, size_t(outW));
        if constexpr (Kind == 0) {
            any::Resize2DTable<int> yIndex(allocator, size_t(outH));
            if (xIndex.data() == nullptr || yIndex.data() == nullptr) return false;
            any::Resize2DNearestTable(xIndex.data(), inW, outW, ac, hp);
            any::Resize2DNearestTable(yIndex.data(), inH, outH, ac, hp);
            for (int n = 0; n < N; ++n)
                ExecuteImplWithoutBufferNearest(ctx, xIndex.data(), yIndex.data(), inH, inW, outH, outW,
                                                src + n * inImage, dst + n * outImage);
        } else {
            // The tables compute weights in double, and they are narrowed to float once here.
            auto weightOf = [](double w) { return float(w); };
            any::Resize2DTable<float> xWeight(allocator, size_t(outW));
            any::Resize2DTable<int> yIndex(allocator, size_t(outH));
            any::Resize2DTable<float> yWeight(allocator, size_t(outH));
            if (!xIndex.data() || !xWeight.data() || !yIndex.data() || !yWeight.data()) return false;
            any::Resize2DBilinearTable(xIndex.data(), xWeight.data(), inW, outW, ac, hp, weightOf);
            any::Resize2DBilinearTable(yIndex.data(), yWeight.data(), inH, outH, ac, hp, weightOf);
            // A vertical scale of 2 takes the unbuffered path; a scale of exactly 1.5 keeps the
            // row cache.
            const bool unbuffered = any::Resize2DScale(inH, outH, ac) > 1.5;
            for (int n = 0; n < N; ++n) {
                const bool ok = unbuffered
                                    ? ExecuteImplWithoutBufferBilinear(ctx, xIndex.data(), yIndex.data(),
                                                                       xWeight.data(), yWeight.data(), inH, inW, outH,
                                                                       outW, src + n * inImage, dst + n * outImage)
                                    : ExecuteImplWithBufferBilinear(ctx, xIndex.data(), yIndex.data(), xWeight.data(),
                                                                    yWeight.data(), inH, inW, outH, outW,
                                                                    src + n * inImage, dst + n * outImage);
                if (!ok) return false;
            }
        }
        return true;
    }

    void ExecuteImplWithoutBufferNearest(ExecutionContext&, const int* xIndex, const int* yIndex, int, int inW,
                                         int outH, int outW, const float* src, float* dst) const {
        const int C = mChannels;
        const size_t pixelBytes = size_t(C) * sizeof(float);
        any::Resize2DRowSplit(mSettings.mThreadCount, outH, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* out = dst + ptrdiff_t(y) * outW * C;
                // Upscaled rows repeat: the row before (of this run) is this one.
                if (y > y0 && yIndex[y] == yIndex[y - 1]) {
                    // The copy is exact because xIndex is the same for every row. It reaches back
                    // only within this thread's run [y0, y1), since row y0 - 1 may belong to
                    // another thread.
                    std::memcpy(out, out - ptrdiff_t(outW) * C, size_t(outW) * pixelBytes);
                    continue;
                }
                const float* row = src + ptrdiff_t(yIndex[y]) * inW * C;
                // Each output pixel takes the whole C-float pixel of its nearest source column.
                for (int x = 0; x < outW; ++x)
                    std::memcpy(out + ptrdiff_t(x) * C, row + ptrdiff_t(xIndex[x]) * C, pixelBytes);
            }
        });
    }

    bool ExecuteImplWithBufferBilinear(ExecutionContext& ctx, const int* xIndex, const int* yIndex,
                                       const float* xWeight, const float* yWeight, int inH, int inW, int outH, int outW,
                                       const float* src, float* dst) const {
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        const int C = mChannels, T = mSettings.mThreadCount;
        const ptrdiff_t rowElems = ptrdiff_t(outW) * C;
        // Each thread has two slots, each the width of one horizontally blended output row (outW *
        // C floats) and selected by the thread slot tid.
        any::Resize2DRows<float> slots0(allocator, size_t(T) * size_t(rowElems));
        any::Resize2DRows<float> slots1(allocator, size_t(T) * size_t(rowElems));
        if (slots0.data() == nullptr || slots1.data() == nullptr) return false;
        any::Resize2DRowSplit(T, outH, [&](int y0, int y1) {
            const int tid = any::Resize2DThreadSlot(T);
            float* slot[2] = {slots0.data() + tid * rowElems, slots1.data() + tid * rowElems};
            // cached[s] is the source row now held in slot s, and -1 means empty. Row r always
            // goes to slot r & 1, so rows r and r + 1 of one output row never evict each other. At
            // the bottom edge r1 == r, and the second fill returns at once.
            int cached[2] = {-1, -1};
            auto fill = [&](int r) {
                const int s = r & 1;
                // Output rows that share yIndex reuse both slots. For a 2x upscale with yIndex
                // 0,0,1,1, rows 0 and 1 are each blended once, and row 2 then replaces row 0 in
                // slot 0.
                if (cached[s] == r) return;
                cached[s] = r;
                const float* in = src + ptrdiff_t(r) * inW * C;
                for (int x = 0; x < outW; ++x) {
                    // The right neighbour is clamped to the last column, so an edge pixel is
                    // blended with itself.
                    const int i = xIndex[x], i1 = std::min(i + 1, inW - 1);
                    BlendRow(in + ptrdiff_t(i) * C, in + ptrdiff_t(i1) * C, xWeight[x], slot[s] + ptrdiff_t(x) * C, C);
                }
            };
            for (int y = y0; y < y1; ++y) {
                const int r = yIndex[y], r1 = std::min(r + 1, inH - 1);
                fill(r);
                fill(r1);
                // Both slots are laid out like the output row, so the vertical blend treats the
                // row as one flat array of outW * C floats.
                BlendRow(slot[r & 1], slot[r1 & 1], yWeight[y], dst + ptrdiff_t(y) * rowElems, int(rowElems));
            }
        });
        return true;
    }

    bool ExecuteImplWithoutBufferBilinear(ExecutionContext&, const int* xIndex, const int* yIndex, const float* xWeight,
                                          const float* yWeight, int inH, int inW, int outH, int outW, const float* src,
                                          float* dst) const {
        // The channels are split into whole vectors and a remainder. For example, C = 10 gives C4
        // = 8: two vector steps and two tail channels.
        const int C = mChannels, C4 = C / 4 * 4;
        any::Resize2DRowSplit(mSettings.mThreadCount, outH, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const int r = yIndex[y], r1 = std::min(r + 1, inH - 1);
                const float* top = src + ptrdiff_t(r) * inW * C;
                const float* bottom = src + ptrdiff_t(r1) * inW * C;
                const float wy = yWeight[y];
                const float32x4_t vwy = vdupq_n_f32(wy);
                float* out = dst + ptrdiff_t(y) * outW * C;
                for (int x = 0; x < outW; ++x) {
                    // i and i1 are element offsets, within a source row, of the left and clamped
                    // right source pixels.
                    const ptrdiff_t i = ptrdiff_t(xIndex[x]) * C, i1 = ptrdiff_t(std::min(xIndex[x] + 1, inW - 1)) * C;
                    const float wx = xWeight[x];
                    const float32x4_t vwx = vdupq_n_f32(wx);
                    float* o = out + ptrdiff_t(x) * C;
                    int c = 0;
                    for (; c < C4; c += 4) {
                        const float32x4_t t = Blend(vld1q_f32(top + i + c), vld1q_f32(top + i1 + c), vwx);
                        const float32x4_t b = Blend(vld1q_f32(bottom + i + c), vld1q_f32(bottom + i1 + c), vwx);
                        vst1q_f32(o + c, Blend(t, b, vwy));
                    }
                    for (; c < C; ++c) o[c] = BlendTail(top[i + c], top[i1 + c], bottom[i + c], bottom[i1 + c], wx, wy);
                }
            }
        });
        return true;
    }

    int ResizeKind() const { return mSettings.mResizeKind; }

private:
    // Each lane computes a + (c - a)·w with one fused multiply-add, so w = 0 returns a exactly.
    static float32x4_t Blend(float32x4_t a, float32x4_t c, float32x4_t w) { return vfmaq_f32(a, vsubq_f32(c, a), w); }

    // The remaining channels of an unbuffered pixel: the bottom blend folds
    // into the vertical step, s = (g - d)·wx + (d - top), out = top + s·wy.
    static float BlendTail(float a, float e, float d, float g, float wx, float wy) {
        // The horizontal top blend is formed the same way as the vector loop's. The bottom blend
        // is not rounded on its own here, so these channels' last bits need not match the vector
        // channels'.
        const float top = std::fma(e - a, wx, a);
        const float s = std::fma(g - d, wx, d - top);
        return std::fma(s, wy, top);
    }

    // out[k] = a[k] + (c[k] - a[k])·w for k < count.
    static void BlendRow(const float* a, const float* c, float w, float* out, int count) {
        const float32x4_t vw = vdupq_n_f32(w);
        int k = 0;
        // Blocks of eight go first, then four, then single elements. For example, count 13 gives
        // one 8-block, one 4-block and one scalar.
        for (; k + 8 <= count; k += 8) {
            vst1q_f32(out + k, Blend(vld1q_f32(a + k), vld1q_f32(c + k), vw));
            vst1q_f32(out + k + 4, Blend(vld1q_f32(a + k + 4), vld1q_f32(c + k + 4), vw));
        }
        for (; k + 4 <= count; k += 4) vst1q_f32(out + k, Blend(vld1q_f32(a + k), vld1q_f32(c + k), vw));
        for (; k < count; ++k) out[k] = std::fma(c[k] - a[k], w, a[k]);
    }

    any::Resize2DSettings mSettings;
    // The channel count is fixed at construction; every execution path reads C from here, not from
    // its arguments.
    int32_t mChannels = 0;
    Routine mRoutine = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova

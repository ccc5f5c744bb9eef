#pragma once

// The int8 resize of channel-last pixels of C4 bytes (inline file of
// UArmCNNResize2D_NSCc4i.cpp). The codes are resampled as they are, with the
// input's quantisation. Nearest copies whole pixels. Bilinear works in fixed
// point: weights w in 1/4096, a horizontal value h = (a·4096 + (c - a)·w + 8)
// >> 4 keeps 8 fractional bits in int16, and the vertical step forms a byte
// from the rows' values t and u in one of two ways:
//   A: p = (t·(4096 - wy) + 2^14) >> 15, q = (u·wy + 2^14) >> 15,
//      out = (p + q + 16) >> 5 (two rounding doubling high-half products: the
//      eight-lane form, for whole groups of 8);
//   B: out = (t·4096 + (u - t)·wy + 2^19) >> 20 (the rest).
// With 4-channel pixels the groups of 8 are the first 8·floor(outW / 8)
// pixels of a row (two pixels per vector); with more channels they are the
// first 8·floor(C4 / 8) channels of every pixel. Buffered and unbuffered
// variants follow the same rule and give the same bytes; the unbuffered ones
// run when the vertical scale exceeds 1.75, where consecutive output rows
// seldom share a source row.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Resize2D.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNResize2D_NSCc4 {
public:
    using Routine = bool (ImplArmCNNResize2D_NSCc4::*)(ExecutionContext&, int, int, int, int, int, const signed char*,
                                                       signed char*) const;
    using Variant = bool (ImplArmCNNResize2D_NSCc4::*)(ExecutionContext&, const int*, const int*, const short*,
                                                       const short*, int, int, int, int, const signed char*,
                                                       signed char*) const;

    ImplArmCNNResize2D_NSCc4(int resizeKind, bool alignCorners, bool halfPixel, int C)
        : mSettings(any::MakeResize2DSettings(resizeKind, alignCorners, halfPixel)), mChannels(C),
          mC4((C + 3) / 4 * 4) {}

    bool Initialize(CreationContext& ctx, int N, int inputH, int inputW, int outputH, int outputW) {
        mSettings.mThreadCount = any::Resize2DThreadCount(ctx, 1, N, mChannels, inputH, inputW, outputH, outputW);
        mRoutine = any::SelectResize2DRoutine<ImplArmCNNResize2D_NSCc4>(mSettings.mResizeKind);
        return mRoutine != nullptr;
    }

    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const signed char* src,
                 signed char* dst) const {
        return (this->*mRoutine)(ctx, N, inH, inW, outH, outW, src, dst);
    }

    template<int Kind>
    bool ExecuteImpl(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const signed char* src,
                     signed char* dst) const {
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        bool answer = true;
        if (any::Resize2DNothingToDo(N, mChannels, inH, inW, outH, outW, &answer)) return answer;
        const bool ac = mSettings.mAlignCorners, hp = mSettings.mHalfPixel;
        const ptrdiff_t inImage = ptrdiff_t(inH) * inW * mC4, outImage = ptrdiff_t(outH) * outW * mC4;
        any::Resize2DTable<int> xIndex(allocator, size_t(outW));
        if constexpr (Kind == 0) {
            any::Resize2DTable<int> yIndex(allocator, size_t(outH));
            if (xIndex.data() == nullptr || yIndex.data() == nullptr) return false;
            any::Resize2DNearestTable(xIndex.data(), inW, outW, ac, hp);
            any::Resize2DNearestTable(yIndex.data(), inH, outH, ac, hp);
            for (int n = 0; n < N; ++n)
                ExecuteImplWithoutBufferNearest(ctx, xIndex.data(), yIndex.data(), inH, inW, outH, outW,
                                                src + n * inImage, dst + n * outImage);
            return true;
        } else {
            any::Resize2DTable<short> xWeight(allocator, size_t(outW));
            any::Resize2DTable<int> yIndex(allocator, size_t(outH));
            any::Resize2DTable<short> yWeight(allocator, size_t(outH));
            if (!xIndex.data() || !xWeight.data() || !yIndex.data() || !yWeight.data()) return false;
            {
                // fp32 weights first, as the float members have them, then
                // trunc(w·4096 + 0.5) as one single-precision fused step.
                auto weightOf = [](double w) { return float(w); };
                any::Resize2DTable<float> xFloat(allocator, size_t(outW));
                any::Resize2DTable<float> yFloat(allocator, size_t(outH));
                if (xFloat.data() == nullptr || yFloat.data() == nullptr) return false;
                any::Resize2DBilinearTable(xIndex.data(), xFloat.data(), inW, outW, ac, hp, weightOf);
                any::Resize2DBilinearTable(yIndex.data(), yFloat.data(), inH, outH, ac, hp, weightOf);
                for (int x = 0; x < outW; ++x) xWeight.data()[x] = FixedWeight(xFloat.data()[x]);
                for (int y = 0; y < outH; ++y) yWeight.data()[y] = FixedWeight(yFloat.data()[y]);
            }
            const bool shrinks = any::Resize2DScale(inH, outH, ac) > 1.75;
            Variant variant;
            if (mC4 == 4) {
                variant = inW != 1 && shrinks ? &ImplArmCNNResize2D_NSCc4::ExecuteImplWithoutBufferBilinearC4
                                              : &ImplArmCNNResize2D_NSCc4::ExecuteImplWithBufferBilinearC4;
            } else {
                variant = shrinks ? &ImplArmCNNResize2D_NSCc4::ExecuteImplWithoutBufferBilinear
                                  : &ImplArmCNNResize2D_NSCc4::ExecuteImplWithBufferBilinear;
            }
            for (int n = 0; n < N; ++n) {
                if (!(this->*variant)(ctx, xIndex.data(), yIndex.data(), xWeight.data(), yWeight.data(), inH, inW, outH,
                                      outW, src + n * inImage, dst + n * outImage))
                    return false;
            }
            return true;
        }
    }

    void ExecuteImplWithoutBufferNearest(ExecutionContext&, const int* xIndex, const int* yIndex, int, int inW,
                                         int outH, int outW, const signed char* src, signed char* dst) const {
        const int C4 = mC4;
        any::Resize2DRowSplit(mSettings.mThreadCount, outH, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                signed char* out = dst + ptrdiff_t(y) * outW * C4;
                // Upscaled rows repeat: the row before (of this run) is this one.
                if (y > y0 && yIndex[y] == yIndex[y - 1]) {
                    std::memcpy(out, out - ptrdiff_t(outW) * C4, size_t(outW) * C4);
                    continue;
                }
                const signed char* row = src + ptrdiff_t(yIndex[y]) * inW * C4;
                if (C4 == 4) {
                    for (int x = 0; x < outW; ++x) std::memcpy(out + 4 * x, row + ptrdiff_t(xIndex[x]) * 4, 4);
                } else {
                    for (int x = 0; x < outW; ++x)
                        std::memcpy(out + ptrdiff_t(x) * C4, row + ptrdiff_t(xIndex[x]) * C4, size_t(C4));
                }
            }
        });
    }

    // Pixels of 8 or more channels, through the two-slot row cache.
    bool ExecuteImplWithBufferBilinear(ExecutionContext& ctx, const int* xIndex, const int* yIndex,
                                       const short* xWeight, const short* yWeight, int inH, int inW, int outH, int outW,
                                       const signed char* src, signed char* dst) const {
        const int C4 = mC4;
        return Buffered(
            ctx, yIndex, yWeight, inH, outH, outW, dst,
            [&](int r, int16_t* slot) { HorizontalRow(xIndex, xWeight, inW, outW, src, r, slot); },
            [&](const int16_t* t, const int16_t* u, int wy, signed char* out) {
                for (int x = 0; x < outW; ++x)
                    VerticalPixel(t + ptrdiff_t(x) * C4, u + ptrdiff_t(x) * C4, wy, out + ptrdiff_t(x) * C4);
            });
    }

    bool ExecuteImplWithoutBufferBilinear(ExecutionContext&, const int* xIndex, const int* yIndex, const short* xWeight,
                                          const short* yWeight, int inH, int inW, int outH, int outW,
                                          const signed char* src, signed char* dst) const {
        const int C4 = mC4;
        any::Resize2DRowSplit(mSettings.mThreadCount, outH, [&](int y0, int y1) {
            alignas(16) int16_t t[8], u[8];
            for (int y = y0; y < y1; ++y) {
                const int r = yIndex[y], r1 = std::min(r + 1, inH - 1), wy = yWeight[y];
                const signed char* top = src + ptrdiff_t(r) * inW * C4;
                const signed char* bottom = src + ptrdiff_t(r1) * inW * C4;
                signed char* out = dst + ptrdiff_t(y) * outW * C4;
                for (int x = 0; x < outW; ++x) {
                    const ptrdiff_t i = ptrdiff_t(xIndex[x]) * C4,
                                    i1 = ptrdiff_t(std::min(xIndex[x] + 1, inW - 1)) * C4;
                    const int w = xWeight[x];
                    signed char* o = out + ptrdiff_t(x) * C4;
                    int c = 0;
                    for (; c + 8 <= C4; c += 8) {
                        vst1q_s16(t, Horizontal8(top + i + c, top + i1 + c, w));
                        vst1q_s16(u, Horizontal8(bottom + i + c, bottom + i1 + c, w));
                        vst1_s8(reinterpret_cast<int8_t*>(o + c), FormA(vld1q_s16(t), vld1q_s16(u), wy));
                    }
                    for (; c < C4; ++c)
                        o[c] = FormB(Horizontal(top[i + c], top[i1 + c], w),
                                     Horizontal(bottom[i + c], bottom[i1 + c], w), wy);
                }
            }
        });
        return true;
    }

    // Pixels of 4 channels, through the two-slot row cache.
    bool ExecuteImplWithBufferBilinearC4(ExecutionContext& ctx, const int* xIndex, const int* yIndex,
                                         const short* xWeight, const short* yWeight, int inH, int inW, int outH,
                                         int outW, const signed char* src, signed char* dst) const {
        return Buffered(
            ctx, yIndex, yWeight, inH, outH, outW, dst,
            [&](int r, int16_t* slot) { HorizontalRow(xIndex, xWeight, inW, outW, src, r, slot); },
            [&](const int16_t* t, const int16_t* u, int wy, signed char* out) { VerticalRowC4(t, u, wy, outW, out); });
    }

    // Pixels of 4 channels, two per vector; needs a right neighbour column.
    bool ExecuteImplWithoutBufferBilinearC4(ExecutionContext&, const int* xIndex, const int* yIndex,
                                            const short* xWeight, const short* yWeight, int inH, int inW, int outH,
                                            int outW, const signed char* src, signed char* dst) const {
        KV_CHECK(inW > 1);
        const int whole = outW / 8 * 8;
        any::Resize2DRowSplit(mSettings.mThreadCount, outH, [&](int y0, int y1) {
            alignas(16) int16_t t[8], u[8];
            for (int y = y0; y < y1; ++y) {
                const int r = yIndex[y], r1 = std::min(r + 1, inH - 1), wy = yWeight[y];
                const signed char* top = src + ptrdiff_t(r) * inW * 4;
                const signed char* bottom = src + ptrdiff_t(r1) * inW * 4;
                signed char* out = dst + ptrdiff_t(y) * outW * 4;
                int x = 0;
                for (; x < whole; x += 2) {
                    vst1q_s16(t, HorizontalPair(top, xIndex + x, xWeight + x));
                    vst1q_s16(u, HorizontalPair(bottom, xIndex + x, xWeight + x));
                    vst1_s8(reinterpret_cast<int8_t*>(out + 4 * x), FormA(vld1q_s16(t), vld1q_s16(u), wy));
                }
                for (; x < outW; ++x) {
                    const ptrdiff_t i = ptrdiff_t(xIndex[x]) * 4;
                    const int w = xWeight[x];
                    for (int c = 0; c < 4; ++c)
                        out[4 * x + c] = FormB(Horizontal(top[i + c], top[i + 4 + c], w),
                                               Horizontal(bottom[i + c], bottom[i + 4 + c], w), wy);
                }
            }
        });
        return true;
    }

    int ResizeKind() const { return mSettings.mResizeKind; }

private:
    static short FixedWeight(float w) { return short(std::trunc(std::fma(w, 4096.0f, 0.5f))); }

    static int Horizontal(int a, int c, int w) { return (a * 4096 + (c - a) * w + 8) >> 4; }
    static signed char FormB(int t, int u, int wy) {
        return static_cast<signed char>((t * 4096 + (u - t) * wy + (1 << 19)) >> 20);
    }

    // a·(4096 - w) + c·w equals a·4096 + (c - a)·w and needs no wider
    // difference.
    static int16x4_t HorizontalHalf(int16x4_t a, int16x4_t c, int w) {
        const int32x4_t s = vmlal_s16(vmull_s16(a, vdup_n_s16(int16_t(4096 - w))), c, vdup_n_s16(int16_t(w)));
        return vrshrn_n_s32(s, 4);
    }
    static int16x8_t Horizontal8(const signed char* a, const signed char* c, int w) {
        const int16x8_t a16 = vmovl_s8(vld1_s8(reinterpret_cast<const int8_t*>(a)));
        const int16x8_t c16 = vmovl_s8(vld1_s8(reinterpret_cast<const int8_t*>(c)));
        return vcombine_s16(HorizontalHalf(vget_low_s16(a16), vget_low_s16(c16), w),
                            HorizontalHalf(vget_high_s16(a16), vget_high_s16(c16), w));
    }
    // Two 4-channel output pixels x and x + 1 of one source row; each reads
    // its pixel and the right neighbour (or itself in the last column).
    static int16x8_t HorizontalPair(const signed char* row, const int* xIndex, const short* xWeight) {
        int8_t a[8], c[8];
        std::memcpy(a, row + ptrdiff_t(xIndex[0]) * 4, 4);
        std::memcpy(a + 4, row + ptrdiff_t(xIndex[1]) * 4, 4);
        std::memcpy(c, row + ptrdiff_t(xIndex[0]) * 4 + 4, 4);
        std::memcpy(c + 4, row + ptrdiff_t(xIndex[1]) * 4 + 4, 4);
        const int16x8_t a16 = vmovl_s8(vld1_s8(a)), c16 = vmovl_s8(vld1_s8(c));
        return vcombine_s16(HorizontalHalf(vget_low_s16(a16), vget_low_s16(c16), xWeight[0]),
                            HorizontalHalf(vget_high_s16(a16), vget_high_s16(c16), xWeight[1]));
    }
    static int8x8_t FormA(int16x8_t t, int16x8_t u, int wy) {
        const int16x8_t p = vqrdmulhq_s16(t, vdupq_n_s16(int16_t(4096 - wy)));
        const int16x8_t q = vqrdmulhq_s16(u, vdupq_n_s16(int16_t(wy)));
        return vmovn_s16(vrshrq_n_s16(vaddq_s16(p, q), 5));
    }

    // Slot row of source row r: outW pixels of C4 horizontal values.
    void HorizontalRow(const int* xIndex, const short* xWeight, int inW, int outW, const signed char* src, int r,
                       int16_t* slot) const {
        const int C4 = mC4;
        const signed char* in = src + ptrdiff_t(r) * inW * C4;
        int x = 0;
        if (C4 == 4 && inW > 1) {
            // Pixel and right neighbour are one 8-byte run (the last pair
            // index is inW - 2).
            for (; x + 2 <= outW; x += 2) vst1q_s16(slot + 4 * x, HorizontalPair(in, xIndex + x, xWeight + x));
        }
        for (; x < outW; ++x) {
            const int i = xIndex[x], i1 = std::min(i + 1, inW - 1), w = xWeight[x];
            const signed char* a = in + ptrdiff_t(i) * C4;
            const signed char* c = in + ptrdiff_t(i1) * C4;
            int16_t* o = slot + ptrdiff_t(x) * C4;
            int k = 0;
            for (; k + 8 <= C4; k += 8) vst1q_s16(o + k, Horizontal8(a + k, c + k, w));
            for (; k < C4; ++k) o[k] = int16_t(Horizontal(a[k], c[k], w));
        }
    }

    // One pixel of C4 >= 8 channels: groups of 8 in form A, the rest in B.
    void VerticalPixel(const int16_t* t, const int16_t* u, int wy, signed char* out) const {
        const int C4 = mC4;
        int c = 0;
        for (; c + 8 <= C4; c += 8)
            vst1_s8(reinterpret_cast<int8_t*>(out + c), FormA(vld1q_s16(t + c), vld1q_s16(u + c), wy));
        for (; c < C4; ++c) out[c] = FormB(t[c], u[c], wy);
    }

    // A row of 4-channel pixels: the first 8·floor(outW / 8) in form A.
    static void VerticalRowC4(const int16_t* t, const int16_t* u, int wy, int outW, signed char* out) {
        const int whole = outW / 8 * 8;
        int k = 0;
        for (; k < whole * 4; k += 8)
            vst1_s8(reinterpret_cast<int8_t*>(out + k), FormA(vld1q_s16(t + k), vld1q_s16(u + k), wy));
        for (; k < outW * 4; ++k) out[k] = FormB(t[k], u[k], wy);
    }

    // The two-slot row cache over runs of rows; fill(r, slot) writes a slot
    // row, combine(t, u, wy, out) an output row.
    template<typename Fill, typename Combine>
    bool Buffered(ExecutionContext& ctx, const int* yIndex, const short* yWeight, int inH, int outH, int outW,
                  signed char* dst, const Fill& fill, const Combine& combine) const {
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        const int T = mSettings.mThreadCount, C4 = mC4;
        const ptrdiff_t rowElems = ptrdiff_t(outW) * C4;
        any::Resize2DRows<int16_t> slots0(allocator, size_t(T) * size_t(rowElems));
        any::Resize2DRows<int16_t> slots1(allocator, size_t(T) * size_t(rowElems));
        if (slots0.data() == nullptr || slots1.data() == nullptr) return false;
        any::Resize2DRowSplit(T, outH, [&](int y0, int y1) {
            const int tid = any::Resize2DThreadSlot(T);
            int16_t* slot[2] = {slots0.data() + tid * rowElems, slots1.data() + tid * rowElems};
            int cached[2] = {-1, -1};
            auto need = [&](int r) {
                if (cached[r & 1] == r) return;
                cached[r & 1] = r;
                fill(r, slot[r & 1]);
            };
            for (int y = y0; y < y1; ++y) {
                const int r = yIndex[y], r1 = std::min(r + 1, inH - 1);
                need(r);
                need(r1);
                combine(slot[r & 1], slot[r1 & 1], yWeight[y], dst + ptrdiff_t(y) * rowElems);
            }
        });
        return true;
    }

    any::Resize2DSettings mSettings;
    int32_t mChannels = 0;
    int32_t mC4 = 0;
    Routine mRoutine = nullptr;
};

} // namespace s8
} // namespace uarm
} // namespace kova

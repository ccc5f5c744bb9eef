#pragma once

// The arm64 forms of the KxK implicit GEMM's 8- and 4-pixel register tiles
// (Conv2DImplGEMMKxKTile.h has the portable ones, which x86 runs through
// SIMDe). Left to themselves the compilers spill these tiles: the 8 x 2
// half tile needs all 32 vector registers (16 accumulators, 8 input vectors
// and 8 weight vectors), the lane operand of a half multiply-add by element
// must lie in v0-v15, and both compilers hoist loads into registers that
// are not free yet. So every value of a tile has its own register for the
// whole reduction:
//
//   v0-v7    x0-x7      the pixels' input vectors (the lane operands)
//   v8-v15   w00-w31    four weight slots wk0, wk1 (block 0, block 1)
//   v16-v31  a00-a71    the accumulators a<pixel><block>
//
// A 4-pixel or 1-block tile leaves the registers of its missing pixels and
// block unused. The multiply-adds and the loads of the reduction are
// volatile inline assembly on those registers, one instruction each, which
// the compilers keep in the order written: the order of the portable tiles
// for every accumulator's chain of fused multiply-adds, so the results are
// the same bits.
//
// The weights of a lane (one input channel or run element) are NB vectors
// of the packed stream; lane c's slot is c mod 4, and each lane's weights
// are loaded four lanes ahead where the stream is known to go on. A pixel's
// next input is loaded into its register right after the pixel's last
// multiply-add with the current one, while the other pixels' run.
//
// Included by Conv2DImplGEMMKxKTile.h (arm64 only); `L` is a source's Lanes
// type, from an anonymous namespace, so every instance has internal linkage.

#include <cstddef>

#include "Foundation/Platform/ARM/KvNeon.h"

#if KOVA_NEON_NATIVE

namespace kova {
namespace uarm {
namespace convkxk {

#define KV_KXK_REG(n) __asm__("v" #n)

#define KV_KXK_PIN_REGISTERS(V)                                                                                        \
    [[maybe_unused]] register V x0 KV_KXK_REG(0), x1 KV_KXK_REG(1), x2 KV_KXK_REG(2), x3 KV_KXK_REG(3),               \
        x4 KV_KXK_REG(4), x5 KV_KXK_REG(5), x6 KV_KXK_REG(6), x7 KV_KXK_REG(7);                                       \
    [[maybe_unused]] register V w00 KV_KXK_REG(8), w01 KV_KXK_REG(9), w10 KV_KXK_REG(10), w11 KV_KXK_REG(11),         \
        w20 KV_KXK_REG(12), w21 KV_KXK_REG(13), w30 KV_KXK_REG(14), w31 KV_KXK_REG(15);                               \
    [[maybe_unused]] register V a00 KV_KXK_REG(16), a01 KV_KXK_REG(17), a10 KV_KXK_REG(18), a11 KV_KXK_REG(19),       \
        a20 KV_KXK_REG(20), a21 KV_KXK_REG(21), a30 KV_KXK_REG(22), a31 KV_KXK_REG(23), a40 KV_KXK_REG(24),           \
        a41 KV_KXK_REG(25), a50 KV_KXK_REG(26), a51 KV_KXK_REG(27), a60 KV_KXK_REG(28), a61 KV_KXK_REG(29),           \
        a70 KV_KXK_REG(30), a71 KV_KXK_REG(31)

// acc += w * x[c], one rounding (the lane operand in v0-v15 for halves).
#define KV_KXK_FMLA(acc, w, x, c)                                                                                      \
    do {                                                                                                               \
        if constexpr (B == 8)                                                                                          \
            __asm__ volatile("fmla %0.8h, %1.8h, %2.h[" #c "]" : "+w"(acc) : "w"(w), "x"(x));                          \
        else                                                                                                           \
            __asm__ volatile("fmla %0.4s, %1.4s, %2.s[" #c "]" : "+w"(acc) : "w"(w), "w"(x));                          \
    } while (0)

// reg := the `bytes` (16, 8, 4 or 2) at address + offset, in its low lanes
// (the other lanes are never read): `offset` a constant (LOADC) or a
// register (LOADR). The "memory" clobber says that the statement reads
// memory, so that no store to the inputs or weights moves past it.
#define KV_KXK_LOADC(reg, address, offset, bytes)                                                                      \
    do {                                                                                                               \
        if constexpr ((bytes) == 16)                                                                                   \
            __asm__ volatile("ldr %q0, [%1, #%2]" : "=w"(reg) : "r"(address), "i"(offset) : "memory");                 \
        else if constexpr ((bytes) == 8)                                                                               \
            __asm__ volatile("ldr %d0, [%1, #%2]" : "=w"(reg) : "r"(address), "i"(offset) : "memory");                 \
        else if constexpr ((bytes) == 4)                                                                               \
            __asm__ volatile("ldr %s0, [%1, #%2]" : "=w"(reg) : "r"(address), "i"(offset) : "memory");                 \
        else                                                                                                           \
            __asm__ volatile("ldr %h0, [%1, #%2]" : "=w"(reg) : "r"(address), "i"(offset) : "memory");                 \
    } while (0)
#define KV_KXK_LOADR(reg, address, offset, bytes)                                                                      \
    do {                                                                                                               \
        if constexpr ((bytes) == 16)                                                                                   \
            __asm__ volatile("ldr %q0, [%1, %2]" : "=w"(reg) : "r"(address), "r"(offset) : "memory");                  \
        else if constexpr ((bytes) == 8)                                                                               \
            __asm__ volatile("ldr %d0, [%1, %2]" : "=w"(reg) : "r"(address), "r"(offset) : "memory");                  \
        else if constexpr ((bytes) == 4)                                                                               \
            __asm__ volatile("ldr %s0, [%1, %2]" : "=w"(reg) : "r"(address), "r"(offset) : "memory");                  \
        else                                                                                                           \
            __asm__ volatile("ldr %h0, [%1, %2]" : "=w"(reg) : "r"(address), "r"(offset) : "memory");                  \
    } while (0)

// Pixel p's input from `nextAt` (pixels `pixelBytes` apart): B values, the
// first 4 or 2 values, or one. Pixels 4-7 count from pixel 4, so that three
// pixel offsets serve all eight and the tile leaves enough general
// registers (clang otherwise takes x29 too).
#define KV_KXK_NEXT(p, bytes)                                                                                          \
    do {                                                                                                               \
        const char* const from = reinterpret_cast<const char*>(nextAt) + ((p) < 4 ? 0 : 4 * pixelBytes);              \
        if constexpr (((p) & 3) == 0)                                                                                  \
            KV_KXK_LOADC(x##p, from, 0, bytes);                                                                        \
        else                                                                                                           \
            KV_KXK_LOADR(x##p, from, ((p) & 3) * pixelBytes, bytes);                                                   \
    } while (0)
#define KV_KXK_NEXT_VECTOR(p) KV_KXK_NEXT(p, 16)
#define KV_KXK_NEXT_4(p) KV_KXK_NEXT(p, 4 * kBytes)
#define KV_KXK_NEXT_2(p) KV_KXK_NEXT(p, 2 * kBytes)
#define KV_KXK_NEXT_1(p) KV_KXK_NEXT(p, kBytes)

// Weight slot k := lane `lane` (a constant) of the stream at `at`.
#define KV_KXK_LOAD_SLOT(k, at, lane)                                                                                  \
    do {                                                                                                               \
        KV_KXK_LOADC(w##k##0, at, (lane) * kLaneBytes, 16);                                                            \
        if constexpr (NB == 2) KV_KXK_LOADC(w##k##1, at, (lane) * kLaneBytes + 16, 16);                                \
    } while (0)
#define KV_KXK_LOAD_FOUR_SLOTS(at)                                                                                     \
    do {                                                                                                               \
        KV_KXK_LOAD_SLOT(0, at, 0);                                                                                    \
        KV_KXK_LOAD_SLOT(1, at, 1);                                                                                    \
        KV_KXK_LOAD_SLOT(2, at, 2);                                                                                    \
        KV_KXK_LOAD_SLOT(3, at, 3);                                                                                    \
    } while (0)

#define KV_KXK_EACH_PIXEL(M)                                                                                           \
    do {                                                                                                               \
        M(0);                                                                                                          \
        M(1);                                                                                                          \
        M(2);                                                                                                          \
        M(3);                                                                                                          \
        if constexpr (P == 8) {                                                                                        \
            M(4);                                                                                                      \
            M(5);                                                                                                      \
            M(6);                                                                                                      \
            M(7);                                                                                                      \
        }                                                                                                              \
    } while (0)

// Pixel p's multiply-adds of lane c against slot k; every pixel's (LANE);
// every pixel's, each followed by the pixel's next input LD(p)
// (LANE_LOADING); the inputs alone (LOAD_INPUTS).
#define KV_KXK_PIXEL(p, c, k)                                                                                          \
    do {                                                                                                               \
        KV_KXK_FMLA(a##p##0, w##k##0, x##p, c);                                                                        \
        if constexpr (NB == 2) KV_KXK_FMLA(a##p##1, w##k##1, x##p, c);                                                 \
    } while (0)
#define KV_KXK_PIXEL_LOADING(p, c, k, LD)                                                                              \
    do {                                                                                                               \
        KV_KXK_PIXEL(p, c, k);                                                                                         \
        LD(p);                                                                                                         \
    } while (0)
#define KV_KXK_LANE(c, k)                                                                                              \
    do {                                                                                                               \
        KV_KXK_PIXEL(0, c, k);                                                                                         \
        KV_KXK_PIXEL(1, c, k);                                                                                         \
        KV_KXK_PIXEL(2, c, k);                                                                                         \
        KV_KXK_PIXEL(3, c, k);                                                                                         \
        if constexpr (P == 8) {                                                                                        \
            KV_KXK_PIXEL(4, c, k);                                                                                     \
            KV_KXK_PIXEL(5, c, k);                                                                                     \
            KV_KXK_PIXEL(6, c, k);                                                                                     \
            KV_KXK_PIXEL(7, c, k);                                                                                     \
        }                                                                                                              \
    } while (0)
#define KV_KXK_LANE_LOADING(c, k, LD)                                                                                  \
    do {                                                                                                               \
        KV_KXK_PIXEL_LOADING(0, c, k, LD);                                                                             \
        KV_KXK_PIXEL_LOADING(1, c, k, LD);                                                                             \
        KV_KXK_PIXEL_LOADING(2, c, k, LD);                                                                             \
        KV_KXK_PIXEL_LOADING(3, c, k, LD);                                                                             \
        if constexpr (P == 8) {                                                                                        \
            KV_KXK_PIXEL_LOADING(4, c, k, LD);                                                                         \
            KV_KXK_PIXEL_LOADING(5, c, k, LD);                                                                         \
            KV_KXK_PIXEL_LOADING(6, c, k, LD);                                                                         \
            KV_KXK_PIXEL_LOADING(7, c, k, LD);                                                                         \
        }                                                                                                              \
    } while (0)
#define KV_KXK_LOAD_INPUTS(LD) KV_KXK_EACH_PIXEL(LD)

// The last lane of a group, loading its successor's inputs (at `nextAt`):
// a group of B values (known here: LAST_VECTOR), or of the kind `nextKind`
// (B, 4, 2 or 1 values) holds (LAST_LANE).
#define KV_KXK_LAST_VECTOR(c, k) KV_KXK_LANE_LOADING(c, k, KV_KXK_NEXT_VECTOR)
#define KV_KXK_LAST_LANE(c, k)                                                                                         \
    do {                                                                                                               \
        if (nextKind == B) {                                                                                           \
            KV_KXK_LANE_LOADING(c, k, KV_KXK_NEXT_VECTOR);                                                             \
        } else if (B == 8 && nextKind == 4) {                                                                          \
            if constexpr (B == 8) KV_KXK_LANE_LOADING(c, k, KV_KXK_NEXT_4);                                            \
        } else if (nextKind == 2) {                                                                                    \
            KV_KXK_LANE_LOADING(c, k, KV_KXK_NEXT_2);                                                                  \
        } else {                                                                                                       \
            KV_KXK_LANE_LOADING(c, k, KV_KXK_NEXT_1);                                                                  \
        }                                                                                                              \
    } while (0)

// The lanes of one group of B values at `w` (slots 0-3 hold its lanes 0-3):
// each of the first B - 4 lanes loads the lane four on into its slot; with
// `ahead` the last four load the first lanes of the group at `nextW` (lane
// c - (B - 4) into the same slot). The last lane is LAST(c, k).
#define KV_KXK_VECTOR_GROUP(ahead, nextW, LAST)                                                                               \
    do {                                                                                                               \
        if constexpr (B == 8) {                                                                                        \
            KV_KXK_LANE(0, 0);                                                                                         \
            KV_KXK_LOAD_SLOT(0, w, 4);                                                                                 \
            KV_KXK_LANE(1, 1);                                                                                         \
            KV_KXK_LOAD_SLOT(1, w, 5);                                                                                 \
            KV_KXK_LANE(2, 2);                                                                                         \
            KV_KXK_LOAD_SLOT(2, w, 6);                                                                                 \
            KV_KXK_LANE(3, 3);                                                                                         \
            KV_KXK_LOAD_SLOT(3, w, 7);                                                                                 \
            KV_KXK_LANE(4, 0);                                                                                         \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(0, nextW, 0);                                                        \
            KV_KXK_LANE(5, 1);                                                                                         \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(1, nextW, 1);                                                        \
            KV_KXK_LANE(6, 2);                                                                                         \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(2, nextW, 2);                                                        \
            LAST(7, 3);                                                                                                \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(3, nextW, 3);                                                        \
        } else {                                                                                                       \
            KV_KXK_LANE(0, 0);                                                                                         \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(0, nextW, 0);                                                        \
            KV_KXK_LANE(1, 1);                                                                                         \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(1, nextW, 1);                                                        \
            KV_KXK_LANE(2, 2);                                                                                         \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(2, nextW, 2);                                                        \
            LAST(3, 3);                                                                                                \
            if constexpr (ahead) KV_KXK_LOAD_SLOT(3, nextW, 3);                                                        \
        }                                                                                                              \
    } while (0)

// A tail group of N (4, 2 or 1) values at `w`: its weights into slots 0 to
// N - 1, its lanes, the successor's inputs in the last one.
#define KV_KXK_TAIL_GROUP(N)                                                                                           \
    do {                                                                                                               \
        KV_KXK_LOAD_SLOT(0, w, 0);                                                                                     \
        if constexpr (N >= 2) KV_KXK_LOAD_SLOT(1, w, 1);                                                               \
        if constexpr (N >= 4) {                                                                                        \
            KV_KXK_LOAD_SLOT(2, w, 2);                                                                                 \
            KV_KXK_LOAD_SLOT(3, w, 3);                                                                                 \
        }                                                                                                              \
        if constexpr (N == 1) {                                                                                        \
            KV_KXK_LAST_LANE(0, 0);                                                                                    \
        } else if constexpr (N == 2) {                                                                                 \
            KV_KXK_LANE(0, 0);                                                                                         \
            KV_KXK_LAST_LANE(1, 1);                                                                                    \
        } else {                                                                                                       \
            KV_KXK_LANE(0, 0);                                                                                         \
            KV_KXK_LANE(1, 1);                                                                                         \
            KV_KXK_LANE(2, 2);                                                                                         \
            KV_KXK_LAST_LANE(3, 3);                                                                                    \
        }                                                                                                              \
        w += N * kLane;                                                                                                \
    } while (0)

// The accumulators from the bias (each block's vector for every pixel) or,
// without one, from dst; their store, after the ReLU maximum for `relu`.
#define KV_KXK_START_PIXEL(p)                                                                                          \
    do {                                                                                                               \
        a##p##0 = b0;                                                                                                  \
        if constexpr (NB == 2) a##p##1 = b1;                                                                           \
    } while (0)
#define KV_KXK_RESUME_PIXEL(p)                                                                                         \
    do {                                                                                                               \
        a##p##0 = L::Load(dst + (p) * B);                                                                              \
        if constexpr (NB == 2) a##p##1 = L::Load(dst + outPlane * B + (p) * B);                                        \
    } while (0)
#define KV_KXK_RELU_PIXEL(p)                                                                                           \
    do {                                                                                                               \
        a##p##0 = L::Max0(a##p##0);                                                                                    \
        if constexpr (NB == 2) a##p##1 = L::Max0(a##p##1);                                                             \
    } while (0)
#define KV_KXK_STORE_PIXEL(p)                                                                                          \
    do {                                                                                                               \
        L::Store(dst + (p) * B, a##p##0);                                                                              \
        if constexpr (NB == 2) L::Store(dst + outPlane * B + (p) * B, a##p##1);                                        \
    } while (0)
#define KV_KXK_START_TILE()                                                                                            \
    do {                                                                                                               \
        if (bias != nullptr) {                                                                                         \
            const V b0 = L::Load(bias);                                                                                \
            [[maybe_unused]] const V b1 = NB == 2 ? L::Load(bias + B) : b0;                                            \
            KV_KXK_EACH_PIXEL(KV_KXK_START_PIXEL);                                                                     \
        } else {                                                                                                       \
            KV_KXK_EACH_PIXEL(KV_KXK_RESUME_PIXEL);                                                                    \
        }                                                                                                              \
    } while (0)
#define KV_KXK_STORE_TILE()                                                                                            \
    do {                                                                                                               \
        if (relu) KV_KXK_EACH_PIXEL(KV_KXK_RELU_PIXEL);                                                                \
        KV_KXK_EACH_PIXEL(KV_KXK_STORE_PIXEL);                                                                         \
    } while (0)

// The names every tile uses: B, the lane's weights (kLane values, kLaneBytes
// bytes), the element size.
#define KV_KXK_TILE_CONSTANTS()                                                                                        \
    using V = typename L::Vector;                                                                                      \
    using E = typename L::Element;                                                                                     \
    constexpr int B = L::kCount;                                                                                       \
    constexpr int kBytes = static_cast<int>(sizeof(E));                                                                \
    constexpr int kLane = NB * B;                                                                                      \
    constexpr int kLaneBytes = kLane * kBytes;                                                                         \
    static_cast<void>(kBytes)

// Full input blocks, every tap inside (the portable InlineFullTile, same
// order): tap t of pixel p at base + p * pixelStep + taps[t]. Each tap's
// inputs are loaded in the previous tap's last lane, the weights four lanes
// ahead across taps. Three taps a step for 8 x 2, two for the others, then
// the one or two left; the 8 x 2 tile also fetches its panel into the
// first-level cache (the four lines 64-256 bytes past its start, then at
// each tap the lines from 320 bytes on, one for every 64 bytes it takes).
template<typename L, int P, int NB>
__attribute__((noinline)) void PinnedFullTile(bool relu, int tapCount, const int* taps, ptrdiff_t pixelStep,
                                              const typename L::Element* base, typename L::Element* dst,
                                              ptrdiff_t outPlane, const typename L::Element* w,
                                              const typename L::Element* bias) {
    KV_KXK_TILE_CONSTANTS();
    constexpr int kTap = B * kLane, kTapBytes = kTap * kBytes;
    constexpr bool kWide = P == 8 && NB == 2;
    constexpr int kTapsPerStep = kWide ? 3 : 2;
    KV_KXK_PIN_REGISTERS(V);
    KV_KXK_START_TILE();
    if (tapCount > 0) {
        if constexpr (kWide) {
            for (int line = 1; line <= 4; ++line) __builtin_prefetch(reinterpret_cast<const char*>(w) + 64 * line, 0, 3);
        }
        const ptrdiff_t pixelBytes = pixelStep * kBytes;
        const E* nextAt = base + taps[0];
        KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_VECTOR);
        KV_KXK_LOAD_FOUR_SLOTS(w);
        int t = 0;
        // One tap; the last reloads its own inputs and weights (no branch).
#define KV_KXK_FULL_TAP()                                                                                              \
    do {                                                                                                               \
        const bool more = t + 1 < tapCount;                                                                            \
        nextAt = base + taps[more ? t + 1 : t];                                                                        \
        const E* nextW = more ? w + kTap : w;                                                                          \
        if constexpr (kWide) {                                                                                         \
            for (int offset = 320; offset < 256 + kTapBytes + 64; offset += 64)                                        \
                __builtin_prefetch(reinterpret_cast<const char*>(w) + offset, 0, 3);                                   \
        }                                                                                                              \
        KV_KXK_VECTOR_GROUP(true, nextW, KV_KXK_LAST_VECTOR);                                                          \
        w += kTap;                                                                                                     \
        ++t;                                                                                                           \
    } while (0)
        // The step's last taps are skipped once the taps run out, so the one
        // or two left over take the same code.
        do {
            KV_KXK_FULL_TAP();
            if (t == tapCount) break;
            KV_KXK_FULL_TAP();
            if constexpr (kTapsPerStep == 3) {
                if (t == tapCount) break;
                KV_KXK_FULL_TAP();
            }
        } while (t < tapCount);
#undef KV_KXK_FULL_TAP
    }
    KV_KXK_STORE_TILE();
}

// A narrow input with unit column dilation, every tap inside (the portable
// NarrowRunTile, same order): each kernel row is one run of `run` = kw * ib
// values per pixel from `base` (pixel 0's first tap), taken as groups of B
// values, then tails of B / 2, ..., 1 values by the bits of run mod B. Every
// group's inputs are loaded in the previous group's last lane (a kernel
// row's first group in the last group of the row before), so neither tails
// nor rows wait for their loads; the weights run four lanes ahead from one
// group of B to the next.
template<typename L, int P, int NB>
__attribute__((noinline)) void PinnedRunTile(bool relu, int kh, int run, ptrdiff_t pixelStep, ptrdiff_t rowStep,
                                             const typename L::Element* base, typename L::Element* dst,
                                             ptrdiff_t outPlane, const typename L::Element* w,
                                             const typename L::Element* bias) {
    KV_KXK_TILE_CONSTANTS();
    KV_KXK_PIN_REGISTERS(V);
    KV_KXK_START_TILE();
    const ptrdiff_t pixelBytes = pixelStep * kBytes;
    const int groups = run / B, tail = run % B;
    // The kind (B, 4, 2 or 1 values) of the group after one of n values in
    // a row: the next smaller tail, or the next row's first group. (Worked
    // out where needed: kept in registers, the kinds would leave clang short
    // of general registers.)
    auto after = [groups, tail](int n) {
        for (n /= 2; n >= 1; n /= 2)
            if (tail & n) return n;
        if (groups > 0) return B;
        for (n = B / 2; n > 1 && (tail & n) == 0; n /= 2) {
        }
        return n;
    };
    const E* nextAt = base;
    int nextKind = after(1);
    if (nextKind == B) {
        KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_VECTOR);
    } else if (B == 8 && nextKind == 4) {
        if constexpr (B == 8) KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_4);
    } else if (nextKind == 2) {
        KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_2);
    } else {
        KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_1);
    }
    for (int i = 0; i < kh; ++i) {
        const E* row = base + i * rowStep;
        // The next row's first group (the last row reloads its own).
        auto nextRow = [&] { return i + 1 < kh ? row + rowStep : row; };
        const E* at = row;
        if (groups > 0) {
            KV_KXK_LOAD_FOUR_SLOTS(w);
            // Groups followed by another of B values.
            for (const E* last = row + (groups - 1) * B; at < last; at += B) {
                nextAt = at + B;
                KV_KXK_VECTOR_GROUP(true, w + B * kLane, KV_KXK_LAST_VECTOR);
                w += B * kLane;
            }
            // The last: a tail or the next row follows.
            at += B;
            nextAt = tail != 0 ? at : nextRow();
            nextKind = after(B);
            KV_KXK_VECTOR_GROUP(false, w, KV_KXK_LAST_LANE);
            w += B * kLane;
        }
        if constexpr (B == 8) {
            if (tail & 4) {
                at += 4;
                nextAt = tail & 3 ? at : nextRow();
                nextKind = after(4);
                KV_KXK_TAIL_GROUP(4);
            }
        }
        if (tail & 2) {
            at += 2;
            nextAt = tail & 1 ? at : nextRow();
            nextKind = after(2);
            KV_KXK_TAIL_GROUP(2);
        }
        if (tail & 1) {
            nextAt = nextRow();
            nextKind = after(1);
            KV_KXK_TAIL_GROUP(1);
        }
    }
    KV_KXK_STORE_TILE();
}

// The common first layer's runs of 9 (3 taps of 3 channels, or 9 taps of
// one), unrolled: per pixel and kernel row 4 + 4 + 1 floats or 8 + 1 halves
// (three or two loads, nothing read past the run), each group's inputs
// loaded in the previous group's last lane and the next row's in the last.
// Every pixel keeps its own pointer, so each load is one instruction with a
// constant offset.
template<typename L, int P, int NB>
__attribute__((noinline)) void PinnedRun9Tile(bool relu, int kh, ptrdiff_t pixelStep, ptrdiff_t rowStep,
                                              const typename L::Element* base, typename L::Element* dst,
                                              ptrdiff_t outPlane, const typename L::Element* w,
                                              const typename L::Element* bias) {
    KV_KXK_TILE_CONSTANTS();
    KV_KXK_PIN_REGISTERS(V);
    KV_KXK_START_TILE();
    [[maybe_unused]] const char *q0 = reinterpret_cast<const char*>(base), *q1 = q0 + pixelStep * kBytes,
                                *q2 = q1 + pixelStep * kBytes, *q3 = q2 + pixelStep * kBytes,
                                *q4 = q3 + pixelStep * kBytes, *q5 = q4 + pixelStep * kBytes,
                                *q6 = q5 + pixelStep * kBytes, *q7 = q6 + pixelStep * kBytes;
#define KV_KXK_RUN9_VECTOR(p) KV_KXK_LOADC(x##p, q##p, 0, 16)
#define KV_KXK_RUN9_SECOND(p) KV_KXK_LOADC(x##p, q##p, 16, 16)
#define KV_KXK_RUN9_LAST(p) KV_KXK_LOADC(x##p, q##p, 8 * kBytes, kBytes)
#define KV_KXK_RUN9_STEP(p) q##p += step
#define KV_KXK_RUN9_LAST_SECOND(c, k) KV_KXK_LANE_LOADING(c, k, KV_KXK_RUN9_SECOND)
#define KV_KXK_RUN9_LAST_ELEMENT(c, k) KV_KXK_LANE_LOADING(c, k, KV_KXK_RUN9_LAST)
    KV_KXK_LOAD_INPUTS(KV_KXK_RUN9_VECTOR);
    for (int i = 0; i < kh; ++i) {
        KV_KXK_LOAD_FOUR_SLOTS(w);
        if constexpr (B == 4) {
            KV_KXK_VECTOR_GROUP(true, w + 4 * kLane, KV_KXK_RUN9_LAST_SECOND);
            w += 4 * kLane;
        }
        KV_KXK_VECTOR_GROUP(false, w, KV_KXK_RUN9_LAST_ELEMENT);
        // The pixels move on to the next row (the last row stays).
        const ptrdiff_t step = i + 1 < kh ? rowStep * kBytes : 0;
        KV_KXK_EACH_PIXEL(KV_KXK_RUN9_STEP);
        KV_KXK_LOAD_SLOT(0, w, B);
        KV_KXK_LANE_LOADING(0, 0, KV_KXK_RUN9_VECTOR);
        w += (B + 1) * kLane;
    }
#undef KV_KXK_RUN9_VECTOR
#undef KV_KXK_RUN9_SECOND
#undef KV_KXK_RUN9_LAST
#undef KV_KXK_RUN9_STEP
#undef KV_KXK_RUN9_LAST_SECOND
#undef KV_KXK_RUN9_LAST_ELEMENT
    KV_KXK_STORE_TILE();
}

// The border rows' tile (the portable BoundsCheckedTile with ColumnsInside,
// same order): kernel rows outside the image are skipped with their
// weights, columns are not tested; input blocks of B values, or narrow ones
// read as groups of B / 2, ..., 1 channels by the bits of ib.
template<typename L, int P, int NB>
__attribute__((noinline)) void PinnedCheckedTile(bool relu, int kh, int kw, int sw, int dh, int dw, int ib,
                                                 ptrdiff_t outPlane, int ih, int iw, int ihStart, int iwStart,
                                                 int nIc, const typename L::Element* src, typename L::Element* dst,
                                                 const typename L::Element* w, const typename L::Element* bias) {
    KV_KXK_TILE_CONSTANTS();
    KV_KXK_PIN_REGISTERS(V);
    KV_KXK_START_TILE();
    const ptrdiff_t plane = static_cast<ptrdiff_t>(ih) * iw * ib;
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(sw) * ib * kBytes, tapStep = static_cast<ptrdiff_t>(dw) * ib;
    const int rowWeights = kw * ib * kLane;
    for (int cb = 0; cb < nIc; ++cb) {
        for (int r = 0; r < kh; ++r) {
            const int row = ihStart + r * dh;
            if (row < 0 || row >= ih) {
                w += rowWeights;
                continue;
            }
            const E* nextAt = src + cb * plane + (static_cast<ptrdiff_t>(row) * iw + iwStart) * ib;
            if (ib == B) {
                for (int k = 0; k < kw; ++k, nextAt += tapStep) {
                    KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_VECTOR);
                    KV_KXK_LOAD_FOUR_SLOTS(w);
                    if constexpr (B == 8) {
                        KV_KXK_LANE(0, 0);
                        KV_KXK_LOAD_SLOT(0, w, 4);
                        KV_KXK_LANE(1, 1);
                        KV_KXK_LOAD_SLOT(1, w, 5);
                        KV_KXK_LANE(2, 2);
                        KV_KXK_LOAD_SLOT(2, w, 6);
                        KV_KXK_LANE(3, 3);
                        KV_KXK_LOAD_SLOT(3, w, 7);
                        KV_KXK_LANE(4, 0);
                        KV_KXK_LANE(5, 1);
                        KV_KXK_LANE(6, 2);
                        KV_KXK_LANE(7, 3);
                    } else {
                        KV_KXK_LANE(0, 0);
                        KV_KXK_LANE(1, 1);
                        KV_KXK_LANE(2, 2);
                        KV_KXK_LANE(3, 3);
                    }
                    w += B * kLane;
                }
            } else {
                for (int k = 0; k < kw; ++k, nextAt += tapStep) {
                    const E* const tap = nextAt;
                    if constexpr (B == 8) {
                        if (ib & 4) {
                            KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_4);
                            KV_KXK_LOAD_FOUR_SLOTS(w);
                            KV_KXK_LANE(0, 0);
                            KV_KXK_LANE(1, 1);
                            KV_KXK_LANE(2, 2);
                            KV_KXK_LANE(3, 3);
                            nextAt += 4;
                            w += 4 * kLane;
                        }
                    }
                    if (ib & 2) {
                        KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_2);
                        KV_KXK_LOAD_SLOT(0, w, 0);
                        KV_KXK_LOAD_SLOT(1, w, 1);
                        KV_KXK_LANE(0, 0);
                        KV_KXK_LANE(1, 1);
                        nextAt += 2;
                        w += 2 * kLane;
                    }
                    if (ib & 1) {
                        KV_KXK_LOAD_INPUTS(KV_KXK_NEXT_1);
                        KV_KXK_LOAD_SLOT(0, w, 0);
                        KV_KXK_LANE(0, 0);
                        w += kLane;
                    }
                    nextAt = tap;
                }
            }
        }
    }
    KV_KXK_STORE_TILE();
}

#undef KV_KXK_REG
#undef KV_KXK_PIN_REGISTERS
#undef KV_KXK_FMLA
#undef KV_KXK_LOADC
#undef KV_KXK_LOADR
#undef KV_KXK_NEXT_VECTOR
#undef KV_KXK_NEXT_4
#undef KV_KXK_NEXT_2
#undef KV_KXK_NEXT_1
#undef KV_KXK_LOAD_SLOT
#undef KV_KXK_LOAD_FOUR_SLOTS
#undef KV_KXK_EACH_PIXEL
#undef KV_KXK_PIXEL
#undef KV_KXK_PIXEL_LOADING
#undef KV_KXK_LANE
#undef KV_KXK_LANE_LOADING
#undef KV_KXK_LOAD_INPUTS
#undef KV_KXK_NEXT
#undef KV_KXK_LAST_VECTOR
#undef KV_KXK_LAST_LANE
#undef KV_KXK_VECTOR_GROUP
#undef KV_KXK_TAIL_GROUP
#undef KV_KXK_START_PIXEL
#undef KV_KXK_RESUME_PIXEL
#undef KV_KXK_RELU_PIXEL
#undef KV_KXK_STORE_PIXEL
#undef KV_KXK_START_TILE
#undef KV_KXK_STORE_TILE
#undef KV_KXK_TILE_CONSTANTS

} // namespace convkxk
} // namespace uarm
} // namespace kova

#endif // KOVA_NEON_NATIVE

#pragma once

// The block walk and the output stage shared by the six int8 macro kernels.
// Included by the baseline, dot-product and i8mm files alike, so everything
// here has internal linkage: each file gets its own copy built for its own
// instruction set, and the linker can never hand the baseline an extension's
// copy.
//
// A kernel policy supplies Mb, Nb, Kb, kFourRowTiles (whether 4-row tiles
// serve the remaining rows), the output stage it uses (Int8Out<BitDepth>) and
//   template<int R> static void Tile(const signed char* a, const signed char* b, int depthBlocks,
//                                    int32x4_t (&out)[R][Nb / 4]);
// which sums an R-row tile of one column panel over every depth block and
// delivers row r, columns 4h..4h+3 in out[r][h]. Tiles are inlined into
// their column walk, so a tile's sums never leave the registers before the
// output stage.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace {

#define KOVA_S8_TILE_INLINE __attribute__((always_inline)) inline
// Loops over a tile's registers are always unrolled: a register array
// indexed in a kept loop lives on the stack.
#define KOVA_S8_UNROLL _Pragma("GCC unroll 32")

// Count consecutive 16-byte registers of a packed panel, from p + Offset on.
// clang pairs neighbouring 128-bit loads into LDP, which cores of the
// Cortex-A76 family crack into three micro-ops against one for LDR; in tile
// loops that fill the 3-wide dispatch with multiply-accumulates, single LDRs
// off one base register keep the multiplies fed. The "memory" clobber says
// that the loads read memory, so no store to a panel moves past them (a
// memory operand at each load's address would make clang materialise every
// one, and one for the whole block spills the tile).
template<int Offset, int Count>
KOVA_S8_TILE_INLINE void LoadPanel(const signed char* p, int8x16_t (&v)[Count]) {
    KOVA_S8_UNROLL
    for (int i = 0; i < Count; ++i) {
#if KOVA_NEON_NATIVE && defined(__clang__)
        asm("ldr %q0, [%1, #%2]" : "=w"(v[i]) : "r"(p), "n"(Offset + 16 * i) : "memory");
#else
        v[i] = vld1q_s8(p + Offset + 16 * i);
#endif
    }
}

// Ends a depth block for g++: the panel pointers pass through empty asm
// statements that take every accumulator, so the next block's loads and
// multiply-accumulates cannot move above this block's. Otherwise g++ hoists
// both blocks' loads of a turn and pairs their multiply-accumulates
// accumulator by accumulator, which keeps both blocks' registers live beside
// the whole tile and spills it. The asm emits nothing: the core still
// overlaps the blocks. Nothing for clang or x86.
template<typename Vector, int R, int Groups>
KOVA_S8_TILE_INLINE void EndDepthBlock(Vector (&acc)[R][Groups], const signed char*& ap, const signed char*& bp) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
    KOVA_S8_UNROLL
    for (int r = 0; r < R; ++r) {
        KOVA_S8_UNROLL
        for (int h = 0; h < Groups; ++h) asm("" : "+r"(ap), "+r"(bp) : "w"(acc[r][h]));
    }
#endif
}

// For g++: v is taken as changed after the values `after`, so what uses v
// cannot move above them (the asm emits nothing). Nothing for clang or x86.
template<int N>
KOVA_S8_TILE_INLINE void OrderAfter(int8x16_t& v, const int32x4_t (&after)[N]) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
    KOVA_S8_UNROLL
    for (int i = 0; i < N; ++i) asm("" : "+w"(v) : "w"(after[i]));
#endif
}

// int32 sums stored as they are.
struct Int32Output {
    using Type = int;
    template<int R, int Groups>
    KOVA_S8_TILE_INLINE static void Store(const int32x4_t (&acc)[R][Groups], int* c, int ldc, const float*,
                                          const float*) {
        KOVA_S8_UNROLL
        for (int r = 0; r < R; ++r) {
            KOVA_S8_UNROLL
            for (int h = 0; h < Groups; ++h) vst1q_s32(c + static_cast<ptrdiff_t>(r) * ldc + 4 * h, acc[r][h]);
        }
    }
};

// The requantising output stage on whole vectors: SCVTF, FMUL, a separate
// FADD, FCVTNS, then SQXTN to int16 and again to int8; bit depth 7 then
// clamps the bytes to [-64, 63]. With ClampFirst the int32 values are
// clamped to the bit depth's range before a plain narrowing instead, which
// gives the same bytes.
template<int BitDepth, bool ClampFirst = false>
struct Int8Output {
    using Type = signed char;

    KOVA_S8_TILE_INLINE static int32x4_t Rounded(int32x4_t acc, float32x4_t m, float32x4_t o) {
        const float32x4_t x = vaddq_f32(vmulq_f32(vcvtq_f32_s32(acc), m), o);
        const int32x4_t q = vcvtnq_s32_f32(x);
        if constexpr (ClampFirst) {
            return vminq_s32(vmaxq_s32(q, vdupq_n_s32(BitDepth == 8 ? -128 : -64)),
                             vdupq_n_s32(BitDepth == 8 ? 127 : 63));
        } else {
            return q;
        }
    }
    // Eight int32 values (two vectors) as eight bytes.
    KOVA_S8_TILE_INLINE static int8x8_t Narrow(int32x4_t lo, int32x4_t hi) {
        if constexpr (ClampFirst) {
            return vmovn_s16(vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)));
        } else {
            int8x8_t bytes = vqmovn_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi)));
            if constexpr (BitDepth == 7) bytes = vmin_s8(vmax_s8(bytes, vdup_n_s8(-64)), vdup_n_s8(63));
            return bytes;
        }
    }

    template<int R, int Groups>
    KOVA_S8_TILE_INLINE static void Store(const int32x4_t (&acc)[R][Groups], signed char* c, int ldc, const float* mult,
                                          const float* off) {
        float32x4_t m[Groups], o[Groups];
        KOVA_S8_UNROLL
        for (int h = 0; h < Groups; ++h) {
            m[h] = vld1q_f32(mult + 4 * h);
            o[h] = vld1q_f32(off + 4 * h);
        }
        if constexpr (Groups == 2) {
            // A row of 8 columns: one 8-byte store.
            KOVA_S8_UNROLL
            for (int r = 0; r < R; ++r) {
                const int8x8_t bytes = Narrow(Rounded(acc[r][0], m[0], o[0]), Rounded(acc[r][1], m[1], o[1]));
                vst1_s8(c + static_cast<ptrdiff_t>(r) * ldc, bytes);
            }
        } else {
            // Rows of 4 columns narrowed two at a time, stored 4 bytes each.
            static_assert(Groups == 1, "panels of 4 or 8 columns");
            KOVA_S8_UNROLL
            for (int r = 0; r < R; r += 2) {
                const int32x4_t first = Rounded(acc[r][0], m[0], o[0]);
                const int32x4_t second = r + 1 < R ? Rounded(acc[r + 1][0], m[0], o[0]) : first;
                const int32x2_t words = vreinterpret_s32_s8(Narrow(first, second));
                vst1_lane_s32(reinterpret_cast<int32_t*>(c + static_cast<ptrdiff_t>(r) * ldc), words, 0);
                if (r + 1 < R)
                    vst1_lane_s32(reinterpret_cast<int32_t*>(c + static_cast<ptrdiff_t>(r + 1) * ldc), words, 1);
            }
        }
    }
};

// One R-row tile across every column panel of the block. The tile's sums go
// from registers straight into the output stage.
template<class Kernel, class Output, int R>
KOVA_S8_TILE_INLINE void TileRow(const signed char* a, const signed char* b, typename Output::Type* c, int ldc, int n,
                                 int kp, const float* mult, const float* off) {
    constexpr int Nb = Kernel::Nb;
    constexpr int Groups = Nb / 4;
    const int depthBlocks = kp / Kernel::Kb;
    // The int32 output has no requantisation data: its pointers stay null
    // rather than being offset (an offset null pointer is undefined).
    auto at = [](const float* p, int j) { return p ? p + j : p; };
    int j0 = 0;
    for (; j0 + Nb <= n; j0 += Nb) {
        int32x4_t acc[R][Groups];
        Kernel::template Tile<R>(a, b + static_cast<ptrdiff_t>(j0) * kp, depthBlocks, acc);
        Output::template Store<R, Groups>(acc, c + j0, ldc, at(mult, j0), at(off, j0));
    }
    if (j0 < n) {
        // The zero-padded last panel goes through a scratch block so that
        // nothing right of column n - 1 is written.
        alignas(64) typename Output::Type scratch[R * Nb];
        int32x4_t acc[R][Groups];
        Kernel::template Tile<R>(a, b + static_cast<ptrdiff_t>(j0) * kp, depthBlocks, acc);
        Output::template Store<R, Groups>(acc, scratch, Nb, at(mult, j0), at(off, j0));
        ImplArmBLASGEMMUnpackingCBlock<Nb>::Invoke(scratch, c + j0, R, n - j0, ldc);
    }
}

// The whole block: full Mb-row tiles, then 4-row tiles where the kernel has
// them, then one row at a time; the panel of row r0 starts at byte r0·Kp.
template<class Kernel, class Output>
KOVA_S8_TILE_INLINE void InvokeBlock(const signed char* a, const signed char* b, typename Output::Type* c, int ldc,
                                     int m, int n, int k, const float* mult, const float* off) {
    if (m <= 0 || n <= 0 || k <= 0) return;
    constexpr int Mb = Kernel::Mb;
    const int kp = (k + Kernel::Kb - 1) / Kernel::Kb * Kernel::Kb;
    auto rowA = [&](int r) { return a + static_cast<ptrdiff_t>(r) * kp; };
    auto rowC = [&](int r) { return c + static_cast<ptrdiff_t>(r) * ldc; };
    int i = 0;
    for (; i + Mb <= m; i += Mb) TileRow<Kernel, Output, Mb>(rowA(i), b, rowC(i), ldc, n, kp, mult, off);
    if constexpr (Kernel::kFourRowTiles) {
        for (; i + 4 <= m; i += 4) TileRow<Kernel, Output, 4>(rowA(i), b, rowC(i), ldc, n, kp, mult, off);
    }
    for (; i < m; ++i) TileRow<Kernel, Output, 1>(rowA(i), b, rowC(i), ldc, n, kp, mult, off);
}

// Micro-architectures whose cores profit from the packers' prefetching of
// wide source rows.
inline bool PackAPrefetches(ECPUMicroArch arch, int lda) {
    return lda >= 1024 && (arch == static_cast<ECPUMicroArch>(3146581) || arch == static_cast<ECPUMicroArch>(3146579));
}

} // namespace

// Each kernel file makes its two kernels; the factory reaches them only
// through these, after the feature bits say the file's code may run.
IImplArmBLASGEMMMacroKernel* NewMacroKernelI8MM(int bitDepth);
IImplArmBLASGEMMMacroKernel* NewMacroKernelDotProd(int bitDepth);
IImplArmBLASGEMMMacroKernel* NewMacroKernelNeon(int bitDepth);

} // namespace s8
} // namespace uarm
} // namespace kova

// The kernel class's members, the same in every kernel file: Kernel is the
// file's policy, PackMb the A packer's row block.
#define KOVA_S8_DEFINE_MACRO_KERNEL(FEATURE, BITS, KERNEL, PACK_MB)                                                    \
    template<>                                                                                                         \
    ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::ImplArmBLASGEMMMacroKernel() {}                                         \
    template<>                                                                                                         \
    ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::~ImplArmBLASGEMMMacroKernel() {}                                        \
    template<>                                                                                                         \
    int ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::GetMb() const {                                                     \
        return KERNEL::Mb;                                                                                             \
    }                                                                                                                  \
    template<>                                                                                                         \
    int ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::GetNb() const {                                                     \
        return KERNEL::Nb;                                                                                             \
    }                                                                                                                  \
    template<>                                                                                                         \
    int ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::GetKb() const {                                                     \
        return KERNEL::Kb;                                                                                             \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::PackA(ECPUMicroArch arch, signed char* dst, const signed char* a,  \
                                                          int m, int k, int lda, signed char pad) const {              \
        ImplArmBLASGEMMPackingA<PACK_MB, KERNEL::Kb>::Invoke(PackAPrefetches(arch, lda), dst, a, m, k, lda, pad);      \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::PackB(signed char* dst, const signed char* b, int k, int n,        \
                                                          int ldb) const {                                             \
        ImplArmBLASGEMMPackingB<KERNEL::Kb, KERNEL::Nb>::Invoke(dst, b, k, n, ldb);                                    \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::Invoke(ECPUMicroArch, const signed char* a, const signed char* b,  \
                                                           signed char* c, int ldc, int m, int n, int k,               \
                                                           const float* mult, const float* off) const {                \
        InvokeBlock<KERNEL, typename KERNEL::template Int8Out<BITS>>(a, b, c, ldc, m, n, k, mult, off);                \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::Invoke(ECPUMicroArch, const signed char* a, const signed char* b,  \
                                                           int* c, int ldc, int m, int n, int k) const {               \
        InvokeBlock<KERNEL, Int32Output>(a, b, c, ldc, m, n, k, nullptr, nullptr);                                     \
    }

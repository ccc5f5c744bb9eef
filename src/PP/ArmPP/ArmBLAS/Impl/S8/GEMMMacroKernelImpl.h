#pragma once

// The block walk and the output stage shared by the six int8 macro kernels.
// Included by the baseline, dot-product and i8mm files alike, so everything
// here has internal linkage: each file gets its own copy built for its own
// instruction set, and the linker can never hand the baseline an extension's
// copy.
//
// A kernel policy supplies Mb, Nb, Kb, kFourRowTiles (whether 4-row tiles
// serve the remaining rows) and
//   template<int R> static void Tile(const signed char* a, const signed char* b, int depthBlocks,
//                                    int32x4_t (&out)[R][Nb / 4]);
// which sums an R-row tile of one column panel over every depth block and
// delivers row r, columns 4h..4h+3 in out[r][h].

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace {

// int32 sums stored as they are.
struct Int32Output {
    using Type = int;
    template<int R, int Groups>
    static void Store(const int32x4_t (&acc)[R][Groups], int* c, int ldc, const float*, const float*, int) {
        for (int r = 0; r < R; ++r) {
            for (int h = 0; h < Groups; ++h) vst1q_s32(c + static_cast<ptrdiff_t>(r) * ldc + 4 * h, acc[r][h]);
        }
    }
};

// The requantising output stage: FMUL, a separate FADD, FCVTNS, then the
// bit depth's clamp and a narrowing that no longer changes the value.
template<int BitDepth>
struct Int8Output {
    using Type = signed char;
    template<int R, int Groups>
    static void Store(const int32x4_t (&acc)[R][Groups], signed char* c, int ldc, const float* mult, const float* off,
                      int) {
        const int32x4_t lo = vdupq_n_s32(BitDepth == 8 ? -128 : -64);
        const int32x4_t hi = vdupq_n_s32(BitDepth == 8 ? 127 : 63);
        for (int h = 0; h < Groups; ++h) {
            const float32x4_t m = vld1q_f32(mult + 4 * h);
            const float32x4_t o = vld1q_f32(off + 4 * h);
            for (int r = 0; r < R; ++r) {
                const float32x4_t x = vaddq_f32(vmulq_f32(vcvtq_f32_s32(acc[r][h]), m), o);
                const int32x4_t q = vminq_s32(vmaxq_s32(vcvtnq_s32_f32(x), lo), hi);
                const int8x8_t bytes = vmovn_s16(vcombine_s16(vmovn_s32(q), vdup_n_s16(0)));
                vst1_lane_s32(reinterpret_cast<int32_t*>(c + static_cast<ptrdiff_t>(r) * ldc + 4 * h),
                              vreinterpret_s32_s8(bytes), 0);
            }
        }
    }
};

// One R-row tile across every column panel of the block.
template<class Kernel, class Output, int R>
inline void TileRow(const signed char* a, const signed char* b, typename Output::Type* c, int ldc, int n, int kp,
                    const float* mult, const float* off) {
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
        Output::template Store<R, Groups>(acc, c + j0, ldc, at(mult, j0), at(off, j0), Nb);
    }
    if (j0 < n) {
        // The zero-padded last panel goes through a scratch block so that
        // nothing right of column n - 1 is written.
        alignas(64) typename Output::Type scratch[R * Nb];
        int32x4_t acc[R][Groups];
        Kernel::template Tile<R>(a, b + static_cast<ptrdiff_t>(j0) * kp, depthBlocks, acc);
        Output::template Store<R, Groups>(acc, scratch, Nb, at(mult, j0), at(off, j0), Nb);
        ImplArmBLASGEMMUnpackingCBlock<Nb>::Invoke(scratch, c + j0, R, n - j0, ldc);
    }
}

// The whole block: full Mb-row tiles, then 4-row tiles where the kernel has
// them, then one row at a time; the panel of row r0 starts at byte r0·Kp.
template<class Kernel, class Output>
inline void InvokeBlock(const signed char* a, const signed char* b, typename Output::Type* c, int ldc, int m, int n,
                        int k, const float* mult, const float* off) {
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
        InvokeBlock<KERNEL, Int8Output<BITS>>(a, b, c, ldc, m, n, k, mult, off);                                       \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel<FEATURE, BITS>::Invoke(ECPUMicroArch, const signed char* a, const signed char* b,  \
                                                           int* c, int ldc, int m, int n, int k) const {               \
        InvokeBlock<KERNEL, Int32Output>(a, b, c, ldc, m, n, k, nullptr, nullptr);                                     \
    }

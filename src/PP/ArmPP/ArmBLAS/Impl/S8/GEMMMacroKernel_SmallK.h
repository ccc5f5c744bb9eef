#pragma once

// What the small-K kernels of the baseline and the dot-product files share:
// the requantising output stage and the definition of a kernel class's
// members from a policy. Everything here has internal linkage, so each file
// keeps its own copy built for its own instruction set.
//
// A policy supplies Mb, Nb, G and
//   static void Invoke(const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc, int m,
//                      int n, const float* mult, const float* off);
// which walks the column blocks, the Mb-row tiles and then the single rows.

#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace {

// float(acc) · mult, then + off (two roundings), to nearest with ties to
// even and saturating, then saturated to int16.
inline int16x4_t SmallKRequantize(int32x4_t acc, float32x4_t mult, float32x4_t off) {
    float32x4_t x = vmulq_f32(vcvtq_f32_s32(acc), mult);
    x = vaddq_f32(x, off);
    return vqmovn_s32(vcvtnq_s32_f32(x));
}

// Saturated to int8, and for bit depth 7 clamped to [-64, 63].
template<int BitDepth>
inline int8x8_t SmallKNarrow(int16x8_t v) {
    int8x8_t r = vqmovn_s16(v);
    if constexpr (BitDepth == 7) r = vmin_s8(vmax_s8(r, vdup_n_s8(-64)), vdup_n_s8(63));
    return r;
}

// The loads addressed through p cannot move above the computation of the
// values v: p passes through empty asm statements that take them. Without it both compilers
// hoist every load of a tile and spill the accumulators. The asm emits
// nothing; the core still overlaps the loads. Nothing on x86.
template<typename Vector, int R, int G>
__attribute__((always_inline)) inline void SmallKLoadsAfter(const signed char*& p, const Vector (&v)[R][G]) {
#if KOVA_NEON_NATIVE
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
        for (int h = 0; h < G; ++h) asm("" : "+r"(p) : "w"(v[r][h]));
    }
#endif
}

// p advanced by one row stride, kept opaque to the compiler: the rows of a
// tile are then reached by stepping one pointer instead of through a general
// register per row multiple of the stride, which the tiles with the largest
// panels cannot spare.
template<typename T>
__attribute__((always_inline)) inline T* SmallKNextRow(T* p, ptrdiff_t stride) {
    p += stride;
#if KOVA_NEON_NATIVE
    asm("" : "+r"(p));
#endif
    return p;
}

// The requantisation of the values v (the next row's sums) waits for
// `done` (the bytes of the row before): rows then go through the output
// stage one at a time instead of all at once, with temporaries for one row
// only. The asm emits nothing; nothing on x86.
template<int G>
__attribute__((always_inline)) inline void SmallKAfter(int32x4_t (&v)[G], int8x8_t done) {
#if KOVA_NEON_NATIVE
#pragma GCC unroll 4
    for (int h = 0; h < G; ++h) asm("" : "+w"(v[h]) : "w"(done));
#endif
}

// Stores of the first 2 or 4 bytes of v at any address.
inline void SmallKStore4(signed char* p, int8x8_t v) {
    const int32_t word = vget_lane_s32(vreinterpret_s32_s8(v), 0);
    std::memcpy(p, &word, sizeof word);
}
inline void SmallKStore2(signed char* p, int8x8_t v, int pair) {
    const int16x4_t halves = vreinterpret_s16_s8(v);
    const int16_t word = pair == 0 ? vget_lane_s16(halves, 0) : vget_lane_s16(halves, 1);
    std::memcpy(p, &word, sizeof word);
}

} // namespace
} // namespace s8
} // namespace uarm
} // namespace kova

// The members of the kernel class of (FEATURE, BITS, K) from POLICY<BITS, K>.
#define KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, K, POLICY)                                                         \
    template<>                                                                                                         \
    int ImplArmBLASGEMMMacroKernel_SmallK<FEATURE, BITS, K>::GetMb() const {                                           \
        return POLICY<BITS, K>::Mb;                                                                                    \
    }                                                                                                                  \
    template<>                                                                                                         \
    int ImplArmBLASGEMMMacroKernel_SmallK<FEATURE, BITS, K>::GetNb() const {                                           \
        return POLICY<BITS, K>::Nb;                                                                                    \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel_SmallK<FEATURE, BITS, K>::PackB(signed char* dst, const signed char* b, int ldb)   \
        const {                                                                                                        \
        ImplArmBLASGEMMPackingB_SmallK::Invoke(dst, b, K, mN, ldb, POLICY<BITS, K>::G, POLICY<BITS, K>::Nb);           \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmBLASGEMMMacroKernel_SmallK<FEATURE, BITS, K>::Invoke(                                                  \
        ECPUMicroArch, const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc, int m,      \
        const float* mult, const float* off) const {                                                                   \
        if (mN < 1 || m < 1) return;                                                                                   \
        POLICY<BITS, K>::Invoke(a, lda, packedB, c, ldc, m, mN, mult, off);                                            \
    }

// The template factory of one feature: the class of K with N stored, or
// empty for another K or an N that is not a multiple of its Nb.
#define KOVA_S8_SMALLK_CASE(FEATURE, BITS, K)                                                                          \
    case K:                                                                                                            \
        kernel.Reset(new ImplArmBLASGEMMMacroKernel_SmallK<FEATURE, BITS, K>(n));                                      \
        break;
#define KOVA_S8_DEFINE_SMALLK_FACTORY(FEATURE, BITS)                                                                   \
    template<>                                                                                                         \
    IImplArmBLASGEMMMacroKernel_SmallK::Ptr IImplArmBLASGEMMMacroKernel_SmallK::Create<FEATURE, BITS>(int n, int k) {  \
        Ptr kernel;                                                                                                    \
        switch (k) {                                                                                                   \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 4)                                                                      \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 8)                                                                      \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 16)                                                                     \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 24)                                                                     \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 32)                                                                     \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 48)                                                                     \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 64)                                                                     \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 80)                                                                     \
            KOVA_S8_SMALLK_CASE(FEATURE, BITS, 96)                                                                     \
        default: return kernel;                                                                                        \
        }                                                                                                              \
        if (n % kernel->GetNb() != 0) kernel.Reset();                                                                  \
        return kernel;                                                                                                 \
    }

// All nine K of one feature and bit depth; POLICY is a template over
// (bit depth, K).
#define KOVA_S8_DEFINE_SMALLK_KERNELS(FEATURE, BITS, POLICY)                                                           \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 4, POLICY)                                                             \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 8, POLICY)                                                             \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 16, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 24, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 32, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 48, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 64, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 80, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_KERNEL(FEATURE, BITS, 96, POLICY)                                                            \
    KOVA_S8_DEFINE_SMALLK_FACTORY(FEATURE, BITS)

#pragma once
// The one header NEON code includes. Kernels are written once against the
// arm_neon.h names: on arm64 this is <arm_neon.h> itself; elsewhere SIMDe
// provides the names and this header mends the places where SIMDe is missing
// an intrinsic or gives a result that differs from the Arm instruction.
//
// Every mended intrinsic keeps the Arm result bit for bit (the tests in
// tests/Foundation/Platform pin them on x86 and on arm64), except NaN
// payloads and the sign of the default NaN on x86 float32 arithmetic, which
// no kernel depends on. Mended on the host: fused FMA lane/scalar forms and
// unfused vmla/vmls; FMAX/FMIN families (signed zeros, NaNs, pairwise,
// across); FRECPE/FRSQRTE tables and fused FRECPS/FRSQRTS; pairwise
// vaddvq_f32; directed and unsigned float->int conversions; saturating
// doubling multiplies; shifts by register (rounding, saturating, unsigned);
// int32 multiplies and sums that wrap; int8 dot products and SMMLA/USDOT;
// FP16 arithmetic with one rounding per result. An intrinsic SIMDe lacks and
// this header does not add fails to compile, so a kernel cannot silently use
// something unchecked.
//
// fp16 data: SIMDe's float16_t is a struct under g++. Keep half data as
// uint16_t bits and go through vreinterpretq_f16_u16 / vreinterpretq_u16_f16.
// On the host the FP16 forms are lane loops (correct, not fast).
//
// On arm64, SMMLA/USDOT (vmmlaq_s32, vusdotq_s32) need the caller compiled
// for i8mm, e.g. __attribute__((target("+i8mm"))). g++ folds some reductions
// of constant vectors in its own order (vaddvq_f32 left to right, unlike
// FADDP): tests of such intrinsics load their inputs at run time.
//
// On the host the mends live in one header per intrinsic family, included
// here in order: KvNeonDetail.h (shared scalar helpers), KvNeonArithmetic.h,
// KvNeonConversion.h, KvNeonDotProduct.h, KvNeonLoadStore.h, KvNeonFp16.h.
// Include this header, never those.

#if defined(__aarch64__)

#include <arm_neon.h>
// The scalar half-precision intrinsics (vaddh_f16, vabsh_f16, vceqh_f16, ...):
// g++'s arm_neon.h brings them in, clang's leaves them to arm_fp16.h.
#include <arm_fp16.h>

#define KOVA_NEON_NATIVE 1

#else // SIMDe on the host

#if !defined(__x86_64__) || !defined(__AVX2__) || !defined(__FMA__)
#error "KvNeon.h needs x86-64-v3 (AVX2 and FMA) on non-Arm hosts"
#endif

#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#if defined(SIMDE_FAST_MATH) || defined(SIMDE_FAST_NANS) || defined(SIMDE_FAST_CONVERSION_RANGE)
#error "SIMDE_FAST_* flags change NaN and conversion results; Kova builds without them"
#endif
// clang lowers SIMDe's native MMX paths (the 64-bit vectors) to MMX
// registers without EMMS, which leaves the x87 unit unusable: later long
// double arithmetic (std::log in <random>, for one) returns NaN. gcc maps
// them to SSE registers. SIMDe's own SSE/portable forms give the same results.
#if defined(__clang__) && !defined(SIMDE_X86_MMX_NO_NATIVE)
#define SIMDE_X86_MMX_NO_NATIVE
#endif
#include <simde/arm/neon.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#define KOVA_NEON_NATIVE 0

#include "Foundation/Platform/ARM/KvNeonDetail.h"
#include "Foundation/Platform/ARM/KvNeonArithmetic.h"
#include "Foundation/Platform/ARM/KvNeonConversion.h"
#include "Foundation/Platform/ARM/KvNeonDotProduct.h"
#include "Foundation/Platform/ARM/KvNeonLoadStore.h"
#include "Foundation/Platform/ARM/KvNeonFp16.h"

#endif // SIMDe on the host

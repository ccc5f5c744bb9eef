#pragma once

// Element-by-element conversion of dense arrays between fp32, fp16 and int8:
// widening and narrowing between the float types, quantisation and
// dequantisation by an asymmetric parameter, and fake quantisation (a float
// array through int8 and back, in one pass). Quantisation follows
// ArmPPQuantizeValue (PP/ArmPP/UArmPPQuant.h) for every element, whatever
// vector path or chunk the element falls in.
//
// Every function takes the context (unused, for uniformity), the destination,
// the source, the element count (0 or less converts nothing), the quantisation
// range and parameter where it quantises, and the thread count (at least 1;
// more than one only when the memory traffic makes it pay). Source and
// destination must not overlap, except that fake quantisation may run in
// place. The functions that quantise accept bit depths 7 and 8 only: any other
// depth is a broken precondition and stops the process before anything is
// written. Dequantisation never reads the range.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

// fp16 -> fp32, exact.
void ArmCNNConvert(ExecutionContext& context, float* dst, const KvFloat::Float16* src, int count, int threads);
// fp32 -> fp16, round to nearest even; from 65520 up in magnitude infinite.
void ArmCNNConvert(ExecutionContext& context, KvFloat::Float16* dst, const float* src, int count, int threads);
// fp16 -> int8 (widened exactly first).
void ArmCNNConvert(ExecutionContext& context, signed char* dst, const KvFloat::Float16* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
// int8 -> fp16: the fp32 dequantised value narrowed once.
void ArmCNNConvert(ExecutionContext& context, KvFloat::Float16* dst, const signed char* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
// fp16 fake quantisation, computed in fp32 and narrowed once.
void ArmCNNConvert(ExecutionContext& context, KvFloat::Float16* dst, const KvFloat::Float16* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
// fp32 -> int8.
void ArmCNNConvert(ExecutionContext& context, signed char* dst, const float* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
// int8 -> fp32.
void ArmCNNConvert(ExecutionContext& context, float* dst, const signed char* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
// fp32 fake quantisation.
void ArmCNNConvert(ExecutionContext& context, float* dst, const float* src, int count, const ArmPPQuantRange& range,
                   const ArmPPAsymmQuantParam& param, int threads);

// Elements per chunk of a conversion of `count` elements moving `bytes` bytes
// on `threads` threads, and the threads it really uses: about two chunks per
// thread, never fewer than `smallestChunk` elements; one thread up to the
// memory-bound threshold.
struct ArmCNNConvertPlan {
    int threads;
    int chunk;
};
ArmCNNConvertPlan ArmCNNConvertPlanFor(int count, double bytes, int smallestChunk, int threads);

} // namespace uarm
} // namespace kova

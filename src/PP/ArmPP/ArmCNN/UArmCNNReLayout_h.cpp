// Relayout with conversion for fp16 data: fp32 <-> fp16, and fp16 <-> int8.

#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/FloatReLayout.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/QuantReLayout.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace kova {
namespace uarm {

// Converts fp32 to fp16 through fp16::ReLayout2D, with the Float16 destination passed as raw
// 16-bit words. The routine's outcome is not inspected, so this overload reports true whenever the
// call returns.
bool ArmCNNReLayout2D(ExecutionContext& ctx, KvFloat::Float16* dst, EArmCNNLayoutKind dstLayout, const float* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads) {
    fp16::ReLayout2D(ctx, reinterpret_cast<uint16_t*>(dst), dstLayout, src, srcLayout, N, S, C, threads);
    return true;
}

// This is the reverse direction: an fp16 source, read as 16-bit words, is widened into an fp32
// destination by the ReLayout2D overload that takes a uint16_t source. Like the fp32-to-fp16
// overload, it always answers true.
bool ArmCNNReLayout2D(ExecutionContext& ctx, float* dst, EArmCNNLayoutKind dstLayout, const KvFloat::Float16* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, int threads) {
    fp16::ReLayout2D(ctx, dst, dstLayout, reinterpret_cast<const uint16_t*>(src), srcLayout, N, S, C, threads);
    return true;
}

// Quantises fp16 to int8 with the given range and asymmetric parameters, passing the source as
// 16-bit words. Unlike the fp32<->fp16 overloads, it passes on the quantiser's bool, so a refusal
// there reaches the caller.
bool ArmCNNReLayout2D(ExecutionContext& ctx, signed char* dst, EArmCNNLayoutKind dstLayout, const KvFloat::Float16* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads) {
    return s8::qrl::ReLayoutQuantize(ctx, dst, dstLayout, reinterpret_cast<const uint16_t*>(src), srcLayout, N, S, C, range,
                              param, threads);
}

// Dequantises int8 to fp16 and passes on the quantiser's result. The destination is written as
// 16-bit words.
bool ArmCNNReLayout2D(ExecutionContext& ctx, KvFloat::Float16* dst, EArmCNNLayoutKind dstLayout, const signed char* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads) {
    return s8::qrl::ReLayoutDequantize(ctx, reinterpret_cast<uint16_t*>(dst), dstLayout, src, srcLayout, N, S, C, range, param,
                                threads);
}

} // namespace uarm
} // namespace kova

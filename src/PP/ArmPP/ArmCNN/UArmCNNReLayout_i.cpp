// Quantising and dequantising relayout between fp32 and int8.

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/QuantReLayout.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace kova {
namespace uarm {

// Forwards fp32-to-int8 quantisation unchanged, including its bool result. The fp16 overload calls
// the same ReLayoutQuantize, and the overload is chosen by the source pointer's type.
bool ArmCNNReLayout2D(ExecutionContext& ctx, signed char* dst, EArmCNNLayoutKind dstLayout, const float* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads) {
    return s8::qrl::ReLayoutQuantize(ctx, dst, dstLayout, src, srcLayout, N, S, C, range, param, threads);
}

// Forwards int8-to-fp32 dequantisation unchanged. It goes through the same ReLayoutDequantize
// entry as the fp16 destination, with the overload picked by the destination type.
bool ArmCNNReLayout2D(ExecutionContext& ctx, float* dst, EArmCNNLayoutKind dstLayout, const signed char* src,
                      EArmCNNLayoutKind srcLayout, int N, int S, int C, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads) {
    return s8::qrl::ReLayoutDequantize(ctx, dst, dstLayout, src, srcLayout, N, S, C, range, param, threads);
}

} // namespace uarm
} // namespace kova

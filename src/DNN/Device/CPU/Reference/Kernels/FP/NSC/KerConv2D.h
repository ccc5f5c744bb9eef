#pragma once

// The channel-last Conv2D kernels (fp32 and fp16); the body is shared
// with the other layout family (FP/KerConv2D).

#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

template<typename T>
class KerConv2D : public KerConv2DOf<2, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindConv2D, KerConv2D)

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova

#pragma once

// The channel-last Resize2D kernels (fp32 and fp16); the body is shared with
// the other layout families (FP/KerResize2D).

#include "DNN/Device/CPU/Reference/Kernels/FP/KerResize2D.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

template<typename T>
class KerResize2D : public KerResize2DOf<2, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindResize2D, KerResize2D)

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova

#pragma once

// The channel-first Resize2D kernels (fp32 and fp16); the body is shared with
// the other layout families (FP/KerResize2D).

#include "DNN/Device/CPU/Reference/Kernels/FP/KerResize2D.h"

namespace kova {
namespace dnn {
namespace CpuRefNCS {

template<typename T>
class KerResize2D : public KerResize2DOf<1, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindResize2D, KerResize2D)

} // namespace CpuRefNCS
} // namespace dnn
} // namespace kova

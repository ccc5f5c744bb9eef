#pragma once

// The channel-last CropAndResize kernels (fp32 and fp16); the body is shared with
// the other layout families (FP/KerCropAndResize).

#include "DNN/Device/CPU/Reference/Kernels/FP/KerCropAndResize.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

template<typename T>
class KerCropAndResize : public KerCropAndResizeOf<2, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindCropAndResize, KerCropAndResize)

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova

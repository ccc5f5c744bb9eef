#pragma once

// The channel-first blocked CropAndResize kernels (fp32 and fp16); the body is shared with
// the other layout families (FP/KerCropAndResize).

#include "DNN/Device/CPU/Reference/Kernels/FP/KerCropAndResize.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

template<typename T>
class KerCropAndResize : public KerCropAndResizeOf<7, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindCropAndResize, KerCropAndResize)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

#pragma once

// The channel-first kernel of the spatial crop; the body is shared with the other
// layout families (General/KerCrop).

#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"

namespace kova {
namespace dnn {
namespace CpuRefNCS {

class KerCrop : public KerCropOf<1> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindCrop, KerCrop)

} // namespace CpuRefNCS
} // namespace dnn
} // namespace kova

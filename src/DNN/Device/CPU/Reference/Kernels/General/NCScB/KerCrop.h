#pragma once

// The channel-first blocked kernel of the spatial crop; the body is shared with the other
// layout families (General/KerCrop).

#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerCrop : public KerCropOf<7> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindCrop, KerCrop)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

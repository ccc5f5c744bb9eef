#pragma once

// The channel-last kernel of the spatial crop; the body is shared with the other
// layout families (General/KerCrop).

#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

class KerCrop : public KerCropOf<2> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindCrop, KerCrop)

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova

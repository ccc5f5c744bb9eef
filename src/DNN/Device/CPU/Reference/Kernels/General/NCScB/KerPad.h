#pragma once

// The channel-first blocked kernel of padding; the body is shared with the other
// layout families (General/KerPad).

#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerPad : public KerPadOf<7> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindPad, KerPad)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

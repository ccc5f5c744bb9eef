#pragma once

// The channel-last blocked kernel of padding; the body is shared with the other
// layout families (General/KerPad).

#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"

namespace kova {
namespace dnn {
namespace CpuRefNSCcB {

class KerPad : public KerPadOf<8> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindPad, KerPad)

} // namespace CpuRefNSCcB
} // namespace dnn
} // namespace kova

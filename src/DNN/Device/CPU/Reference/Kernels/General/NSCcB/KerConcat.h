#pragma once

// The channel-last blocked kernel of concatenation; the body is shared with the other
// layout families (General/KerConcat).

#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"

namespace kova {
namespace dnn {
namespace CpuRefNSCcB {

class KerConcat : public KerConcatOf<8> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindConcat, KerConcat)

} // namespace CpuRefNSCcB
} // namespace dnn
} // namespace kova

#pragma once

// The channel-first blocked kernel of concatenation; the body is shared with the other
// layout families (General/KerConcat).

#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerConcat : public KerConcatOf<7> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindConcat, KerConcat)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

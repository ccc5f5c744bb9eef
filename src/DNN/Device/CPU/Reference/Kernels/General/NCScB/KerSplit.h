#pragma once

// The channel-first blocked kernel of split; the body is shared with the other
// layout families (General/KerSplit).

#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerSplit : public KerSplitOf<7> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindSplit, KerSplit)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

#pragma once

// The channel-last blocked kernel of split; the body is shared with the other
// layout families (General/KerSplit).

#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"

namespace kova {
namespace dnn {
namespace CpuRefNSCcB {

class KerSplit : public KerSplitOf<8> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindSplit, KerSplit)

} // namespace CpuRefNSCcB
} // namespace dnn
} // namespace kova

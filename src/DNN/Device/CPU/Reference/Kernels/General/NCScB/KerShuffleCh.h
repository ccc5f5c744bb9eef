#pragma once

// The channel-first blocked kernel of the channel shuffle; the body is shared with the other
// layout families (General/KerShuffleCh).

#include "DNN/Device/CPU/Reference/Kernels/General/KerShuffleCh.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

class KerShuffleCh : public KerShuffleChOf<7> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindShuffleChannel, KerShuffleCh)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova

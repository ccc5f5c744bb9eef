#pragma once

// The channel-last kernel of the channel shuffle; the body is shared with the other
// layout families (General/KerShuffleCh).

#include "DNN/Device/CPU/Reference/Kernels/General/KerShuffleCh.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

class KerShuffleCh : public KerShuffleChOf<2> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindShuffleChannel, KerShuffleCh)

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova

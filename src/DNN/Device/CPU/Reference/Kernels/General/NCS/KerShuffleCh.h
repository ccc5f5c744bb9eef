#pragma once

// The channel-first kernel of the channel shuffle; the body is shared with the other
// layout families (General/KerShuffleCh).

#include "DNN/Device/CPU/Reference/Kernels/General/KerShuffleCh.h"

namespace kova {
namespace dnn {
namespace CpuRefNCS {

class KerShuffleCh : public KerShuffleChOf<1> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindShuffleChannel, KerShuffleCh)

} // namespace CpuRefNCS
} // namespace dnn
} // namespace kova

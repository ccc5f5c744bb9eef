#pragma once

// Flatten: the output is the input under the flattened shape (a view, no bytes
// move).

#include "DNN/Device/CPU/Reference/Kernels/General/KerAlias.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerFlatten final : public KerAliasOf<OperatorKindFlatten, 1> {};

KOVA_CPUREF_GE_REGISTERER(OperatorKindFlatten, KerFlatten)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// Reshape: the output is the input under the output's shape (a view, no bytes move);
// the target-shape input serves shape inference only.

#include "DNN/Device/CPU/Reference/Kernels/General/KerAlias.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerReshape final : public KerAliasOf<OperatorKindReshape, 0> {};

KOVA_CPUREF_GE_REGISTERER(OperatorKindReshape, KerReshape)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

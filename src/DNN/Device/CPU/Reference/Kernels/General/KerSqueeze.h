#pragma once

// Squeeze: the output is the input without its size-1 axes (a view, no bytes
// move). The axes, from the record or from a second input (ONNX opset 13),
// serve shape inference only.

#include "DNN/Device/CPU/Reference/Kernels/General/KerAlias.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerSqueeze final : public KerAliasOf<OperatorKindSqueeze, 2> {};

KOVA_CPUREF_GE_REGISTERER(OperatorKindSqueeze, KerSqueeze)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

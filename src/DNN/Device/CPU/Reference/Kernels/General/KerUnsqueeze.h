#pragma once

// Unsqueeze: the output is the input with size-1 axes inserted (a view, no
// bytes move). The axes, from the record or from a second input (ONNX opset
// 13), serve shape inference only.

#include "DNN/Device/CPU/Reference/Kernels/General/KerAlias.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerUnsqueeze final : public KerAliasOf<OperatorKindUnsqueeze, 2> {};

KOVA_CPUREF_GE_REGISTERER(OperatorKindUnsqueeze, KerUnsqueeze)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

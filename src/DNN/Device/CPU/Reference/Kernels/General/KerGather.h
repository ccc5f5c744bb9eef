#pragma once

// Gather: elements of input 0 picked along an axis by an index tensor (see
// KerIndexedGather.h).

#include "DNN/Device/CPU/Reference/Kernels/General/KerIndexedGather.h"
#include "DNN/Reference/URefCnnGather.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerGather : public KerIndexedGather<OperatorKindGather, DnnOpGatherParams, &DnnOperatorParams::GatherParams,
                                          uref::RefCnnGather<0>> {};

KOVA_CPUREF_GE_REGISTERER(OperatorKindGather, KerGather)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

#pragma once

// GatherElements: each output element picked from input 0 by the index at the
// same position (see KerIndexedGather.h).

#include "DNN/Device/CPU/Reference/Kernels/General/KerIndexedGather.h"
#include "DNN/Reference/URefCnnGatherElts.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerGatherElements
    : public KerIndexedGather<OperatorKindGatherElements, DnnOpGatherElementsParams,
                              &DnnOperatorParams::GatherElementsParams, uref::RefCnnGatherElements<0>> {};

KOVA_CPUREF_GE_REGISTERER(OperatorKindGatherElements, KerGatherElements)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova

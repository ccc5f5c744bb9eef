#include "DNN/Device/CPU/ARM/Kernels/S8/KerSoftmax.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

bool KerSoftmax::Compile(const DnnOperandsRef& /*operands*/, const DnnCompilationOptions& /*options*/) {
    KV_LOGE << "TODO: Implement ArmBs8 KerSoftmax::Compile()";
    return false;
}

bool KerSoftmax::Execute(DnnWorkspace& /*workspace*/) const {
    return true;
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova

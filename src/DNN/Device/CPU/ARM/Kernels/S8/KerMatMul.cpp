#include "DNN/Device/CPU/ARM/Kernels/S8/KerMatMul.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

bool KerMatMul::Compile(const DnnOperandsRef& /*operands*/, const DnnCompilationOptions& /*options*/) {
    return false;
}

bool KerMatMul::Execute(DnnWorkspace& /*workspace*/) const {
    return false;
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova

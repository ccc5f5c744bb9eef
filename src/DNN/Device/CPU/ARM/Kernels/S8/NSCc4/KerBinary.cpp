/*
 * Compiles the int8 NHWCc4 Binary operator by checking its operand counts and keeping the
 * operator's binary kind for BinaryKind().
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerBinary.h"

#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

bool KerBinary::Compile(const DnnOperandsRef& /*operands*/, const DnnCompilationOptions& /*options*/) {
    const DnnOperator& op = Operator();
    if (op.inputs.size() != 2) {
        KV_LOGE << "ArmNSCc4s8 KerBinary support 2 inputs only";
        return false;
    }
    KV_CHECK(op.outputs.size() == 1);
    // Copied without a check; until a Compile gets this far, BinaryKind() returns -1.
    mBinaryKind = op.params.BinaryParams.binaryKind;
    return true;
}

bool KerBinary::Execute(DnnWorkspace& /*workspace*/) const {
    KV_LOGE << "TODO: Implement ArmNSCc4s8 KerBinary::Execute()";
    return false;
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

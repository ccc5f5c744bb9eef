#pragma once

// The int8 Binary operator on NHWCc4: it compiles for two inputs and keeps
// the binary kind, but has no int8 computation yet, so every run logs
// "TODO: Implement ArmNSCc4s8 KerBinary::Execute()" and fails. Any other
// input count fails Compile with "ArmNSCc4s8 KerBinary support 2 inputs only".

#include <cstdint>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

class KerBinary : public DnnKernel<OperatorKindBinary, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    int32_t BinaryKind() const { return mBinaryKind; }

protected:
    int32_t mBinaryKind = -1;
};

KOVA_ARM_S8_REGISTERER(OperatorKindBinary, KerBinary)

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

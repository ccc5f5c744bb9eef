#pragma once

// Int8 matrix products have no ARM kernel: Compile and Execute fail, without
// a message, so a model holding one does not compile on this back end.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

class KerMatMul : public DnnKernel<OperatorKindMatMul, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmBLASGEMM<signed char, signed char> mGemm; // unused until the kernel exists
};

KOVA_ARM_S8_REGISTERER(OperatorKindMatMul, KerMatMul)

} // namespace ArmBs8
} // namespace dnn
} // namespace kova

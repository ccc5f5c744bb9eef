#pragma once

// Int8 softmax has no ARM kernel yet: Compile logs "TODO: Implement ArmBs8
// KerSoftmax::Compile()" at ERROR and fails, so a model holding one does not
// compile on this back end; Execute does nothing.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

class KerSoftmax : public DnnKernel<OperatorKindSoftmax, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNSoftmax<signed char> mSoftmax; // unused until the kernel exists
};

KOVA_ARM_S8_REGISTERER(OperatorKindSoftmax, KerSoftmax)

} // namespace ArmBs8
} // namespace dnn
} // namespace kova

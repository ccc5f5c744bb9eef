#pragma once

// Element-wise Max, Prod and Sum of two or more int8 tensors of one element
// count, each quantised per tensor. The primitive applies no activation: a
// fused None, ReLU or Clip whose range holds 0 is left out (the int8 result
// already carries the zero point), every other kind runs as an int8
// activation pass in place over the output, in rows of the last axis on NHWC
// and NHWCc4 and of up to 64 elements on other layouts (PReLU there has no
// rows its slopes follow and fails Compile).

#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

class KerElementWise : public DnnKernel<OperatorKindElementWise, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    bool HasActivationPass() const { return mHasActivationPass; }
    int32_t RowAxis() const { return mRowAxis; }
    // Rows and inner size the activation pass was created with.
    int PassRows() const { return mPassRows; }
    int PassInner() const { return mPassInner; }

protected:
    uarm::ArmCNNElementWise<signed char> mElementWise;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    std::vector<uarm::ArmPPQuantRange> mInRanges;
    std::vector<uarm::ArmPPAsymmQuantParam> mInParams;
    uarm::ArmPPQuantRange mOutRange{8, false};
    uarm::ArmPPAsymmQuantParam mOutParam{1.f, 0};
    int32_t mRowAxis = 0;
    bool mHasActivationPass = false;
    int mPassRows = 0;
    int mPassInner = 0;
    int mWeightCount = 0;
};

KOVA_ARM_S8_REGISTERER(OperatorKindElementWise, KerElementWise)

} // namespace ArmBs8
} // namespace dnn
} // namespace kova

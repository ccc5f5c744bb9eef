#pragma once

// Activation of an int8 tensor quantised per tensor: dequantise, activate in
// fp32, requantise, in rows x inner elements. On any layout the rows are the
// largest divisor of the element count not above 64. The channel-grouped
// layouts (NWCc4, NHWCc4, NSCc4) take one row per pixel of their stored form
// [N, ..., ceil(C / 4), 4]: the channel groups and their lanes, padding
// included, so that 1 or C PReLU slopes line up with the lanes (the padding
// lanes get slope 0). NHWC makes its rows from the last two logical axes.
// PReLU on any layout has no such rows and fails Compile, as do an operand
// not quantised per tensor, a kind without an int8 kernel (None among them)
// and a slope count other than 1 or the channel count (the row length on
// NHWC).

#include <cstdint>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

class KerActivation : public DnnKernel<OperatorKindActivation, 0> {
public:
    explicit KerActivation(ETensorLayoutKind layoutKind = TensorLayoutKindNoLayout) : mLayoutKind(layoutKind) {}

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    int32_t RowAxis() const { return mRowAxis; }
    // Rows and inner size the primitive was created with.
    int CreatedRows() const { return mRows; }
    int CreatedInner() const { return mInner; }

protected:
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    uarm::ArmPPQuantRange mInRange{8, false};
    uarm::ArmPPQuantRange mOutRange{8, false};
    uarm::ArmPPAsymmQuantParam mInParam{1.f, 0};
    uarm::ArmPPAsymmQuantParam mOutParam{1.f, 0};
    ETensorLayoutKind mLayoutKind;
    int32_t mRowAxis = 0;
    int mRows = 0;
    int mInner = 0;
    int mWeightCount = 0; // PReLU slopes the primitive holds
};

KOVA_ARM_S8_REGISTERER(OperatorKindActivation, KerActivation)

} // namespace ArmBs8
} // namespace dnn
} // namespace kova

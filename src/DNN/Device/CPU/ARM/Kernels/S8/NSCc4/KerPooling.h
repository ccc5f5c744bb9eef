#pragma once

// Global pooling and 2-D pooling of int8 NHWCc4 tensors (logical [N, H, W, C],
// stored [N, H, W, ceil(C / 4), 4]). Input and output share one per-tensor
// quantisation, so the primitives pool the stored codes directly and apply no
// activation: a fused None, ReLU or Clip whose range holds 0 is accepted and,
// unless the output's codes already lie inside its range, runs as an int8
// activation pass in place over the output (rows of the blocked channels).
// Any other fused kind fails Compile with an ERROR line.
//
// Sizes are read through the logical layout of the operator's first input
// (and output) layout at every run; Pooling2D recomputes SAME paddings for
// them, at compile time into the kernel and at every run into locals.

#include <cstdint>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/DnnOpParams.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

class KerGlobalPooling2D : public DnnKernel<OperatorKindGlobalPooling, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, when the run's sizes cannot be read or its
    // tensors do not hold them in the compiled channels.
    bool Execute(DnnWorkspace& workspace) const override;

    bool HasActivationPass() const { return mActivation.IsCreated(); }

protected:
    uarm::ArmCNNGPool<signed char, 2> mPrimitive;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    uarm::ArmPPQuantRange mOutRange{8, false};
    uarm::ArmPPAsymmQuantParam mOutParam{1.f, 0};
    int32_t mChannelAxis = 3;
    int mChannels = 0;
};

class KerPooling2D : public DnnKernel<OperatorKindPooling2D, 0>, public ArmKeptPads2D {
public:
    // The height axis's padding kind, its paddings as top and bottom, the
    // width axis's as left and right.
    void LoadParams(const DnnOpPooling2DParams& params);

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, when the run's sizes cannot be read, SAME
    // paddings break the size rule or the tensors do not hold the sizes in
    // the compiled channels.
    bool Execute(DnnWorkspace& workspace) const override;

    bool HasActivationPass() const { return mActivation.IsCreated(); }

protected:
    int32_t mChannelAxis = 3;
    uarm::ArmCNNPool2D<signed char, 2> mPrimitive;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    uarm::ArmPPQuantRange mOutRange{8, false};
    uarm::ArmPPAsymmQuantParam mOutParam{1.f, 0};
    int mChannels = 0;
};

KOVA_ARM_S8_REGISTERER(OperatorKindGlobalPooling, KerGlobalPooling2D)
KOVA_ARM_S8_REGISTERER(OperatorKindPooling2D, KerPooling2D)

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

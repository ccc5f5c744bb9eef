#pragma once

// The int8 convolutions of channel-last tensors in groups of four: Conv1D on
// NWCc4 (run as a 2-D convolution over one row) and Conv2D on NHWCc4. Input,
// output and filter are quantised (S8ConvOperands.h); the stored filter
// [outputC, inputC / groups, kernel...] reaches the primitive as
// [kernel...][inputC / groups][outputC]. The primitive requantises into the
// output's range and applies no activation: a fused None, ReLU or Clip
// whose range holds 0 is accepted and, unless the output's codes already lie
// inside its range, runs as an int8 activation pass in place over the output
// (rows of the blocked channels); any other kind fails Compile with an ERROR
// line. Conv2D converts a float bias of another kind to fp32; Conv1D takes
// fp32 alone.
//
// SAME paddings are recomputed from the compile-time shapes into the kernel
// and at every run into locals. Once the primitive holds its copies of the
// filter, bias and scales, the kernel keeps none and marks the operator's
// weights releasable.

#include <cstdint>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/S8ConvOperands.h"
#include "DNN/DnnOpParams.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

class KerConv1D : public DnnKernel<OperatorKindConv1D, 0> {
public:
    // The padding kind and the paddings before and after (left, right).
    void LoadParams(const DnnOpConv1DParams& params);

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 4-D in groups of four
    // holding the compiled channels, or when SAME paddings break the size rule.
    bool Execute(DnnWorkspace& workspace) const override;

    bool HasActivationPass() const { return mActivation.IsCreated(); }
    int PaddingL() const { return mPaddingL; }
    int PaddingR() const { return mPaddingR; }

protected:
    uarm::ArmCNNConv2D<signed char, 2> mPrimitive;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    int mPaddingKind = -1;
    int mPaddingL = 0;
    int mPaddingR = 0;
    int32_t mChannelAxis = 2;
    S8ConvQuant mQuant;
};

class KerConv2D : public DnnKernel<OperatorKindConv2D, 0>, public ArmKeptPads2D {
public:
    // The height axis's padding kind, its paddings as top and bottom, the
    // width axis's as left and right.
    void LoadParams(const DnnOpConv2DParams& params);

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 5-D in groups of four
    // holding the compiled channels, or when SAME paddings break the size rule.
    bool Execute(DnnWorkspace& workspace) const override;

    bool HasActivationPass() const { return mActivation.IsCreated(); }
    const S8ConvQuant& Quant() const { return mQuant; }
    const uarm::ArmCNNConv2D<signed char, 2>& Primitive() const { return mPrimitive; }

protected:
    uarm::ArmCNNConv2D<signed char, 2> mPrimitive;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    int32_t mChannelAxis = 3;
    S8ConvQuant mQuant;
};

KOVA_ARM_S8_REGISTERER(OperatorKindConv1D, KerConv1D)
KOVA_ARM_S8_REGISTERER(OperatorKindConv2D, KerConv2D)

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

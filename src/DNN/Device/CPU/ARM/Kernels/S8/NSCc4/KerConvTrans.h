#pragma once

// The int8 2-D transposed convolution of NHWCc4 tensors. Input, output and
// filter are quantised (S8ConvOperands.h); the stored filter [outputC,
// inputC / groups, kh, kw] reaches the primitive as [kh][kw][inputC /
// groups][groups][outputC / groups]. The primitive requantises into the
// output's range and applies no activation: a fused None, ReLU or Clip
// whose range holds 0 is accepted and, unless the output's codes already lie
// inside its range, runs as an int8 activation pass in place over the output;
// any other kind fails Compile with an ERROR line.
//
// SAME paddings follow the transposed-convolution rule, recomputed from the
// compile-time shapes into the kernel and at every run into locals. Once the
// primitive holds its copies of the filter, bias and scales, the kernel keeps
// none and marks the operator's weights releasable.

#include <cstdint>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/S8ConvOperands.h"
#include "DNN/DnnOpParams.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

class KerConv2DTrans : public DnnKernel<OperatorKindConv2DTranspose, 0>, public ArmKeptPads2D {
public:
    // The height axis's padding kind, its paddings as top and bottom, the
    // width axis's as left and right.
    void LoadParams(const DnnOpConv2DTransposeParams& params);

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 5-D in groups of four
    // holding the compiled channels, or when SAME paddings break the size rule.
    bool Execute(DnnWorkspace& workspace) const override;

    bool HasActivationPass() const { return mActivation.IsCreated(); }
    const S8ConvQuant& Quant() const { return mQuant; }

protected:
    uarm::ArmCNNConv2DTrans<signed char, 2> mPrimitive;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    int32_t mChannelAxis = 3;
    S8ConvQuant mQuant;
};

KOVA_ARM_S8_REGISTERER(OperatorKindConv2DTranspose, KerConv2DTrans)

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

#pragma once

// Resize2D and ShuffleChannel on fp32 channel-last tensors (NHWC) on NEON.
// Resize2D has no reference base: the primitive serves every run, and the
// optional second input (the output size) serves shape inference only.
// ShuffleChannel derives from the reference channel-last kernel for its
// compile step (the group count). Batch and spatial sizes are read at every
// run; the channel count, the resize kind and the groups are the compiled
// ones. A configuration the primitive refuses fails the compilation.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerShuffleCh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace dnn {
namespace ArmNSC {

class KerResize2D : public DnnKernel<OperatorKindResize2D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 4-D with one batch and
    // the compiled channels.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNResize2D<float, 1> mPrimitive;
    int mChannels = 0;
};

class KerShuffleCh : public CpuRefNSC::KerShuffleCh {
public:
    using Base = CpuRefNSC::KerShuffleCh;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Compile is false for a rank below 3 and for channels the groups do not
    // divide. Execute is false, without a log, for an input of rank below 3,
    // other channels than compiled, or an output of another shape.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNShuffleCh<float, 1> mPrimitive;
    int mChannels = 0;
};

KOVA_ARM_FP32_REGISTERER(OperatorKindResize2D, KerResize2D)
KOVA_ARM_FP32_REGISTERER(OperatorKindShuffleChannel, KerShuffleCh)

} // namespace ArmNSC
} // namespace dnn
} // namespace kova

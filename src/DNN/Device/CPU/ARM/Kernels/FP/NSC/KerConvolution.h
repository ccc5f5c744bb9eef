#pragma once

// The fp32 convolutions of channel-last tensors (NWC, NHWC) on NEON. Each
// kernel derives from the reference channel-last kernel of its operator only
// for its compile step (parameters, the weight and bias in the channel-last
// order (kernel..., inputC / groups, outputC) the primitives take, the fused
// activation); its own steps run the primitive alone. A configuration the
// primitive refuses fails the compilation: there is no fallback to the
// reference path. A 1-D operator runs as a 2-D one over a single row.
//
// SAME paddings are recomputed from the compile-time shapes (Conv1D keeps
// the model's paddings there) and again, into locals, on every run, so a
// compiled kernel serves other spatial sizes as long as the SAME size rule
// holds. Once the primitive holds its copy of the weight, bias and PReLU
// slopes, the kernel drops its own.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmConvOperands.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvTrans.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvolution.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerConv2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCf.h"

namespace kova {
namespace dnn {

namespace ArmNSC {

class KerConv1D : public CpuRefNSC::KerConv1D<float> {
public:
    using Base = CpuRefNSC::KerConv1D<float>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 3-D.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2D<float, 1> mPrimitive;
};

class KerConv1DTrans : public CpuRefNSC::KerConv1DTrans<float> {
public:
    using Base = CpuRefNSC::KerConv1DTrans<float>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2DTrans<float, 1> mPrimitive;
};

class KerConv2D : public CpuRefNSC::KerConv2D<float> {
public:
    using Base = CpuRefNSC::KerConv2D<float>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 4-D.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2D<float, 1> mPrimitive;
};

class KerConv2DTrans : public CpuRefNSC::KerConv2DTrans<float> {
public:
    using Base = CpuRefNSC::KerConv2DTrans<float>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2DTrans<float, 1> mPrimitive;
};

KOVA_ARM_FP32_REGISTERER(OperatorKindConv1D, KerConv1D)
KOVA_ARM_FP32_REGISTERER(OperatorKindConv1DTranspose, KerConv1DTrans)
KOVA_ARM_FP32_REGISTERER(OperatorKindConv2D, KerConv2D)
KOVA_ARM_FP32_REGISTERER(OperatorKindConv2DTranspose, KerConv2DTrans)

} // namespace ArmNSC
} // namespace dnn
} // namespace kova

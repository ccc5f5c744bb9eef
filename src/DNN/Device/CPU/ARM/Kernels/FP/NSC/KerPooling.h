#pragma once

// The fp32 poolings of channel-last tensors on NEON: global pooling (NWC,
// NHWC, NDHWC, NSC), Pooling1D (NWC, as a 2-D pooling over one row) and
// Pooling2D (NHWC). Pooling1D and Pooling2D derive from the reference
// channel-last kernels for their compile step only (paddings, pooling
// parameters, fused activation); every run goes to the primitive, and a
// configuration the primitive refuses fails the compilation.
//
// SAME paddings are recomputed for every run's sizes (Pooling2D also at
// compile time), so a compiled kernel serves other batch and spatial sizes;
// the channel count is the one compiled. Once the primitive holds the PReLU
// slopes, the kernel drops its copy.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmActivation.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"

namespace kova {
namespace dnn {

namespace ArmNSC {

class KerGlobalPooling : public DnnKernel<OperatorKindGlobalPooling, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, when N, C or S of the run cannot be read or the
    // run's channels or output do not fit what was compiled.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnActivation<float> mActivation;
    uarm::ArmCNNGPool<float, 1> mPrimitive;
    int mInputLayout = 0;  // the input's layout kind, read at every run
    int mOutputLayout = 0; // the output's
    int mChannels = 0;
};

class KerPooling1D : public CpuRefNSC::KerPooling1D<float> {
public:
    using Base = CpuRefNSC::KerPooling1D<float>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 3-D with the compiled
    // channels and one batch, or when SAME paddings break the size rule.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNPool2D<float, 1> mPrimitive;
    int mChannels = 0;
};

class KerPooling2D : public CpuRefNSC::KerPooling2D<float> {
public:
    using Base = CpuRefNSC::KerPooling2D<float>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Both tensors 4-D is an invariant (fatal); false, without a log, for
    // channels or batches that do not fit, or SAME paddings that break the
    // size rule.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNPool2D<float, 1> mPrimitive;
    int mChannels = 0;
};

KOVA_ARM_FP32_REGISTERER(OperatorKindGlobalPooling, KerGlobalPooling)
KOVA_ARM_FP32_REGISTERER(OperatorKindPooling1D, KerPooling1D)
KOVA_ARM_FP32_REGISTERER(OperatorKindPooling2D, KerPooling2D)

} // namespace ArmNSC
} // namespace dnn
} // namespace kova

#pragma once

// fp32 Conv1D on NCW and Conv2D on NCHW at the speed of the channel-last
// convolution: compiled like the reference channel-last kernels (whose held
// weight is in the order the channel-last primitive takes), created for a
// nominal 32-wide (Conv1D) or 32 x 32 (Conv2D) image, and run by turning the
// input channel-last in a scratch buffer, convolving into a second one, and
// turning the result back into the output. The real sizes, and SAME paddings
// for them, are taken at every run. Both scratch buffers come from the
// workspace's temporary storage, so a steady run allocates nothing, and a
// compiled kernel serves any number of workspaces.
//
// Registered only by RegisterAcceleratedKernelsNCS() of the CPU
// implementation, on the devices that calculate model shapes; an inference
// model's device never holds them.

#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"

namespace kova {
namespace dnn {
namespace ArmNCS {

class KerConv1D : public CpuRefNSC::KerConv1D<float> {
public:
    using Base = CpuRefNSC::KerConv1D<float>;
    // The nominal width of the image the primitive is created for.
    static constexpr int kNominalSize = 32;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False for a tensor that is not created or not 3-D, a run that breaks
    // the SAME rule, scratch the temporary storage cannot provide, or a
    // primitive failure; nothing is logged.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2D<float, 1> mPrimitive;
};

class KerConv2D : public CpuRefNSC::KerConv2D<float> {
public:
    using Base = CpuRefNSC::KerConv2D<float>;
    static constexpr int kNominalSize = 32;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // As KerConv1D for 4-D tensors; a tensor that is not created is logged
    // ("!!![NCHW KerConv2D] Tensor is not created!").
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2D<float, 1> mPrimitive;
};

} // namespace ArmNCS
} // namespace dnn
} // namespace kova

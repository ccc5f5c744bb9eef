#pragma once

// Resize2D and ShuffleChannel of int8 NHWCc4 tensors: both move or blend the
// stored codes and read no quantisation. Resize2D takes its input, output
// and channel sizes from the logical shapes at compile time and the spatial
// sizes from the run's tensors (both 5-D in groups of four); ShuffleChannel
// takes N, the spatial product and the channels of its input, the channel
// count at run time from the input tensor's packing information.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

class KerResize2D : public DnnKernel<OperatorKindResize2D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are 5-D in groups of four
    // holding one batch and the compiled channels.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNResize2D<signed char, 2> mPrimitive;
    int mChannels = 0;
};

class KerShuffleCh : public DnnKernel<OperatorKindShuffleChannel, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, for a tensor of rank 4 or less whose last extent
    // is not 4, or tensors that do not hold the compiled channels alike.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNShuffleCh<signed char, 2> mPrimitive;
    int mChannels = 0;
};

KOVA_ARM_S8_REGISTERER(OperatorKindResize2D, KerResize2D)
KOVA_ARM_S8_REGISTERER(OperatorKindShuffleChannel, KerShuffleCh)

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

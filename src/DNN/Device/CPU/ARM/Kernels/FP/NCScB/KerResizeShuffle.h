#pragma once

// Resize2D and ShuffleChannel of channel-blocked fp32 (blocks of 4) and fp16
// (blocks of 8) tensors on NEON, with no fallback. Input and output are
// channel-first blocked with the element type's block size. Resize2D takes
// its kind and flags from the parameters and its sizes from the operands;
// the optional second input (the output size) serves shape inference only.
// ShuffleChannel derives from the reference blocked kernel for its compile
// step (the group count). Batch and spatial sizes are read at every run; the
// channel count is the compiled one. The fp16 bilinear resize needs
// half-precision arithmetic (its primitive refuses it otherwise); nearest
// resize and the shuffle only move data.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerShuffleCh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
class KerResize2D : public DnnKernel<OperatorKindResize2D, 0> {
public:
    // False for maps that are not 2-D, or of other N or C at the output.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are [N, C/B, H, W, B] with
    // one batch and the compiled channels.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNResize2D<T, 4> mPrimitive;
    int mChannels = 0;
};

template<typename T>
class KerShuffleCh : public CpuRefNCScB::KerShuffleCh {
public:
    using Base = CpuRefNCScB::KerShuffleCh;
    // False for a logical rank below 3 and for groups that do not divide the
    // channels.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, for a tensor of rank below 4, other channels than
    // compiled, or an output of another shape.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNShuffleCh<T, 4> mPrimitive;
    int mChannels = 0;
};

extern template class KerResize2D<float>;
extern template class KerResize2D<KvFloat::Float16>;
extern template class KerShuffleCh<float>;
extern template class KerShuffleCh<KvFloat::Float16>;

KOVA_ARM_FP_REGISTERER(OperatorKindResize2D, KerResize2D)
KOVA_ARM_FP_REGISTERER(OperatorKindShuffleChannel, KerShuffleCh)

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

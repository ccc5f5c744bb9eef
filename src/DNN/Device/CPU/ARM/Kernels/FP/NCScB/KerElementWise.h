#pragma once

// ElementWise (Max, Prod, Sum of two or more inputs, optional coefficients,
// fused activation) of channel-blocked fp32 and fp16 tensors on NEON, with
// no fallback. The primitive sees flat arrays: Create is sized by the
// logical elements, every run by the tensors' elements, block padding
// included (the padding lanes are computed like the others). A fused
// activation runs inside the primitive, except PReLU, whose slope follows
// the channel: it runs as a channel-blocked activation stage in place on the
// output, which must then be channel-first blocked with the element type's
// block size, and takes one slope or one per channel. After a fused
// activation the padding lanes of the last block are zeroed. The fp16 kernel
// needs half-precision arithmetic.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
class KerElementWise : public CpuRefNCScB::KerElementWise<T> {
public:
    using Base = CpuRefNCScB::KerElementWise<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, for inputs or an output of unequal element
    // counts, or (with the PReLU stage) an output that no longer holds the
    // compiled channels in blocks.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNElementWise<T> mPrimitive;
    // Created for a fused PReLU only.
    uarm::ArmCNNActivation<T, 4> mPReLUStage;
    int mOutputLayout = 0; // the output operand's layout kind (PReLU stage)
    int mChannels = 0;     // the output's channels (PReLU stage)
    bool mZeroPaddingLanes = false;
};

extern template class KerElementWise<float>;
extern template class KerElementWise<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindElementWise, KerElementWise)

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

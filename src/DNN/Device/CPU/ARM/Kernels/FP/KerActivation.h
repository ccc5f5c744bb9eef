#pragma once

// Activation on NEON for fp32 and fp16 tensors. The tensor is handed to the
// primitive as rows x inner elements:
//   ArmB    (any layout)   inner = the largest divisor of the element count
//                          not above 64, so every row is as long as the others;
//   ArmNCS  (NCW, NCHW)    inner = the channels and spatial extents of one image;
//   ArmNSC  (NWC, NHWC)    inner = the channels, the extent of a per-channel slope.
// The fallback policy is a compile-time choice: the reference kernel runs
// PReLU on the any-layout kernel (its slope follows axis 1, which the split
// does not keep), PReLU whose slope count is neither 1 nor the inner size
// (a channel-first slope over more than one spatial position), and kind None
// (the primitive has no identity). Everything else runs the primitive, which
// keeps its own copy of the slope: the reference slope is released after
// Compile. The fp16 kernel needs half-precision arithmetic; without it
// Compile answers false.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerActivation : public CpuRefB::KerActivation<T> {
public:
    using Base = CpuRefB::KerActivation<T>;

    explicit KerActivation(ETensorLayoutKind layoutKind = TensorLayoutKindNoLayout) : Base(layoutKind) {}

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNActivation<T, 0> mPrimitive;
    // The first logical axis of the inner block; 0: no fixed split.
    int32_t mChannelStart = 0;
    bool mUseReference = false;
    // PReLU slopes the primitive holds (0 for other kinds).
    int32_t mWeightCount = 0;
};

// The rows x inner view of a shape for channel start `start` (see above);
// false when `start` is not an axis of the shape or a size passes INT_MAX.
// An empty shape gives 0 x 0.
struct ActivationRows {
    int rows = 0;
    int inner = 0;
};
bool SplitActivationRows(const int* extents, int rank, int start, ActivationRows& split);

extern template class KerActivation<float>;
extern template class KerActivation<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindActivation, KerActivation)

} // namespace ArmB

// The planar families: the same kernel with the family's layout kind, and
// the family's reference kernel as the independent check. The kernel sets
// use the fp32 instances.
namespace ArmNCS {
template<typename T>
class KerActivation : public ArmB::KerActivation<T> {
public:
    using Base = CpuRefNCS::KerActivation<T>;
    KerActivation() : ArmB::KerActivation<T>(TensorLayoutKindNCS) {}
};
KOVA_ARM_FP_REGISTERER(OperatorKindActivation, KerActivation)
} // namespace ArmNCS

namespace ArmNSC {
template<typename T>
class KerActivation : public ArmB::KerActivation<T> {
public:
    using Base = CpuRefNSC::KerActivation<T>;
    KerActivation() : ArmB::KerActivation<T>(TensorLayoutKindNSC) {}
};
KOVA_ARM_FP_REGISTERER(OperatorKindActivation, KerActivation)
} // namespace ArmNSC

} // namespace dnn
} // namespace kova

#pragma once

// Global pooling, Pooling1D (a 2-D pooling over one row) and Pooling2D of
// channel-blocked fp32 (blocks of 4) and fp16 (blocks of 8) tensors on NEON,
// with no fallback: a configuration the primitive refuses fails the
// compilation, a run it cannot take fails the run. Input and output are
// channel-first blocked with the element type's block size (the primitives
// stop the process on any other); the fp16 kernels need half-precision
// arithmetic.
//
// SAME paddings are recomputed at compile time and again for every run's
// sizes, into locals: a compiled kernel serves other batch and spatial
// sizes. The channel count is the compiled one (the primitive packs the
// PReLU slopes for it), read at every run from the input tensor's packing.
// A fused Clip is passed on as it is. Once the primitive holds the slopes
// the kernel drops its copy. A fused activation may write a non-zero value
// into the padding lanes of the last block: they are zeroed after the run.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmActivation.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
class KerGlobalPooling : public DnnKernel<OperatorKindGlobalPooling, 0> {
public:
    // False for an output of another N or C than the input.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, when the run's sizes cannot be read or the
    // tensors do not hold the compiled channels.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNGPool<T, 4> mPrimitive;
    uref::RefCnnActivation<T> mActivation;
    int mInputLayout = 0; // the input operand's layout kind, read at every run
    int mChannels = 0;
};

template<typename T>
class KerPooling1D : public CpuRefNCScB::KerPooling1D<T> {
public:
    using Base = CpuRefNCScB::KerPooling1D<T>;
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are [N, C/B, W, B] with the
    // compiled channels, or when SAME paddings break the size rule.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNPool2D<T, 4> mPrimitive;
    int mChannels = 0;
};

template<typename T>
class KerPooling2D : public DnnKernel<OperatorKindPooling2D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // False, without a log, unless both tensors are [N, C/B, H, W, B] with
    // the compiled channels, or when SAME paddings break the size rule.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNPool2D<T, 4> mPrimitive;
    int32_t mPaddingKind = -1;
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    int32_t mPoolingKind = 0;
    bool mCountIncludePad = false;
    uref::RefCnnActivation<T> mActivation;
    int mChannels = 0;
};

extern template class KerGlobalPooling<float>;
extern template class KerGlobalPooling<KvFloat::Float16>;
extern template class KerPooling1D<float>;
extern template class KerPooling1D<KvFloat::Float16>;
extern template class KerPooling2D<float>;
extern template class KerPooling2D<KvFloat::Float16>;

KOVA_ARM_FP_REGISTERER(OperatorKindGlobalPooling, KerGlobalPooling)
KOVA_ARM_FP_REGISTERER(OperatorKindPooling1D, KerPooling1D)
KOVA_ARM_FP_REGISTERER(OperatorKindPooling2D, KerPooling2D)

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

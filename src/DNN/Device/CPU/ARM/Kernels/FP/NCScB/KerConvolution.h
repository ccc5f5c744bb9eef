#pragma once

// The float convolutions of channel-blocked tensors (NCWcB, NCHWcB, NCScB:
// channels in blocks of 4 for fp32, of 8 for fp16) on NEON, one class
// template per operator kind over float and KvFloat::Float16:
//
//   KerConv1D       ArmCNNConv2D<T, 4> over a single row
//   KerConv2D       ArmCNNConv2D<T, 4>
//   KerConv1DTrans  ArmCNNConv1DTrans<T, 4>
//   KerConv2DTrans  ArmCNNConv2DTrans<T, 4>
//
// Compile loads the filter in the kernel's element type (fp32 weights of an
// fp16 kernel are converted first), re-lays it from the stored
// (outputC, inputC / groups, kernel...) into (kernel..., inputC / groups,
// outputC), creates the primitive and then drops its own filter, bias and
// PReLU slopes and lets the model free the weight data: the primitive keeps
// the one packed copy. There is no reference fallback: what the primitive
// cannot take fails the compilation, a run it cannot serve fails the run.
//
// The output is channel-blocked in the precision's block. The input is too,
// except that a direct convolution also takes a channel-last input (NWC,
// NHWC), handled as a single block of all its channels (an RGB image into a
// blocked network). Grouped convolutions whose groups do not fill whole
// blocks are refused (depthwise ones excepted), as are other block sizes.
//
// SAME paddings are recomputed from the compile-time shapes and again, into
// locals, on every run, so a compiled kernel serves other spatial sizes
// while the SAME size rule holds; a fused Clip from 0 runs as ReLUN.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBf.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBh.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
class KerConv1D : public DnnKernel<OperatorKindConv1D, 0> {
public:
    // Channels per block of the kernel's tensors.
    static constexpr int kBlock = uarm::ArmCNNConv2D<T, 4>::kBlock;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Sizes from the run's logical shapes; false, without a log, for a
    // tensor that is not created or not laid out as compiled.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2D<T, 4> mPrimitive;
    int32_t mPaddingKind = -1;
    int32_t mPaddingBefore = 0;
    int32_t mPaddingAfter = 0;
    bool mHasBias = false;
    CPUTensor mFilter;
    CPUTensor mBias;
    uref::RefCnnActivation<T> mActivation;
};

template<typename T>
class KerConv2D : public DnnKernel<OperatorKindConv2D, 0> {
public:
    static constexpr int kBlock = uarm::ArmCNNConv2D<T, 4>::kBlock;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // As KerConv1D.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2D<T, 4> mPrimitive;
    int32_t mPaddingKind = -1;
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    bool mHasBias = false;
    CPUTensor mFilter;
    CPUTensor mBias;
    uref::RefCnnActivation<T> mActivation;
};

template<typename T>
class KerConv1DTrans : public DnnKernel<OperatorKindConv1DTranspose, 0> {
public:
    static constexpr int kBlock = uarm::ArmCNNConv1DTrans<T, 4>::kBlock;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Sizes from the tensors ([N, C / B, W, B]); a tensor that is not
    // created is logged ("!!![NCScB KerConv1DTrans] Tensor is not created!").
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv1DTrans<T, 4> mPrimitive;
    int32_t mPaddingKind = -1;
    int32_t mPaddingBefore = 0;
    int32_t mPaddingAfter = 0;
    bool mHasBias = false;
    CPUTensor mFilter;
    CPUTensor mBias;
    uref::RefCnnActivation<T> mActivation;
};

template<typename T>
class KerConv2DTrans : public DnnKernel<OperatorKindConv2DTranspose, 0> {
public:
    static constexpr int kBlock = uarm::ArmCNNConv2DTrans<T, 4>::kBlock;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Sizes from the tensors ([N, C / B, H, W, B]); a tensor that is not
    // created is logged ("!!![NCScB KerConv2DTrans] Tensor is not created!").
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNConv2DTrans<T, 4> mPrimitive;
    int32_t mPaddingKind = -1;
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    bool mHasBias = false;
    CPUTensor mFilter;
    CPUTensor mBias;
    uref::RefCnnActivation<T> mActivation;
};

extern template class KerConv1D<float>;
extern template class KerConv1D<KvFloat::Float16>;
extern template class KerConv2D<float>;
extern template class KerConv2D<KvFloat::Float16>;
extern template class KerConv1DTrans<float>;
extern template class KerConv1DTrans<KvFloat::Float16>;
extern template class KerConv2DTrans<float>;
extern template class KerConv2DTrans<KvFloat::Float16>;

KOVA_ARM_FP_REGISTERER(OperatorKindConv1D, KerConv1D)
KOVA_ARM_FP_REGISTERER(OperatorKindConv2D, KerConv2D)
KOVA_ARM_FP_REGISTERER(OperatorKindConv1DTranspose, KerConv1DTrans)
KOVA_ARM_FP_REGISTERER(OperatorKindConv2DTranspose, KerConv2DTrans)

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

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
// The output is channel-blocked in the precision's block (fp32 transposed
// convolutions of one or two output channels are declined to the
// channel-last kernel). The input is too, except that a direct convolution
// also takes a channel-last input (NWC, NHWC), handled as a single block of
// all its channels (an RGB image into a blocked network). Grouped convolutions whose groups do not fill whole
// blocks are refused (depthwise ones excepted), as are other block sizes.
//
// SAME paddings are recomputed from the compile-time shapes and again, into
// locals, on every run, so a compiled kernel serves other spatial sizes
// while the SAME size rule holds; a fused Clip from 0 runs as ReLUN.

#include <type_traits>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBf.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBh.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

// What the four kernels keep: the primitive, the padding kind and, until the
// primitive took its copies, the filter, bias and fused activation in T.
// `PadsOfRank` holds the paddings of the operator's rank.
template<int Kind, typename T, typename Primitive, typename PadsOfRank>
class KerBlockedConv : public DnnKernel<Kind, 0>, protected PadsOfRank {
public:
    // Channels per block of the kernel's tensors.
    static constexpr int kBlock = Primitive::kBlock;

protected:
    // The steps the four kernels share (KerConvolution.cpp). Compile: the
    // operands read and checked, the paddings resolved and kept, then
    // `create(context, conv, pads)` makes the primitive, after which the
    // kernel drops its weights. Execute: the run's sizes read and checked,
    // its paddings resolved, then `run(context, in, out, pads, x, y)`.
    template<typename Spec, typename Filter, typename Create>
    bool CompileBlocked(const DnnOperandsRef& operands, const DnnCompilationOptions& options, const Spec& spec,
                        const Filter& filter, int paddingKind, Create&& create);
    template<typename Spec, typename Filter, typename Run>
    bool ExecuteBlocked(DnnWorkspace& workspace, const Spec& spec, const Filter& filter, const char* notCreated,
                        Run&& run) const;

    Primitive mPrimitive;
    int32_t mPaddingKind = -1;
    CPUTensor mFilter;
    CPUTensor mBias;
    uref::RefCnnActivation<T> mActivation;
};

// The paddings of a 1-D kernel, as ArmPads (top and bottom 0) and back.
class BlockedConvPads1D {
protected:
    ArmPads Pads() const { return {0, 0, mPaddingBefore, mPaddingAfter}; }
    void KeepPads(const ArmPads& pads) {
        mPaddingBefore = pads.left;
        mPaddingAfter = pads.right;
    }

    int32_t mPaddingBefore = 0;
    int32_t mPaddingAfter = 0;
};

// The paddings of a 2-D kernel, as ArmPads and back.
class BlockedConvPads2D {
protected:
    ArmPads Pads() const { return {mPaddingT, mPaddingB, mPaddingL, mPaddingR}; }
    void KeepPads(const ArmPads& pads) {
        mPaddingT = pads.top;
        mPaddingB = pads.bottom;
        mPaddingL = pads.left;
        mPaddingR = pads.right;
    }

    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
};

template<typename T>
class KerConv1D : public KerBlockedConv<OperatorKindConv1D, T, uarm::ArmCNNConv2D<T, 4>, BlockedConvPads1D> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Sizes from the run's logical shapes; false, without a log, for a
    // tensor that is not created or not laid out as compiled.
    bool Execute(DnnWorkspace& workspace) const override;
};

template<typename T>
class KerConv2D : public KerBlockedConv<OperatorKindConv2D, T, uarm::ArmCNNConv2D<T, 4>, BlockedConvPads2D> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // As KerConv1D.
    bool Execute(DnnWorkspace& workspace) const override;
};

template<typename T>
class KerConv1DTrans
    : public KerBlockedConv<OperatorKindConv1DTranspose, T, uarm::ArmCNNConv1DTrans<T, 4>, BlockedConvPads1D> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Sizes from the tensors ([N, C / B, W, B]); a tensor that is not
    // created is logged ("!!![NCScB KerConv1DTrans] Tensor is not created!").
    bool Execute(DnnWorkspace& workspace) const override;
};

template<typename T>
class KerConv2DTrans
    : public KerBlockedConv<OperatorKindConv2DTranspose, T, uarm::ArmCNNConv2DTrans<T, 4>, BlockedConvPads2D> {
public:
    // An fp32 output of one or two channels would take at least twice its
    // values in blocks of 4: such a layer (an upscaling network's last, its
    // largest tensor) is left to the channel-last kernel the compilation
    // falls back to. The test runs before the weights are checked against
    // the parameters, so it must hold for any stored channel count.
    static bool IsSupportOperator(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) {
        if (!DnnKernel<OperatorKindConv2DTranspose, 0>::IsSupportOperator(op, operands)) return false;
        if constexpr (std::is_same_v<T, float>) return op.params.Conv2DTransposeParams.outputC > 2;
        return true;
    }

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Sizes from the tensors ([N, C / B, H, W, B]); a tensor that is not
    // created is logged ("!!![NCScB KerConv2DTrans] Tensor is not created!").
    bool Execute(DnnWorkspace& workspace) const override;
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

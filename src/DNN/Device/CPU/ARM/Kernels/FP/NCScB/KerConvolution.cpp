/*
 * Builds and runs the four channel-blocked float convolutions through two shared member templates.
 * CompileBlocked calls PrepareBlockedConv, which loads the filter, bias and fused activation in T,
 * checks the logical sizes, layouts and block widths, resolves the paddings and re-lays the
 * filter. It then keeps the paddings, sets the thread count from the work, lets the kernel's
 * create lambda build the primitive and drops the kernel's weight copies. ExecuteBlocked reads
 * each run's sizes (from logical shapes for direct convolutions, from the blocked tensor shapes
 * for transposed ones), resolves that run's paddings and calls the kernel's run lambda with the
 * tensor data. Compile must succeed before Execute, which reads only the primitive, mPaddingKind
 * and the kept paddings.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerConvolution.h"

#include <algorithm>

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmConvOperands.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/BlockedOperands.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvLogging.h"
#include "Foundation/TensorOp/TransposeCastHelper.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

// The convolutions' own helpers: named, as the sources of one folder are
// compiled together.
namespace blocked_conv {

// Every kind of the blocked family counts, whatever its rank; TensorFits then checks the rank
// against the convolution's.
bool IsBlockedKind(int kind) {
    return BlockedLayoutFamily(kind) == kBlockedFamily;
}

// What one convolution operator asks for, whatever its kind and rank.
struct ConvSpec {
    DnnOpActivationParams activation;
    int inputC = 0;
    int outputC = 0;
    int groups = 0;
    bool hasBias = false;
    int spatialRank = 2;
    // Stays 1 for a 1-D convolution, so kernelH * kernelW is the tap count for both ranks (a 1-D
    // kernel of 5 gives 5 taps).
    int kernelH = 1;
    int kernelW = 1;
    // Selects the transposed padding rule and the run reader that takes sizes from the tensors. It
    // also decides whether the input or the output positions count the work.
    bool transposed = false;
};

// spatialRank keeps its default of 2; a non-zero hasBias of any value becomes true.
ConvSpec SpecOf(const DnnOpConv2DParams& p, bool transposed) {
    ConvSpec s;
    s.activation = p.activation;
    s.inputC = p.inputC;
    s.outputC = p.outputC;
    s.groups = p.groups;
    s.hasBias = p.hasBias != 0;
    s.kernelH = p.filter2DParams.height.kernelSize;
    s.kernelW = p.filter2DParams.width.kernelSize;
    s.transposed = transposed;
    return s;
}

// kernelH keeps its default of 1, so the 1-D filter is handled as a single row of kernelW taps.
ConvSpec SpecOf(const DnnOpConv1DParams& p, bool transposed) {
    ConvSpec s;
    s.activation = p.activation;
    s.inputC = p.inputC;
    s.outputC = p.outputC;
    s.groups = p.groups;
    s.hasBias = p.hasBias != 0;
    s.spatialRank = 1;
    s.kernelW = p.filter1DParams.kernelSize;
    s.transposed = transposed;
    return s;
}

// The logical sizes of a convolution operand (height 1 for 1-D).
struct ConvDims {
    int n = 0;
    int c = 0;
    // 1 for a 1-D operand, so n * h * w and IsEmpty hold for both ranks.
    int h = 1;
    int w = 0;
};

// The physical layout kind of operand `index` of the operator's inputs (or
// outputs): the operator's entry for it, or the operand's own when the
// operator leaves it undecided.
int LayoutKindOf(const DnnPhyscLayouts::List& list, int position, const DnnReadWriteOperand& operand) {
    const int kind = DnnPhyscLayouts::LayoutAtIndex(position, list).layoutKind;
    return kind != TensorLayoutKindNoLayout ? kind : operand.physcLayout.layoutKind;
}

// N, C, (H,) W of a logical shape of rank spatialRank + 2 in the logical
// layout of `layoutKind`; false when a size is missing or negative.
bool ReadDims(const DnnSizeLimitedArray<int, 8>& shape, int layoutKind, int spatialRank, ConvDims& dims) {
    // The kind is range-checked before it indexes LogicLayout. The rank must be spatialRank + 2: a
    // 2-D convolution needs 4 sizes, a 1-D one 3.
    if (layoutKind < 0 || layoutKind >= TensorLayoutKindCount || shape.Size() != spatialRank + 2) return false;
    const DnnLogicLayout logic(TensorLayoutInfo::LogicLayout[layoutKind]);
    ConvDims d;
    if (!logic.GetN(d.n, shape) || !logic.GetC(d.c, shape) || !logic.GetW(d.w, shape)) return false;
    if (spatialRank == 2 && !logic.GetH(d.h, shape)) return false;
    // Zero sizes pass here; IsEmpty decides what to do with them.
    if (d.n < 0 || d.c < 0 || d.h < 0 || d.w < 0) return false;
    // `dims` is written only on success, so a failed read leaves the caller's sizes untouched.
    dims = d;
    return true;
}

// Compile refuses an empty operand; Execute treats an empty output as a finished run.
bool IsEmpty(const ConvDims& d) {
    return d.n == 0 || d.c == 0 || d.h == 0 || d.w == 0;
}

// A run's tensor holds exactly the compiled channels of its layout for
// these sizes: [N, C / B, (H,) W, B] blocked, [N, (H,) W, C] channel-last.
bool TensorFits(const CPUTensor& t, int layoutKind, int spatialRank, const ConvDims& d, int channels, int block) {
    const TensorShape& s = t.Shape();
    if (IsBlockedKind(layoutKind)) {
        if (t.Rank() != spatialRank + 3 || s[t.Rank() - 1] != block) return false;
        // The block count rounds up: 10 channels in blocks of 4 give s[1] = 3, the last block
        // holding 2 padding lanes.
        if (s[0] != d.n || s[1] != (channels + block - 1) / block || s[t.Rank() - 2] != d.w) return false;
        return spatialRank == 1 || s[2] == d.h;
    }
    // A channel-last tensor has all its channels in the last dimension: an RGB image is [N, H, W,
    // 3].
    if (t.Rank() != spatialRank + 2 || s[t.Rank() - 1] != channels) return false;
    if (s[0] != d.n || s[t.Rank() - 2] != d.w) return false;
    return spatialRank == 1 || s[1] == d.h;
}

// Channel-blocked groups start on block boundaries: each group's channels
// must fill whole blocks, unless the convolution is depthwise.
bool GroupsFillBlocks(const ConvSpec& s, int ib, int ob) {
    // Groups must be at least 1 and divide both channel counts. Example: inputC 16, outputC 32,
    // groups 2, blocks of 4 gives 8 and 16 per group, both whole blocks; groups 4 over 8 input
    // channels gives 2 per group and is refused.
    if (s.groups < 1 || s.inputC % s.groups != 0 || s.outputC % s.groups != 0) return false;
    if (s.groups == 1 || (s.groups == s.inputC && s.groups == s.outputC)) return true;
    // With a channel-last input ib equals inputC, and inputC / groups is below inputC for groups
    // above 1. Such an input therefore passes only with groups 1 or as depthwise.
    return (s.inputC / s.groups) % ib == 0 && (s.outputC / s.groups) % ob == 0;
}

// What Compile gathers before the primitive is created.
template<typename T>
struct BlockedConv {
    ConvDims in;
    ConvDims out;
    // The input's B, or all the input channels when a direct convolution reads a channel-last
    // input.
    int ib = 0;
    int ob = 0;
    // Filled by GetArmConvOperands as the last step of PrepareBlockedConv.
    ArmConvOperands<T> operands;
};

// The model's paddings of a filter, as ArmPads.
ArmPads PadsOf(const DnnOpFilter2DParams& f) {
    // The order is top, bottom, left, right, as BlockedConvPads2D::Pads builds it.
    return {f.height.paddingBefore, f.height.paddingAfter, f.width.paddingBefore, f.width.paddingAfter};
}

ArmPads PadsOf(const DnnOpFilter1DParams& f) {
    // A 1-D filter pads only along the width; top and bottom are 0.
    return {0, 0, f.paddingBefore, f.paddingAfter};
}

// The paddings for these sizes under the operator's SAME rule; a transposed
// convolution's output must also lie within the reach of its taps.
bool ResolvePads(const DnnOpFilter2DParams& f, int paddingKind, bool transposed, const ConvDims& in,
                 const ConvDims& out, ArmPads& pads) {
    // The transposed rule takes no SAME-rule argument; both rules start from the values already in
    // `pads`.
    if (transposed) return ResolveArmTransposedPads(f, paddingKind, in.h, in.w, out.h, out.w, pads);
    return ResolveArmPads(f, paddingKind, ArmSameRuleConvPool, in.h, in.w, out.h, out.w, pads);
}

bool ResolvePads(const DnnOpFilter1DParams& f, int paddingKind, bool transposed, const ConvDims& in,
                 const ConvDims& out, ArmPads& pads) {
    // The 1-D rules take only widths, as the sizes are a single row.
    if (transposed) return ResolveArmTransposedPads(f, paddingKind, in.w, out.w, pads);
    return ResolveArmPads(f, paddingKind, ArmSameRuleConvPool, in.w, out.w, pads);
}

// The compile steps the four kernels share: operand counts; the filter,
// bias and fused activation loaded in T (shared when stored as T, else
// converted); the logical sizes of input and output, which must have the
// operator's channels; the layouts and block sizes; `pads`, from the
// model's, resolved for the compile-time sizes; the filter re-laid from
// (outputC, inputC / groups, kernel...) into (kernel..., inputC / groups,
// outputC); the operands as the primitive takes them.
template<typename T, typename Filter>
bool PrepareBlockedConv(const DnnKernelBase& kernel, const DnnOperandsRef& operands,
                        const DnnCompilationOptions& options, const ConvSpec& spec, int block, const Filter& f,
                        int paddingKind, CPUTensor& filter, CPUTensor& bias, uref::RefCnnActivation<T>& activation,
                        ArmPads& pads, BlockedConv<T>& conv) {
    const DnnOperator& op = kernel.Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    constexpr EStorageDataKind kind = StorageDataKindOf<T>::value;
    CPUTensor stored;
    // `stored` is a local: only its re-laid copy in `filter` outlives this call. The bias, weight
    // 1, is loaded only when the operator has one.
    if (!kernel.LoadWeightTo(stored, 0, kind)) return false;
    if (spec.hasBias && !kernel.LoadWeightTo(bias, 1, kind)) return false;
    // The activation's own weights follow the filter and the bias in op.weights: they start at
    // index 2 with a bias, 1 without.
    if (!activation.Create(ConvFusedActivation(spec.activation), operands, op.weights, spec.hasBias ? 2 : 1)) {
        return false;
    }

    const DnnReadWriteOperand& input = operands.RWOperand(op.inputs[0]);
    const DnnReadWriteOperand& output = operands.RWOperand(op.outputs[0]);
    const int inLayout = LayoutKindOf(op.inLayouts, 0, input);
    const int outLayout = LayoutKindOf(op.outLayouts, 0, output);
    if (!ReadDims(input.tensorParams.logicShape, inLayout, spec.spatialRank, conv.in) ||
        !ReadDims(output.tensorParams.logicShape, outLayout, spec.spatialRank, conv.out)) {
        return false;
    }
    // The filter and the tensors must agree on the channels, or the
    // primitive would read or write past one of them.
    if (IsEmpty(conv.in) || IsEmpty(conv.out) || conv.in.n != conv.out.n || conv.in.c != spec.inputC ||
        conv.out.c != spec.outputC) {
        return false;
    }
    // The model's explicit paddings seed `pads`; ResolvePads may replace them under the SAME rule
    // for these sizes.
    pads = PadsOf(f);
    if (!ResolvePads(f, paddingKind, spec.transposed, conv.in, conv.out, pads)) return false;

    // Blocks of the precision's width; a direct convolution may read a
    // channel-last input as one block of all its channels.
    if (!IsBlockedKind(outLayout) || output.B != block) return false;
    // The output must be blocked in exactly the precision's width; any other B fails the
    // compilation.
    conv.ob = output.B;
    if (IsBlockedKind(inLayout)) {
        if (input.B != block) return false;
        conv.ib = input.B;
    } else if (IsChannelLastLayoutKind(inLayout) && !spec.transposed) {
        // All input channels form one block: an NHWC input of 3 channels gives ib 3. Through
        // GroupsFillBlocks this admits only groups 1 or depthwise.
        conv.ib = conv.in.c;
    } else {
        return false;
    }
    if (!GroupsFillBlocks(spec, conv.ib, conv.ob)) return false;

    // The stored filter, (outputC, inputC / groups, kernel...), re-laid.
    const int expected[4] = {spec.outputC, spec.inputC / spec.groups,
                             spec.spatialRank == 2 ? spec.kernelH : spec.kernelW, spec.kernelW};
    // For 2-D, outputC 32, inputC 16, groups 2 and a 3x3 kernel expect {32, 8, 3, 3}. For 1-D only
    // the first three entries are compared, the third being kernelW.
    const int rank = spec.spatialRank + 2;
    if (stored.Rank() != rank) return false;
    for (int i = 0; i < rank; ++i) {
        if (stored.Shape()[i] != expected[i]) return false;
    }
    // Dimension i of the result is dimension order[i] of the stored filter: {32, 8, 3, 3} becomes
    // {3, 3, 8, 32}.
    static const int kOrder2D[4] = {2, 3, 1, 0};
    // (outputC, inputC / groups, kW) becomes (kW, inputC / groups, outputC).
    static const int kOrder1D[3] = {2, 1, 0};
    using Ref = TensorRef<T, CPUTensor>;
    // Both sides are T, so the helper only transposes; the re-laid filter is written into
    // `filter`, the kernel's mFilter.
    if (!TransposeCastHelper<Ref, Ref>::Apply(Ref(filter), Ref(static_cast<const CPUTensor&>(stored)),
                                              spec.spatialRank == 2 ? kOrder2D : kOrder1D,
                                              KvDevice::CPUDevice::DefaultDevice(), PackingInfo())) {
        return false;
    }
    // The tap count is widened to int64 before the product.
    return GetArmConvOperands(filter, bias, spec.hasBias, activation, static_cast<int64_t>(spec.kernelH) * spec.kernelW,
                              spec.inputC, spec.outputC, spec.groups, options, conv.operands);
}

// The logical sizes of a run of a direct convolution, and whether its
// tensors are laid out as compiled. False without a log.
bool ReadRun(const DnnOperator& op, DnnWorkspace& workspace, int spatialRank, int inputC, int outputC, int block,
             ConvDims& inDims, ConvDims& outDims) {
    // A tensor without memory fails the run here without a log, unlike the transposed reader.
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!in.IsCreated() || !out.IsCreated()) return false;
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const DnnReadWriteOperand& input = workspace.RWOperand(op.inputs[0]);
    const DnnReadWriteOperand& output = workspace.RWOperand(op.outputs[0]);
    const int inLayout = LayoutKindOf(op.inLayouts, 0, input);
    const int outLayout = LayoutKindOf(op.outLayouts, 0, output);
    // The sizes come from this run's logical shapes, so spatial sizes may differ from the compiled
    // ones. The channels must still be the compiled ones for TensorFits to pass.
    if (!ReadDims(input.tensorParams.logicShape, inLayout, spatialRank, inDims) ||
        !ReadDims(output.tensorParams.logicShape, outLayout, spatialRank, outDims)) {
        return false;
    }
    return inDims.n == outDims.n && TensorFits(in, inLayout, spatialRank, inDims, inputC, block) &&
           TensorFits(out, outLayout, spatialRank, outDims, outputC, block);
}

// The sizes of a run of a transposed convolution, read from its blocked
// tensors; false (logging `notCreated` for a tensor without memory) unless
// both hold the compiled channels in blocks of `block`.
bool ReadTransposedRun(const DnnOperator& op, DnnWorkspace& workspace, int spatialRank, int inputC, int outputC,
                       int block, const char* notCreated, ConvDims& inDims, ConvDims& outDims) {
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!in.IsCreated() || !out.IsCreated()) {
        KV_LOGE << notCreated;
        return false;
    }
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // Transposed runs accept only blocked tensors: rank 4 for 1-D, 5 for 2-D.
    const int rank = spatialRank + 3;
    if (in.Rank() != rank || out.Rank() != rank) return false;
    inDims.n = in.Shape()[0];
    outDims.n = out.Shape()[0];
    // Channels are not read from the tensors but taken from the operator; TensorFits then checks
    // the block count against them.
    inDims.c = inputC;
    outDims.c = outputC;
    inDims.w = in.Shape()[rank - 2];
    outDims.w = out.Shape()[rank - 2];
    inDims.h = spatialRank == 2 ? in.Shape()[2] : 1;
    outDims.h = spatialRank == 2 ? out.Shape()[2] : 1;
    // The kind is given as blocked so TensorFits checks the [N, C / B, (H,) W, B] form.
    return inDims.n == outDims.n && TensorFits(in, TensorLayoutKindNCScB, spatialRank, inDims, inputC, block) &&
           TensorFits(out, TensorLayoutKindNCScB, spatialRank, outDims, outputC, block);
}

} // namespace blocked_conv

namespace bc = blocked_conv;

template<int Kind, typename T, typename Primitive, typename PadsOfRank>
template<typename Spec, typename Filter, typename Create>
bool KerBlockedConv<Kind, T, Primitive, PadsOfRank>::CompileBlocked(const DnnOperandsRef& operands,
                                                                    const DnnCompilationOptions& options,
                                                                    const Spec& spec, const Filter& filter,
                                                                    int paddingKind, Create&& create) {
    // Stored first, as every Execute re-resolves its paddings with this kind.
    mPaddingKind = paddingKind;
    bc::BlockedConv<T> c;
    ArmPads pads;
    if (!bc::PrepareBlockedConv(*this, operands, options, spec, kBlock, filter, mPaddingKind, mFilter, mBias,
                                mActivation, pads, c)) {
        return false;
    }
    // The compile-time paddings become the starting values that each run resolves again.
    this->KeepPads(pads);
    // A transposed convolution's products run over its input positions.
    const bc::ConvDims& positions = spec.transposed ? c.in : c.out;
    // The channels each product sums over, per group. Conv2D with inputC 16 and groups 2 gives 8,
    // so a 3x3 kernel gives 72 multiply-adds per output value.
    const int depthChannels = (spec.transposed ? spec.outputC : spec.inputC) / std::max(spec.groups, 1);
    // The position count is formed in double so that large n * h * w products do not overflow int.
    this->mThreadCount =
        ThreadsForOperatorWork(*this, operands,
                               ConvolutionOperations(double(positions.n) * positions.h * positions.w, positions.c,
                                                     double(depthChannels) * spec.kernelH * spec.kernelW));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // On failure the kernel keeps its copies and the weights are not marked releasable.
    if (!create(context, c, pads)) return false;
    // The primitive took its copies: the kernel keeps none, and the model
    // may free the weight data.
    mFilter.Destroy();
    mBias.Destroy();
    mActivation.Destroy();
    MarkWeightsReleasable(this->Operator());
    return true;
}

template<int Kind, typename T, typename Primitive, typename PadsOfRank>
template<typename Spec, typename Filter, typename Run>
bool KerBlockedConv<Kind, T, Primitive, PadsOfRank>::ExecuteBlocked(DnnWorkspace& workspace, const Spec& spec,
                                                                    const Filter& filter, const char* notCreated,
                                                                    Run&& run) const {
    const DnnOperator& op = this->Operator();
    bc::ConvDims in, out;
    // Direct runs read logical shapes and do not log; transposed runs read the tensor shapes and
    // log `notCreated`.
    const bool fits = spec.transposed
                          ? bc::ReadTransposedRun(op, workspace, spec.spatialRank, spec.inputC, spec.outputC, kBlock,
                                                  notCreated, in, out)
                          : bc::ReadRun(op, workspace, spec.spatialRank, spec.inputC, spec.outputC, kBlock, in, out);
    // A local copy: Execute is const and leaves the kept paddings as compiled, so each run
    // resolves from the same base.
    ArmPads pads = this->Pads();
    if (!fits || !bc::ResolvePads(filter, mPaddingKind, spec.transposed, in, out, pads)) return false;
    // An empty output, for instance a batch of 0, counts as a successful run without calling the
    // primitive.
    if (bc::IsEmpty(out)) return NotePrimitive(*this, true);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = run(context, in, out, pads, workspace.CpuTensorB(op.inputs[0]).DataAs<const T>(),
                         workspace.CpuTensorB(op.outputs[0]).DataAs<T>());
    return NotePrimitive(*this, ran);
}

// ---- Conv2D ----------------------------------------------------------------------------

template<typename T>
bool KerConv2D<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv2DParams& p = this->Operator().params.Conv2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    // The primitive is created for the compile-time sizes and paddings; each run then passes its
    // own sizes and paddings.
    const auto create = [&](uarm::CreationContext& context, const bc::BlockedConv<T>& c, const ArmPads& pads) {
        const ArmConvOperands<T>& w = c.operands;
        return this->mPrimitive.Create(context, ArmConvAlgoFlags(options), c.in.n, c.in.h, c.in.w, c.in.c, c.ib,
                                       c.out.h, c.out.w, c.out.c, c.ob, f.height.kernelSize, f.width.kernelSize,
                                       pads.top, pads.bottom, pads.left, pads.right, f.height.stride, f.width.stride,
                                       f.height.dilation, f.width.dilation, p.groups, w.weights, w.hasBias, w.bias,
                                       w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes, w.exact);
    };
    // The height's padding kind is used for both axes.
    return this->CompileBlocked(operands, options, bc::SpecOf(p, false), f, f.height.paddingKind, create);
}

template<typename T>
bool KerConv2D<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOpConv2DParams& p = this->Operator().params.Conv2DParams;
    const auto run = [this](uarm::ExecutionContext& context, const bc::ConvDims& in, const bc::ConvDims& out,
                            const ArmPads& pads, const T* x, T* y) {
        return this->mPrimitive.Execute(context, in.n, in.h, in.w, out.h, out.w, pads.top, pads.bottom, pads.left,
                                        pads.right, x, y);
    };
    // No log message: a direct run that finds a tensor without memory returns false silently.
    return this->ExecuteBlocked(workspace, bc::SpecOf(p, false), p.filter2DParams, nullptr, run);
}

// ---- Conv1D: a 2-D convolution over a single row -----------------------------------------

template<typename T>
bool KerConv1D<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv1DParams& p = this->Operator().params.Conv1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    const auto create = [&](uarm::CreationContext& context, const bc::BlockedConv<T>& c, const ArmPads& pads) {
        const ArmConvOperands<T>& w = c.operands;
        // The 1-D convolution becomes a 2-D one of height 1: kernel height 1, top and bottom
        // padding 0, vertical stride and dilation 1.
        return this->mPrimitive.Create(context, ArmConvAlgoFlags(options), c.in.n, 1, c.in.w, c.in.c, c.ib, 1, c.out.w,
                                       c.out.c, c.ob, 1, f.kernelSize, 0, 0, pads.left, pads.right, 1, f.stride, 1,
                                       f.dilation, p.groups, w.weights, w.hasBias, w.bias, w.activationKind, w.alpha,
                                       w.beta, w.slopeCount, w.slopes, w.exact);
    };
    return this->CompileBlocked(operands, options, bc::SpecOf(p, false), f, f.paddingKind, create);
}

template<typename T>
bool KerConv1D<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOpConv1DParams& p = this->Operator().params.Conv1DParams;
    const auto run = [this](uarm::ExecutionContext& context, const bc::ConvDims& in, const bc::ConvDims& out,
                            const ArmPads& pads, const T* x, T* y) {
        // The run uses the same mapping: heights 1 and vertical paddings 0.
        return this->mPrimitive.Execute(context, in.n, 1, in.w, 1, out.w, 0, 0, pads.left, pads.right, x, y);
    };
    return this->ExecuteBlocked(workspace, bc::SpecOf(p, false), p.filter1DParams, nullptr, run);
}

// ---- Conv2DTranspose ---------------------------------------------------------------------

template<typename T>
bool KerConv2DTrans<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv2DTransposeParams& p = this->Operator().params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    const auto create = [&](uarm::CreationContext& context, const bc::BlockedConv<T>& c, const ArmPads& pads) {
        const ArmConvOperands<T>& w = c.operands;
        // The channels come from the operator's parameters, which PrepareBlockedConv checked
        // against the tensors' logical channels. Unlike the direct kernels, no algorithm flags are
        // passed.
        return this->mPrimitive.Create(context, c.in.n, c.in.h, c.in.w, p.inputC, c.ib, c.out.h, c.out.w, p.outputC,
                                       c.ob, f.height.kernelSize, f.width.kernelSize, pads.top, pads.bottom, pads.left,
                                       pads.right, f.height.stride, f.width.stride, f.height.dilation, f.width.dilation,
                                       p.groups, w.weights, w.hasBias, w.bias, w.activationKind, w.alpha, w.beta,
                                       w.slopeCount, w.slopes, w.exact);
    };
    return this->CompileBlocked(operands, options, bc::SpecOf(p, true), f, f.height.paddingKind, create);
}

template<typename T>
bool KerConv2DTrans<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOpConv2DTransposeParams& p = this->Operator().params.Conv2DTransposeParams;
    const auto run = [this](uarm::ExecutionContext& context, const bc::ConvDims& in, const bc::ConvDims& out,
                            const ArmPads& pads, const T* x, T* y) {
        return this->mPrimitive.Execute(context, in.n, in.h, in.w, out.h, out.w, pads.top, pads.bottom, pads.left,
                                        pads.right, x, y);
    };
    // The message is logged when the input or output tensor has no memory.
    return this->ExecuteBlocked(workspace, bc::SpecOf(p, true), p.filter2DParams,
                                "!!![NCScB KerConv2DTrans] Tensor is not created!\n", run);
}

// ---- Conv1DTranspose ---------------------------------------------------------------------

template<typename T>
bool KerConv1DTrans<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv1DTransposeParams& p = this->Operator().params.Conv1DTransposeParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    const auto create = [&](uarm::CreationContext& context, const bc::BlockedConv<T>& c, const ArmPads& pads) {
        const ArmConvOperands<T>& w = c.operands;
        // The 1-D transposed primitive takes widths only, with no height arguments.
        return this->mPrimitive.Create(context, c.in.n, c.in.w, p.inputC, c.ib, c.out.w, p.outputC, c.ob, f.kernelSize,
                                       pads.left, pads.right, f.stride, f.dilation, p.groups, w.weights, w.hasBias,
                                       w.bias, w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes, w.exact);
    };
    return this->CompileBlocked(operands, options, bc::SpecOf(p, true), f, f.paddingKind, create);
}

template<typename T>
bool KerConv1DTrans<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOpConv1DTransposeParams& p = this->Operator().params.Conv1DTransposeParams;
    const auto run = [this](uarm::ExecutionContext& context, const bc::ConvDims& in, const bc::ConvDims& out,
                            const ArmPads& pads, const T* x, T* y) {
        // Only the batch, the widths and the horizontal paddings change between runs.
        return this->mPrimitive.Execute(context, in.n, in.w, out.w, pads.left, pads.right, x, y);
    };
    return this->ExecuteBlocked(workspace, bc::SpecOf(p, true), p.filter1DParams,
                                "!!![NCScB KerConv1DTrans] Tensor is not created!\n", run);
}

// The explicit instantiations that the header's extern declarations refer to: every kernel for
// fp32 and for fp16.
template class KerConv1D<float>;
template class KerConv1D<KvFloat::Float16>;
template class KerConv2D<float>;
template class KerConv2D<KvFloat::Float16>;
template class KerConv1DTrans<float>;
template class KerConv1DTrans<KvFloat::Float16>;
template class KerConv2DTrans<float>;
template class KerConv2DTrans<KvFloat::Float16>;

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

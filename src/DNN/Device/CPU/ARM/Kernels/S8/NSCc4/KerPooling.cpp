/*
 * Compiles and runs int8 global pooling and 2-D pooling on NHWCc4 tensors. Each Compile checks the
 * fused activation, requires one per-tensor quantisation shared by input and output, admits only
 * average and max, creates its primitive and builds an optional activation pass from the output's
 * range. Global pooling treats H x W as one spatial size; 2-D pooling reads N, C, H and W through
 * the first input and output layouts and keeps resolved SAME paddings. Each Execute rereads the
 * run's shapes, checks the tensors against the compiled channel count, runs the primitive, then
 * the activation pass.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerPooling.h"

#include <algorithm>
#include <climits>

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/NSCc4Tensors.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

namespace {

// Input and output quantised, the input per tensor, the output with the
// input's very scale and zero point (the primitives pool codes); the
// output's range and pair into `range` and `param`.
bool ReadPoolingQuant(const DnnOperandsRef& operands, const DnnOperator& op, uarm::ArmPPQuantRange& range,
                      uarm::ArmPPAsymmQuantParam& param) {
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    if (in.isQuantized == 0 || out.isQuantized == 0) return false;
    // An input with more than one scale and zero point fails here even when the output carries the
    // same set.
    if (in.quantParams.numScaleAndZeroPoints != 1) return false;
    if (!in.quantParams.AssertSameScalesAndZeroPointsAs(out.quantParams)) return false;
    return ArmBs8::ReadPerTensorQuant(out, range, param);
}

// The primitives know average and max alone, and stop the process on
// another kind.
bool IsPrimitivePoolingKind(int kind) {
    return kind == PoolingKindAvg || kind == PoolingKindMax;
}

int FirstLayoutKind(const std::vector<DnnPhyscLayout>& layouts) {
    return DnnPhyscLayouts::LayoutAtIndex(0, layouts).layoutKind;
}

struct PoolingDims {
    int n = 0;
    int c = 0;
    int h = 0;
    int w = 0;
};

// N, C, H and W of `shape` through the logical layout of `layoutKind`; false
// when one cannot be read or is below 1.
bool ReadPoolingDims(int layoutKind, const DnnSizeLimitedArray<int, 8>& shape, PoolingDims& d) {
    // Guards the index into the LogicLayout table.
    if (layoutKind < 0 || layoutKind >= TensorLayoutKindCount) return false;
    const DnnLogicLayout logic(TensorLayoutInfo::LogicLayout[layoutKind]);
    if (!logic.GetN(d.n, shape) || !logic.GetC(d.c, shape) || !logic.GetH(d.h, shape) || !logic.GetW(d.w, shape)) {
        return false;
    }
    // A dimension of 0 fails, so no empty tensor reaches the primitive.
    return d.n >= 1 && d.c >= 1 && d.h >= 1 && d.w >= 1;
}

} // namespace

bool KerGlobalPooling2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    // Set without a work estimate, unlike the convolutions, and before any check can fail.
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
    // The fused activation is checked first, under the tag Pool2D for both kernels.
    if (!ArmBs8::AcceptsFusedActivation(p.activation, "Pool2D")) return false;
    if (!ReadPoolingQuant(operands, op, mOutRange, mOutParam)) return false;
    if (!IsPrimitivePoolingKind(p.poolingKind)) return false;
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    // The logical shape is read as [N, H, W, C]: H x W becomes the spatial size and shape[3] the
    // channels.
    const auto& shape = in.logicShape;
    if (shape.Size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (shape[i] < 1) return false;
    }
    // H x W is formed in 64 bits and must fit an int; e.g. 50000 x 50000 is 2.5e9, above INT_MAX,
    // and fails.
    if (static_cast<int64_t>(shape[1]) * shape[2] > INT_MAX) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mPrimitive.Create(context, p.poolingKind, shape[0], shape[1] * shape[2], shape[3], mOutRange, mOutParam)) {
        return false;
    }
    // Kept only after Create succeeds; Execute rejects a run with another channel count.
    mChannels = shape[3];
    // Built from the output's logical shape and quantisation, on channel axis 3.
    return ArmBs8::CreateActivationPass(context, p.activation, out.logicShape, mChannelAxis, mOutRange, mOutParam,
                                        mActivation);
}

bool KerGlobalPooling2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    int n = 0, c = 0, s = 0;
    // The run's N, C and S come through the first input layout; the compiled shape is not used
    // here.
    if (!ReadLogicalNCS(FirstLayoutKind(op.inLayouts), RunShapeOf(workspace, op.inputs[0]), n, c, s)) {
        return NotePrimitive(*this, false);
    }
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // N x S pixels of the compiled channels in, one pixel per image out.
    if (c != mChannels || n < 0 || s < 1) return NotePrimitive(*this, false);
    // Codes per pixel, as channel groups of four; e.g. c 10 gives 3 groups and 12 codes, so the
    // input needs n x s x 12 elements and the output n x 12.
    const int64_t pixelBytes = static_cast<int64_t>(ChannelGroups(c)) * 4;
    if (in.ElementCount() != static_cast<int64_t>(n) * s * pixelBytes ||
        out.ElementCount() != static_cast<int64_t>(n) * pixelBytes) {
        return NotePrimitive(*this, false);
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mPrimitive.Execute(context, n, s, c, in.DataAs<const signed char>(), out.DataAs<signed char>())) {
        return NotePrimitive(*this, false);
    }
    // The activation pass runs in place on the output along channel axis 3, and its result is the
    // run's.
    return NotePrimitive(*this, ArmBs8::RunActivationPass(context, mActivation, out, mChannelAxis));
}

void KerPooling2D::LoadParams(const DnnOpPooling2DParams& params) {
    LoadPads(params.filter2DParams);
}

bool KerPooling2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpPooling2DParams& p = op.params.Pooling2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    LoadParams(p);
    if (!ArmBs8::AcceptsFusedActivation(p.activation, "Pool2D")) return false;
    if (!ReadPoolingQuant(operands, op, mOutRange, mOutParam)) return false;
    if (!IsPrimitivePoolingKind(p.poolingKind)) return false;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    PoolingDims in, o;
    // Input sizes come through the first input layout, output sizes through the first output
    // layout.
    if (!ReadPoolingDims(FirstLayoutKind(op.inLayouts), operands.RWOperand(op.inputs[0]).tensorParams.logicShape, in) ||
        !ReadPoolingDims(FirstLayoutKind(op.outLayouts), out.logicShape, o)) {
        return false;
    }
    // Pooling keeps batch and channels, so both must match between input and output.
    if (in.n != o.n || in.c != o.c) return false;
    ArmPads pads = Pads();
    // SAME paddings are resolved from the compiled heights and widths and kept as the base for
    // every run.
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in.h, in.w, o.h, o.w, pads)) return false;
    KeepPads(pads);
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // countIncludePad becomes a bool; the quantisation passed is the output's, which matches the
    // input's.
    if (!mPrimitive.Create(context, p.poolingKind, p.countIncludePad != 0, in.n, in.c, in.h, in.w, o.h, o.w,
                           f.height.kernelSize, f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right,
                           f.height.stride, f.width.stride, f.height.dilation, f.width.dilation, mOutRange,
                           mOutParam)) {
        return false;
    }
    mChannels = in.c;
    return ArmBs8::CreateActivationPass(context, p.activation, out.logicShape, mChannelAxis, mOutRange, mOutParam,
                                        mActivation);
}

bool KerPooling2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    PoolingDims in, o;
    // The run's sizes are reread, so a run may use other heights and widths than Compile saw.
    if (!ReadPoolingDims(FirstLayoutKind(op.inLayouts), RunShapeOf(workspace, op.inputs[0]), in) ||
        !ReadPoolingDims(FirstLayoutKind(op.outLayouts), RunShapeOf(workspace, op.outputs[0]), o)) {
        return NotePrimitive(*this, false);
    }
    // Recomputed into locals from the kept paddings; the members stay unchanged, as Execute is
    // const.
    ArmPads pads = Pads();
    if (!ResolveArmPads(op.params.Pooling2DParams.filter2DParams, mPaddingKind, ArmSameRuleConvPool, in.h, in.w, o.h,
                        o.w, pads)) {
        return NotePrimitive(*this, false);
    }
    const CPUTensor& src = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& dst = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(src.IsFullyPacked() && dst.IsFullyPacked());
    // Channels must equal the compiled count on both sides and the batches must agree before the
    // tensors are checked to hold N x H x W grouped pixels.
    if (in.c != mChannels || o.c != mChannels || in.n != o.n || !HoldsGroupedPixels(src, {in.n, in.h, in.w}, in.c) ||
        !HoldsGroupedPixels(dst, {o.n, o.h, o.w}, o.c)) {
        return NotePrimitive(*this, false);
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mPrimitive.Execute(context, in.n, in.c, in.h, in.w, o.h, o.w, pads.top, pads.bottom, pads.left, pads.right,
                            src.DataAs<const signed char>(), dst.DataAs<signed char>())) {
        return NotePrimitive(*this, false);
    }
    return NotePrimitive(*this, ArmBs8::RunActivationPass(context, mActivation, dst, mChannelAxis));
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

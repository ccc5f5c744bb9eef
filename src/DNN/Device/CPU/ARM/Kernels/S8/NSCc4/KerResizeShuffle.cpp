/*
 * Binds the int8 Resize2D and ShuffleChannel operators to their ARM primitives. Each Compile
 * checks the operator's logical shapes, creates the primitive with a workspace allocator grown to
 * the thread count, and keeps the channel count in mChannels. Each Execute then checks the run's
 * tensors against that count before it hands their raw int8 buffers to the primitive, so it relies
 * on a Compile that succeeded. Every Execute result, refusal or run, is passed through
 * NotePrimitive.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerResizeShuffle.h"

#include <algorithm>
#include <climits>

#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/NSCc4Tensors.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

// The logical shapes are NHWC: extent 3 is the channel count that both the primitive and the later
// Execute checks use.
bool KerResize2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    const auto& inputs = op.inputs;
    const auto& outputs = op.outputs;
    KV_CHECK(inputs.size() >= 1 && inputs.size() <= 2 && outputs.size() == 1);
    const auto& in = operands.RWOperand(inputs[0]).tensorParams.logicShape;
    const auto& out = operands.RWOperand(outputs[0]).tensorParams.logicShape;
    // A shape of another rank, or any extent below 1, is refused before the primitive is created.
    if (in.Size() != 4 || out.Size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (in[i] < 1 || out[i] < 1) return false;
    }
    const DnnOpResize2DParams& p = op.params.Resize2DParams;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The allocator is grown to at least one slot, so it stays usable when ThreadCount() is 0.
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // Only the output's H and W are passed, because Resize2D keeps N and C; the two flags become
    // bools by comparing with zero.
    if (!mPrimitive.Create(context, p.resizeKind, p.alignCorners != 0, p.halfPixel != 0, in[0], in[1], in[2], in[3],
                           out[1], out[2])) {
        return false;
    }
    mChannels = in[3];
    return true;
}

bool KerResize2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    // The second input, when there is one, is not read: the output has its size.
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Both tensors must be [N, H, W, ceil(C / 4), 4]; for example, 10 channels give 3 groups,
    // which is 12 bytes per pixel.
    if (!IsGroupedForm(in, 5) || !IsGroupedForm(out, 5)) return NotePrimitive(*this, false);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    // The output is checked against the input's batch, so the primitive reads exactly N x H x W
    // pixels and writes exactly N x outH x outW pixels.
    if (!HoldsGroupedPixels(in, {is[0], is[1], is[2]}, mChannels) ||
        !HoldsGroupedPixels(out, {is[0], os[1], os[2]}, mChannels)) {
        return NotePrimitive(*this, false);
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    const bool ran = mPrimitive.Execute(context, is[0], is[1], is[2], os[1], os[2], in.DataAs<const signed char>(),
                                        out.DataAs<signed char>());
    return NotePrimitive(*this, ran);
}

// Accepts a channel-last logical shape of rank 3 or more, with N first, C last and the extents
// between them folded into one spatial count.
bool KerShuffleCh::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const auto& shape = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
    const int rank = shape.Size();
    if (rank < 3) return false;
    int64_t spatial = 1;
    for (int i = 0; i < rank; ++i) {
        if (shape[i] < 1) return false;
        if (i > 0 && i < rank - 1) spatial *= shape[i];
        // The check after each step keeps the product below INT_MAX, so the next int64 multiply by
        // an int extent cannot overflow. For example, [2, 4, 5, 12] gives a spatial count of 20.
        if (spatial > INT_MAX) return false;
    }
    const int channels = shape[rank - 1];
    const int groups = op.params.ShuffleChannelParams.groups;
    // The primitive takes G groups of C / G channels.
    if (groups < 1 || channels % groups != 0) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // With 12 channels, groups = 3 gives 3 groups of 4 channels, while groups = 5 is refused.
    if (!mPrimitive.Create(context, shape[0], static_cast<int>(spatial), channels, groups)) return false;
    mChannels = channels;
    return true;
}

bool KerShuffleCh::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const int rank = in.Rank();
    KV_CHECK(rank >= 3);
    const TensorShape& shape = in.Shape();
    // A tensor of rank 4 or less must end in the group-of-four lanes. For rank 3 ([N, ceil(C / 4),
    // 4]) the spatial count stays 1.
    if (rank <= 4 && shape[rank - 1] != 4) return NotePrimitive(*this, false);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    int64_t spatial = 1;
    // Extents 1 through rank - 3 are the stored spatial extents. For [N, H, W, g, 4], the spatial
    // count is H x W.
    for (int i = 1; i <= rank - 3; ++i) spatial *= shape[i];
    const int channels = in.Packing().channels;
    // The groups were compiled for these channels; both tensors must hold
    // N x S pixels of them in groups of four.
    const int64_t count = static_cast<int64_t>(shape[0]) * spatial * ChannelGroups(channels) * 4;
    // Example: N = 1, a spatial count of 6 and 10 channels need 1 x 6 x 3 x 4 = 72 elements. The
    // output must have the identical shape, because the shuffle only reorders channels.
    if (channels != mChannels || spatial > INT_MAX || !(out.Shape() == shape) || in.ElementCount() != count) {
        return NotePrimitive(*this, false);
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // The primitive takes the output buffer before the input buffer.
    const bool ran = mPrimitive.Execute(context, shape[0], static_cast<int>(spatial), channels,
                                        out.DataAs<signed char>(), in.DataAs<const signed char>());
    return NotePrimitive(*this, ran);
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova

/*
 * Resize2D and ShuffleChannel of channel-blocked tensors on NEON primitives. Each Compile checks
 * that the operands are placed in blocks of the element type's size, reads the logical sizes,
 * creates the primitive and records the channel count. Each Execute checks the run's blocked
 * shapes against that count and passes the primitive only the run's batch and spatial sizes, since
 * the channels are fixed at creation.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerResizeShuffle.h"

#include <climits>

#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/BlockedOperands.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
bool KerResize2D<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    // Only the first input is read here. A second one is allowed but not used.
    KV_CHECK(op.inputs.size() >= 1 && op.inputs.size() <= 2 && op.outputs.size() == 1);
    if (!PlacedInBlocksOf(op, operands, kBlockLanes<T>)) return false;
    BlockedSizes in, out;
    if (!ReadBlockedSizes(operands.RWOperand(op.inputs[0]), in) ||
        !ReadBlockedSizes(operands.RWOperand(op.outputs[0]), out)) {
        return false;
    }
    // Both maps must be 2-D, with the same N and C on each side.
    if (in.rank != 4 || out.rank != 4 || in.n != out.n || in.c != out.c) return false;
    const DnnOpResize2DParams& p = op.params.Resize2DParams;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The flags become bools: any non-zero value turns them on.
    if (!mPrimitive.Create(context, p.resizeKind, p.alignCorners != 0, p.halfPixel != 0, in.n, in.h, in.w, in.c,
                           kBlockLanes<T>, out.h, out.w)) {
        return false;
    }
    mChannels = in.c;
    return true;
}

template<typename T>
bool KerResize2D<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // A blocked 2-D map is [N, C/B, H, W, B]. Any other rank fails without a check failure.
    if (in.Rank() != 5 || out.Rank() != 5) return false;
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    const int lanes = kBlockLanes<T>;
    const int blocks = BlockCount(mChannels, lanes);
    // Both sides must share the batch and hold the compiled channels in blocks of `lanes`.
    if (is[0] != os[0] || is[1] != blocks || os[1] != blocks || is[4] != lanes || os[4] != lanes) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // H and W may differ from compile time. The channel count may not.
    const bool ran = mPrimitive.Execute(context, is[0], is[2], is[3], os[2], os[3], in.template DataAs<const T>(),
                                        out.template DataAs<T>());
    return NotePrimitive(*this, ran);
}

template<typename T>
bool KerShuffleCh<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    // The base compile sets up mShuffle, which holds the group count.
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    BlockedSizes in;
    if (!ReadBlockedSizes(operands.RWOperand(op.inputs[0]), in) || in.rank < 3) return false;
    const int groups = mShuffle.GetParams().groups;
    // The primitive takes G groups of C / G channels.
    if (groups < 1 || in.c % groups != 0) return false;
    if (!PlacedInBlocksOf(op, operands, kBlockLanes<T>)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The primitive is sized for the compiled N, S and C.
    if (!mPrimitive.Create(context, in.n, in.s, in.c, groups)) return false;
    mChannels = in.c;
    return true;
}

template<typename T>
bool KerShuffleCh<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const int rank = in.Rank();
    // A logical rank of at least 3 becomes a blocked rank of at least 4.
    if (rank < 4) return false;
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const TensorShape& shape = in.Shape();
    int64_t spatial = 1;
    // S is the product of the axes between C/B and B. For example, [N, C/B, H, W, B] gives H × W.
    for (int i = 2; i < rank - 1; ++i) spatial *= shape[i];
    const int lanes = kBlockLanes<T>;
    // The output must have exactly the input's blocked shape.
    if (spatial > INT_MAX || in.Packing().channels != mChannels || !(out.Shape() == shape)) return false;
    if (!HoldsBlocks(in, shape[0], mChannels, lanes, spatial)) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // This primitive takes the output before the input.
    const bool ran = mPrimitive.Execute(context, shape[0], static_cast<int>(spatial), mChannels, lanes,
                                        out.template DataAs<T>(), in.template DataAs<const T>());
    return NotePrimitive(*this, ran);
}

template class KerResize2D<float>;
template class KerResize2D<KvFloat::Float16>;
template class KerShuffleCh<float>;
template class KerShuffleCh<KvFloat::Float16>;

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova

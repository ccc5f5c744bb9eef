/*
 * Resize2D and ShuffleChannel kernels for channel-last fp32 tensors, each run handed to a NEON
 * primitive. Compile checks the operator's shapes, creates the primitive and records the channel
 * count. Execute reads the run's tensors, checks them against that count, calls the primitive and
 * passes its result through NotePrimitive. ChannelLastNSC folds any channel-last shape of rank 3
 * or more into batch, spatial and channel sizes for the shuffle.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerResizeShuffle.h"

#include <climits>

#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace ArmNSC {

namespace {

// N, the product of the spatial sizes and C of a channel-last shape of rank
// 3 or more; false for a lower rank, a size below 1 or a product past INT_MAX.
template<typename Shape>
bool ChannelLastNSC(const Shape& shape, int& n, int& s, int& c) {
    const int rank = static_cast<int>(shape.Size());
    if (rank < 3) return false;
    int64_t spatial = 1;
    for (int i = 0; i < rank; ++i) {
        if (shape[i] < 1) return false;
        if (i > 0 && i < rank - 1) spatial *= shape[i];
        // Each factor is at most INT_MAX and the product is tested after every step, so the int64
        // product cannot overflow before the test fails. Example: [2, 4, 5, 8] gives n 2, s 20, c
        // 8.
        if (spatial > INT_MAX) return false;
    }
    n = shape[0];
    s = static_cast<int>(spatial);
    c = shape[rank - 1];
    return true;
}

} // namespace

bool KerResize2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.inputs.size() <= 2 && op.outputs.size() == 1);
    const auto& in = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
    const auto& out = operands.RWOperand(op.outputs[0]).tensorParams.logicShape;
    if (in.Size() != 4 || out.Size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (in[i] < 1 || out[i] < 1) return false;
    }
    // Only the two spatial axes may differ between input and output; batch and channels must
    // match.
    if (in[3] != out[3] || in[0] != out[0]) return false;
    const DnnOpResize2DParams& p = op.params.Resize2DParams;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, p.resizeKind, p.alignCorners != 0, p.halfPixel != 0, in[0], in[1], in[2], in[3],
                           out[1], out[2])) {
        return false;
    }
    // Set only after the primitive accepts, so Execute compares each run's channels with the
    // created configuration.
    mChannels = in[3];
    return true;
}

bool KerResize2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    // The second input, when there is one, is not read: the output has its size.
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (in.Rank() != 4 || out.Rank() != 4) return false;
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    // The spatial sizes come from this run's shapes, not the compiled ones; only batch and
    // channels are held fixed.
    if (is[0] != os[0] || is[3] != mChannels || os[3] != mChannels) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, is[0], is[1], is[2], os[1], os[2], in.DataAs<const float>(),
                                        out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

bool KerShuffleCh::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    // The base compile runs first, and the group count is read from mShuffle after it.
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    int n = 0, s = 0, c = 0;
    if (!ChannelLastNSC(operands.RWOperand(op.inputs[0]).tensorParams.logicShape, n, s, c)) return false;
    const int groups = mShuffle.GetParams().groups;
    // The primitive takes G groups of C / G channels.
    if (groups < 1 || c % groups != 0) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, n, s, c, groups)) return false;
    mChannels = c;
    return true;
}

bool KerShuffleCh::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int n = 0, s = 0, c = 0;
    if (!ChannelLastNSC(in.Shape(), n, s, c)) return false;
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // The output must have exactly the input's shape, while n and s may differ from the compiled
    // ones.
    if (c != mChannels || !(out.Shape() == in.Shape())) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // Unlike Resize2D, this primitive takes the output pointer before the input.
    const bool ran = mPrimitive.Execute(context, n, s, c, out.DataAs<float>(), in.DataAs<const float>());
    return NotePrimitive(*this, ran);
}

} // namespace ArmNSC
} // namespace dnn
} // namespace kova

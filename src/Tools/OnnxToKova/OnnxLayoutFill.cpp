// Channel-first layout regions of a freshly converted graph: a breadth-first
// fill from the 1-D or 2-D operators through neighbouring operators of
// simple kinds whose tensors have the region's rank.

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxConverter.h"

namespace kova {
namespace onnxtokova {

namespace {

using KindSet = std::set<int>;
using FillablePredicate = std::function<bool(dnn::DnnOperator&, dnn::DnnModel&, const KindSet&, int)>;
using FillLayoutSetter = std::function<void(dnn::DnnOperator&, dnn::DnnModel&, int, int)>;

// Kinds that join several tensors: all of them must have the region's rank,
// and their layout lists keep their shape.
bool IsJoiningKind(int kind) {
    // These three kinds join several tensors and require every operand to have the region's rank;
    // other kinds need only one input and one output at that rank.
    return kind == dnn::OperatorKindBinary || kind == dnn::OperatorKindConcat || kind == dnn::OperatorKindElementWise;
}

// Decides whether a neighbour may join the region. A kind outside simpleKinds is refused, as is a
// Slice whose axes come as an input. For Binary it also widens the constant weights with leading
// 1s; for example, a [C,1,1] weight in a rank-4 region becomes [1,C,1,1]. This edits the model
// while checking, so if a later weight fails, the earlier ones stay widened.
bool IsOpFillable(dnn::DnnOperator& op, dnn::DnnModel& model, const KindSet& simpleKinds, int rank) {
    if (simpleKinds.count(op.kind) == 0) return false;
    const std::vector<dnn::DnnReadWriteOperand>& operands = model.readWriteOperands;
    if (IsJoiningKind(op.kind)) {
        if (!op.AllInRWOperandsHaveDimension(rank, operands) || !op.AllOutRWOperandsHaveDimension(rank, operands)) {
            return false;
        }
    } else if (!op.AnyInRWOperandHasDimension(rank, operands) || !op.AnyOutRWOperandsHasDimension(rank, operands)) {
        return false;
    }
    if (op.kind == dnn::OperatorKindSlice && op.params.SliceParams.axesIsInput != 0) return false;
    if (op.kind == dnn::OperatorKindBinary) {
        // Constant operands broadcast from the right: widen them to the rank.
        for (size_t w = 0; w < op.weights.size(); ++w) {
            if (!model.IsROOperandIndexValid(op.weights[w])) return false;
            dnn::DnnSizeLimitedArray<int, 8>& shape =
                model.readOnlyOperands[static_cast<size_t>(op.weights[w])].tensorParams.logicShape;
            const int weightRank = shape.Size();
            // A weight of higher rank than the region cannot be widened, so the operator is
            // refused.
            if (weightRank > rank) {
                KV_LOGE << "        Failed to expand weights[" << w << "] to " << rank << "D";
                return false;
            }
            if (weightRank < rank) {
                dnn::DnnSizeLimitedArray<int, 8> widened;
                widened.SetSize(rank);
                const int lead = rank - weightRank;
                for (int d = 0; d < rank; ++d) widened[d] = d < lead ? 1 : shape[d - lead];
                shape = widened;
            }
        }
    }
    return true;
}

// Joining kinds keep their layout lists and only have the kinds replaced. For other kinds, each
// list is rebuilt with one entry per operand: operands of the region's rank get layoutKind, and
// other ranks or invalid indices get TensorLayoutKindNoLayout.
void SetOpFillLayout(dnn::DnnOperator& op, dnn::DnnModel& model, int layoutKind, int rank) {
    op.physcLayout.layoutKind = layoutKind;
    if (IsJoiningKind(op.kind)) {
        dnn::DnnPhyscLayouts::ReplaceLayoutKindsWith(layoutKind, op.inLayouts);
        dnn::DnnPhyscLayouts::ReplaceLayoutKindsWith(layoutKind, op.outLayouts);
        return;
    }
    const auto rebuild = [&model, layoutKind, rank](const std::vector<int>& indices, dnn::DnnPhyscLayouts::List& list) {
        list.clear();
        for (const int index : indices) {
            const bool ofRank =
                model.IsRWOperandIndexValid(index) &&
                model.readWriteOperands[static_cast<size_t>(index)].tensorParams.logicShape.Size() == rank;
            list.emplace_back(ofRank ? layoutKind : TensorLayoutKindNoLayout, 0, 0);
        }
    };
    rebuild(op.inputs, op.inLayouts);
    rebuild(op.outputs, op.outLayouts);
}

// Every seed of a seed kind with an input and an output at the rank starts its own breadth-first
// walk over predecessors and successors. The seed is filled without the fillable test; neighbours
// are filled only after passing it. visited is cleared for each seed, but neighbours already
// carrying layoutKind are not entered, so a region filled from an earlier seed stops later walks
// at its border.
void FloodFillLayout(dnn::DnnModel& model, const KindSet& seedKinds, const KindSet& simpleKinds, int rank,
                     int layoutKind, const FillablePredicate& isOpFillable, const FillLayoutSetter& setOpFillLayout,
                     bool verbose) {
    const std::vector<dnn::DnnReadWriteOperand>& operands = model.readWriteOperands;
    std::vector<char> visited(model.operators.size(), 0);
    const dnn::DnnGraphRef graph = model.GraphRef();
    for (size_t s = 0; s < model.operators.size(); ++s) {
        const dnn::DnnOperator& seed = model.operators[s];
        if (seedKinds.count(seed.kind) == 0 || !seed.AnyInRWOperandHasDimension(rank, operands) ||
            !seed.AnyOutRWOperandsHasDimension(rank, operands)) {
            continue;
        }
        std::fill(visited.begin(), visited.end(), 0);
        std::deque<int> queue{static_cast<int>(s)};
        while (!queue.empty()) {
            const int t = queue.front();
            queue.pop_front();
            // An operator can be queued more than once from different neighbours; only the first
            // pop fills it.
            if (visited[static_cast<size_t>(t)]) continue;
            visited[static_cast<size_t>(t)] = 1;

            std::set<int> neighbours;
            graph.GetPrecedesForOp(t, neighbours);
            graph.GetSucceedsForOp(t, neighbours);
            for (const int n : neighbours) {
                // A model input's "producer" (-1) is no operator.
                if (n < 0 || static_cast<size_t>(n) >= model.operators.size()) continue;
                dnn::DnnOperator& neighbour = model.operators[static_cast<size_t>(n)];
                if (visited[static_cast<size_t>(n)] || neighbour.physcLayout.layoutKind == layoutKind) continue;
                // The fillable test runs when a neighbour is queued, so Binary weights are widened
                // at that point, before the operator is filled.
                if (isOpFillable(neighbour, model, simpleKinds, rank)) queue.push_back(n);
            }
            dnn::DnnOperator& op = model.operators[static_cast<size_t>(t)];
            setOpFillLayout(op, model, layoutKind, rank);
            if (verbose) KV_LOGV << "    Op[" << t << "]: " << dnn::GetOperatorName(op.kind);
        }
    }
}

} // namespace

// Rank-3 tensors get NCW around 1-D convolution, pooling and normalisation seeds. The simple set
// holds no joining kinds, so Binary, Concat and ElementWise operators never extend a 1-D region.
void OnnxConverter::SetPhyscLayoutsToNCWForSomeOps(dnn::DnnModel& dnnModel) const {
    static const KindSet seeds = {dnn::OperatorKindConv1D, dnn::OperatorKindGlobalPooling,
                                  dnn::OperatorKindInstanceNorm, dnn::OperatorKindPooling1D};
    static const KindSet simple = {dnn::OperatorKindActivation, dnn::OperatorKindBatchNorm,
                                   dnn::OperatorKindFakeQuantize};
    FloodFillLayout(dnnModel, seeds, simple, 3, TensorLayoutKindNCW, IsOpFillable, SetOpFillLayout, mVerbose);
}

// Rank-4 regions get NCHW. The wider simple set includes the joining kinds, so the fill passes
// through additions, concatenations, pads, slices and splits whose tensors are all rank 4.
void OnnxConverter::SetPhyscLayoutsToNCHWForSomeOps(dnn::DnnModel& dnnModel) const {
    static const KindSet seeds = {dnn::OperatorKindConv2D,       dnn::OperatorKindConv2DTranspose,
                                  dnn::OperatorKindDepthToSpace, dnn::OperatorKindGlobalPooling,
                                  dnn::OperatorKindInstanceNorm, dnn::OperatorKindPooling2D,
                                  dnn::OperatorKindResize2D};
    static const KindSet simple = {
        dnn::OperatorKindActivation,     dnn::OperatorKindBinary,    dnn::OperatorKindBatchNorm,
        dnn::OperatorKindConcat,         dnn::OperatorKindDropout,   dnn::OperatorKindElementWise,
        dnn::OperatorKindFakeQuantize,   dnn::OperatorKindGroupNorm, dnn::OperatorKindPad,
        dnn::OperatorKindShuffleChannel, dnn::OperatorKindSlice,     dnn::OperatorKindSoftmax,
        dnn::OperatorKindSplit,          dnn::OperatorKindUnary};
    FloodFillLayout(dnnModel, seeds, simple, 4, TensorLayoutKindNCHW, IsOpFillable, SetOpFillLayout, mVerbose);
}

} // namespace onnxtokova
} // namespace kova
